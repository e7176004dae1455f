/*
 * Builds two display strings from the environment and small text files, with a fallback text for
 * each, so a missing source is not an error to the caller. Both paths first pass through a UTF-8
 * filter that treats an undecodable value like an absent one. For the host name, chosen_name ranks
 * the sources and device_hostname formats the winner; os_pretty_name scans its file line by line.
 */
#include "backend/device_names.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "base/file.hpp"
#include "base/text.hpp"

namespace qn::backend {

namespace {

constexpr std::string_view kSystemName = "Linux";
constexpr std::string_view kPrettyNameKey = "PRETTY_NAME=";

std::optional<std::string> utf8_variable(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (value && !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> utf8_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) {
    return std::nullopt;
  }
  return std::move(*text);
}

std::optional<std::string> chosen_name(const Environment& env,
                                       const std::filesystem::path& hostname_path) {
  if (auto name = utf8_variable(env, "COMPUTERNAME")) {
    return name;
  }
  if (auto name = utf8_variable(env, "HOSTNAME")) {
    return name;
  }
  if (auto text = utf8_file(hostname_path)) {
    // The result owns its bytes because the file text ends with this block. A file of white space
    // gives an empty name, which device_hostname handles.
    return std::string(trim_white_space(*text));
  }
  return std::nullopt;
}

}  // namespace

std::string device_hostname(const Environment& env, const std::filesystem::path& hostname_path) {
  const auto name = chosen_name(env, hostname_path);
  if (!name || name->empty()) {
    return fmt::format("{} desktop", kSystemName);
  }
  return fmt::format("{} ({})", *name, kSystemName);
}

std::string os_pretty_name(const std::filesystem::path& path) {
  const auto text = utf8_file(path);
  if (!text) {
    return "";
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without this test a last line lacking '\n' would loop forever: npos + 1 wraps to 0 and rest
    // would stay whole.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!line.starts_with(kPrettyNameKey)) {
      continue;
    }
    // A repeated key is stripped too, and so are unpaired quotes below:
    // PRETTY_NAME=PRETTY_NAME="Foo 1 gives Foo 1.
    while (line.starts_with(kPrettyNameKey)) {
      line.remove_prefix(kPrettyNameKey.size());
    }
    while (line.starts_with('"')) {
      line.remove_prefix(1);
    }
    while (line.ends_with('"')) {
      line.remove_suffix(1);
    }
    return std::string(line);
  }
  return "";
}

}  // namespace qn::backend
