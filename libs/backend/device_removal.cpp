/*
 * Runs the removal as a request job, then turns its result into one notice and reloads the device
 * list. A stale error ends the task before both.
 */
#include "backend/device_removal.hpp"

#include "backend/request_frame.hpp"
#include "backend/request_tasks.hpp"

namespace qn::backend {

asio::awaitable<void> remove_device_task(std::shared_ptr<BackendContext> ctx,
                                         command::RemoveDevice device) {
  // Captured by value, so the job refers to nothing in this coroutine's frame.
  auto job = [api = ctx->api, id = device.id] { return api->remove_device(id); };
  auto removed = co_await run_request(ctx, std::move(job));
  if (!removed && removed.error().is_stale()) {
    co_return;
  }
  if (removed) {
    send_event(*ctx, event::Notice{toast::DeviceRemoved{}});
  } else {
    send_event(*ctx, event::Notice{toast::Text{removed.error().text()}});
  }
  co_await load_devices_task(ctx);
}

}  // namespace qn::backend
