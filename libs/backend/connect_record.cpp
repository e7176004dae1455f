/*
 * Asks the service for a country's connect record and stores it from within the same job. A
 * connect awaits the result, while the prefetch runs the same path detached and drops it, wanting
 * only the renewed file.
 */
#include "backend/connect_record.hpp"

#include "backend/connect_cache.hpp"

namespace qn::backend {

asio::awaitable<RequestResult<api::ConnectResponse>> fetch_connect_record(
    std::shared_ptr<BackendContext> ctx, std::string country) {
  // The job holds its own handles and country string, so it can finish after its caller is gone.
  auto job = [api = ctx->api, files = ctx->account_files,
              country = std::move(country)]() -> api::ApiResult<api::ConnectResponse> {
    // Read before the request, so the write is tied to the session that asked, not to one that
    // signed in meanwhile.
    const auto sent_with = api->token();
    auto record = api->connect(country);
    if (record) {
      if (auto name = connect_cache_name(country)) {
        files->write_for(sent_with, *name, *record);
      }
    }
    return record;
  };
  auto result = co_await run_request(std::move(ctx), std::move(job));
  co_return result;
}

asio::awaitable<void> fetch_connect_info(std::shared_ptr<BackendContext> ctx, std::string country) {
  // The frame has applied the 401 rule; a record is already on disk and failures
  // are not worth a line.
  auto result = co_await fetch_connect_record(std::move(ctx), std::move(country));
  (void)result;
}

void prefetch_connect_info(const std::shared_ptr<BackendContext>& ctx, std::string country) {
  spawn_task(*ctx, fetch_connect_info(ctx, std::move(country)));
}

}  // namespace qn::backend
