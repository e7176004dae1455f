#pragma once

#include <string>
#include <vector>

namespace qn::api {

// The service API's base URLs from the build settings, primary first:
// "https://{host}/api".
std::vector<std::string> api_base_urls();

}  // namespace qn::api
