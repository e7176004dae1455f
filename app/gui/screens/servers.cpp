/*
 * Starts a manual ping of the servers unless one is already running.
 */
#include "gui/app.hpp"

namespace quorvanet::gui {

void App::test_latencies() {
  if (ping_running) {
    return;
  }
  last_ping = now();
  ping_running = true;
  send(qn::backend::command::PingServers{.manual = true});
}

}  // namespace quorvanet::gui
