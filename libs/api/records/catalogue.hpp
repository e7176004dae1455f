/*
 * Maps three replies to structs, with nested records read through their own json_record tables.
 * CountryListResponse and ServerListResponse hold flat entries, while ConnectResponse goes two
 * levels down, to a ConnectServer and its VlessConfig. A required key that is absent at the lowest
 * level therefore fails the whole reply, and one incomplete node is not skipped. Defaulted keys
 * fall back to the member initializers, so a list may come out empty after a successful read.
 */
#pragma once

// Where the client can connect: the country list (cached as countries.json), the
// server catalogue, and the connect record of one country (cached as
// connect-{code}.json) from which each tunnel start is made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace qn::api {

// The status of a server that states none.
inline std::string default_server_status() { return "online"; }

// Just the country text is needed: {"country":"de"} reads as a free country with 0 servers.
struct Country {
  std::string country;
  bool is_premium = false;
  std::uint32_t server_count = 0;

  friend bool operator==(const Country&, const Country&) = default;
  static constexpr auto json_record =
      json::record<Country>("Country", json::required("country", &Country::country),
                            json::defaulted("is_premium", &Country::is_premium),
                            json::defaulted("server_count", &Country::server_count));
};

struct CountryListResponse {
  std::vector<Country> countries;
  // None when the key is absent or null. Nothing here checks that the value occurs in the
  // countries list, so a lookup must allow for no match.
  std::optional<std::string> default_country;

  friend bool operator==(const CountryListResponse&, const CountryListResponse&) = default;
  static constexpr auto json_record = json::record<CountryListResponse>(
      "CountryListResponse", json::defaulted("countries", &CountryListResponse::countries),
      json::defaulted("default_country", &CountryListResponse::default_country));
};

// The id, hostname and country must be present. A server without them would fail the whole list,
// so moving another key to required makes reading stricter for every entry.
struct Server {
  std::int64_t id = 0;
  std::string name;
  std::string hostname;
  // Kept as none instead of being filled with 443 on reading, so the record still shows whether
  // the service named a port; whoever connects has to apply the default.
  std::optional<std::uint16_t> port;  // none: 443
  std::string country;
  bool is_premium = false;
  // Kept as free text, so a status this client does not know still reads. Null is refused.
  std::string status = default_server_status();  // also when read without the key

  friend bool operator==(const Server&, const Server&) = default;
  static constexpr auto json_record = json::record<Server>(
      "Server", json::required("id", &Server::id), json::defaulted("name", &Server::name),
      json::required("hostname", &Server::hostname), json::defaulted("port", &Server::port),
      json::required("country", &Server::country),
      json::defaulted("is_premium", &Server::is_premium),
      json::defaulted("status", &Server::status));
};

// Here vless_uuid may be absent and is then empty, whereas ConnectResponse requires it. Code that
// takes the id from this list has to allow for the empty text.
struct ServerListResponse {
  std::vector<Server> servers;
  std::string vless_uuid;

  friend bool operator==(const ServerListResponse&, const ServerListResponse&) = default;
  static constexpr auto json_record = json::record<ServerListResponse>(
      "ServerListResponse", json::defaulted("servers", &ServerListResponse::servers),
      json::defaulted("vless_uuid", &ServerListResponse::vless_uuid));
};

// A node's REALITY parameters, kept as the service sent them.
struct VlessConfig {
  std::string public_key;
  std::string short_id;
  std::string sni;

  friend bool operator==(const VlessConfig&, const VlessConfig&) = default;
  // All three keys are required, so a node never reads with part of its parameters. The check is
  // for presence and type alone: an empty string passes.
  static constexpr auto json_record = json::record<VlessConfig>(
      "VlessConfig", json::required("public_key", &VlessConfig::public_key),
      json::required("short_id", &VlessConfig::short_id), json::required("sni", &VlessConfig::sni));
};

// A node is usable only with both its address and its parameters, hence neither key has a default.
struct ConnectServer {
  std::string hostname;
  VlessConfig vless_config;

  friend bool operator==(const ConnectServer&, const ConnectServer&) = default;
  static constexpr auto json_record = json::record<ConnectServer>(
      "ConnectServer", json::required("hostname", &ConnectServer::hostname),
      json::required("vless_config", &ConnectServer::vless_config));
};

// The nodes of one country, tried in list order; they carry no port.
struct ConnectResponse {
  // Absent reads as empty, so a successful read does not promise a node to try. The order is that
  // of the JSON array and must be kept, as it sets the order of the attempts.
  std::vector<ConnectServer> servers;
  // One id for the whole list; the nodes carry none of their own.
  std::string vless_uuid;
  std::string country;
  // None when the service names no fingerprint, which leaves the choice to the code that uses the
  // record.
  std::optional<std::string> fingerprint;

  friend bool operator==(const ConnectResponse&, const ConnectResponse&) = default;
  static constexpr auto json_record = json::record<ConnectResponse>(
      "ConnectResponse", json::defaulted("servers", &ConnectResponse::servers),
      json::required("vless_uuid", &ConnectResponse::vless_uuid),
      json::defaulted("country", &ConnectResponse::country),
      json::defaulted("fingerprint", &ConnectResponse::fingerprint));
};

}  // namespace qn::api
