/*
 * Resolves a URI to the bytes of an embedded image by stripping the scheme and looking up the
 * exact remaining name; another scheme or an unknown name gives no value.
 */
#include "gui/widgets/builtin_images.hpp"

#include <string>
#include <unordered_map>

#include "resources/embedded.hpp"

namespace quorvanet::resources {
std::span<const Embedded> images();
}

namespace quorvanet::gui {

namespace {

constexpr std::string_view scheme = "bytes://";

// Looked up for every icon drawn, so hashed once.
const std::unordered_map<std::string_view, std::span<const std::uint8_t>>& by_name() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::span<const std::uint8_t>> map;
    for (const auto& file : resources::images()) {
      // The map holds views, not copies, so names and bytes must outlive it. If a name occurs
      // twice, the first entry stays.
      map.emplace(file.name, file.bytes);
    }
    return map;
  }();
  return table;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> builtin_image(std::string_view uri) {
  if (!uri.starts_with(scheme)) {
    return std::nullopt;
  }
  const auto& table = by_name();
  if (auto found = table.find(uri.substr(scheme.size())); found != table.end()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace quorvanet::gui
