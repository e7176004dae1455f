/*
 * Waits for the helper process to connect and prove itself, racing an accept loop against a watch
 * on the process, all under one overall time limit. The loop takes one peer at a time, reads its
 * first line and hands over both connection halves once token and version match. The outcome is an
 * accepted link, a failure, the helper's exit status, or none when the overall limit passes.
 */
#include <openssl/crypto.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include "backend/tunnel_side.hpp"
#include "base/async/timeout.hpp"
#include "base/build_info.hpp"
#include "base/log.hpp"
#include "helper/line_codec.hpp"

namespace qn::backend {

namespace {

using namespace helper_accept;

// Makes an accept error arrive as the first tuple element instead of an exception, so the loop can
// return it as Failed.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Length first, then every byte pair, never stopping at the first difference.
bool same_token(std::string_view got, std::string_view expected) {
  // The size test must come first: CRYPTO_memcmp reads expected.size() bytes from both buffers.
  return got.size() == expected.size() &&
         CRYPTO_memcmp(got.data(), expected.data(), expected.size()) == 0;
}

// What an accepted peer said first: nothing within the limit, or its line as a
// hello (none for anything else: an error, the end, another event).
struct FirstLine {
  bool silent = false;
  std::optional<helper::event::Hello> hello;
};

std::optional<helper::event::Hello> as_hello(const Result<LinkLine>& next) {
  // Null both for a read error and for a LinkLine that holds something other than text.
  const auto* line = next ? std::get_if<std::string>(&*next) : nullptr;
  if (line == nullptr) {
    return std::nullopt;
  }
  auto event = helper::decode_event_line(*line);
  if (!event || !std::holds_alternative<helper::event::Hello>(*event)) {
    return std::nullopt;
  }
  return std::get<helper::event::Hello>(std::move(*event));
}

asio::awaitable<FirstLine> read_first_line(LinkLineReader& reader,
                                           std::chrono::milliseconds limit) {
  // Two layers: the outer one is empty when the limit passed, the inner one is the read's own
  // result, which may be an error.
  auto next = co_await async::with_timeout(reader.next_line(), limit);
  FirstLine first;
  first.silent = !next;
  if (next) {
    first.hello = as_hello(*next);
  }
  co_return first;
}

asio::awaitable<HelperAccept> accept_road(helper::HelperListener& listener, std::string token,
                                          std::chrono::milliseconds hello_limit) {
  // Peers are served in turn, so a silent one delays the next by up to hello_limit. The reader and
  // the write half belong to one pass of the loop, so continue drops both before the next accept.
  for (;;) {
    auto [ec, socket] = co_await listener.acceptor.async_accept(use_tuple);
    if (ec) {
      co_return Failed(Error::from_error_code(ec).context("accept on {}", listener.path.string()));
    }
    auto halves = async::split(std::move(socket));
    if (!halves) {
      co_return Failed(std::move(halves.error()));
    }
    LinkLineReader reader(std::move(halves->first));
    auto first = co_await read_first_line(reader, hello_limit);
    if (first.silent) {
      continue;  // dropped without a word
    }
    const auto& hello = first.hello;
    // The token is checked before the version, so a version mismatch ends the wait only for a peer
    // that knew the token; a stranger's hello is merely skipped.
    if (!hello || !same_token(hello->token, token)) {
      QN_WARN(vpn_log_target, "rejected an IPC peer with a bad hello");
      continue;
    }
    if (hello->version != protocol_version) {
      co_return Failed(
          io_other(fmt::format("helper protocol {} \u2260 {}", hello->version, protocol_version)));
    }
    co_return Accepted(std::move(reader), std::move(halves->second));
  }
}

asio::awaitable<HelperAccept> exit_watch(ChildProcess& helper, std::chrono::milliseconds period) {
  for (;;) {
    // Checked before the first sleep, so a helper that is already gone is noticed at once; a later
    // exit is seen at the next check, after the current sleep.
    if (const auto status = helper::child_exit_status(helper)) {
      co_return Exited(*status);
    }
    co_await async::sleep_for(period);
  }
}

// Not a variant itself: Asio's `||` flattens a variant result into its own.
struct FirstOutcome {
  explicit FirstOutcome(HelperAccept o) : outcome(std::move(o)) {}
  HelperAccept outcome;
};

asio::awaitable<FirstOutcome> first_of_accept_and_exit(helper::HelperListener& listener,
                                                       std::string token, ChildProcess& helper,
                                                       TunnelSideTimings timings) {
  using namespace asio::experimental::awaitable_operators;
  // The first branch to finish cancels the other. Both yield a HelperAccept, so the visit below
  // only removes the wrapper that tells which branch won.
  auto first = co_await (accept_road(listener, std::move(token), timings.helper_hello) ||
                         exit_watch(helper, timings.exit_check));
  co_return FirstOutcome(std::visit(
      [](auto&& outcome) -> HelperAccept { return std::move(outcome); }, std::move(first)));
}

}  // namespace

// The listener and the helper are held by reference through the whole wait and must outlive it.
asio::awaitable<std::optional<HelperAccept>> accept_helper_link(helper::HelperListener& listener,
                                                                std::string token,
                                                                ChildProcess& helper,
                                                                TunnelSideTimings timings) {
  // This limit spans the whole accept loop, rejected peers included, while helper_hello starts
  // anew for each peer.
  auto first = co_await async::with_timeout(
      first_of_accept_and_exit(listener, std::move(token), helper, timings), timings.helper_wait);
  if (!first) {
    co_return std::nullopt;
  }
  co_return std::move(first->outcome);
}

}  // namespace qn::backend
