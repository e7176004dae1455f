#pragma once

// The plain request tasks: one service call through the request frame and one
// result event with the record or the error's own text. Each task owns its
// command's payload; two equal commands run two tasks, whose events come in the
// order they finish.

#include <asio/awaitable.hpp>
#include <memory>

#include "backend/context.hpp"
#include "backend/messages.hpp"

namespace qn::backend {

asio::awaitable<void> open_ticket_task(std::shared_ptr<BackendContext> ctx,
                                       command::OpenTicket ticket);
asio::awaitable<void> reply_ticket_task(std::shared_ptr<BackendContext> ctx,
                                        command::ReplyTicket reply);
asio::awaitable<void> load_tickets_task(std::shared_ptr<BackendContext> ctx);
// The ticket carries this computer's display name and system name, the program
// version and "linux".
asio::awaitable<void> create_ticket_task(std::shared_ptr<BackendContext> ctx,
                                         command::CreateTicket ticket);
asio::awaitable<void> load_devices_task(std::shared_ptr<BackendContext> ctx);
asio::awaitable<void> pair_code_task(std::shared_ptr<BackendContext> ctx);
asio::awaitable<void> happ_link_task(std::shared_ptr<BackendContext> ctx);
// An empty country asks for the plans without one.
asio::awaitable<void> load_plans_task(std::shared_ptr<BackendContext> ctx,
                                      command::LoadPlans plans);
// Silent after a failure.
asio::awaitable<void> load_referrals_task(std::shared_ptr<BackendContext> ctx);
// Silent after a failure; the countries job already falls back to countries.json.
asio::awaitable<void> refresh_countries_task(std::shared_ptr<BackendContext> ctx);

}  // namespace qn::backend
