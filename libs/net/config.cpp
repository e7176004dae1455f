/*
 * Gives each session failure two spellings, one for users and callers and one for debugging, by
 * visiting the variant that holds it.
 */
#include "net/config.hpp"

namespace qn::net {
namespace {

// Joins several lambdas into one visitor with an overload for each alternative. A new alternative
// without its own lambda fails to compile, so neither spelling can be forgotten.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments by itself.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// The "other-vpn:" prefix must stay first and unchanged; index 7 gives "other-vpn:7".
std::string SessionError::text() const {
  return std::visit(Overload{
                        [](const ProbeFailed&) -> std::string {
                          return "node probe failed (no route was changed)";
                        },
                        [](const Busy&) -> std::string {
                          return "another Quorvanet helper holds the network state";
                        },
                        [](const OtherVpn& v) { return fmt::format("other-vpn:{}", v.index); },
                    },
                    value);
}

std::string SessionError::debug() const {
  return std::visit(Overload{
                        [](const ProbeFailed&) -> std::string { return "ProbeFailed"; },
                        [](const Busy&) -> std::string { return "Busy"; },
                        [](const OtherVpn& v) { return fmt::format("OtherVpn({})", v.index); },
                    },
                    value);
}

}  // namespace qn::net
