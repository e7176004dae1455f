// What several screens share: a changed routing setting, and a page to open.

#include "api/xdg_opener.hpp"
#include "gui/shell/app.hpp"

namespace quorvanet::gui {

void App::save_routing_change() {
  save_config();
  if (std::holds_alternative<connection::Connected>(connection)) {
    send(qn::backend::command::UpdateRouting{routing_spec()});
  }
}

void App::open_url(const std::string& url) {
  if (qn::api::open_in_browser_allowed(url)) {
    browser_worker_->open(url);
  }
}

}  // namespace quorvanet::gui
