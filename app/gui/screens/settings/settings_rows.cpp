/*
 * Turns the stored language text and the service flags into the text keys and the next choice that
 * the settings rows use, without changing any state.
 */
#include "gui/screens/settings/settings_rows.hpp"

namespace quorvanet::gui {

std::string_view language_value_key(const std::optional<std::string>& stored) {
  if (stored == "en") {
    return "lang_en";
  }
  if (stored == "ru") {
    return "lang_ru";
  }
  return "lang_system";
}

App::LanguageChoice next_language_choice(const std::optional<std::string>& stored) {
  // Tested before the dereference below, which an empty optional must not reach.
  if (!stored) {
    return App::LanguageChoice::English;
  }
  if (*stored == "en") {
    return App::LanguageChoice::Russian;
  }
  return App::LanguageChoice::System;
}

std::optional<std::string_view> service_row_label(const App& app) {
  if (app.service.service_installed) {
    return "settings_service_remove";
  }
  if (!app.config.use_service) {
    return "settings_service_install";
  }
  return std::nullopt;
}

}  // namespace quorvanet::gui
