/*
 * Cuts a web address down to its host without copying, so the result must not outlive the caller's
 * text.
 */
#include "i18n/site.hpp"

namespace quorvanet::i18n {

std::string_view host_of_url(std::string_view url) {
  constexpr std::string_view kSchemeEnd = "://";
  if (const auto scheme = url.find(kSchemeEnd); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + kSchemeEnd.size());
  }
  return url.substr(0, url.find_first_of(":/?#"));
}

}  // namespace quorvanet::i18n
