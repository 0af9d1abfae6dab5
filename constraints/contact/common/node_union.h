#pragma once
// Nodes joined into bodies: a union-find table over node numbers 0 to n - 1, each body named by
// its smallest node.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace vorbix {

class NodeUnion {
 public:
  explicit NodeUnion(int32_t nodes) : parent_(static_cast<std::size_t>(std::max(nodes, 0))) {
    std::iota(parent_.begin(), parent_.end(), 0);
  }
  // The body of a node: its smallest node (-1 for a number outside the table).
  int32_t root(int32_t node) {
    if (node < 0 || static_cast<std::size_t>(node) >= parent_.size()) return -1;
    while (parent_[static_cast<std::size_t>(node)] != node) {
      int32_t& up = parent_[static_cast<std::size_t>(node)];
      up = parent_[static_cast<std::size_t>(up)];
      node = up;
    }
    return node;
  }
  void join(int32_t a, int32_t b) {
    a = root(a);
    b = root(b);
    if (a >= 0 && b >= 0 && a != b) parent_[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  }

 private:
  std::vector<int32_t> parent_;
};

}  // namespace vorbix
