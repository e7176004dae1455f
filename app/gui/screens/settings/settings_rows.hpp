#pragma once

// What the settings rows show and which choice the language row moves to.

#include <optional>
#include <string>
#include <string_view>

#include "gui/shell/app.hpp"

namespace quorvanet::gui {

// The language row's value key: "lang_en", "lang_ru", else (none or a hand-edited
// text) "lang_system".
std::string_view language_value_key(const std::optional<std::string>& stored);
// System → English → Russian → System; any text but "en" counts as Russian, so a
// hand-edited one that shows System moves to System.
App::LanguageChoice next_language_choice(const std::optional<std::string>& stored);
// The service row's label; none while the back end installs the service itself on
// its next connect (not installed, use_service on).
std::optional<std::string_view> service_row_label(const App& app);

}  // namespace quorvanet::gui
