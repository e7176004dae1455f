#include "backend/tunnel_side.hpp"
#include "gui/shell/app.hpp"
#include "i18n/detect_language.hpp"

namespace quorvanet::gui {

namespace cmd = qn::backend::command;

void App::toggle_adblock() {
  config.adblock = !config.adblock;
  save_routing_change();
}

void App::press_service_row() {
  if (service.service_busy) {
    return;
  }
  service.service_busy = true;
  const bool want = !service.service_installed;
  service.service_action = want;
  config.use_service = want;
  // The back end reads the flag when it next chooses how to connect.
  qn::backend::USE_SERVICE.exchange(want);
  save_config();
  send(cmd::ManageService{want});
}

void App::set_language(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::System:
      config.language.reset();
      lang = i18n::detect_language(environment());
      break;
    case LanguageChoice::English:
      config.language = "en";
      lang = Lang::En;
      break;
    case LanguageChoice::Russian:
      config.language = "ru";
      lang = Lang::Ru;
      break;
  }
  save_config();
  send(cmd::SetLanguage{std::string(language_code(lang))});
  // Plan names and features come in the language of the request.
  payment.plans = loadable::Idle{};
  send(cmd::RefreshAccount{});
}

}  // namespace quorvanet::gui
