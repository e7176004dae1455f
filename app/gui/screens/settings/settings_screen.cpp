// The Settings tab: routing, privacy and general rows; each click is applied and
// saved at once, after the last row is drawn.

#include <imgui.h>

#include <string>

#include "gui/screens/account/link_row.hpp"
#include "gui/screens/account/tab_frame.hpp"
#include "gui/screens/screen_text.hpp"
#include "gui/screens/settings/settings_rows.hpp"
#include "gui/shell/content.hpp"
#include "gui/shell/ui_scale.hpp"
#include "gui/theme/palette.hpp"
#include "gui/widgets/text_widgets.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

// One value for each row that can be clicked; a new row needs a value here, a row call and a case
// in the switch that acts on it.
enum class SettingsClick { None, SplitRouting, CustomRules, AdBlock, Service, Language };

// The gap above the caption is scaled here, so 16 becomes 16 * UI_SCALE, while the 2 below it is
// passed as it is.
void section(Lang lang, std::string_view caption_key, float space_before) {
  space(space_before * UI_SCALE);
  text_label(caption(i18n::tr(lang, caption_key)));
  space(2);
}

void settings_body(const TabFrameArgs& args) {
  App& app = args.app;
  const Lang lang = args.lang;
  const float s = UI_SCALE;
  const float width = tab_body_width(args);
  // Holding the click back lets the rows drawn later in this frame still read the same settings as
  // the earlier ones; new values show in the next frame.
  SettingsClick clicked = SettingsClick::None;
  auto row = [&](SettingsClick click, std::string_view icon, std::string_view label_key,
                 std::optional<std::string_view> value, const RowTrailing& trailing) {
    if (link_row(args.window, icon, i18n::tr(lang, label_key), width, value, Tone::Accent, trailing)
            .clicked) {
      clicked = click;
    }
  };

  TextSpec title =
      plain_text(i18n::tr(lang, "settings_title"), Family::Jk800, 26 * s, args.palette.text);
  title.letter_spacing = -0.02F * title.size;
  text_label(title);
  space(16 * s);

  section(lang, "section_routing", 6);
  row(SettingsClick::SplitRouting, "split2", "settings_split_routing",
      i18n::tr(lang, app.config.bypass_enabled ? "on" : "off"), row_trailing::Chevron{});
  // Domains and address ranges count together: 3 domains and 2 ranges show as 5.
  const std::string rule_count =
      std::to_string(app.config.custom_domains.size() + app.config.custom_cidrs.size());
  row(SettingsClick::CustomRules, "hash", "settings_custom_rules", rule_count,
      row_trailing::Chevron{});

  section(lang, "section_privacy", 16);
  row(SettingsClick::AdBlock, "ban", "settings_ad_block", std::nullopt,
      row_trailing::Switch{app.config.adblock});
  // An install press turns use_service on while service_installed is still false, so the label is
  // then empty and the row is left out. A removal press keeps the row, with the working text,
  // while the service is still marked installed and busy.
  if (const auto label = service_row_label(app)) {
    const bool busy = app.service.service_busy;
    // A click recorded while busy is dropped by press_service_row.
    row(SettingsClick::Service, "shield", *label,
        busy ? std::optional(i18n::tr(lang, "service_working")) : std::nullopt,
        busy ? RowTrailing(row_trailing::Empty{}) : RowTrailing(row_trailing::Chevron{}));
  }

  section(lang, "section_general", 16);
  row(SettingsClick::Language, "languages", "settings_language",
      i18n::tr(lang, language_value_key(app.config.language)), row_trailing::Chevron{});

  switch (clicked) {
    case SettingsClick::None:
      break;
    case SettingsClick::SplitRouting:
      app.open_screen(screen::Route{});
      break;
    case SettingsClick::CustomRules:
      app.open_screen(screen::Bypass{});
      break;
    case SettingsClick::AdBlock:
      app.toggle_adblock();
      break;
    case SettingsClick::Service:
      app.press_service_row();
      break;
    case SettingsClick::Language:
      // The stored text decides the step, not the language in use, so English picked by the system
      // still counts as System here.
      app.set_language(next_language_choice(app.config.language));
      break;
  }
}

}  // namespace

void show_settings_screen(App& app, WindowControl& window) {
  tab_frame(app, window, settings_body);
}

}  // namespace quorvanet::gui
