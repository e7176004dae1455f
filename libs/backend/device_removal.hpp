#pragma once

// Removing a paired device: a notice of how the removal went, then the fresh device
// list whatever it was, so the client's list never shows a stale state.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"
#include "backend/messages.hpp"

namespace qn::backend {

// Notice DeviceRemoved, or Notice Text with the error's own text; then Devices.
asio::awaitable<void> remove_device_task(std::shared_ptr<BackendContext> ctx,
                                         command::RemoveDevice device);

}  // namespace qn::backend
