// The picker and the route cards in headless frames: which click closes the picker
// and which stays on its sheet, and that the split card's home-country row is not
// also a click on the card under it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gui/screens/route/route_screen.hpp"
#include "gui/shell/app.hpp"
#include "gui/shell/content.hpp"
#include "gui/widgets/sense.hpp"
#include "tests/app_rig.hpp"
#include "tests/widget_rig.hpp"

namespace quorvanet::gui {
namespace {

using test::HeadlessFrame;
using test::StartRig;
using test::WidgetRig;

// Each test draws the picker or the route cards in headless frames, clicks at positions taken from
// recorded item rectangles, and then reads the result from the shared App. An item has to be drawn
// before its rectangle can be looked up. The picker's open state is picker_query itself: an
// engaged optional, even an empty string, means open, and nullopt means closed.
constexpr int escape_key = 27;

struct ScreenRig {
  ScreenRig() : app(start.start()) {
    start.sent();
    // GetIO needs a current ImGui context, so this runs in the body, after every member has been
    // built.
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = escape_key;
    // The recording switch lives outside the rig, so the destructor turns it off again for the
    // tests that follow.
    item_rects_for_test().enabled = true;
  }
  ~ScreenRig() { item_rects_for_test().enabled = false; }

  void picker_frame() {
    widgets.frame([&] { show_country_picker(app, window, content, false, 0); });
  }
  // A missing id is reported as a failure but does not stop the test, since a function that
  // returns a value cannot use ASSERT. The caller goes on with a default Rect.
  Rect rect_of(std::string_view id) const {
    const auto found = item_rects_for_test().find(id);
    EXPECT_TRUE(found) << id;
    return found.value_or(Rect{});
  }

  // Must stay declared before app: members are built in declaration order, and app is made by
  // start.start().
  StartRig start;
  App app;
  WidgetRig widgets;
  test::CountingWindow window;
  const Rect content{{0, 40}, {800, 600}};
};

TEST(CountryPicker, TheBackdropAndEscapeCloseItTheSheetDoesNot) {
  ScreenRig rig;
  rig.app.picker_query = "";
  rig.picker_frame();
  ASSERT_TRUE(rig.app.picker_query);
  const Rect first_row = rig.rect_of("RU");

  // On the sheet, above the title, outside any row.
  const ImVec2 on_sheet{first_row.center().x, first_row.min.y - 110};
  rig.widgets.click(on_sheet,
                    [&] { show_country_picker(rig.app, rig.window, rig.content, false, 0); });
  EXPECT_TRUE(rig.app.picker_query) << "a click on the sheet closed the picker";

  // The search field holds the keys, as it does after the picker opens.
  rig.widgets.click({20, 300},
                    [&] { show_country_picker(rig.app, rig.window, rig.content, false, 0); });
  EXPECT_FALSE(rig.app.picker_query) << "the backdrop did not close the picker";

  // The backdrop click closed the picker, so it is opened again for the Escape check.
  rig.app.picker_query = "";
  rig.picker_frame();
  // The key goes down before the frame that should see it and is released after, so it does not
  // stay held.
  HeadlessFrame::key(escape_key, true);
  rig.picker_frame();
  HeadlessFrame::key(escape_key, false);
  EXPECT_FALSE(rig.app.picker_query) << "Escape did not close the picker";
  // Closing without a pick must neither set a country nor send a command.
  EXPECT_FALSE(rig.app.config.home_country);
  EXPECT_TRUE(rig.start.sent().empty());
}

TEST(CountryPicker, TypingFiltersAndAClickOnARowPicks) {
  ScreenRig rig;
  rig.app.lang = entry::Lang::Ru;
  // Leading spaces and capitals must still find the DE row, while the query keeps the text exactly
  // as typed.
  rig.app.picker_query = "  ГЕРМ";
  rig.picker_frame();
  rig.picker_frame();
  EXPECT_EQ(rig.app.picker_query, "  ГЕРМ");
  const Rect row = rig.rect_of("DE");
  rig.widgets.click(row.center(),
                    [&] { show_country_picker(rig.app, rig.window, rig.content, false, 0); });
  EXPECT_FALSE(rig.app.picker_query);
  EXPECT_EQ(rig.app.config.home_country, "DE");
  const std::vector<qn::backend::BackendCommand> want = {
      qn::backend::command::RefreshRoutingList{"DE", false}};
  EXPECT_EQ(rig.start.sent(), want);
}

TEST(RouteCards, TheHomeRowIsNotAlsoAClickOnItsCard) {
  ScreenRig rig;
  RouteClicks last;
  // Each drawn frame overwrites last, so the checks see the clicks reported by the final frame
  // only.
  auto draw = [&] { last = route_body(rig.app, 520); };
  rig.widgets.frame(draw);
  const Rect row = rig.rect_of("route-home-row");
  rig.widgets.click(row.center(), draw);
  EXPECT_TRUE(last.split.home_row);
  EXPECT_FALSE(last.split.card) << "the row's click also reached its card";
  EXPECT_EQ(rig.app.picker_query, "");
  EXPECT_TRUE(rig.app.config.bypass_enabled);

  // Closed by hand, so that the later checks show that a click on a card does not open the picker.
  rig.app.picker_query.reset();
  const Rect all = rig.rect_of("route-all");
  rig.widgets.click(all.center(), draw);
  EXPECT_TRUE(last.all.card);
  EXPECT_FALSE(last.split.card || last.split.home_row);
  EXPECT_FALSE(rig.app.config.bypass_enabled);
  EXPECT_FALSE(rig.app.picker_query);

  // The split card itself, away from its row.
  const Rect split = rig.rect_of("route-split");
  rig.widgets.click({split.center().x, split.min.y + 20}, draw);
  EXPECT_TRUE(last.split.card);
  EXPECT_FALSE(last.split.home_row);
  // The click on the other card turned bypass off, so true here comes from this click.
  EXPECT_TRUE(rig.app.config.bypass_enabled);
  EXPECT_FALSE(rig.app.picker_query);
}

}  // namespace
}  // namespace quorvanet::gui
