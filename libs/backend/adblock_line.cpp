#include "backend/adblock_line.hpp"

#include "base/json/codec.hpp"
#include "base/log.hpp"
#include "helper/line_codec.hpp"

namespace qn::backend {

AdblockList fit_adblock_line(AdblockList domains) {
  if (!domains) {
    return domains;
  }
  // The line without its line feed: the empty command, then each domain's JSON
  // text and, after the first, its comma.
  std::size_t line = helper::encode_command(helper::command::SetAdblock{}).size() - 1;
  std::size_t fits = 0;
  for (const std::string& domain : *domains) {
    line += json::to_text(domain).size() + (fits > 0 ? 1 : 0);
    if (line > helper::max_line_bytes) {
      break;
    }
    ++fits;
  }
  if (fits == domains->size()) {
    return domains;
  }
  QN_WARN(vpn_log_target,
          "ad-block list cut from {} to {} domains to fit the tunnel side's line limit",
          domains->size(), fits);
  return std::make_shared<const std::vector<std::string>>(
      domains->begin(), domains->begin() + static_cast<std::ptrdiff_t>(fits));
}

}  // namespace qn::backend
