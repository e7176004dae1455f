#pragma once

// A set of domains stored on reversed labels: "ads.example.com" is the path
// com -> example -> ads from the root. A listed domain covers itself and every
// name below it, but not its parent.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qn::engine {

class DomainTrie {
 public:
  DomainTrie();

  // Lists `domain`, which must have no empty label; listing it again changes nothing.
  void insert(std::string_view domain);
  // Whether `name` or a domain above it is listed. Empty labels are compared as
  // they are, so they never reach a listed domain below them.
  bool covers(std::string_view name) const;
  // The number of distinct listed domains.
  std::size_t size() const { return size_; }

 private:
  // One edge from a node to its child, keyed by the parent's index and the label.
  struct Edge {
    std::uint32_t parent;
    std::string label;
  };
  struct EdgeView {
    std::uint32_t parent;
    std::string_view label;
  };
  struct EdgeHash {
    using is_transparent = void;
    std::size_t operator()(const EdgeView& e) const noexcept;
    std::size_t operator()(const Edge& e) const noexcept {
      return (*this)(EdgeView{e.parent, e.label});
    }
  };
  struct EdgeEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.parent == b.parent && std::string_view(a.label) == std::string_view(b.label);
    }
  };

  std::unordered_map<Edge, std::uint32_t, EdgeHash, EdgeEqual> children_;
  // Per node, index 0 being the root: whether a listed domain ends there.
  std::vector<bool> terminal_;
  std::size_t size_ = 0;
};

}  // namespace qn::engine
