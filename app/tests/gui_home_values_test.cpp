// The values the home and servers screens show and where they put them, without a
// window: latency looks, uptime, traffic texts and meters, the wide layout's
// formulae, the quick-connect order and the compact plan card's choice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/screens/home/bandwidth.hpp"
#include "gui/screens/home/home_compact.hpp"
#include "gui/screens/home/home_status.hpp"
#include "gui/screens/home/home_wide.hpp"
#include "gui/screens/servers/latency.hpp"
#include "gui/shell/app.hpp"
#include "gui/theme/palette.hpp"
#include "tests/country_lists.hpp"

namespace quorvanet::gui {
namespace {

using namespace std::chrono_literals;
using qn::api::Country;
using test::codes_of;
using test::listed;

// The figures sit on both sides of each limit: up to 79 is the success colour with four bars, 80
// to 149 warning with three, 150 to 249 faint with two, and 250 faint with one. A server that was
// tested without an answer and one that was not tested both get no bars.
TEST(Latency, TextColourAndBarsPerPlace) {
  const Palette& p = light_palette();
  struct Case {
    const char* name;
    Latencies latencies;
    const char* row_text;   // a servers row
    const char* card_text;  // the current-server card and quick-connect rows
    // A pointer to a palette member, so the table names the slot and the expected colour is read
    // from the palette in use.
    Color Palette::*color;
    int bars;
  };
  const std::vector<Case> cases = {
      {"0", {{"DE", 0}}, "0ms", "0ms", &Palette::success, 4},
      {"79", {{"DE", 79}}, "79ms", "79ms", &Palette::success, 4},
      {"80", {{"DE", 80}}, "80ms", "80ms", &Palette::warning, 3},
      {"149", {{"DE", 149}}, "149ms", "149ms", &Palette::warning, 3},
      {"150", {{"DE", 150}}, "150ms", "150ms", &Palette::text_faint, 2},
      {"249", {{"DE", 249}}, "249ms", "249ms", &Palette::text_faint, 2},
      {"250", {{"DE", 250}}, "250ms", "250ms", &Palette::text_faint, 1},
      {"tested, no answer", {{"DE", std::nullopt}}, "\u2014 ms", "\u2014", &Palette::text_faint, 0},
      {"absent", {{"FR", 12}}, "", "\u2014", &Palette::text_faint, 0},
      {"empty map", {}, "", "\u2014", &Palette::text_faint, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ms = measured_latency(c.latencies, "DE");
    // The row text takes the whole map because it tells two cases apart that the card does not: a
    // null entry gives a dash with the unit, a missing entry gives no text. The card shows the
    // same dash for both.
    EXPECT_EQ(server_row_latency_text(c.latencies, "DE"), c.row_text);
    EXPECT_EQ(latency_or_dash(ms), c.card_text);
    EXPECT_EQ(latency_color(ms, p), p.*c.color);
    EXPECT_EQ(latency_bars(ms), c.bars);
  }
}

// 3725 s is 1 h 2 min 5 s, and the extra 999 ms are dropped, not rounded up. 360000 s is 100 h,
// which stays in the hours field instead of turning into days. A start later than now counts as
// zero.
TEST(Uptime, WholeSecondsUnwrappedHoursNeverNegative) {
  const Instant since = Instant{} + 1000h;
  struct Case {
    const char* name;
    Instant now;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"an hour, two minutes and five seconds", since + 3725s + 999ms, "01:02:05"},
      {"a hundred hours", since + 360000s, "100:00:00"},
      {"since ahead of the clock", since - 5s, "00:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uptime_text(since, c.now), c.want);
  }
}

// Rates are bytes per second: 1'250'000 × 8 is 10 Mbps. Below 10 the text keeps one decimal, and
// that choice is made before rounding, so 9.96 reads "10.0" while a true 10 reads "10". Lit
// segments are the share of 14, rounded: 10 of 100 gives 1.4, so 1; 12.5 gives 1.75, so 2. Above
// full scale the count stays at 14, and without a connection it is 0 whatever the rate.
TEST(Bandwidth, SpeedTextAndLitSegments) {
  struct Case {
    const char* name;
    bool connected;
    std::uint64_t rate;
    double full_scale;
    const char* text;
    int lit;
  };
  const std::vector<Case> cases = {
      {"not connected", false, 3'750'000, 30, "\u2014", 0},
      {"10 Mbps down", true, 1'250'000, 100, "10", 1},
      {"9.96 Mbps keeps one decimal", true, 1'245'000, 100, "10.0", 1},
      {"12.5 Mbps rounds away from zero", true, 1'562'500, 100, "13", 2},
      {"nothing moving", true, 0, 100, "0.0", 0},
      {"30 Mbps up fills the meter", true, 3'750'000, 30, "30", 14},
      {"40 Mbps up is clamped", true, 5'000'000, 30, "40", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(speed_text(c.connected, c.rate), c.text);
    EXPECT_EQ(lit_segments(c.connected, c.rate, c.full_scale), c.lit);
  }
}

TEST(Bandwidth, TopThreeSegmentsAmberAndGlowPremultiplied) {
  for (int i = 0; i < meter_segments; ++i) {
    SCOPED_TRACE(i);
    const SegmentColors colors = lit_segment_colors(i);
    if (i < 11) {
      // The glow carries its colour already multiplied by its alpha of 136: for the green, 16 ×
      // 136 / 255 is 9, 208 gives 111 and 104 gives 55. The amber works the same way, 255 giving
      // 136, 176 giving 94 and 32 giving 17.
      EXPECT_EQ(colors.solid, Color::opaque(0x10D068));
      EXPECT_EQ(colors.glow, (Color{9, 111, 55, 136}));
    } else {
      EXPECT_EQ(colors.solid, Color::opaque(0xFFB020));
      EXPECT_EQ(colors.glow, (Color{136, 94, 17, 136}));
    }
  }
}

// Below ten gigabytes the text has two decimals, from ten on it has one. 9'994'999'999 lies just
// under the point where two decimals would round up to 10.00.
TEST(Bandwidth, DecimalGigabytes) {
  struct Case {
    std::uint64_t bytes;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0, "0.00"},
      {1'073'741'824, "1.07"},  // 2^30 bytes are not one gigabyte
      {9'994'999'999, "9.99"},
      {10'000'000'000, "10.0"},
      {123'456'789'012, "123.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(gigabytes_text(c.bytes), c.want);
  }
}

TEST(HomeWide, HeroAndRightColumn) {
  struct Case {
    const char* name;
    float width, height, status, scale;
    float hero, row, gap, button_top, uptime_y, server_card_top, bandwidth_top;
  };
  // Of a 600 high row, 48 and 374 are taken and the rest is split into three equal gaps, 178 / 3
  // or about 59.3. At a height of 300 that would be negative, so the gap stops at 22 and the row
  // grows to 48 + 374 + 3 × 22 = 488.
  const float tall_gap = (600.0F - 48 - 374) / 3;
  const std::vector<Case> cases = {
      {"tall: the card ends 20 above the hero's bottom", 900, 600, 60, 1, 450, 600, tall_gap,
       88 + tall_gap, 88 + 224 + tall_gap + 9 + tall_gap, 508, 105.5F},
      {"short: the row grows, the gap stays 22", 900, 300, 60, 1, 450, 488, 22, 110, 365, 396,
       49.5F},
      {"the traffic card is lower at the wide scale", 640, 600, 60, 0.875F, 317, 600, tall_gap,
       88 + tall_gap, 88 + 224 + tall_gap + 9 + tall_gap, 508, (600 - 20 - 151.625F - 196) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HomeWideLayout got = home_wide_layout(c.width, c.height, c.status, c.scale);
    EXPECT_FALSE(got.stacked);
    EXPECT_EQ(got.side_top, 0);
    // Side by side nothing lies below the hero's row, so the body is exactly as high as that row.
    EXPECT_EQ(got.height, got.row_height);
    EXPECT_EQ(got.hero_width, c.hero);
    EXPECT_EQ(got.row_height, c.row);
    EXPECT_FLOAT_EQ(got.gap, c.gap);
    EXPECT_FLOAT_EQ(got.button_top, c.button_top);
    EXPECT_FLOAT_EQ(got.uptime_y, c.uptime_y);
    EXPECT_FLOAT_EQ(got.server_card_top, c.server_card_top);
    // The traffic card is centred in what is left of the row. Its height is 171 × scale + 2, so
    // 173 at scale 1 and 151.625 at 0.875; for the tall case (600 - 20 - 173 - 196) / 2 is 105.5.
    EXPECT_FLOAT_EQ(got.bandwidth_top, c.bandwidth_top);
  }
}

// Below 300 points beside the hero (a window narrower than about 920) the traffic
// and quick-connect cards go below the hero, at the body's full width.
TEST(HomeWide, ANarrowBodyStacksTheCardsUnderTheHero) {
  struct Case {
    const char* name;
    float width;
    bool stacked;
  };
  const std::vector<Case> cases = {
      {"the narrowest wide window", 472, true},
      {"299 beside the hero", 632, true},
      {"303 beside the hero", 640, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(home_wide_layout(c.width, 506, 60, 0.875F).stacked, c.stacked);
  }
  const HomeWideLayout got = home_wide_layout(472, 506, 60, 0.875F);
  EXPECT_EQ(got.hero_width, 472);
  EXPECT_EQ(got.row_height, 506);  // the visible height; the traffic card's height is no floor
  EXPECT_FLOAT_EQ(got.server_card_top, 506 - 20 - 72);
  // The side cards start one gap of 20 below the 506 high row. The traffic card's own offset
  // counts from there, which is why it is 0.
  EXPECT_EQ(got.side_top, 526);
  EXPECT_EQ(got.bandwidth_top, 0);
  // The traffic card, a gap, and five quick-connect rows under their caption.
  EXPECT_FLOAT_EQ(got.height, 526 + (171 * 0.875F + 2) + 20 + (34 + 5 * 52 + 6));
}

// The chosen rows share the list height evenly: 150 over two is 75, over three 50, and 400 over
// five is 80. With no entries the height must come out as 0, not as a division by zero.
TEST(HomeWide, QuickConnectRows) {
  struct Case {
    float list_height;
    std::size_t entries;
    std::size_t count;
    float height;
  };
  const std::vector<Case> cases = {
      {150, 2, 2, 75},   // three allowed, two there
      {150, 10, 3, 50},  // never fewer than three allowed
      {400, 10, 5, 80},  // never more than five
      {400, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list_height);
    const QuickRows got = quick_connect_rows(c.list_height, c.entries);
    EXPECT_EQ(got.count, c.count);
    EXPECT_FLOAT_EQ(got.height, c.height);
  }
}

// SE leads although it has no figure, because recent countries keep their own order. XX is not in
// the list and is dropped, and DE is not repeated further down. The rest go by latency, PL at 30
// before NL at 100, and FR without an answer and IT without an entry come last in list order.
TEST(HomeWide, QuickConnectOrderRecentFirstThenByLatency) {
  const auto countries = listed({"DE", "FR", "SE", "IT", "NL", "PL"});
  const Latencies latencies = {{"DE", 40}, {"FR", std::nullopt}, {"NL", 100}, {"PL", 30}};
  EXPECT_EQ(codes_of(quick_connect_entries(countries, {"SE", "XX", "DE"}, latencies)),
            (std::vector<std::string>{"SE", "DE", "PL", "NL", "FR", "IT"}));
  // Without figures the list order stands.
  EXPECT_EQ(codes_of(quick_connect_entries(countries, {}, {})), codes_of(countries));
}

// Two columns share the width less a gap of 10: (900 - 10) / 2 is 445 and (640 - 10) / 2 is 315. A
// single column takes the full width.
TEST(HomeWide, ServerGrid) {
  struct Case {
    float width;
    int columns;
    float card_width;
  };
  const std::vector<Case> cases = {{900, 2, 445}, {640, 2, 315}, {300, 1, 300}, {200, 1, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const ServerGrid got = server_grid(c.width);
    EXPECT_EQ(got.columns, c.columns);
    EXPECT_EQ(got.card_width, c.card_width);
  }
}

// Premium wins even while a trial is on offer. Upgrade needs a loaded list that holds no trial;
// while the list is idle, loading or failed, the card stays with Trial.
TEST(HomeCompact, PlanCardChoice) {
  auto plan = [](std::string slug, std::vector<std::string> methods) {
    qn::api::Plan plan;
    plan.slug = std::move(slug);
    for (auto& id : methods) {
      plan.payment_methods.emplace_back().id = std::move(id);
    }
    return plan;
  };
  // The trial is the second method here, and this plan is the second one in the "a trial on offer"
  // case, so looking at the first plan or the first method alone would miss it.
  const qn::api::Plan with_trial = plan("premium-month", {"card", "trial"});
  const qn::api::Plan without_trial = plan("premium-year", {"card"});
  using Plans = Loadable<std::vector<qn::api::Plan>>;
  struct Case {
    const char* name;
    bool premium;
    Plans plans;
    PlanCard want;
  };
  const std::vector<Case> cases = {
      {"premium", true, loadable::Loaded<std::vector<qn::api::Plan>>{{with_trial}},
       PlanCard::Active},
      {"a trial on offer", false,
       loadable::Loaded<std::vector<qn::api::Plan>>{{without_trial, with_trial}}, PlanCard::Trial},
      {"no trial on offer", false, loadable::Loaded<std::vector<qn::api::Plan>>{{without_trial}},
       PlanCard::Upgrade},
      {"plans not asked for", false, loadable::Idle{}, PlanCard::Trial},
      {"plans on their way", false, loadable::Loading{}, PlanCard::Trial},
      {"plans failed", false, loadable::Failed{"offline"}, PlanCard::Trial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_card_kind(c.premium, c.plans), c.want);
  }
}

TEST(HomeCompact, BellDotForAnyTicketNotClosed) {
  using Tickets = Loadable<std::vector<qn::api::SupportTicket>>;
  auto tickets = [](std::vector<std::string> statuses) -> Tickets {
    std::vector<qn::api::SupportTicket> list;
    for (auto& status : statuses) {
      qn::api::SupportTicket& ticket = list.emplace_back();
      // Built before the next line moves the status away; in the other order the slug would read a
      // moved-from string.
      ticket.slug = "t" + status;
      ticket.status = std::move(status);
    }
    return loadable::Loaded<std::vector<qn::api::SupportTicket>>{std::move(list)};
  };
  EXPECT_TRUE(has_open_ticket(tickets({"closed", "open"})));
  // The status is compared with its exact spelling, so "Closed" does not count as closed and the
  // dot shows. An empty list and one still loading show no dot.
  EXPECT_TRUE(has_open_ticket(tickets({"Closed"})));
  EXPECT_FALSE(has_open_ticket(tickets({"closed", "closed"})));
  EXPECT_FALSE(has_open_ticket(tickets({})));
  EXPECT_FALSE(has_open_ticket(Tickets{loadable::Loading{}}));
}

}  // namespace
}  // namespace quorvanet::gui
