/*
 * Turns command-line strings into typed values: single options looked up by name, or the whole
 * client command as one variant. parse_client_args walks the arguments, asks takes_value whether
 * the current option needs the next word, and hands the pair to apply_value. Numbers must match a
 * hand-written grammar before they are converted. Mistakes come back as errors typed
 * ArgumentError, which is_argument_error tells from other failures.
 */
#include "entry/args.hpp"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "base/text.hpp"

namespace quorvanet::entry {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips digits from `i`; the count of digits skipped.
std::size_t skip_digits(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
  }
  return i - start;
}

bool is_float_word(std::string_view text) {
  const std::string lower = qn::to_lower(text);
  return lower == "inf" || lower == "infinity" || lower == "nan";
}

// Expects the sign to be gone already. Digits are counted on both sides of the point, so "5." and
// ".5" pass but "." does not. "1e" fails for its empty exponent, and "0x10" fails because the scan
// stops at the x, short of the end.
bool is_decimal_float(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = skip_digits(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += skip_digits(text, i);
  }
  if (digits == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    if (skip_digits(text, i) == 0) {
      return false;
    }
  }
  return i == text.size();
}

// The C locale, so that a point is the decimal separator whatever the user's is.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Keep this list in step with apply_value: a name found only here would have its value consumed
// and dropped without an error.
bool takes_value(std::string_view arg) {
  static constexpr std::string_view options[] = {"--screen", "--screenshot", "--width", "--height",
                                                 "--state",  "--theme",      "--lang",  "--chrome"};
  return std::ranges::find(options, arg) != std::end(options);
}

qn::Result<void> apply_value(LaunchOptions& options, std::string_view name, std::string value) {
  if (name == "--screen") {
    options.screen = std::move(value);
  } else if (name == "--screenshot") {
    options.screenshot = std::move(value);
  } else if (name == "--width") {
    options.width = QN_TRY(parse_f32(value));
  } else if (name == "--height") {
    options.height = QN_TRY(parse_f32(value));
  } else if (name == "--state") {
    options.state_connected = value == "connected";
  } else if (name == "--theme") {
    options.dark_theme = value == "dark";
  } else if (name == "--lang") {
    // Any other value clears the choice, even one made by an earlier --lang.
    options.lang = value == "en"   ? std::optional(Lang::En)
                   : value == "ru" ? std::optional(Lang::Ru)
                                   : std::nullopt;
  } else if (name == "--chrome") {
    options.chrome = value == "windows"                   ? ChromeStyle::Windows
                     : value == "mac" || value == "macos" ? ChromeStyle::Macos
                                                          : ChromeStyle::Linux;
  }
  return {};
}

}  // namespace

qn::Error argument_error(std::string text) {
  return qn::Error::typed(ArgumentError{std::move(text)});
}

bool is_argument_error(const qn::Error& error) { return error.get<ArgumentError>() != nullptr; }

std::optional<std::string> option_value(std::span<const std::string> args, std::string_view name) {
  if (args.empty()) {
    return std::nullopt;
  }
  const auto rest = args.subspan(1);
  const auto found = std::ranges::find(rest, name);
  if (found == rest.end() || found + 1 == rest.end()) {
    return std::nullopt;
  }
  return *(found + 1);
}

std::optional<std::uint32_t> parse_u32_arg(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, is_digit)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit: the value is at most 4294967295 before a step, so ten times it
    // plus 9 still fits in 64 bits. 4294967296 is refused at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

qn::Result<float> parse_f32(std::string_view text) {
  if (text.empty()) {
    return argument_error("cannot parse float from empty string");
  }
  std::string_view body = text;
  if (body.starts_with('+') || body.starts_with('-')) {
    body.remove_prefix(1);
  }
  // strtof alone would also take leading blanks, hexadecimal and a number followed by junk, so the
  // grammar decides first and no end pointer is needed below.
  if (!is_float_word(body) && !is_decimal_float(body)) {
    return argument_error("invalid float literal");
  }
  // strtof needs a terminating NUL, which a view need not have. The copy is of the full text, as
  // body has lost its sign.
  const std::string copy(text);
  return strtof_l(copy.c_str(), nullptr, c_locale());
}

qn::Result<ClientCommand> parse_client_args(std::span<const std::string> args) {
  LaunchOptions options;
  // Starts at 0, so the program's own name must not be in args. A repeated option overwrites the
  // earlier one, and a mistake placed before --help is reported instead of the help.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      return ShowHelp{};
    }
    if (arg == "--version") {
      return ShowVersion{};
    }
    if (arg == "--live") {
      options.live = true;
    } else if (takes_value(arg)) {
      if (i + 1 == args.size()) {
        return argument_error(fmt::format("{} needs a value", arg));
      }
      // The value is taken whatever it looks like: in "--screen --help" the second word is the
      // screen's name.
      QN_TRY(apply_value(options, arg, args[++i]));
    } else {
      return argument_error(fmt::format("unknown argument {}", arg));
    }
  }
  return options;
}

}  // namespace quorvanet::entry
