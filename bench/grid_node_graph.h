#pragma once
// The node graph of an nx x ny x nz grid of hexa8 cells for the solver benches: for each node
// its neighbours in the 27-point stencil at or above it, ascending (the lower triangle by columns).

#include <cstdint>
#include <vector>

namespace vorbix::bench {

// Graph: any type with `start` and `rows` that take push_back of int64_t (start gets nodes + 1).
template <class Graph>
Graph gridNodeGraph(int nx, int ny, int nz) {
  const int64_t sx = nx + 1, sy = ny + 1, sz = nz + 1;
  Graph g;
  g.start.push_back(0);
  for (int64_t v = 0; v < sx * sy * sz; ++v) {
    const int64_t i = v % sx, j = (v / sx) % sy, k = v / (sx * sy);
    for (int64_t dk = -1; dk <= 1; ++dk)
      for (int64_t dj = -1; dj <= 1; ++dj)
        for (int64_t di = -1; di <= 1; ++di) {
          const int64_t i2 = i + di, j2 = j + dj, k2 = k + dk;
          if (i2 < 0 || j2 < 0 || k2 < 0 || i2 >= sx || j2 >= sy || k2 >= sz) continue;
          const int64_t w = (k2 * sy + j2) * sx + i2;
          if (w >= v) g.rows.push_back(w);
        }
    g.start.push_back(static_cast<int64_t>(g.rows.size()));
  }
  return g;
}

}  // namespace vorbix::bench
