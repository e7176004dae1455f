#pragma once

// The service's web site as texts name it: the host of its address.

#include <string_view>

namespace quorvanet::i18n {

// "quorvanet.example" for "https://quorvanet.example/"; the port, path, query and
// fragment are dropped, and a text without "://" is taken as starting with the host.
std::string_view host_of_url(std::string_view url);

}  // namespace quorvanet::i18n
