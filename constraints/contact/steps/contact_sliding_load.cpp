// Whether a contact set that slides whole carries a load beyond its friction limit. Every node
// of such a set slides, so its friction is mu Fn at every node whether or not equilibrium exists:
// the forces alone do not tell an iterate on its way to a state where some nodes stick again
// from a push that no friction can hold. The load does. The sliding side of the set is the
// bodies of its sliding nodes with every body that another contact joins to them (blocks
// stacked on the one that slides); the internal forces of their elements and the forces of
// those other contacts cancel over it, so the residuals summed over it, less the set's own
// contact forces, are the applied load the set has to carry. Friction holds it when its part
// along the surface is at most mu times its part into the surface.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/common/node_union.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix::contact_detail {

namespace {

// The sliding side of a set: nodes joined by the solver's elements (the contact elements above
// the element list left out) and by the forces of the contacts of the other sets (a node's
// force and those it puts on its face's corners), each node's root in a union-find table.
class Bodies {
 public:
  Bodies(const NodePassArrays& arrays, int32_t set, int32_t nodes, int32_t lastElement) : nodes_(nodes) {
    for (int32_t e = 0; e <= lastElement; ++e) {
      const std::span<const int32_t> r = mdbIntView(kDbSolverElement, e, 0);
      if (r.size() < 2 || r[0] == kContactElementType) continue;
      for (std::size_t k = 2; k < r.size(); ++k) nodes_.join(r[1], r[k]);
    }
    for (std::size_t node = 0; node < arrays.additions.size(); ++node) {
      if (arrays.friction[node].set == set || arrays.partnerSet[node] == set) continue;
      for (const ResidualAddition& a : arrays.additions[node]) {
        if (a.unknown >= 0 && a.value != 0.0) nodes_.join(static_cast<int32_t>(node), a.node);
      }
    }
  }
  int32_t root(int32_t node) { return nodes_.root(node); }

 private:
  NodeUnion nodes_;
};

// The nodes of the sliding side (the bodies of the given roots), 1 per node.
std::vector<int8_t> slidingSideNodes(int32_t N, Bodies& bodies, const std::vector<int32_t>& roots) {
  std::vector<int8_t> inBody(static_cast<std::size_t>(N), 0);
  for (const int32_t r : roots) {
    for (int32_t node = 0; node < N; ++node) {
      if (bodies.root(node) == r) inBody[static_cast<std::size_t>(node)] = 1;
    }
  }
  return inBody;
}

// Whether a node of the sliding side is held along a direction in which the set slides: a
// support or a prescribed motion then carries the sliding bodies along, and friction at its
// limit says nothing of the load.
bool heldAlongTheSlip(const PassLayout& L, const std::vector<int8_t>& inBody, const double* slip) {
  const int32_t d = L.d, v = L.velocityVariable;
  for (int32_t node = 0; node < L.N; ++node) {
    if (inBody[static_cast<std::size_t>(node)] == 0) continue;
    const std::span<const int32_t> F = mdbIntView(kDbNodeFixedFlags, node, 0);
    for (int32_t i = 0; i < d; ++i) {
      const std::size_t u = static_cast<std::size_t>(v + i);
      if (u < F.size() && F[u] != 0 && std::fabs(slip[i]) > 1e-3) return true;
    }
  }
  return false;
}

// Whether a set that slides whole carries all that friction can: the friction forces of its
// nodes, each at most mu Fn, add up to mu times the sum of their normal forces, which they do
// only where each is at mu Fn and all point one way (nodes that slide apart, or on faces turned
// against one another, carry less along any one direction). The direction they point in goes to
// slip.
bool forcesAtTheLimit(const NodePassArrays& arrays, int32_t set, double* slip) {
  double limit = 0.0, friction[3] = {0.0, 0.0, 0.0};
  for (const NodePassArrays::Friction& f : arrays.friction) {
    if (f.set != set) continue;
    limit += f.mu * f.Fn;
    for (int32_t i = 0; i < 3; ++i) friction[i] += f.Ff * f.slip[i];
  }
  const double resultant = std::sqrt(dot(friction, friction, 3));
  for (int32_t i = 0; i < 3; ++i) slip[i] = resultant > 0.0 ? friction[i] / resultant : 0.0;
  return limit > 0.0 && resultant >= (1.0 - kContactTuning.frictionLimitShare) * limit;
}

// One set's judgement: kBeyond where its load lies beyond the limit, kWithin where friction can
// hold it. A set whose sliding side also carries its faces (a body against itself), or whose
// sliding side carries nothing that presses it on, is not judged by its load (kUnjudged: its
// sliding alone names it), nor is one whose bodies are held along the normal (kWithin).
enum SetJudgement : int8_t { kWithin = 0, kBeyond = 1, kUnjudged = 2 };

int8_t judgeSet(const PassLayout& L, const NodePassArrays& arrays, int32_t set, const std::vector<int8_t>& inBody,
                const std::array<double, 3>& loadNormal) {
  const int32_t d = L.d, v = L.velocityVariable;
  if (v < 0) return kUnjudged;
  double own[3] = {0.0, 0.0, 0.0}, normal[3] = {loadNormal[0], loadNormal[1], loadNormal[2]}, mu = 0.0;
  int32_t count = 0;
  for (int32_t node = 0; node < L.N; ++node) {
    const NodePassArrays::Friction& f = arrays.friction[static_cast<std::size_t>(node)];
    if (f.set != set) continue;
    ++count;
    mu += f.mu;
    for (const ResidualAddition& a : arrays.additions[static_cast<std::size_t>(node)]) {
      if (a.node < 0 || a.node >= L.N || a.unknown < v || a.unknown >= v + d) continue;
      if (a.node == node) {
        own[a.unknown - v] += a.value;
      } else if (inBody[static_cast<std::size_t>(a.node)] != 0) {
        return kUnjudged;  // the set's faces lie on the sliding side's bodies
      }
    }
  }
  const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (count == 0 || !(length > 0.0)) return kUnjudged;
  mu /= count;
  for (double& n : normal) n /= length;
  // The residuals over the bodies; a direction held at any of their nodes carries what its
  // support takes, which no sum can tell.
  double load[3] = {0.0, 0.0, 0.0};
  bool held[3] = {false, false, false};
  for (int32_t node = 0; node < L.N; ++node) {
    if (inBody[static_cast<std::size_t>(node)] == 0) continue;
    const std::span<const double> R = mdbRealView(kDbNodeResidual, node, 0);
    const std::span<const int32_t> F = mdbIntView(kDbNodeFixedFlags, node, 0);
    for (int32_t i = 0; i < d; ++i) {
      const std::size_t u = static_cast<std::size_t>(v + i);
      if (u < F.size() && F[u] != 0) held[i] = true;
      if (u < R.size()) load[i] += R[u];
    }
  }
  for (int32_t i = 0; i < d; ++i) {
    if (!held[i]) continue;
    // A support along the normal may carry the normal load or the push: no judgement. One across
    // it takes the load along its own direction.
    if (std::fabs(normal[i]) > 1e-3) return kWithin;
    load[i] = 0.0;
    own[i] = 0.0;
  }
  for (int32_t i = 0; i < d; ++i) load[i] -= own[i];
  // In equilibrium the set's own forces are -load; they press along the normal with the sign
  // of their normal part.
  double pressing = 0.0, along = 0.0;
  for (int32_t i = 0; i < d; ++i) pressing += own[i] * normal[i], along += load[i] * normal[i];
  const double sign = pressing < 0.0 ? -1.0 : 1.0;
  const double N = std::max(-sign * along, 0.0);
  double T = 0.0;
  for (int32_t i = 0; i < d; ++i) T += std::pow(load[i] - along * normal[i], 2);
  T = std::sqrt(T);
  // Beyond by more than round-off: a body that an iterate threw off the contacts that carried
  // its load onto it has none left but the round-off of its elements' forces.
  double scale = 0.0;
  for (int32_t i = 0; i < d; ++i) scale += std::fabs(load[i]) + std::fabs(own[i]);
  if (!(T > mu * N + 1e-6 * scale)) return kWithin;
  // Nothing pressing it on: the iterate left the sliding side without the load that presses the
  // set, which tells nothing of that load (its sliding alone names it).
  return N > 0.0 ? kBeyond : kUnjudged;
}

}  // namespace

void judgeSlidingLoads(const PassLayout& L, const NodePassArrays& arrays, ContactState& c) {
  if (L.iteration <= 1) {
    c.atFrictionLimit.clear();
    c.beyondLimit.clear();
    c.slidingBeyond = -1;
    c.loadedBeyond = -1;
    c.loadJudged.clear();
    // Under small displacements the load is judged along the normals the sets had when they
    // first met: the loads keep their directions, and a face that the deformation turns by a
    // few degrees (a soft stack bending under its push) turns no part of the pressure into a
    // push of its own. Under nonlinear geometry along those of the step's first pass.
    const KeywordCode formulation = analysisLayout().geometryFormulation;
    if (formulation != 0 && std::abs(formulation) != kKwLinear) c.loadNormals.clear();
  }
  if (L.dynamic) return;
  std::vector<int32_t> nodes, sliding;
  std::vector<std::array<std::vector<double>, 3>> normals;
  for (const NodePassArrays::Friction& f : arrays.friction) {
    if (f.set < 0) continue;
    const std::size_t s = static_cast<std::size_t>(f.set);
    if (nodes.size() <= s) nodes.resize(s + 1, 0), sliding.resize(s + 1, 0), normals.resize(s + 1);
    ++nodes[s];
    if (f.sliding) ++sliding[s];
    for (std::size_t i = 0; i < 3; ++i) normals[s][i].push_back(f.normal[i]);
  }
  if (c.beyondLimit.size() < nodes.size()) c.beyondLimit.resize(nodes.size(), 1);
  if (c.atFrictionLimit.size() < nodes.size()) c.atFrictionLimit.resize(nodes.size(), 0);
  if (c.loadJudged.size() < nodes.size()) c.loadJudged.resize(nodes.size(), 0);
  std::vector<int8_t> atLimit(c.atFrictionLimit.size(), 0);
  if (c.loadNormals.size() < nodes.size()) c.loadNormals.resize(nodes.size(), {0.0, 0.0, 0.0});
  // The median of each component: the nodes at a face's end, whose normals turn round its edge,
  // leave it where the nodes on the face have it.
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    std::array<double, 3>& n = c.loadNormals[s];
    if (nodes[s] == 0 || n[0] != 0.0 || n[1] != 0.0 || n[2] != 0.0) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      std::vector<double>& v = normals[s][i];
      std::sort(v.begin(), v.end());
      const std::size_t m = v.size() / 2;
      n[i] = v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
    }
  }
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    if (nodes[s] == 0 || sliding[s] < nodes[s]) continue;
    Bodies bodies(arrays, static_cast<int32_t>(s), L.N, c.elementListBase);
    std::vector<int32_t> roots;
    for (int32_t node = 0; node < L.N; ++node) {
      if (arrays.friction[static_cast<std::size_t>(node)].set != static_cast<int32_t>(s)) continue;
      const int32_t r = bodies.root(node);
      if (r >= 0 && std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
    }
    const std::vector<int8_t> inBody = slidingSideNodes(L.N, bodies, roots);
    const int8_t judged = judgeSet(L, arrays, static_cast<int32_t>(s), inBody, c.loadNormals[s]);
    c.beyondLimit[s] = judged != kWithin ? 1 : 0;
    // The load is the same in every pass of the step: the first judgement of a set stands, made
    // on the iterate least thrown about.
    if (c.loadJudged[s] == 0 && judged != kUnjudged) {
      c.loadJudged[s] = 1;
      if (judged == kBeyond && c.loadedBeyond < 0) c.loadedBeyond = static_cast<int32_t>(s);
    }
    double slip[3];
    if (forcesAtTheLimit(arrays, static_cast<int32_t>(s), slip) && L.velocityVariable >= 0 &&
        !heldAlongTheSlip(L, inBody, slip)) {
      atLimit[s] = 1;
    }
    if (c.beyondLimit[s] != 0 && c.slidingBeyond < 0) c.slidingBeyond = static_cast<int32_t>(s);
  }
  for (std::size_t s = 0; s < atLimit.size(); ++s) c.atFrictionLimit[s] = atLimit[s] != 0 ? c.atFrictionLimit[s] + 1 : 0;
}

}  // namespace vorbix::contact_detail
