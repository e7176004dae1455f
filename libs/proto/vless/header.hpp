#pragma once

// The VLESS request header, sent as the first application data of a proxy
// connection.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "proto/vless/address.hpp"

namespace qn::proto {

enum class VlessCommand : std::uint8_t { Tcp = 1, Udp = 2, Mux = 3 };

// The one flow that turns Vision on.
inline constexpr std::string_view kVisionFlow = "xtls-rprx-vision";

// version 0, the UUID, the addons (the flow, if given and not empty), the command,
// then, except for Mux, the port and the target address. Fails only for a domain
// the address encoding cannot hold.
Result<Bytes> vless_request_header(const std::array<std::uint8_t, 16>& uuid, VlessCommand command,
                                   const TargetAddr& target, std::uint16_t port,
                                   std::optional<std::string_view> flow);

}  // namespace qn::proto
