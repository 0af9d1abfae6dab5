/*
 * Computes one smoothing weight per node into the Dravo weight database. It first zeroes every
 * existing weight and marks nodes whose physics flags have bit 0 set as boundary nodes. A pass
 * over the elements then measures each element's edge aspect ratio and adds it to the element's
 * nodes, together with an element count and a refined boundary kind. A second pass turns each
 * node's kind, element count and mean aspect into a weight, raises it to the dimension, and writes
 * it. The function ends by logging the averages.
 */
#include "elements/dravo/dravo_node_weights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_sides.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/run_state.h"
#include "core/store/mdb.h"

namespace vorbix {

namespace {

constexpr int32_t kBoundaryBit = 1;

}  // namespace

void computeDravoNodeWeights() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = runState().dimension;
  // H covers both the layout's highest node and the store's last node, so the per-node arrays
  // reach every node an element names.
  const int32_t H = std::max(a.highestNode, mdbLastIndex(kDbNode, nullptr, 0));
  if (H < 0) return;
  const int32_t lastWeight = mdbLastIndex(kDbNodeDravoWeight, nullptr, 0);
  // Nodes in no element get no write later, so clearing leaves them at zero.
  for (int32_t n = 0; n <= lastWeight; ++n) {
    if (const std::span<double> r = mdbRealView(kDbNodeDravoWeight, n, 0); !r.empty()) std::fill(r.begin(), r.end(), 0.0);
  }
  const std::size_t size = static_cast<std::size_t>(H) + 1;
  // Kind 0 means interior and 1 means boundary. The element pass may set 2, or count down below 0
  // for interior nodes of elements that touch the boundary.
  std::vector<int32_t> elementCount(size, 0), kind(size, 0);
  std::vector<double> aspectSum(size, 0.0);
  int32_t nodeCount = 0, boundaryCount = 0;
  for (int32_t n = 0; n <= H; ++n) {
    if (mdbHasRecord(kDbNode, n, 0) == 0) continue;
    ++nodeCount;
    const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, n, 0);
    if (!flags.empty() && (flags[0] & kBoundaryBit) != 0) {
      kind[static_cast<std::size_t>(n)] = 1;
      ++boundaryCount;
    }
  }
  const float boundaryRatio = nodeCount > 0 ? static_cast<float>(boundaryCount) / static_cast<float>(nodeCount) : 0.0f;

  float aspectTotal = 0.0f;
  int32_t aspectElements = 0;
  int32_t cachedType = -1;
  ElementSideTable edges;
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= lastElement; ++e) {
    const std::span<int32_t> record = mdbIntView(kDbElement, e, 0);
    if (record.size() < 2) continue;
    const int32_t type = record[0];
    const int32_t m = static_cast<int32_t>(record.size()) - 1;
    const int32_t* nodes = record.data() + 1;
    int32_t b = 0;
    for (int32_t i = 0; i < m; ++i) {
      if (nodes[i] >= 0 && nodes[i] <= H && kind[static_cast<std::size_t>(nodes[i])] > 0) ++b;
    }
    // Side lists are fetched only when the element type changes.
    if (type != cachedType) {
      edges = getElementSides(type, kEdgeView);
      cachedType = type;
    }
    float largest = 0.0f, smallest = 0.0f;
    for (int32_t j = 0; j < edges.sideCount; ++j) {
      const std::span<const int32_t> side = edges.side(j);
      const int32_t first = side.front(), last = side.back();
      // Sides naming a corner past the record's node count are skipped.
      if (first >= m || last >= m) continue;
      float dist = 0.0f;
      const std::span<double> x0 = mdbRealView(kDbNode, nodes[first], 0);
      const std::span<double> x1 = mdbRealView(kDbNode, nodes[last], 0);
      for (std::size_t c = 0; c < std::min({x0.size(), x1.size(), static_cast<std::size_t>(d)}); ++c) {
        const float delta = static_cast<float>(x1[c] - x0[c]);
        dist += delta * delta;
      }
      if (j == 0) {
        largest = smallest = dist;
      } else if (dist > largest) {
        largest = dist;
      } else if (dist < smallest) {
        smallest = dist;
      }
    }
    // An element with no positive shortest edge gives 50 to its nodes but stays out of the logged
    // average.
    float aspect = 50.0f;
    if (smallest > 0.0f) {
      // Squared lengths of 4 and 1 give an aspect of sqrt(4) = 2.
      aspect = std::min(50.0f, std::sqrt(largest / smallest));
      aspectTotal += aspect;
      ++aspectElements;
    }
    for (int32_t i = 0; i < m; ++i) {
      if (nodes[i] < 0 || nodes[i] > H) continue;
      const std::size_t n = static_cast<std::size_t>(nodes[i]);
      elementCount[n] += 1;
      aspectSum[n] += aspect;
      // An element whose nodes are all boundary nodes makes each of them kind 2. Otherwise each
      // element touching the boundary lowers its interior nodes by one, and boundary nodes stay at
      // 1 or more.
      if (b == m) {
        kind[n] = 2;
      } else if (b > 0 && kind[n] <= 0) {
        kind[n] -= 1;
      }
    }
  }
  const float averageAspect = std::min(50.0f, aspectElements > 0 ? aspectTotal / static_cast<float>(aspectElements) : 0.0f);

  static const double kCorrection[16] = {1.0, -1.5, 1.8, -0.2, 2.2, 0.2, 2.8, 0.5, 3.0, 5.0, 5.0, 6.0, 8.0, 7.0, 20.0, 10.0};
  float weightTotal = 0.0f;
  for (int32_t node = 0; node <= H; ++node) {
    const std::size_t n = static_cast<std::size_t>(node);
    const int32_t c = elementCount[n];
    // Nodes in no element keep their cleared weight.
    if (c == 0) continue;
    double w = 0.65;
    if (kind[n] != 0) {
      double p = 0.0;
      // The table is read at the node's mean aspect, aspectSum / count.
      interpolateTable(kCorrection, 16, aspectSum[n] / c, &p);
      if (kind[n] == 1) {
        w = 0.325;
      } else {
        if (kind[n] == 2) {
          // For kind 2, count 15 and p 0: (15 * 0.2 / 30 + 0.6) * 0.65 = 0.455.
          w = c < 30 ? ((30 - c) * 0.2 / 30.0 + 0.6) * 0.65 - 0.2 * p : 0.39 - 0.2 * p;
        } else {
          // For a negative kind, count 15 and p 0: 15 * 0.7 / 30 + 0.65 = 1.0, which the clamp
          // makes 0.99.
          w = c < 30 ? (30 - c) * 0.7 / 30.0 + 0.65 - p : 0.65 - p;
        }
        w = std::clamp(w, 0.01, 0.99);
      }
    }
    // In 3D a weight of 0.65 is stored as about 0.275, and no stored value goes below 0.001.
    double stored = std::max(0.001, d == 3 ? w * w * w : w * w);
    int32_t one = 1;
    mdbAccessRecord(kDbNodeDravoWeight, node, nullptr, &stored, &one, 0, kAccessWrite);
    weightTotal += static_cast<float>(stored);
  }
  // The enrichment ratio is 1 minus the stored total over the highest node, taken as at least 1.
  logFormat("Average element aspect ratio= %.3f, boundary ratio= %.3f, enrichment ratio= %.3f\n", averageAspect,
            boundaryRatio, 1.0 - weightTotal / static_cast<float>(std::max(a.highestNode, 1)));
}

}  // namespace vorbix
