// Whether a contact set that slides whole carries a load beyond its friction limit. Every node
// of such a set slides, so its friction is mu Fn at every node whether or not equilibrium exists:
// the forces alone do not tell an iterate on its way to a state where some nodes stick again
// from a push that no friction can hold. The load does: the internal forces of a body's elements
// sum to nothing, so the residuals summed over the bodies of the set's sliding nodes, less the
// set's own contact forces, are the load the set has to carry (the applied loads and the other
// contacts' forces on those bodies); friction holds it when its part along the surface is at most
// mu times its part into the surface.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_node_pass.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix::contact_detail {

namespace {

// The bodies of the mesh: nodes joined by the solver's elements (the contact elements above the
// element list left out), each node's root in a union-find table.
class Bodies {
 public:
  Bodies(int32_t nodes, int32_t lastElement) : parent_(static_cast<std::size_t>(std::max(nodes, 0))) {
    std::iota(parent_.begin(), parent_.end(), 0);
    for (int32_t e = 0; e <= lastElement; ++e) {
      const std::span<const int32_t> r = mdbIntView(kDbSolverElement, e, 0);
      if (r.size() < 2 || r[0] == kContactElementType) continue;
      for (std::size_t k = 2; k < r.size(); ++k) join(r[1], r[k]);
    }
  }
  int32_t root(int32_t node) {
    if (node < 0 || static_cast<std::size_t>(node) >= parent_.size()) return -1;
    while (parent_[static_cast<std::size_t>(node)] != node) {
      int32_t& up = parent_[static_cast<std::size_t>(node)];
      up = parent_[static_cast<std::size_t>(up)];
      node = up;
    }
    return node;
  }

 private:
  void join(int32_t a, int32_t b) {
    a = root(a);
    b = root(b);
    if (a >= 0 && b >= 0 && a != b) parent_[static_cast<std::size_t>(b)] = a;
  }
  std::vector<int32_t> parent_;
};

// One set's judgement: 1 beyond the limit, 0 within it. A set whose sliding side also carries its
// faces (a body against itself), or whose bodies are held along the normal, is not judged by
// its load (1: the sliding alone decides, as before).
int8_t judgeSet(const PassLayout& L, const NodePassArrays& arrays, int32_t set, Bodies& bodies,
                const std::vector<int32_t>& roots) {
  const int32_t d = L.d, v = L.velocityVariable;
  if (v < 0) return 1;
  std::vector<int8_t> inBody(static_cast<std::size_t>(L.N), 0);
  for (const int32_t r : roots) {
    for (int32_t node = 0; node < L.N; ++node) {
      if (bodies.root(node) == r) inBody[static_cast<std::size_t>(node)] = 1;
    }
  }
  double own[3] = {0.0, 0.0, 0.0}, normal[3] = {0.0, 0.0, 0.0}, mu = 0.0;
  int32_t count = 0;
  for (int32_t node = 0; node < L.N; ++node) {
    const NodePassArrays::Friction& f = arrays.friction[static_cast<std::size_t>(node)];
    if (f.set != set) continue;
    ++count;
    mu += f.mu;
    for (int32_t i = 0; i < d; ++i) normal[i] += f.normal[i];
    for (const ResidualAddition& a : arrays.additions[static_cast<std::size_t>(node)]) {
      if (a.node < 0 || a.node >= L.N || a.unknown < v || a.unknown >= v + d) continue;
      if (a.node == node) {
        own[a.unknown - v] += a.value;
      } else if (inBody[static_cast<std::size_t>(a.node)] != 0) {
        return 1;  // the set's faces lie on the sliding side's bodies
      }
    }
  }
  const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (count == 0 || !(length > 0.0)) return 1;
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
    if (std::fabs(normal[i]) > 1e-3) return 0;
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
  return T > mu * N * (1.0 + 1e-6) ? 1 : 0;
}

}  // namespace

void judgeSlidingLoads(const PassLayout& L, const NodePassArrays& arrays, ContactState& c) {
  if (L.iteration <= 1) {
    c.beyondLimit.clear();
    c.slidingBeyond = -1;
  }
  if (L.dynamic) return;
  std::vector<int32_t> nodes, sliding;
  for (const NodePassArrays::Friction& f : arrays.friction) {
    if (f.set < 0) continue;
    const std::size_t s = static_cast<std::size_t>(f.set);
    if (nodes.size() <= s) nodes.resize(s + 1, 0), sliding.resize(s + 1, 0);
    ++nodes[s];
    if (f.sliding) ++sliding[s];
  }
  if (c.beyondLimit.size() < nodes.size()) c.beyondLimit.resize(nodes.size(), 1);
  std::optional<Bodies> bodies;
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    if (nodes[s] == 0 || sliding[s] < nodes[s]) continue;
    if (!bodies) bodies.emplace(L.N, c.elementListBase);
    std::vector<int32_t> roots;
    for (int32_t node = 0; node < L.N; ++node) {
      if (arrays.friction[static_cast<std::size_t>(node)].set != static_cast<int32_t>(s)) continue;
      const int32_t r = bodies->root(node);
      if (r >= 0 && std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
    }
    c.beyondLimit[s] = judgeSet(L, arrays, static_cast<int32_t>(s), *bodies, roots);
    if (c.beyondLimit[s] != 0 && c.slidingBeyond < 0) c.slidingBeyond = static_cast<int32_t>(s);
  }
}

}  // namespace vorbix::contact_detail
