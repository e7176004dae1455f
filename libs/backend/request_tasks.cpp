/*
 * Turns client commands into service calls, each answered by at most one event. A task builds a
 * job that owns its inputs, then hands it to answer_with_outcome, which reports success or error
 * text, or to answer_on_success, which stays silent on failure. Both go through run_request, so a
 * rejected session is handled before the outcome is looked at. Tasks differ only in the job, in
 * the part of the reply they pick, and in whether the event also carries a ticket's slug.
 */
#include "backend/request_tasks.hpp"

#include <functional>
#include <utility>

#include "backend/cached_fetch.hpp"
#include "backend/device_name_sources.hpp"
#include "backend/request_frame.hpp"
#include "base/build_info.hpp"

namespace qn::backend {

namespace {

constexpr std::string_view kOsName = "linux";

// An event that carries nothing but the outcome.
template <class Event>
struct OutcomeEvent {
  // A template because it is called with two types: the picked value after success and a
  // std::unexpected holding the error text after failure. The event must be constructible from
  // both.
  template <class Outcome>
  Event operator()(Outcome&& outcome) const {
    return Event{std::forward<Outcome>(outcome)};
  }
};

// An event that also names the ticket it was asked for. A constructor, not an
// aggregate: GCC 12 mishandles aggregate temporaries near a co_await.
template <class Event>
struct TicketEvent {
  explicit TicketEvent(std::string s) : slug(std::move(s)) {}
  std::string slug;
  // Copies the slug into the event and leaves its own in place, as the operator is const.
  template <class Outcome>
  Event operator()(Outcome&& outcome) const {
    return Event{slug, std::forward<Outcome>(outcome)};
  }
};

// Runs `job` through the request frame and sends the event that `make` builds of
// the outcome: the part of the reply that `pick` takes, or the error's own text.
// An answer for an earlier session sends nothing.
template <class Event, class Job, class Pick = std::identity, class Make = OutcomeEvent<Event>>
asio::awaitable<void> answer_with_outcome(std::shared_ptr<BackendContext> ctx, Job job,
                                          Pick pick = {}, Make make = {}) {
  auto result = co_await run_request(ctx, std::move(job));
  if (result) {
    // The reply is passed as an rvalue, so a picker can move one member out and let the rest go.
    // With std::identity the whole record is passed on.
    send_event(*ctx, make(pick(std::move(*result))));
  } else if (!result.error().is_stale()) {
    // text() returns a reference into the error, which lives in result until the event has been
    // made.
    send_event(*ctx, make(std::unexpected(result.error().text())));
  }
}

// The same for events that carry only a record: nothing after a failure.
template <class Event, class Job>
asio::awaitable<void> answer_on_success(std::shared_ptr<BackendContext> ctx, Job job) {
  auto result = co_await run_request(ctx, std::move(job));
  // No separate check for a stale answer: it is a failure like the others here, and none of them
  // sends an event.
  if (result) {
    send_event(*ctx, Event{std::move(*result)});
  }
}

}  // namespace

asio::awaitable<void> open_ticket_task(std::shared_ptr<BackendContext> ctx,
                                       command::OpenTicket ticket) {
  // Built before the job, because the next line moves the slug out of the ticket; the other way
  // round the event would carry a moved-from slug.
  TicketEvent<event::TicketDetail> make(ticket.slug);
  auto job = [api = ctx->api, slug = std::move(ticket.slug)] { return api->ticket(slug); };
  // The identity picker is spelled out only because the maker comes after it in the argument list.
  co_await answer_with_outcome<event::TicketDetail>(ctx, std::move(job), std::identity(),
                                                    std::move(make));
}

asio::awaitable<void> reply_ticket_task(std::shared_ptr<BackendContext> ctx,
                                        command::ReplyTicket reply) {
  // Copies the slug first, as the whole reply moves into the job below.
  TicketEvent<event::TicketReplied> make(reply.slug);
  auto job = [api = ctx->api, reply = std::move(reply)] {
    return api->reply_ticket(reply.slug, reply.message);
  };
  co_await answer_with_outcome<event::TicketReplied>(ctx, std::move(job), std::identity(),
                                                     std::move(make));
}

asio::awaitable<void> load_tickets_task(std::shared_ptr<BackendContext> ctx) {
  auto job = [api = ctx->api] { return api->tickets(); };
  // The event carries the bare list, so the picker takes it out of the response record.
  co_await answer_with_outcome<event::Tickets>(
      ctx, std::move(job), [](api::SupportTicketsResponse&& r) { return std::move(r.tickets); });
}

asio::awaitable<void> create_ticket_task(std::shared_ptr<BackendContext> ctx,
                                         command::CreateTicket ticket) {
  // The names are read inside the job: they come from files.
  auto job = [api = ctx->api, device = DeviceNameSources(*ctx->options),
              ticket = std::move(ticket)] {
    // Runs on the pool thread. The captures are const in this lambda, so the ticket's fields are
    // copied into the request, not moved.
    return api->create_ticket(api::NewTicket{
        .subject = ticket.subject,
        .category = ticket.category,
        .message = ticket.message,
        .device_name = device.hostname(),
        .app_version = std::string(program_version),
        .os_name = std::string(kOsName),
        .os_version = device.os_name(),
    });
  };
  // Only the created ticket goes into the event, not the response around it.
  co_await answer_with_outcome<event::TicketCreated>(
      ctx, std::move(job), [](api::CreateTicketResponse&& r) { return std::move(r.ticket); });
}

asio::awaitable<void> load_devices_task(std::shared_ptr<BackendContext> ctx) {
  auto job = [api = ctx->api] { return api->devices(); };
  // No picker, so the event holds the devices reply as it came.
  co_await answer_with_outcome<event::Devices>(ctx, std::move(job));
}

asio::awaitable<void> pair_code_task(std::shared_ptr<BackendContext> ctx) {
  auto job = [api = ctx->api] { return api->pair_code(); };
  co_await answer_with_outcome<event::PairCode>(ctx, std::move(job));
}

asio::awaitable<void> happ_link_task(std::shared_ptr<BackendContext> ctx) {
  auto job = [api = ctx->api] { return api->happ_link(); };
  // A success carries just the link's address, a failure the error text.
  co_await answer_with_outcome<event::HappLink>(ctx, std::move(job),
                                                [](api::HappLink&& r) { return std::move(r.url); });
}

asio::awaitable<void> load_plans_task(std::shared_ptr<BackendContext> ctx,
                                      command::LoadPlans plans) {
  // The country is moved into the job, which keeps it alive for the length of the call.
  auto job = [api = ctx->api, country = std::move(plans.country)] { return api->plans(country); };
  co_await answer_with_outcome<event::Plans>(
      ctx, std::move(job), [](api::PlansResponse&& r) { return std::move(r.plans); });
}

asio::awaitable<void> load_referrals_task(std::shared_ptr<BackendContext> ctx) {
  auto job = [api = ctx->api] { return api->referrals(); };
  co_await answer_on_success<event::Referrals>(ctx, std::move(job));
}

asio::awaitable<void> refresh_countries_task(std::shared_ptr<BackendContext> ctx) {
  // Captures the cache directory as well as the client, since fetch_countries uses both on the
  // pool thread.
  auto job = [api = ctx->api, cache_dir = ctx->cache_dir] {
    return fetch_countries(*api, *cache_dir);
  };
  co_await answer_on_success<event::Countries>(ctx, std::move(job));
}

}  // namespace qn::backend
