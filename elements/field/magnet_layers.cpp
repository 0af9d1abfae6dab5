#include "elements/field/magnet_layers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <unordered_map>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "elements/common/property_evaluation.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

using Point = std::array<double, 3>;

// A side of a magnet across which its magnetisation falls: the material, its nodes and the
// corners of the straight (or flat) side it spans, in order around it.
struct CurrentSide {
  int32_t material = -1;
  std::vector<int32_t> nodes;
  std::vector<Point> corners;
};

// The shares below 1, keyed by material and node; built on the analysis thread, read by the
// element workers.
std::unordered_map<uint64_t, double>& shares() {
  static std::unordered_map<uint64_t, double> table;
  return table;
}

uint64_t key(int32_t material, int32_t node) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(material)) << 32) | static_cast<uint32_t>(node);
}

int32_t materialOf(int32_t element) {
  const std::span<int32_t> record = mdbIntView(kDbElementMaterialtype, element, 0);
  return record.empty() ? 0 : record[0];
}

Point nodePoint(int32_t node, int32_t d) {
  Point x{0.0, 0.0, 0.0};
  const std::span<double> record = mdbRealView(kDbNode, node, 0);
  for (int32_t k = 0; k < d && static_cast<std::size_t>(k) < record.size(); ++k) x[static_cast<std::size_t>(k)] = record[k];
  return x;
}

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double segmentDistance(const Point& p, const Point& a, const Point& b) {
  const Point t = minus(b, a);
  const double length2 = dot(t, t);
  const double s = length2 > 0.0 ? std::clamp(dot(minus(p, a), t) / length2, 0.0, 1.0) : 0.0;
  const Point q = minus(p, {a[0] + s * t[0], a[1] + s * t[1], a[2] + s * t[2]});
  return std::sqrt(dot(q, q));
}

// The distance from p to the triangle abc: to its plane where p projects inside it, else to the
// nearest of its edges.
double triangleDistance(const Point& p, const Point& a, const Point& b, const Point& c) {
  const Point n = cross(minus(b, a), minus(c, a));
  const double n2 = dot(n, n);
  if (n2 > 0.0) {
    const Point ap = minus(p, a);
    const bool inside = dot(cross(minus(b, a), ap), n) >= 0.0 && dot(cross(minus(c, b), minus(p, b)), n) >= 0.0 &&
                        dot(cross(minus(a, c), minus(p, c)), n) >= 0.0;
    if (inside) return std::fabs(dot(ap, n)) / std::sqrt(n2);
  }
  return std::min({segmentDistance(p, a, b), segmentDistance(p, b, c), segmentDistance(p, c, a)});
}

double sideDistance(const Point& p, const CurrentSide& side) {
  const std::vector<Point>& x = side.corners;
  if (x.size() == 2) return segmentDistance(p, x[0], x[1]);
  if (x.size() == 3) return triangleDistance(p, x[0], x[1], x[2]);
  return std::min(triangleDistance(p, x[0], x[1], x[2]), triangleDistance(p, x[0], x[2], x[3]));
}

// The magnet's coercive field of the element's material, 0 where it has none.
bool coerciveField(int32_t element, int32_t material, double* f) {
  std::fill(f, f + 3, 0.0);
  const cmaterial* m = modelMaterial(material);
  if (m == nullptr || !m->prop_magnetic_magnet) return false;
  double out[64] = {};
  int32_t count = 0;
  evaluateMaterialProperty(m->prop_magnetic_magnet.get(), m->prop_magnetic_magnet->prop_multiplier, element, nullptr,
                           out, &count);
  for (int32_t k = 0; k < 3 && k < count; ++k) f[k] = isUnset(out[k]) ? 0.0 : out[k];
  return f[0] != 0.0 || f[1] != 0.0 || f[2] != 0.0;
}

// Whether every node of the side holds a fixed magnetic value: such a side is held by the
// model and carries no current of the magnet.
bool heldSide(const AnalysisLayout& a, const std::vector<int32_t>& nodes) {
  const int32_t start = a.groupStart[kStartMagnetic];
  const int32_t t = std::max(a.valuesPerVariable, 1);
  if (nodes.empty() || start < 0) return false;
  for (const int32_t node : nodes) {
    const std::span<int32_t> fixed = mdbIntView(kDbNodeFixedFlags, node, 0);
    bool any = false;
    for (int32_t c = 0; c < a.magneticComponents; ++c) {
      const std::size_t at = static_cast<std::size_t>(start / t + c);
      if (at < fixed.size() && fixed[at] != 0) any = true;
    }
    if (!any) return false;
  }
  return true;
}

// The side (element, local side) of a magnet condition, when its sheet current f x n is not zero.
void addCurrentSide(const AnalysisLayout& a, int32_t d, int32_t element, int32_t side, std::vector<CurrentSide>& out) {
  int32_t type = 0;
  const int32_t* nodes = nullptr;
  const int32_t count = getElementRecord(element, &type, &nodes);
  if (count == 0) return;
  const ElementSideTable sides = getElementSides(type, 0);
  if (side < 0 || side >= sides.sideCount) return;
  CurrentSide s;
  s.material = materialOf(element);
  double f[3];
  if (!coerciveField(element, s.material, f)) return;
  for (const int32_t k : sides.side(side)) {
    if (k >= count) return;
    s.nodes.push_back(nodes[k]);
  }
  const std::span<const int32_t> corners = sides.sideCorners(side);
  for (const int32_t k : corners) s.corners.push_back(nodePoint(nodes[k], d));
  if (s.corners.size() == 4) std::swap(s.corners[2], s.corners[3]);  // tensor order to order around it
  Point normal{0.0, 0.0, 0.0};
  if (s.corners.size() == 2) {
    const Point t = minus(s.corners[1], s.corners[0]);
    normal = {t[1], -t[0], 0.0};
  } else if (s.corners.size() >= 3) {
    normal = s.corners.size() == 3 ? cross(minus(s.corners[1], s.corners[0]), minus(s.corners[2], s.corners[0]))
                                   : cross(minus(s.corners[2], s.corners[0]), minus(s.corners[3], s.corners[1]));
  } else {
    return;
  }
  const Point current = cross({f[0], f[1], f[2]}, normal);
  if (std::sqrt(dot(current, current)) <= 1e-9 * std::sqrt(dot({f[0], f[1], f[2]}, {f[0], f[1], f[2]})) *
                                               std::sqrt(dot(normal, normal))) {
    return;
  }
  if (heldSide(a, s.nodes)) return;
  out.push_back(std::move(s));
}

}  // namespace

void buildMagnetLayers() {
  std::unordered_map<uint64_t, double>& table = shares();
  table.clear();
  const AnalysisLayout& a = analysisLayout();
  const cfeamodel* model = a.model;
  if (model == nullptr || a.fieldActive[kFieldMagnetic] == 0) return;
  const int32_t d = std::clamp(runState().dimension, 2, 3);

  // The current-carrying sides of the magnet conditions.
  std::vector<CurrentSide> sides;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || set->resolvedType != kKwBcEmMagnethc) continue;
    walkGeometryItems(set->geometry, [&](int32_t kind, std::size_t, std::span<const int32_t> args) {
      if (kind == 2 && d == 2 && args.size() >= 4) addCurrentSide(a, d, args[0], args[3], sides);
      if (kind == 1 && d == 3 && args.size() >= 2) addCurrentSide(a, d, args[0], args[1], sides);
    });
  }
  if (sides.empty()) return;

  // The sides through each node of each material.
  std::unordered_map<uint64_t, std::vector<int32_t>> sidesAt;
  for (std::size_t s = 0; s < sides.size(); ++s) {
    for (const int32_t node : sides[s].nodes) {
      std::vector<int32_t>& list = sidesAt[key(sides[s].material, node)];
      if (std::find(list.begin(), list.end(), static_cast<int32_t>(s)) == list.end()) list.push_back(static_cast<int32_t>(s));
    }
  }

  // The first layer: the elements of a magnet with a node on one of its current-carrying sides.
  // Each node's distance from the nearest of the sides through the nodes of its layer elements.
  std::unordered_map<uint64_t, double> distance;
  std::vector<std::pair<int32_t, int32_t>> layer;  // element, material
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    if (count == 0) continue;
    const int32_t material = materialOf(e);
    std::vector<int32_t> near;
    for (int32_t k = 0; k < count; ++k) {
      const auto found = sidesAt.find(key(material, nodes[k]));
      if (found == sidesAt.end()) continue;
      for (const int32_t s : found->second) {
        if (std::find(near.begin(), near.end(), s) == near.end()) near.push_back(s);
      }
    }
    if (near.empty()) continue;
    layer.emplace_back(e, material);
    for (int32_t k = 0; k < count; ++k) {
      const uint64_t at = key(material, nodes[k]);
      double nearest = 0.0;
      if (sidesAt.find(at) == sidesAt.end()) {
        const Point x = nodePoint(nodes[k], d);
        nearest = INFINITY;
        for (const int32_t s : near) nearest = std::min(nearest, sideDistance(x, sides[static_cast<std::size_t>(s)]));
      }
      const auto known = distance.find(at);
      if (known == distance.end() || nearest < known->second) distance[at] = nearest;
    }
  }

  // The layer's depth at each node: the largest distance of the nodes of its layer elements.
  std::unordered_map<uint64_t, double> depth;
  for (const auto& [e, material] : layer) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    double deepest = 0.0;
    for (int32_t k = 0; k < count; ++k) deepest = std::max(deepest, distance[key(material, nodes[k])]);
    for (int32_t k = 0; k < count; ++k) {
      double& at = depth[key(material, nodes[k])];
      at = std::max(at, deepest);
    }
  }
  for (const auto& [at, r] : distance) {
    const double deep = depth[at];
    const double g = deep > 0.0 ? std::min(1.0, r / deep) : 1.0;
    if (g < 1.0) table[at] = g;
  }
}

double magnetLayerShare(int32_t material, int32_t node) {
  const std::unordered_map<uint64_t, double>& table = shares();
  const auto found = table.find(key(material, node));
  return found == table.end() ? 1.0 : found->second;
}

bool anyMagnetLayer() { return !shares().empty(); }

}  // namespace vorbix
