#pragma once

// A country's connect record from the service, kept in its cache file for the next
// connect.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "api/records/catalogue.hpp"
#include "backend/context.hpp"
#include "backend/request_frame.hpp"

namespace qn::backend {

// Fetches the record through the request frame; the job writes a fetched record
// to the country's cache file (when the code names one) before it returns, so an
// aborted caller still leaves the file fresh.
asio::awaitable<RequestResult<api::ConnectResponse>> fetch_connect_record(
    std::shared_ptr<BackendContext> ctx, std::string country);

// Refreshes the country's cache file; only the sign-out of a 401 reaches the GUI.
asio::awaitable<void> fetch_connect_info(std::shared_ptr<BackendContext> ctx, std::string country);

// fetch_connect_info as a detached task holding its own handle on the context.
void prefetch_connect_info(const std::shared_ptr<BackendContext>& ctx, std::string country);

}  // namespace qn::backend
