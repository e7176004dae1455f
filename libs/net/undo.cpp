/*
 * Renders a journal undo entry as one line of text in the style of Rust's debug output, with
 * strings and options formatted by shared helpers; std::visit picks the overload for the entry's
 * kind.
 */
#include "net/undo.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace qn::net {
namespace {

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : ", ") + debug_str(items[i]);
  }
  return out + "]";
}

// A kind added to Undo needs an overload here, or the std::visit below does not compile.
struct DebugForm {
  std::string operator()(const undo::Cmd& e) const {
    return fmt::format("Cmd {{ argv: {} }}", debug_list(e.argv));
  }
  // `copy` is not printed, so two entries that differ only in it read the same.
  std::string operator()(const undo::File& e) const {
    return fmt::format("File {{ path: {}, content: {} }}", debug_str(e.path), debug_str(e.content));
  }
  std::string operator()(const undo::Sysctl& e) const {
    return fmt::format("Sysctl {{ path: {}, value: {} }}", debug_str(e.path), debug_str(e.value));
  }
  std::string operator()(const undo::ScutilRemove& e) const {
    return fmt::format("ScutilRemove {{ keys: {} }}", debug_list(e.keys));
  }
  std::string operator()(const undo::Route& e) const {
    return fmt::format("Route {{ dest: {}, prefix: {}, gateway: {}, if_index: {}, scoped: {} }}",
                       debug_str(e.dest), e.prefix, debug_option(e.gateway),
                       debug_option(e.if_index), e.scoped);
  }
};

}  // namespace

std::string debug_form(const Undo& entry) { return std::visit(DebugForm{}, entry); }

}  // namespace qn::net
