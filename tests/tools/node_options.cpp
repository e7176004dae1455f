/*
 * Turns option values collected by name into a client config: node_config checks the required
 * ones, converts the port with parse_port and passes the rest to VlessClientConfig::create,
 * returning the first failure as an error.
 */
#include "node_options.hpp"

#include <algorithm>
#include <array>
#include <exception>

namespace qn::tools {
namespace {

constexpr std::array<std::string_view, 8> kNodeOptions = {
    "--server",     "--port",     "--uuid",        "--sni",
    "--public-key", "--short-id", "--fingerprint", "--flow"};

}  // namespace

bool is_node_option(std::string_view arg) {
  return std::find(kNodeOptions.begin(), kNodeOptions.end(), arg) != kNodeOptions.end();
}

std::optional<std::uint16_t> parse_port(const std::string& text) {
  try {
    std::size_t used = 0;
    const unsigned long v = std::stoul(text, &used);
    // stoul stops at the first non-digit, so the length check rejects "443x"; 65536 fails the
    // range check, where the cast would wrap it to 0.
    if (used == text.size() && v <= 65535) {
      return static_cast<std::uint16_t>(v);
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

Result<proto::VlessClientConfig> node_config(const std::map<std::string, std::string>& values) {
  auto value = [&](const char* key) {
    auto it = values.find(key);
    // An absent option reads as empty: that fails the required check below, while --sni, --flow,
    // --short-id and --fingerprint reach create as empty strings.
    return it == values.end() ? std::string() : it->second;
  };
  for (const char* required : {"--server", "--port", "--uuid", "--public-key"}) {
    if (value(required).empty()) {
      return io_other(fmt::format("{} is required", required));
    }
  }
  const auto port = parse_port(value("--port"));
  if (!port) {
    return io_other(fmt::format("bad port {}", value("--port")));
  }
  auto config = proto::VlessClientConfig::create(
      value("--server"), *port, value("--uuid"), value("--flow"), value("--sni"),
      value("--public-key"), value("--short-id"), value("--fingerprint"));
  if (!config) {
    return io_other(fmt::format("bad server config: {}", proto::config_error_name(config.error())));
  }
  return std::move(*config);
}

}  // namespace qn::tools
