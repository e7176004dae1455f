/*
 * Tests the step that runs a blocking API call for a coroutine and turns its outcome into a result
 * or an error. Most tests build a bare context and run one small task on an io_context, then look
 * at four traces of a sign-out: the event, the log line, the token and the cached profile. The
 * others destroy the io_context while a call is still blocked, or give the whole back end a pool
 * that can start no thread.
 */
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "backend/request_frame.hpp"
#include "support/backend_harness.hpp"
#include "tests/fixtures/run_task.hpp"

namespace qn::backend {
namespace {

using namespace std::chrono_literals;
using qn::test::ScriptedReply;
using test::ContextRig;
using test::kProfilePath;

constexpr std::string_view kWarn = "session rejected (401) \u2014 signing out";

// A task that reports its own failure the way the request tasks do: one event
// carrying the error text.
asio::awaitable<std::optional<RequestError>> fetch_profile(std::shared_ptr<BackendContext> ctx) {
  // The job takes the client's handle and not the context, because it runs on a pool thread and
  // may outlast everything the context belongs to.
  auto job = [api = ctx->api] { return api->profile(); };
  auto result = co_await run_request(ctx, std::move(job));
  if (result) {
    co_return std::nullopt;
  }
  // Sent after run_request has returned, so a sign-out made in there comes before this event.
  send_event(*ctx, event::SignInFailed{result.error().text()});
  co_return result.error();
}

class RequestFrame : public test::BackendTest {
 protected:
  // The captured log grows through a test, so callers compare the count before and after a step.
  std::size_t warn_lines() const {
    std::size_t n = 0;
    for (const auto& line : capture.lines()) {
      n += line.find(kWarn) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  bool profile_cached() const { return std::filesystem::exists(cache_path("profile.json")); }

  asio::io_context io;
};

// A sign-out needs both the status 401 and a held token; each of the other rows lacks one of them.
TEST_F(RequestFrame, Http401SignsOutOnlyWhileATokenIsHeld) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::uint16_t status;
    bool signs_out;
  };
  const Case cases[] = {
      {"401 with a token", "tok-1", 401, true},
      {"401 without a token", std::nullopt, 401, false},
      {"403 with a token", "tok-1", 403, false},
      {"500 with a token", "tok-1", 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, since the one that signs out removes it.
    cache_.write("profile.json", R"({"id":1})");
    a_->script(kProfilePath,
               {ScriptedReply::text(c.status, R"({"ok":false,"error":"Session expired"})")});
    ContextRig rig(io, options, c.token);
    const std::size_t warns_before = warn_lines();

    auto error = qn::test::run_task(io, fetch_profile(rig.ctx));
    // Two layers: the outer optional comes from running the task, the inner one is what the task
    // returned and holds the request's error.
    ASSERT_TRUE(error.has_value());
    ASSERT_TRUE(error->has_value());
    EXPECT_EQ((*error)->text(), "Session expired");  // the body text, no "HTTP 401: "
    EXPECT_EQ((*error)->status(), c.status);
    EXPECT_FALSE((*error)->is_network());

    std::vector<BackendEvent> want;
    if (c.signs_out) {
      want.push_back(event::SignedOut{});
    }
    want.push_back(event::SignInFailed{"Session expired"});
    EXPECT_TRUE(rig.tap.expect_events(want, 1s));
    EXPECT_TRUE(rig.tap.expect_quiet(0ms));
    // One redraw for each event, the sign-out included.
    EXPECT_EQ(rig.tap.redraws(), want.size());
    EXPECT_EQ(warn_lines() - warns_before, c.signs_out ? 1u : 0u);
    EXPECT_EQ(rig.ctx->api->token(), c.signs_out ? std::nullopt : c.token);
    EXPECT_EQ(profile_cached(), !c.signs_out);
  }
}

// The first 401 drops the token, so the second one meets a session that is already signed out: it
// still reports its error but adds no event, no warning and no removal.
TEST_F(RequestFrame, ASecond401SignsOutNoMore) {
  cache_.write("profile.json", R"({"id":1})");
  a_->script(kProfilePath, {ScriptedReply::text(401, R"({"ok":false,"error":"Unauthorized"})")});
  ContextRig rig(io, options, "tok-1");
  const std::size_t warns_before = warn_lines();

  ASSERT_TRUE(qn::test::run_task(io, fetch_profile(rig.ctx)).has_value());
  // This copy would vanish if the second 401 cleared the cache again.
  cache_.write("profile.json", R"({"id":1})");  // written again meanwhile
  ASSERT_TRUE(qn::test::run_task(io, fetch_profile(rig.ctx)).has_value());

  EXPECT_TRUE(rig.tap.expect_events({event::SignedOut{}, event::SignInFailed{"Unauthorized"},
                                     event::SignInFailed{"Unauthorized"}},
                                    1s));
  EXPECT_TRUE(rig.tap.expect_quiet(0ms));
  EXPECT_EQ(warn_lines() - warns_before, 1u);
  EXPECT_TRUE(profile_cached());
}

TEST_F(RequestFrame, ErrorsOtherThanTheServiceKeepTheSession) {
  struct Case {
    const char* name;
    std::function<api::ApiResult<api::User>(std::shared_ptr<api::ApiClient>)> job;
    std::string want_text;
  };
  // What a job throws becomes an error with the prefix "blocking job failed: " and the exception's
  // text, or "unknown exception" where there is none to ask, as for the int. An error the job
  // returns keeps its own text. All three count as network errors and carry no status.
  const Case cases[] = {
      {"the job throws",
       [](std::shared_ptr<api::ApiClient>) -> api::ApiResult<api::User> {
         throw std::runtime_error("boom");
       },
       "blocking job failed: boom"},
      {"the job throws a non-exception",
       [](std::shared_ptr<api::ApiClient>) -> api::ApiResult<api::User> { throw 7; },
       "blocking job failed: unknown exception"},
      {"the service is unreachable",
       [](std::shared_ptr<api::ApiClient>) -> api::ApiResult<api::User> {
         return std::unexpected(api::ApiError::Network{"connection refused"});
       },
       "connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.write("profile.json", R"({"id":1})");
    ContextRig rig(io, options, "tok-1");
    // The coroutine reaches its captures through this lambda object, so the lambda needs a name
    // and must live until the task has ended. The same holds for `c`, which the job takes by
    // reference.
    auto task = [&]() -> asio::awaitable<std::optional<RequestError>> {
      auto job = [api = rig.ctx->api, &c] { return c.job(api); };
      auto result = co_await run_request(rig.ctx, std::move(job));
      co_return result ? std::nullopt : std::optional(result.error());
    };
    auto error = qn::test::run_task(io, task());
    ASSERT_TRUE(error.has_value());
    ASSERT_TRUE(error->has_value());
    EXPECT_EQ((*error)->text(), c.want_text);
    EXPECT_TRUE((*error)->is_network());
    EXPECT_EQ((*error)->status(), std::nullopt);
    // This task sends nothing itself, so any event here would come from run_request.
    EXPECT_TRUE(rig.tap.expect_quiet(0ms));
    EXPECT_EQ(rig.ctx->api->token(), "tok-1");
    EXPECT_TRUE(profile_cached());
  }
}

// A gate the blocking job waits at, and when it started and when it was let go.
struct JobProbe {
  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  bool open = false;
  bool released = false;  // the pool dropped the job, after it woke whoever waited

  void set(bool JobProbe::*flag) {
    // The flag changes under the lock, so a waiter that has just tested it and is about to sleep
    // cannot miss the wake-up.
    std::scoped_lock guard(lock);
    this->*flag = true;
    // The test and the job can be waiting at once, each for its own flag, so waking only one might
    // pick the wrong one.
    changed.notify_all();
  }
  bool wait(bool JobProbe::*flag) {
    std::unique_lock guard(lock);
    // Flags are never set back, so a wait that begins after its flag was set returns at once. It
    // gives up with false after ten seconds.
    return changed.wait_for(guard, 10s, [&] { return this->*flag; });
  }
};

// Sets `released` when the job that holds it is destroyed.
struct ReleaseMark {
  explicit ReleaseMark(std::shared_ptr<JobProbe> p) : probe(std::move(p)) {}
  // The job is moved on its way to the pool, and a moved-from mark has a null probe. So only the
  // mark that ends up with the pool's copy of the job reports the release, not the husks left
  // behind.
  ReleaseMark(ReleaseMark&&) noexcept = default;
  ~ReleaseMark() {
    if (probe) {
      probe->set(&JobProbe::released);
    }
  }
  std::shared_ptr<JobProbe> probe;
};

asio::awaitable<void> gated_request(std::shared_ptr<BackendContext> ctx,
                                    std::shared_ptr<JobProbe> probe) {
  auto job = [probe, mark = ReleaseMark(probe)]() -> api::ApiResult<api::User> {
    probe->set(&JobProbe::started);
    probe->wait(&JobProbe::open);
    // With the token held, this answer would sign the session out if the frame were still there to
    // receive it.
    return std::unexpected(api::ApiError::Http{401, "Unauthorized"});
  };
  auto result = co_await run_request(ctx, std::move(job));
  send_event(*ctx, event::SignInFailed{result ? "" : result.error().text()});
}

// The back end ends with a call under way: the io_context goes with the task's
// frame while the blocking job runs on. When the job's 401 comes back nothing of the
// frame may run any more: no sign-out, no event, nothing touched that is gone.
TEST_F(RequestFrame, AJobThatOutlivesTheBackEndDoesNothingMore) {
  cache_.write("profile.json", R"({"id":1})");
  const std::size_t warns_before = warn_lines();
  auto probe = std::make_shared<JobProbe>();
  // A handle of the test's own, to read the token after the context is gone.
  std::shared_ptr<api::ApiClient> api;
  // The rig lives outside the block because its tap is read after the io_context is destroyed, and
  // is optional because that io_context must exist before it.
  std::optional<ContextRig> rig;
  {
    asio::io_context running;
    rig.emplace(running, options, "tok-1");
    api = rig->ctx->api;
    spawn_task(*rig->ctx, gated_request(rig->ctx, probe));
    rig->ctx.reset();  // the task's frame holds the last handle
    // While the call is on the pool the io_context may have nothing to do; the guard keeps run()
    // from returning early.
    auto work = asio::make_work_guard(running);
    std::thread worker([&] { running.run(); });
    // This must not leave the function on failure: destroying the worker before its join would end
    // the process.
    EXPECT_TRUE(probe->wait(&JobProbe::started));
    running.stop();
    worker.join();
  }
  // The gate opens only after the block has destroyed the io_context, so the answer surely comes
  // too late.
  probe->set(&JobProbe::open);
  ASSERT_TRUE(probe->wait(&JobProbe::released));
  EXPECT_TRUE(rig->tap.expect_quiet(0ms));
  EXPECT_EQ(rig->tap.redraws(), 0u);
  EXPECT_EQ(warn_lines(), warns_before);
  EXPECT_EQ(api->token(), "tok-1");
  EXPECT_TRUE(profile_cached());
}

// A system out of threads: the pool refuses every job, and each task still ends
// with the events that take the GUI out of its busy state.
TEST_F(RequestFrame, APoolThatCannotStartAThreadStillEndsTheTasks) {
  options.blocking_pool =
      std::make_shared<async::BlockingPool>(async::BlockingPool::Options{.max_threads = 0});
  start();
  // The system's text for EAGAIN, which is what thread creation reports when no thread can be had.
  const std::string refused = "blocking job failed: Resource temporarily unavailable";
  const auto own = [](const BackendEvent& e) {
    return std::holds_alternative<event::CheckoutBusy>(e) ||
           std::holds_alternative<event::CheckoutFailed>(e) ||
           std::holds_alternative<event::SignInBusy>(e) || std::holds_alternative<event::Notice>(e);
  };
  // The checkout clears its busy state before it tells the failure; the sign-in below shows its
  // notice first and clears afterwards.
  send(command::Checkout{"month", "card", "de"});
  EXPECT_TRUE(tap.expect_events({event::CheckoutBusy{"card"}, event::CheckoutBusy{std::nullopt},
                                 event::CheckoutFailed{refused, false}},
                                test::event_wait, own));
  send(command::SignInWithBrowser{});
  EXPECT_TRUE(
      tap.expect_events({event::SignInBusy{true}, event::Notice{toast::GoogleFailed{refused}},
                         event::SignInBusy{false}},
                        test::event_wait, own));
  EXPECT_TRUE(browser->urls().empty());
}

}  // namespace
}  // namespace qn::backend
