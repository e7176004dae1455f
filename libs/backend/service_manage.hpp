#pragma once

// Installing or removing the tunnel service at the user's request: this program
// run elevated in its installer or remover mode, framed by two status events.

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/context.hpp"
#include "helper/elevation.hpp"

namespace qn::backend {

// What the user is told about an elevated run: none on success, "" when
// permission was not granted, else the error's whole chain.
std::optional<std::string> elevation_outcome_text(
    const std::expected<void, helper::ElevationError>& outcome);

// Logs WARN "service {option}: {text}" for any text, "" too, and gives the closing
// status's message: the text when it is not empty.
std::optional<std::string> closing_service_message(std::string_view option,
                                                   const std::optional<std::string>& text);

// ServiceStatus busy, the installer (`install`) or remover run elevated on the
// pool, then ServiceStatus not busy with the failure text, if any.
asio::awaitable<void> service_install_task(std::shared_ptr<BackendContext> ctx, bool install);

}  // namespace qn::backend
