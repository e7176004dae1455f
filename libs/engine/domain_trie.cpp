/*
 * Stores the set as one hash map of edges, with nodes that are mere indexes into terminal_. Both
 * insert and covers walk a name's labels from the right through one helper, whose callback returns
 * false to stop early.
 */
#include "engine/domain_trie.hpp"

#include <functional>

namespace qn::engine {
namespace {

// Calls `step(label)` for each label of `name` from the last to the first, empty
// labels included, until it returns false.
template <typename Step>
void walk_labels_reversed(std::string_view name, Step step) {
  while (true) {
    // For "ads.example.com" the steps see com, example, ads. An empty name still gives one step,
    // with an empty label.
    const auto dot = name.rfind('.');
    if (!step(dot == std::string_view::npos ? name : name.substr(dot + 1)) ||
        dot == std::string_view::npos) {
      return;
    }
    name = name.substr(0, dot);
  }
}

}  // namespace

std::size_t DomainTrie::EdgeHash::operator()(const EdgeView& e) const noexcept {
  return std::hash<std::string_view>{}(e.label) * 31 + e.parent;
}

DomainTrie::DomainTrie() : terminal_(1, false) {}

void DomainTrie::insert(std::string_view domain) {
  std::uint32_t node = 0;
  walk_labels_reversed(domain, [&](std::string_view label) {
    const auto it = children_.find(EdgeView{node, label});
    if (it != children_.end()) {
      node = it->second;
      return true;
    }
    // The child's index is the vector's size before the push below, so the order of these two
    // lines matters.
    const auto child = static_cast<std::uint32_t>(terminal_.size());
    terminal_.push_back(false);
    children_.emplace(Edge{node, std::string(label)}, child);
    node = child;
    return true;
  });
  if (!terminal_[node]) {
    terminal_[node] = true;
    ++size_;
  }
}

bool DomainTrie::covers(std::string_view name) const {
  std::uint32_t node = 0;
  bool found = false;
  walk_labels_reversed(name, [&](std::string_view label) {
    const auto it = children_.find(EdgeView{node, label});
    if (it == children_.end()) {
      return false;
    }
    node = it->second;
    found = terminal_[node];
    // Stops at the first listed domain: with example.com listed, ads.example.com is settled after
    // two labels.
    return !found;
  });
  return found;
}

}  // namespace qn::engine
