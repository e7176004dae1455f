#include "gui/shell/notice_text.hpp"

#include <type_traits>
#include <vector>

#include "i18n/countries.hpp"
#include "i18n/tr.hpp"

namespace quorvanet::gui {

namespace {

namespace toast = qn::backend::toast;

// The values of a kind's placeholders. Kinds without a payload have none; a new
// kind with a payload has no overload here and fails to compile.
struct NoticeArgs {
  entry::Lang lang;
  std::vector<std::string> operator()(const toast::CountryFailover& k) const {
    return {i18n::country_name(k.from, lang), i18n::country_name(k.to, lang)};
  }
  std::vector<std::string> operator()(const toast::ConnectedViaFallback& k) const {
    return {i18n::country_name(k.requested, lang), i18n::country_name(k.actual, lang)};
  }
  std::vector<std::string> operator()(const toast::ConnectFailed& k) const { return {k.text}; }
  std::vector<std::string> operator()(const toast::OtherVpn& k) const { return {k.text}; }
  std::vector<std::string> operator()(const toast::GoogleFailed& k) const { return {k.text}; }
  // The code only chooses the key.
  std::vector<std::string> operator()(const toast::GoogleError&) const { return {}; }
  std::vector<std::string> operator()(const toast::Text& k) const { return {k.text}; }
  template <class Kind>
  requires std::is_empty_v<Kind> std::vector<std::string>
  operator()(const Kind&) const { return {}; }
};

}  // namespace

std::string notice_text(const qn::backend::ToastKind& kind, entry::Lang lang) {
  const std::vector<std::string> args = std::visit(NoticeArgs{lang}, kind);
  const auto key = qn::backend::translation_key(kind);
  if (!key) {
    return args.front();  // a ready Text
  }
  const std::vector<std::string_view> views(args.begin(), args.end());
  return i18n::format_args_i18n(i18n::tr(lang, *key), views);
}

}  // namespace quorvanet::gui
