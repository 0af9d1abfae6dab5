/*
 * Smooths the mesh of a total or updated Lagrangian run with arbitrary Lagrangian-Eulerian
 * remeshing. The node coordinates and values are first copied to version 2. Boundary nodes that
 * cannot slide are held in place. Each movable node then goes through kSweeps passes: it is pulled
 * toward the weighted centre of its neighbours, kept from folding, and held to any sliding walls.
 * All its values are refitted at its new place by weighted linear least squares. The results go
 * back to the caller's version and version 1. A call counter in function-static state sets how
 * often this happens, and resetAleRemeshing clears it.
 */
#include "analysis_data/ale_remeshing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/face_list.h"
#include "analysis_data/nodal_layout.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// calls counts remeshAle calls since the last remesh, to compare with the interval. remeshed
// records that the first remesh has already copied the node values into the correction database.
struct AleState {
  int32_t calls = 0;
  bool remeshed = false;
};
AleState& aleState() {
  static AleState state;
  return state;
}

// Passes over every node per remesh. In the first kWaitingSweeps passes, a node waits until one of
// its neighbours is fixed or already moved, so movement spreads inward from the held boundary.
constexpr int32_t kSweeps = 10;
constexpr int32_t kWaitingSweeps = 5;
// Bit of a node's first physics flag that lets it slide along its stored wall normals.
constexpr int32_t kSlidingBit = 4;

using Vec = std::array<double, 3>;

// The nodes on sides that no other element shares.
std::vector<uint8_t> meshBoundaryNodes(int32_t lastNode) {
  std::vector<uint8_t> boundary(static_cast<std::size_t>(lastNode + 1), 0);
  const int32_t lastElement = mdbLastIndex(kDbElement, nullptr, 0);
  if (lastElement < 0) return boundary;
  uint8_t started = 0;
  // Faces left unpaired after coincident faces are paired lie on the mesh boundary. The face list
  // is shared, so freeFaceList must run before returning.
  buildFaceList(kDbElement, lastElement + 1, &started);
  pairCoincidentFaces();
  const ElementFaceList& list = elementFaceList();
  for (int32_t f = 0; f < list.faceCount; ++f) {
    const std::size_t i = static_cast<std::size_t>(f);
    if (list.pairMark[i] != kFaceUnpaired) continue;
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(list.faceElement[i], &type, &nodes);
    const ElementSideTable sides = getElementSides(type, kShellFaceView);
    // A side index outside the element's side table is skipped rather than read.
    if (list.faceSide[i] < 0 || list.faceSide[i] >= sides.sideCount) continue;
    for (const int32_t local : sides.side(list.faceSide[i])) {
      if (local < 0 || local >= count) continue;
      const int32_t node = nodes[local];
      if (node >= 0 && node <= lastNode) boundary[static_cast<std::size_t>(node)] = 1;
    }
  }
  freeFaceList();
  return boundary;
}

// Eigen-decomposition of a symmetric 3 x 3 matrix by Jacobi rotations: a becomes diagonal
// (the eigenvalues), v holds the eigenvectors in its columns.
void symmetricEigen(std::array<std::array<double, 3>, 3>& a, std::array<std::array<double, 3>, 3>& v) {
  v = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // At most 50 sweeps. Iteration stops once the off-diagonal squares fall below 1e-30 of the
  // diagonal squares, or reach exactly zero.
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    if (off < 1e-30 * (a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2]) || off == 0.0) break;
    for (int p = 0; p < 2; ++p) {
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // This is the smaller-magnitude root of the rotation's tangent equation, which keeps the
        // angle within 45 degrees. The column and row updates form J^T a J, and v gathers the
        // rotations.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
}

// The values at point p fitted to the neighbours' values at their places by weighted linear
// least squares (weights w): a linear field is reproduced exactly wherever the neighbours span
// the directions in which p lies off their weighted centre.
void interpolateAt(const Vec& p, const std::vector<Vec>& places, const std::vector<double>& w,
                   const std::vector<std::span<const double>>& values, std::span<double> out) {
  const std::size_t b = places.size();
  double total = 0.0;
  Vec centre{0, 0, 0};
  for (std::size_t i = 0; i < b; ++i) {
    total += w[i];
    for (int c = 0; c < 3; ++c) centre[c] += w[i] * places[i][c];
  }
  // The weights from remeshAle are each at least 1/max(1e-10, r) > 0, so total is positive there.
  for (int c = 0; c < 3; ++c) centre[c] /= total;
  std::array<std::array<double, 3>, 3> spread{};
  double scale = 0.0;
  for (std::size_t i = 0; i < b; ++i) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) spread[r][c] += w[i] * (places[i][r] - centre[r]) * (places[i][c] - centre[c]);
    }
  }
  // Directions whose eigenvalue is below 1e-12 of the largest diagonal spread count as unspanned,
  // and the offset of p along them is ignored. For example, neighbours lying in one plane give no
  // z gradient. The negated test also skips a NaN eigenvalue.
  for (int c = 0; c < 3; ++c) scale = std::max(scale, spread[c][c]);
  std::array<std::array<double, 3>, 3> vectors{};
  symmetricEigen(spread, vectors);
  // Offset of p along each direction the neighbours span, divided by their spread there.
  Vec along{0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const double lambda = spread[k][k];
    if (!(lambda > 1e-12 * scale)) continue;
    double d = 0.0;
    for (int c = 0; c < 3; ++c) d += vectors[c][k] * (p[c] - centre[c]);
    for (int c = 0; c < 3; ++c) along[c] += vectors[c][k] * d / lambda;
  }
  // The fit's value at p is the weighted mean plus the gradient times (p - centre), which
  // written per neighbour is sum_i c_i f_i with c_i = w_i / total + w_i (x_i - centre).along.
  std::vector<double> coefficient(b);
  for (std::size_t i = 0; i < b; ++i) {
    double d = 0.0;
    for (int c = 0; c < 3; ++c) d += (places[i][c] - centre[c]) * along[c];
    coefficient[i] = w[i] / total + w[i] * d;
  }
  // A neighbour whose value list is shorter than out adds nothing to the entries past its end.
  for (std::size_t k = 0; k < out.size(); ++k) {
    double sum = 0.0;
    for (std::size_t i = 0; i < b; ++i) {
      if (k < values[i].size()) sum += coefficient[i] * values[i][k];
    }
    out[k] = sum;
  }
}

}  // namespace

void resetAleRemeshing() { aleState() = AleState{}; }

void remeshAle(int32_t version, int32_t* /*committed*/) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t disp = a.groupStart[kStartDisplacement];
  if (disp < 0) return;
  // Only Lagrangian geometry formulations move the mesh.
  if (a.geometryFormulation != kKwTotalLagrangian && a.geometryFormulation != kKwUpdatedLagrangian) return;
  const std::span<const double> increment = mdbRealView(kDbTimeIncrement, 0, 1);
  // With no positive increment in version 1 of the time increment, only the boundary faces are
  // prepared, and no node moves.
  if (increment.empty() || increment[0] <= 0.0) {
    buildAleBoundaryFaces();
    return;
  }
  if (mdbLastIndex(kDbNodePhysicsFlags, nullptr, 0) < 0) {
    logMessage("Skipping ALE remeshing since mesh boundary not established or there is no fluid domain!\n");
    return;
  }
  const std::vector<double>& setting = a.model && a.model->system ? a.model->system->sys_mesh_remesh
                                                                  : std::vector<double>{};
  // setting[0] is the interval: with 3, the remesh runs on every third call; with 0 or 1, on every
  // call. setting[1] is the blend, which defaults to 0.3 when absent or not positive.
  const int32_t interval = setting.empty() ? 1 : static_cast<int32_t>(setting[0]);
  const double blend = setting.size() > 1 && setting[1] > 0.0 ? setting[1] : 0.3;
  AleState& state = aleState();
  ++state.calls;
  if (state.calls < interval) return;
  state.calls = 0;
  if (!state.remeshed) {
    mdbCopyDatabase(kDbNodeValues, kDbNodeCorrection, 2);
    state.remeshed = true;
  }
  // All the work is done on version 2 copies, so a node reads its neighbours' values as already
  // updated in this pass.
  mdbCopyDatabaseVersion(kDbNode, version, 2);
  mdbCopyDatabaseVersion(kDbNodeValues, version, 2);

  const int32_t t = std::max(a.valuesPerVariable, 1);
  // Mesh motion is stored in the mesh displacement group when there is one, and otherwise in the
  // displacement group.
  const int32_t mesh = a.groupStart[kStartMeshDisplacement] >= 0 ? a.groupStart[kStartMeshDisplacement] : disp;
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  int32_t lastNode = -1;
  mdbLastIndex(kDbNode, &lastNode, 2);
  const auto isMeshNode = [&](int32_t node) {
    const std::span<const int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
    // Only nodes whose fixed flag for the displacement variable equals 2 are moved or repositioned
    // by their mesh motion.
    return static_cast<std::size_t>(disp / t) < flags.size() && flags[static_cast<std::size_t>(disp / t)] == 2;
  };
  // reference gives the bare coordinates. The current place adds mesh motion for movable nodes and
  // displacement for the others, for the first d components.
  const auto place = [&](int32_t node, bool reference) {
    Vec x{0, 0, 0};
    const std::span<const double> xyz = mdbRealView(kDbNode, node, 2);
    for (int c = 0; c < d && static_cast<std::size_t>(c) < xyz.size(); ++c) x[c] = xyz[static_cast<std::size_t>(c)];
    if (reference) return x;
    const std::span<const double> values = mdbRealView(kDbNodeValues, node, 2);
    const int32_t group = isMeshNode(node) ? mesh : disp;
    for (int c = 0; c < d; ++c) {
      const std::size_t at = static_cast<std::size_t>(group + c);
      if (at < values.size()) x[c] += values[at];
    }
    return x;
  };
  std::vector<uint8_t> moved(static_cast<std::size_t>(std::max(lastNode + 1, 0)), 0);
  const std::vector<uint8_t> boundary = meshBoundaryNodes(lastNode);
  // A boundary node without a wall to slide on keeps its place (and counts as placed).
  const auto sliding = [&](int32_t node) {
    const std::span<const int32_t> flags = mdbIntView(kDbNodePhysicsFlags, node, 0);
    return !flags.empty() && (flags[0] & kSlidingBit) != 0 && !mdbRealView(kDbFlowBoundaryNormals, node, 0).empty();
  };
  for (int32_t node = 0; node <= lastNode; ++node) {
    // Held boundary nodes count as moved, so that nodes next to them can start in the first
    // sweeps.
    if (boundary[static_cast<std::size_t>(node)] != 0 && !sliding(node)) moved[static_cast<std::size_t>(node)] = 1;
  }

  std::vector<Vec> reference, current;
  std::vector<double> weights;
  std::vector<std::vector<double>> neighbourValues;
  std::vector<std::span<const double>> valueViews;
  for (int32_t sweep = 0; sweep < kSweeps; ++sweep) {
    for (int32_t node = 0; node <= lastNode; ++node) {
      if (mdbRealView(kDbNode, node, 2).empty() || !isMeshNode(node)) continue;
      if (boundary[static_cast<std::size_t>(node)] != 0 && !sliding(node)) continue;
      const std::span<const int32_t> list = mdbIntView(kDbNodeNeighbourList, node, 0);
      if (list.empty()) continue;
      const std::span<double> own = mdbRealView(kDbNodeValues, node, 2);
      if (own.size() < static_cast<std::size_t>(mesh + d)) continue;
      const Vec X = place(node, false);
      // kept is copied because own is overwritten at the end.
      const std::vector<double> kept(own.begin(), own.end());
      reference.clear();
      current.clear();
      neighbourValues.clear();
      bool ready = false;
      Vec sum{0, 0, 0};
      for (const int32_t entry : list) {
        // Neighbour entries may carry a sign, so only their magnitude names the node.
        const int32_t other = std::abs(entry);
        if (other > lastNode || mdbRealView(kDbNode, other, 2).empty()) continue;
        reference.push_back(place(other, true));
        current.push_back(place(other, false));
        const std::span<const double> values = mdbRealView(kDbNodeValues, other, 2);
        neighbourValues.emplace_back(values.begin(), values.end());
        if (!isMeshNode(other) || moved[static_cast<std::size_t>(other)] != 0) ready = true;
        for (int c = 0; c < 3; ++c) sum[c] += current.back()[c];
      }
      if (sweep < kWaitingSweeps && !ready) continue;
      const std::size_t b = current.size();
      Vec m{0, 0, 0};
      std::vector<double> values = kept;
      // With fewer than two neighbours, m stays zero and only the mesh components are rewritten.
      if (b >= 2) {
        Vec C;
        for (int c = 0; c < 3; ++c) C[c] = sum[c] / static_cast<double>(b);
        weights.assign(b, 0.0);
        double dmin = 0.0;
        for (std::size_t i = 0; i < b; ++i) {
          double r = 0.0;
          for (int c = 0; c < 3; ++c) r += (C[c] - current[i][c]) * (C[c] - current[i][c]);
          r = std::sqrt(r);
          dmin = i == 0 ? r : std::min(dmin, r);
          // Inverse-distance weights to the centroid: neighbours at distances 1 and 2 weigh 1 and
          // 0.5. A distance is floored at 1e-10 so a coincident neighbour does not divide by zero.
          weights[i] = 1.0 / std::max(1e-10, r);
        }
        // Guard against folding: where a neighbour's reference and current places lie on
        // either side of the new place, push it a little towards the neighbour.
        Vec P = C;
        bool pushed = false;
        for (std::size_t i = 0; i < b; ++i) {
          double test = 0.0, length = 0.0;
          for (int c = 0; c < 3; ++c) {
            // A non-positive product means the neighbour's reference and current places lie on
            // opposite sides of P, or one of them meets P. P is then pushed 0.015 times the
            // smallest centroid distance toward that neighbour.
            test += (reference[i][c] - P[c]) * (current[i][c] - P[c]);
            length += (current[i][c] - P[c]) * (current[i][c] - P[c]);
          }
          if (test > 0.0) continue;
          length = std::sqrt(length);
          if (length > 0.0) {
            for (int c = 0; c < 3; ++c) P[c] += 0.015 * dmin * (current[i][c] - P[c]) / length;
          }
          pushed = true;
        }
        if (pushed) {
          // After a push, P is mixed back toward the centroid: with a blend of 0.3, the result is
          // 70% the pushed point and 30% C.
          for (int c = 0; c < 3; ++c) P[c] = (1.0 - blend) * P[c] + blend * C[c];
        }
        for (int c = 0; c < 3; ++c) m[c] = P[c] - X[c];
      }
      // On a sliding wall the move and the mesh motion keep to the wall.
      std::vector<double> motion(kept.begin() + mesh, kept.begin() + mesh + d);
      if (sliding(node)) {
        const std::span<const double> normals = mdbRealView(kDbFlowBoundaryNormals, node, 0);
        // Normals are stored as triples. Each triple removes its normal component from both the
        // move and the stored mesh motion, one after another.
        for (std::size_t at = 0; at + 3 <= normals.size(); at += 3) {
          const double* n = normals.data() + at;
          double mn = 0.0, vn = 0.0;
          for (int c = 0; c < d; ++c) {
            mn += m[c] * n[c];
            vn += motion[static_cast<std::size_t>(c)] * n[c];
          }
          for (int c = 0; c < d; ++c) {
            m[c] -= mn * n[c];
            motion[static_cast<std::size_t>(c)] -= vn * n[c];
          }
        }
      }
      if (b >= 2) {
        // The values at the node's new place, from the neighbours' values at theirs.
        Vec P = X;
        // For a movable node, X already contains kept mesh motion, so P becomes coordinates +
        // motion + m: the node's new place.
        for (int c = 0; c < d; ++c) P[c] += m[c] + motion[static_cast<std::size_t>(c)] - kept[static_cast<std::size_t>(mesh + c)];
        valueViews.clear();
        for (const std::vector<double>& v : neighbourValues) valueViews.emplace_back(v.data(), v.size());
        interpolateAt(P, current, weights, valueViews, values);
      }
      for (int c = 0; c < d; ++c) {
        // The mesh components are set after the refit, so the stored motion matches the place P
        // used for the refit.
        values[static_cast<std::size_t>(mesh + c)] = motion[static_cast<std::size_t>(c)] + m[c];
      }
      std::copy(values.begin(), values.end(), own.begin());
      moved[static_cast<std::size_t>(node)] = 1;
    }
  }
  // The smoothed values go to the caller's version and also to version 1. The version 2 scratch
  // copies are then cleared.
  mdbCopyDatabaseVersion(kDbNodeValues, 2, version);
  if (version != 1) mdbCopyDatabaseVersion(kDbNodeValues, 2, 1);
  mdbClearDatabase(kDbNode, 2);
  mdbClearDatabase(kDbNodeValues, 2);
}

}  // namespace vorbix
