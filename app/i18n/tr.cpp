#include "i18n/tr.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "base/build_info.hpp"
#include "base/log.hpp"
#include "i18n/builtin.hpp"
#include "i18n/site.hpp"
#include "i18n/table.hpp"

namespace quorvanet::i18n {
namespace {

constexpr std::string_view kTarget = "quorvanet::i18n";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Table builtin_table(std::string_view name) {
  Table table = loaded_or_stop(load_table(name, builtin_text(name)));
  for (auto& [key, text] : table.strings) {
    replace_all(text, "{site}", host_of_url(qn::web_base));
  }
  return table;
}

std::optional<std::string_view> text_in(const Table& table, std::string_view key) {
  if (const auto found = table.strings.find(key); found != table.strings.end()) {
    return found->second;
  }
  return std::nullopt;
}

// A key built at run time must outlive the call, as every looked-up text does. The
// set is node-based, so a stored key never moves.
std::string_view interned(std::string_view key) {
  static std::mutex lock;
  static qn::TextSet keys;
  const std::scoped_lock guard(lock);
  auto found = keys.find(key);
  if (found == keys.end()) {
    found = keys.emplace(key).first;
  }
  return *found;
}

std::string_view category_of(Lang lang, std::uint64_t a) {
  if (lang == Lang::Ru) {
    const auto last = a % 10;
    const auto last_two = a % 100;
    if (last == 1 && last_two != 11) {
      return "one";
    }
    if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) {
      return "few";
    }
    return "many";
  }
  return a == 1 ? "one" : "other";
}

// None when the table lacks the plural key; else the category's form, the "other"
// form, or the key itself.
std::optional<std::string_view> form_in(const Table& table, std::string_view key,
                                        std::string_view category) {
  const auto forms = table.plurals.find(key);
  if (forms == table.plurals.end()) {
    return std::nullopt;
  }
  for (const auto name : {category, std::string_view("other")}) {
    if (const auto form = forms->second.find(name); form != forms->second.end()) {
      return form->second;
    }
  }
  return key;
}

}  // namespace

const Translations& builtin_translations() {
  // Each file is read once, on first use; C++ makes the initialisation race-free.
  static const Translations translations(builtin_table("en.toml"), builtin_table("ru.toml"));
  return translations;
}

std::string_view Translations::tr(Lang lang, std::string_view key) const {
  if (const auto text = text_in(table_of(lang), key)) {
    return *text;
  }
  if (const auto text = text_in(table_of(Lang::En), key)) {
    return *text;
  }
  QN_DEBUG(kTarget, "missing i18n key {}", key);
  return interned(key);
}

std::string Translations::plural(Lang lang, std::string_view key, std::int64_t n) const {
  // In unsigned arithmetic, since INT64_MIN has no positive twin.
  const auto magnitude =
      n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const auto category = category_of(lang, magnitude);
  const auto form = form_in(table_of(lang), key, category)
                        .or_else([&] { return form_in(table_of(Lang::En), key, category); })
                        .value_or(key);
  return format_args_i18n(form, {fmt::format("{}", n)});
}

std::string format_args_i18n(std::string_view text, std::span<const std::string_view> args) {
  std::string out(text);
  for (std::size_t i = 0; i < args.size(); ++i) {
    replace_all(out, fmt::format("{{{}}}", i), args[i]);
  }
  return out;
}

}  // namespace quorvanet::i18n
