/*
 * Keeps the client's settings in a TOML file. Reading goes from load_file through parse_config to
 * read_key, which finds the Config field for a key in small tables; writing goes from save through
 * config_text, which builds the whole file anew. A load that fails yields defaults and a flag
 * saying that an existing file went unread, so that the caller can have keep_unread_config move it
 * aside before a save replaces it. ensure_device_id and push_recent_country change only the Config
 * in memory, and their effect lasts only if it is saved afterwards.
 */
#include "store/config.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "store/paths.hpp"
#include "store/toml_read.hpp"

namespace quorvanet::store {
namespace {

constexpr std::string_view kTarget = "quorvanet::store";
constexpr std::size_t kRecentCountries = 10;

// Ties a key to a Config field through a pointer to member, so that one loop in read_key serves
// every key of the same type.
struct TextKey {
  std::string_view key;
  std::optional<std::string> Config::*member;
};
struct BoolKey {
  std::string_view key;
  bool Config::*member;
};
struct ListKey {
  std::string_view key;
  std::vector<std::string> Config::*member;
};

// Used for reading only. config_text names its keys itself, so a new setting has to be added in
// both places: missing here it is ignored on load, missing there it is lost on the next save.
constexpr std::array kTextKeys{
    TextKey{"token", &Config::token},
    TextKey{"email", &Config::email},
    TextKey{"selected_country", &Config::selected_country},
    TextKey{"home_country", &Config::home_country},
    TextKey{"language", &Config::language},
    TextKey{"device_id", &Config::device_id},
};
constexpr std::array kBoolKeys{
    BoolKey{"bypass_enabled", &Config::bypass_enabled},
    BoolKey{"adblock", &Config::adblock},
    BoolKey{"use_service", &Config::use_service},
};
constexpr std::array kListKeys{
    ListKey{"custom_domains", &Config::custom_domains},
    ListKey{"custom_cidrs", &Config::custom_cidrs},
    ListKey{"recent_countries", &Config::recent_countries},
};
constexpr std::string_view kWindowKey = "window";
constexpr std::string_view kWindowKind = "a tuple of size 2";

// ---- Reading

qn::Result<bool> bool_of(const toml::node& node, std::string_view key) {
  if (const auto* b = node.as_boolean()) {
    return b->get();
  }
  return wrong_kind(node, "a boolean", key);
}

qn::Result<std::vector<std::string>> texts_of(const toml::node& node, std::string_view key) {
  const auto* array = node.as_array();
  if (array == nullptr) {
    return wrong_kind(node, "a sequence", key);
  }
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    // One element of the wrong kind fails the whole list, and with it the whole file.
    out.push_back(QN_TRY(text_of(element, key)));
  }
  return out;
}

qn::Result<float> number_of(const toml::node& node, std::string_view key) {
  if (const auto* f = node.as_floating_point()) {
    return static_cast<float>(f->get());
  }
  // A hand-written `window = [800, 600]` holds integers, which are accepted as well as 800.0 and
  // 600.0.
  if (const auto* i = node.as_integer()) {
    return static_cast<float>(i->get());
  }
  return wrong_kind(node, "f32", key);
}

// Two numbers, width and height; elements after them are ignored.
qn::Result<WindowSize> window_of(const toml::node& node, std::string_view key) {
  const auto* array = node.as_array();
  if (array == nullptr) {
    return wrong_kind(node, kWindowKind, key);
  }
  // Must come before the two get calls, which return null for an index past the end; `[800]` is
  // reported as invalid length 1.
  if (array->size() < 2) {
    return invalid_data(fmt::format("invalid length {}, expected a tuple of size 2 for key `{}`",
                                    array->size(), key));
  }
  const float width = QN_TRY(number_of(*array->get(0), key));
  const float height = QN_TRY(number_of(*array->get(1), key));
  return WindowSize{width, height};
}

// Keys are compared byte for byte; one that is none of ours is skipped.
qn::Result<void> read_key(Config& config, std::string_view key, const toml::node& node) {
  for (const auto& k : kTextKeys) {
    if (k.key == key) {
      // Reads as config.*(k.member): the table row picks the field, and a value of the wrong kind
      // returns before the assignment.
      config.*k.member = QN_TRY(text_of(node, key));
      return {};
    }
  }
  for (const auto& k : kBoolKeys) {
    if (k.key == key) {
      config.*k.member = QN_TRY(bool_of(node, key));
      return {};
    }
  }
  for (const auto& k : kListKeys) {
    if (k.key == key) {
      config.*k.member = QN_TRY(texts_of(node, key));
      return {};
    }
  }
  if (key == kWindowKey) {
    config.window = QN_TRY(window_of(node, key));
  }
  return {};
}

// ---- Writing

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  // Works byte by byte; bytes of 0x80 and above pass through unchanged, which keeps multi-byte
  // UTF-8 characters whole.
  for (const char ch : text) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out.push_back(ch);
        }
      }
    }
  }
  out.push_back('"');
  return out;
}

// The shortest text that reads back as the same 32-bit value, marked as a float.
std::string toml_float(float value) {
  std::array<char, 32> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  std::string out(buffer.data(), end);
  // Only digits and a sign means TOML would take it for an integer: "800" becomes "800.0", while
  // "800.5" and "1e+10" already read as floats.
  if (out.find_first_not_of("-0123456789") == std::string::npos) {
    out += ".0";
  }
  return out;
}

// [] and [x] on the key's line; longer arrays one element a line, each followed
// by a comma.
std::string toml_array(const std::vector<std::string>& elements) {
  // Elements must already be TOML text, since nothing is quoted here; callers pass the results of
  // quoted or toml_float.
  if (elements.size() < 2) {
    return elements.empty() ? "[]" : fmt::format("[{}]", elements.front());
  }
  std::string out = "[\n";
  for (const auto& element : elements) {
    out += fmt::format("    {},\n", element);
  }
  out += "]";
  return out;
}

std::vector<std::string> quoted(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  std::transform(texts.begin(), texts.end(), std::back_inserter(out), toml_string);
  return out;
}

// Collects the file's text line by line; take moves it out, so it is the last call on an object.
class Lines {
 public:
  void value(std::string_view key, std::string_view value) {
    text_ += fmt::format("{} = {}\n", key, value);
  }
  void text(std::string_view key, const std::optional<std::string>& value) {
    // An absent value writes no line and so loads as absent again, whereas an empty text is
    // written as "" and stays distinct from it.
    if (value) {
      this->value(key, toml_string(*value));
    }
  }
  void boolean(std::string_view key, bool value) { this->value(key, value ? "true" : "false"); }
  void texts(std::string_view key, const std::vector<std::string>& values) {
    this->value(key, toml_array(quoted(values)));
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

std::string config_text(const Config& c) {
  // The order of these calls is the order of the lines in the file; reading does not depend on it.
  Lines lines;
  lines.text("token", c.token);
  lines.text("email", c.email);
  lines.text("selected_country", c.selected_country);
  lines.text("home_country", c.home_country);
  lines.boolean("bypass_enabled", c.bypass_enabled);
  lines.boolean("adblock", c.adblock);
  lines.boolean("use_service", c.use_service);
  lines.texts("custom_domains", c.custom_domains);
  lines.texts("custom_cidrs", c.custom_cidrs);
  lines.text("language", c.language);
  if (c.window) {
    // Two elements take the long form of toml_array, so the width and the height each get a line
    // of their own.
    lines.value(kWindowKey,
                toml_array({toml_float(c.window->width), toml_float(c.window->height)}));
  }
  lines.texts("recent_countries", c.recent_countries);
  lines.text("device_id", c.device_id);
  return lines.take();
}

qn::Result<Config> parse_config(std::string_view text) {
  const toml::table table = QN_TRY(parse_toml(text));
  // Starts from the defaults, so a key missing from the file keeps its default. The first value
  // that does not fit fails the whole parse, and no half-filled Config gets out.
  Config config;
  for (const auto& [key, node] : table) {
    QN_TRY(read_key(config, key.str(), node));
  }
  return config;
}

// Drops the unread flag; a caller that must know whether an existing file failed to read uses
// load_file.
Config Config::load(const qn::Environment& env) { return load_file(env).config; }

LoadedConfig Config::load_file(const qn::Environment& env) {
  const auto path = qn::store::config_path(env);
  std::error_code ec;
  // Whatever a regular file holds, it is the user's until it is kept aside.
  const bool unread = std::filesystem::is_regular_file(path, ec);
  // Missing, unreadable and non-UTF-8 files are the ordinary state before a first
  // save (or after the user broke it by hand): defaults, quietly.
  auto text = qn::read_file(path);
  if (!text || !qn::is_valid_utf8(*text)) {
    return {Config{}, unread};
  }
  auto config = parse_config(*text);
  if (!config) {
    QN_WARN(kTarget, "config.toml unreadable, using defaults: {}", config.error().full());
    return {Config{}, unread};
  }
  // The contents now live in the Config, so there is nothing to keep aside.
  return {std::move(*config), false};
}

std::filesystem::path unread_config_path(const qn::Environment& env) {
  auto path = qn::store::config_path(env);
  // Appended to the full name rather than put in place of the extension: config.toml gives
  // config.toml.bad.
  path += ".bad";
  return path;
}

qn::Result<void> keep_unread_config(const qn::Environment& env) {
  const auto path = qn::store::config_path(env);
  const auto kept = unread_config_path(env);
  // Private first: the old text may hold the token.
  if (::chmod(path.c_str(), 0600) != 0 || ::rename(path.c_str(), kept.c_str()) != 0) {
    // If chmod fails, rename is not tried, so errno belongs to whichever call failed.
    if (errno == ENOENT) {
      return {};  // gone meanwhile: nothing left to keep
    }
    auto error = qn::Error::last_os_error().context("keep {} as {}", path.string(), kept.string());
    QN_WARN(kTarget, "{}", error.full());
    return std::unexpected(std::move(error));
  }
  QN_WARN(kTarget, "config.toml did not read; kept as {}", kept.string());
  return {};
}

// The result is ignored: usually there is no such file.
void remove_unread_config(const qn::Environment& env) { ::unlink(unread_config_path(env).c_str()); }

void Config::save(const qn::Environment& env) const {
  const auto path = qn::store::config_path(env);
  auto saved = qn::create_directories(path.parent_path());
  // The write is skipped when the directory could not be made, and either error reaches the log
  // line below. The caller is not told of a failure.
  if (saved) {
    saved = qn::write_file_atomically(path, config_text(*this));
  }
  if (!saved) {
    QN_ERROR(kTarget, "saving config failed: {}", saved.error().full());
  }
}

bool ensure_device_id(Config& config, qn::RandomSource& random) {
  // An existing id is never replaced. True tells the caller that a new one was made and still has
  // to be saved.
  if (config.device_id) {
    return false;
  }
  auto bytes = random.array<16>();
  // RFC 4122 section 4.4: version 4, variant 10.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Only the top bits change: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = qn::encode_hex(bytes);
  // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
  config.device_id = fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4),
                                 hex.substr(12, 4), hex.substr(16, 4), hex.substr(20));
  return true;
}

void push_recent_country(Config& config, std::string_view code) {
  auto& recent = config.recent_countries;
  // Erasing first keeps each code unique and moves a repeated one to the front: NL pushed onto DE,
  // FR, NL gives NL, DE, FR. `code` must not view a string inside this list, since erasing shifts
  // its elements.
  std::erase(recent, code);
  recent.insert(recent.begin(), std::string(code));
  // The newest is in front, so an eleventh code pushes out the one used longest ago.
  if (recent.size() > kRecentCountries) {
    recent.resize(kRecentCountries);
  }
}

}  // namespace quorvanet::store
