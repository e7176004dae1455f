/*
 * Reads an ApiError by visiting the variant it derives from: one method hands back the string the
 * error carries, the other builds a new string with a prefix for the kind.
 */
#include "api/error.hpp"

namespace qn::api {

namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments by itself.
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

const std::string& ApiError::text() const {
  // The explicit return types keep this a reference into the error itself, valid only while that
  // error lives and holds the same alternative.
  return std::visit(Overload{[](const Http& e) -> const std::string& { return e.body; },
                             [](const auto& e) -> const std::string& { return e.text; }},
                    *this);
}

std::string ApiError::display() const {
  return std::visit(
      Overload{[](const Http& e) { return fmt::format("HTTP {}: {}", e.status, e.body); },
               [](const Network& e) { return fmt::format("network error: {}", e.text); },
               [](const BadResponse& e) { return fmt::format("bad response: {}", e.text); }},
      *this);
}

}  // namespace qn::api
