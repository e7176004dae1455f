// What the Devices screen's clicks do to the App.

#include "gui/shell/app.hpp"

namespace quorvanet::gui {

namespace cmd = qn::backend::command;

void App::ask_remove_device(std::int64_t id) { devices.confirm_remove = id; }

void App::cancel_device_removal() { devices.confirm_remove.reset(); }

void App::confirm_device_removal(std::int64_t id) {
  // The question closes at once, without waiting for an answer to the command.
  devices.confirm_remove.reset();
  send(cmd::RemoveDevice{id});
}

void App::reload_devices() {
  // The old list or error is dropped first, so the screen shows its spinner while the command
  // runs.
  devices.devices = loadable::Loading{};
  send(cmd::LoadDevices{});
}

void App::request_pair_code() {
  // While a request is open, further clicks send nothing.
  if (devices.code_requested) {
    return;
  }
  devices.pairing_code.reset();
  devices.code_requested = true;
  send(cmd::GetPairCode{});
}

void App::request_happ_link() {
  if (devices.link_requested) {
    return;
  }
  devices.link_requested = true;
  send(cmd::GetHappLink{});
}

}  // namespace quorvanet::gui
