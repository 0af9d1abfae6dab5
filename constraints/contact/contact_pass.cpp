// The contact pass of one Newton iteration: the face pass, the node pass (partner search and
// contact law) and the reduction of the workers' residuals.


#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/octree.h"
#include "constraints/contact/contact.h"
#include "constraints/contact/contact_face_pass.h"
#include "constraints/contact/contact_law.h"
#include "constraints/contact/contact_node_pass.h"
#include "constraints/contact/contact_pass.h"
#include "constraints/contact/contact_pass_layout.h"
#include "constraints/contact/contact_surfaces.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix::contact_detail {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

const ContactSetParameters* NodeWorker::parameters(int32_t set) {
  if (set == held_.set) return held_.active ? &held_ : nullptr;
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr || set < 0 || static_cast<std::size_t>(set) >= model->boundary_condition.size() ||
      model->boundary_condition[static_cast<std::size_t>(set)] == nullptr) {
    held_ = ContactSetParameters{};
    held_.set = set;
    return nullptr;
  }
  held_ = readContactSet(*model->boundary_condition[static_cast<std::size_t>(set)], set);
  return held_.active ? &held_ : nullptr;
}

void NodeWorker::pass(int32_t node) {
  ContactState& c = contactState();
  double* P = mdbRealRecord(kDbContactNode, node, 1);
  if (P == nullptr || mdbRecordLength(kDbContactNode, node, 1) < kContactNodeWidth) return;
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((L_.d + 1) * L_.U - 1);
  if (flagAt < block.size()) block[flagAt] = 0.0;
  const std::span<const double> P0 = mdbRealView(kDbContactNode, node, 0);
  if (c.assemble) {
    P[1] = P[2];
    P[2] = 1.0;
    for (int32_t i = kContactNormal; i < kContactNormal + 3; ++i) P[i] = 0.0;
  }
  nodeSet_ = static_cast<int32_t>(P[0]);
  {
    const std::vector<int32_t>& switches = c.openSwitches;
    const std::size_t at = static_cast<std::size_t>(node);
    holdsClosed_ = at < switches.size() && switches[at] >= 4;
  }
  stepState_ = P0.size() > 2 ? static_cast<int32_t>(P0[2]) : 1;
  lastState_ = static_cast<int32_t>(P[1]);
  tn_ = P[10];
  lastGap_ = P[16];
  // The node's gap tolerance follows its area share (a length), with no floor in absolute units:
  // a fixed floor would let a model drawn in small units accept contacts at gaps that, in its own
  // length, are far wider than in the same model drawn in larger units. Without an area share
  // the face's own tolerance holds alone.
  e_ = 1e-5 * std::sqrt(std::fabs(P[17]));
  const double code = P0.size() > 11 ? P0[11] : 0.0;
  stepElement_ = static_cast<int32_t>(code / 10.0);
  stepSide_ = static_cast<int32_t>(std::lround(code - 10.0 * stepElement_));
  if (!positions(node, L_.d, x0_, x1_)) return;
  const ContactSetParameters* own = parameters(nodeSet_);
  if (own == nullptr) return;
  sameSetOnly_ = own->sameSetOnly();
  const ContactSetParameters nodeParameters = *own;

  Partner partner;
  bool found = false;
  for (int32_t i = 0; i < c.surfaceCount && !found; ++i) found = tryAnalytic(i, node, partner);
  if (!found && c.faceCount > 0) {
    if (L_.tree != nullptr) {
      // The candidates: the faces whose centroids lie within three face radii (the largest
      // of the model) of x1 in every coordinate. tryFace turns down, before anything else,
      // every face whose centroid lies further than three of its radii from x1, so no face it
      // can take is left out. A node with a thickness skips that filter and tries all faces.
      double lower[3], upper[3];
      const double reach = tn_ > 0.0 ? HUGE_VAL : 3.0 * L_.faceReach * (1.0 + 1e-9);
      for (int32_t i = 0; i < 3; ++i) {
        lower[i] = x1_[i] - reach;
        upper[i] = x1_[i] + reach;
      }
      std::vector<void*>& objects = candidates_;
      objects.clear();
      octreePointsInBox(L_.tree, lower, upper, objects);
      // By increasing distance of the face centroid from x0, equal distances by face number:
      // (distance, face) are unique keys, so sorting the nearest few first and the rest only
      // when none of them is taken gives the order of a full sort. The faces of the element
      // that took the node in the last pass come first: a node over the edge or corner that
      // faces share is as near to each of them, and the centroids move with the forces of the
      // faces it is given to, so that the nearest could turn from one iteration to the next
      // between faces of different normals and the iterations never settle.
      std::vector<std::pair<double, int32_t>>& order = order_;
      order.clear();
      const int32_t lastElement = P[11] > 0.0 ? static_cast<int32_t>(P[11] / 10.0) : -1;
      for (void* object : objects) {
        const int32_t f = *static_cast<const int32_t*>(object);
        const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
        double r2 = 0.0;
        for (int32_t i = 0; i < L_.d && G.size() > 11; ++i) {
          const double dx = x0_[i] - G[static_cast<std::size_t>(kFaceCentroid + i)];
          r2 += dx * dx;
        }
        const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
        if (lastElement >= 0 && !face.empty() && static_cast<int32_t>(face[0]) == lastElement) r2 = -1.0;
        order.emplace_back(r2, f);
      }
      const std::size_t nearest = std::min<std::size_t>(order.size(), 16);
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nearest), order.end());
      for (std::size_t k = 0; k < order.size() && !found; ++k) {
        if (k == nearest) std::sort(order.begin() + static_cast<std::ptrdiff_t>(nearest), order.end());
        found = tryFace(order[k].second, node, P, partner);
      }
    } else {
      // The faces of the element that took the node in the last pass first, then all in face
      // order (see above).
      const int32_t lastElement = P[11] > 0.0 ? static_cast<int32_t>(P[11] / 10.0) : -1;
      const auto ofLastElement = [&](int32_t f) {
        const std::span<const double> face = mdbRealView(kDbContactFace, f, 0);
        return lastElement >= 0 && !face.empty() && static_cast<int32_t>(face[0]) == lastElement;
      };
      if (lastElement >= 0) {
        for (int32_t f = 0; f < c.faceCount && !found; ++f) {
          if (ofLastElement(f)) found = tryFace(f, node, P, partner);
        }
      }
      for (int32_t f = 0; f < c.faceCount && !found; ++f) {
        if (!ofLastElement(f)) found = tryFace(f, node, P, partner);
      }
    }
  }
  if (!found && c.faceCount > 0) found = keepFaceOverItsEdge(node, P, partner);
  if (found) {
    const ContactSetParameters* s = parameters(partner.set);
    if (s != nullptr) {
      applyLaw(node, P, partner, *s);
      return;
    }
  }
  noPartner(node, P, &nodeParameters);
}

void NodeWorker::applyLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s) {
  ContactState& c = contactState();
  const int32_t d = L_.d;
  const double dt = L_.dt;
  const std::span<const double> G = p.face ? mdbRealView(kDbContactFaceGeometry, p.faceIndex, 0) : std::span<const double>();
  // 1. Area weight: the node's own share of the contact area, whatever the partner's mesh, so
  // that a penalty or a conductance per unit area makes a uniform pressure or flux across a
  // uniform contact on any two meshes.
  double A = contactArea(node, p.nv);
  if (A == 0.0) A = 1.0;
  if (L_.axisymmetric && p.Z[0] != 0.0) A *= kTwoPi * p.Z[0];
  // 2. Stabilisation.
  double cs = p.face ? (L_.dynamic ? 1e-6 : 1e-5) : 0.0;
  if (s.stabilisation > 0.0) cs = s.stabilisation;
  if (s.stabilisation < 0.0) cs = 0.0;
  if (stepState_ > 1) cs *= 0.01 / std::pow(2.0, L_.iteration);
  // 3. Contact code.
  P[11] = p.face ? 10.0 * p.code + p.side : 10.0 * p.code;
  // 4./5. Node and face stiffness.
  double kn = 0.0, kf = 0.0;
  {
    double s2 = 0.0;
    for (int32_t i = 0; i < d; ++i) s2 += std::pow(elementDiagonal(L_, node, L_.velocityEquation[i]), 2);
    kn = std::sqrt(s2) / d / dt;
  }
  if (p.face) {
    double s2 = 0.0;
    for (int32_t i = 0; i < d; ++i) {
      const int32_t k = L_.velocityEquation[i];
      const double v = k >= 0 && G.size() > static_cast<std::size_t>(kFaceStiffness + k) ? G[static_cast<std::size_t>(kFaceStiffness + k)] : 0.0;
      s2 += v * v;
    }
    kf = std::sqrt(s2) / d / dt;
    if (L_.rigidBodies && kf < 1e-10) kf = 1000.0 * kn;
  }
  const double g = p.gap;
  // Normal penalty per unit area.
  double k = P[3];
  const bool recompute = c.refresh || P[3] <= 0.0 || p.code != stepElement_;
  if (recompute) {
    if (s.penalty < -1e-10) {
      k = -s.penalty;  // given per unit area
    } else {
      k = p.face ? blendStiffness(kf, kn) : kn;
      if (s.penalty > 1e-10) k *= s.penalty;
      if (p.face && d == 2) k *= L_.axisymmetric ? 20.0 : 10.0;
      k /= A;
    }
    if (p.face) P[18] = 0.0;
    P[3] = k;
  } else if (lastState_ > 1 && g < 0.0 && P[16] < 0.0) {
    const double r = p.face ? std::fabs(g / P[16]) : g / P[16];
    if (r > 1.25) {
      k += p.face ? std::fabs(std::fabs(g) - std::fabs(P[16])) * k : std::fabs(g) * k;
    } else if (r < 0.25) {
      k *= 0.75;
    }
    P[3] = k;
  }
  const double share = interfaceShare(node, p, g);
  twoSided_ = share < 1.0;
  k *= A * share;
  // The share at the depth scales the normal penalty alone (a conductance takes half of a
  // two-sided interface at any gap): only a mechanical contact's share holds up convergence.
  const bool pressing = s.mechanical() && L_.velocityVariable >= 0;
  if (const std::size_t me = static_cast<std::size_t>(node); pressing && g < 0.0 && p.face && me < c.shareLast.size()) {
    // Only this node's worker reads and writes its entry.
    if (std::fabs(share - c.shareLast[me]) > 1e-3) arrays_.shareMoved[me] = 1;
    c.shareLast[me] = share;
  }
  // An open node (a gap, no normal force) with the normal stiffness is held back each iteration
  // by a share of the way it is to go, as by a spring without its force: the edge of a block that
  // tips on a soft contact then lifts over dozens of iterations. A node keeps the stiffness in
  // the pass where it opened and while its gap shrinks, which steadies a node that meets the face
  // again, and loses it once the gap grows; a node that has gone from closed to open or back
  // twice in this step keeps it, so that it no longer leaps in and out of the face.
  const std::size_t at = static_cast<std::size_t>(node);
  noteClosed(node, !(g > 0.0));
  openAgain_ = g > P[16] && lastState_ > 1 && P[16] > 0.0 && !recompute && at < c.openSwitches.size() &&
               c.openSwitches[at] < 2;
  P[16] = g;
  if (holdsClosed_ && g > 0.0) arrays_.pulling[static_cast<std::size_t>(node)] = 1;
  const double* nv = p.nv;

  // Conductances (face partner only): heat, current and magnetic flux cross the contact, each
  // with its own option bit and value, unknown and record entry. The magnetic field has no
  // scalar potential per node (its unknowns are the components of the magnetic and electric
  // intensities), so the magnetic coupling has no unknown to act on and is left out.
  Conduction conduction[3] = {
      {s.thermalContact(), s.thermal, L_.temperatureVariable, L_.temperatureStart, L_.temperatureEquation, 4, true},
      {s.electricContact(), s.electric, L_.voltageVariable, L_.voltageStart, L_.voltageEquation, 5, false},
      {s.magneticContact(), s.magnetic, -1, -1, -1, 6, false},
  };
  const bool conducting = conductances(node, P, p, G, A * interfaceShare(node, p, 1.0), recompute, conduction);
  if (!conducting || !c.assemble || !integrateConduction(node, p)) groups_.clear();
  double H = 0.0;  // friction heat

  // Mechanical part.
  const bool mechanical = s.mechanical() && L_.velocityVariable >= 0;
  double C[3][3] = {};
  double T[3][3] = {};  // the friction part of C
  double Fn = 0.0, Ff = 0.0;
  double t1[3] = {0.0, 0.0, 0.0};
  int32_t state = 2;
  if (mechanical) mechanicalLaw(node, P, p, s, d, nv, g, k, A, C, T, Fn, Ff, t1, state, H);
  // The contact normal the results show: the partner's, face or analytic surface alike.
  if (c.assemble) {
    for (int32_t i = 0; i < d; ++i) P[kContactNormal + i] = nv[i];
  }
  if (!mechanical && conducting && L_.iteration >= 1) P[2] = 2;

  if (!c.assemble) return;
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((d + 1) * L_.U - 1);
  // The stabilising damper of a contact with friction acts along the normal only: across it the
  // friction alone holds the node, so that its force never exceeds mu Fn.
  const bool friction = mechanical && state >= 3;
  double velocity[3] = {0.0, 0.0, 0.0};
  const Stabiliser stabilised{friction, nv, d};
  if (!p.face) {
    assembleAnalytic(node, c, block, flagAt, mechanical, friction, d, dt, g, nv, Fn, Ff, t1, state, C, T, cs, kn, velocity,
                     stabilised);
    return;
  }

  assembleFaceElement(node, p, c, block, flagAt, conduction, mechanical, friction, d, dt, g, nv, Fn, Ff, t1, state, C, cs,
                      kn, kf, H, stabilised);
}

}  // namespace vorbix::contact_detail

namespace vorbix {

using namespace contact_detail;

int64_t ContactProc(bool assemble) {
  const auto start = std::chrono::steady_clock::now();
  ContactState& c = contactState();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  if (c.nodeCount <= 0 || (c.faceCount <= 0 && c.surfaceCount <= 0)) return elapsed();
  PassLayout L = passLayout();
  if (L.N <= 0 || L.U <= 0) return elapsed();
  c.elementListBase = mdbLastIndex(kDbSolverElement, nullptr, 0);
  c.assemble = assemble;
  // The penalties are worked out again in the first two iterations of a step and after an
  // iteration whose error norm rose.
  c.refresh = L.iteration < 2 || analysisLayout().successiveDivergence >= 1;
  c.elementCount = 0;

  NodeFaceTables faces;
  runFacePass(L, faces);
  const double* lower = faces.lower;
  const double* upper = faces.upper;
  if (c.faceCount > 0) {
    if (c.faceCount > kFaceTreeThreshold) {
      L.tree = buildFaceSearchTree(c.faceCount, lower, upper);
      for (int32_t f = 0; f < c.faceCount; ++f) {
        const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
        if (G.size() > kFaceRadius) L.faceReach = std::max(L.faceReach, G[kFaceRadius]);
      }
    }
  }

  NodePassArrays arrays;
  arrays.additions.resize(static_cast<std::size_t>(L.N));
  arrays.friction.resize(static_cast<std::size_t>(L.N));
  arrays.lost.assign(static_cast<std::size_t>(L.N), -1);
  arrays.pulling.assign(static_cast<std::size_t>(L.N), 0);
  arrays.shareMoved.assign(static_cast<std::size_t>(L.N), 0);
  arrays.conduction.resize(static_cast<std::size_t>(L.N));
  if (c.shareLast.size() < static_cast<std::size_t>(L.N)) c.shareLast.resize(static_cast<std::size_t>(L.N), 0.5);
  // Room for one contact element per contact node above the element list.
  const int32_t top = std::max(c.elementListBase, 0) + c.nodeCount + 1;
  mdbReserve(kDbSolverElement, top, 0, kGrowMinimum, 0, 0);
  L.storeMatrices = analysisLayout().stiffnessMatrixFlag != 0;
  if (L.storeMatrices) {
    // The workers write the packed matrices of the contact elements into tables grown here.
    fdbReserveRecord(kStiffnessValueDatabase, top, 0, kGrowMinimum, 0, 0);
    mdbReserve(kDbStiffnessMatrixIndex, top, 0, kGrowMinimum, 0, 0);
  }
  largestElementNodeCount() = std::max(largestElementNodeCount(), L.d == 3 ? 5 : 3);
  // The switches of each node are counted over the passes of one step.
  for (std::vector<int32_t>* switches : {&c.openSwitches, &c.slipSwitches}) {
    if (L.iteration <= 1) switches->assign(static_cast<std::size_t>(L.N), 0);
    if (switches->size() < static_cast<std::size_t>(L.N)) switches->resize(static_cast<std::size_t>(L.N), 0);
  }
  // How deep each node was pressed into its partner in the last pass (of this step or, in its
  // first iteration, of the step before; 0 where it was open), for the share each side of an
  // interface carries. Taken before the pass, so that every worker reads the same values.
  std::vector<double> depthLast(static_cast<std::size_t>(L.N), 0.0);
  for (std::size_t node = 0; node < c.closedBefore.size() && node < depthLast.size(); ++node) {
    if (c.closedBefore[node] <= 0) continue;
    const std::span<const double> P = mdbRealView(kDbContactNode, static_cast<int32_t>(node), 1);
    if (P.size() > 16) depthLast[node] = std::max(-P[16], 0.0);
  }
  L.depthLast = &depthLast;
  if (L.iteration <= 1) c.closedBefore.assign(static_cast<std::size_t>(L.N), -1);
  if (c.closedBefore.size() < static_cast<std::size_t>(L.N)) c.closedBefore.resize(static_cast<std::size_t>(L.N), -1);
  // Each worker writes the normals of its own nodes only.
  c.pressureNormals.assign(static_cast<std::size_t>(L.N) * 3, 0.0);
  for (std::size_t node = 0; node < static_cast<std::size_t>(L.N); ++node) c.pressureNormals[node * 3] = NAN;
  int32_t lastId = 0;
  try {
    beginProgress("ContactProc", L.N);
    runParallel([&](void*) -> uint32_t {
      int32_t slot = 0;
      nextLockedCounter(&slot);
      if (slot < 0 || slot >= L.T) fatalExit(99);
      NodeWorker worker(L, arrays, slot);
      int32_t node = 0;
      while (nextParallelIndex(&node), node <= L.lastNode) worker.run(node);
      return 0;
    }, 0, 0, kLastParallelIndex, L.lastNode);
  } catch (...) {
    freeFaceSearchTree(L.tree);
    throw;
  }
  trackSliding(L, arrays, c);
  c.sharesMoved = std::find(arrays.shareMoved.begin(), arrays.shareMoved.end(), int8_t{1}) != arrays.shareMoved.end();
  c.pulling.clear();
  for (int32_t node = 0; node < L.N; ++node) {
    if (arrays.pulling[static_cast<std::size_t>(node)] != 0) c.pulling.push_back(node);
  }
  if (assemble) {
    c.lostNode = -1;
    c.lostSet = -1;
    for (int32_t node = 0; node < L.N && c.lostNode < 0; ++node) {
      const int32_t set = arrays.lost[static_cast<std::size_t>(node)];
      if (set < 0) continue;
      c.lostNode = node;
      c.lostSet = set;
    }
  }
  if (assemble) writeConductionElements(L, arrays);
  // The contact elements are the records above the base.
  for (int32_t e = mdbLastIndex(kDbSolverElement, nullptr, 0); e > c.elementListBase; --e) ++lastId;
  c.elementCount = lastId;

  // Residuals: U slots, then one value per equation, then the contribution count (the
  // iteration reset gave database 260 that width).
  const int32_t width = L.U + L.n + 1;
  if (mdbRecordWidth(kDbNodeResidual) < width) {
    logFormat("Error! ContactProc: residual records of width %d, %d needed\n", mdbRecordWidth(kDbNodeResidual), width);
    fatalExit(0);
  }
  // The workers' additions in node order, each node's in the order its pass made them.
  std::vector<double> sums(static_cast<std::size_t>(L.N) * static_cast<std::size_t>(L.U), 0.0);
  std::vector<int32_t> counts(static_cast<std::size_t>(L.N), 0);
  for (const std::vector<ResidualAddition>& list : arrays.additions) {
    for (const ResidualAddition& a : list) {
      if (a.node < 0 || a.node >= L.N) continue;
      if (a.unknown < 0) {
        ++counts[static_cast<std::size_t>(a.node)];
      } else if (a.unknown < L.U) {
        sums[static_cast<std::size_t>(a.node) * L.U + static_cast<std::size_t>(a.unknown)] += a.value;
      }
    }
  }
  for (int32_t node = 0; node < L.N; ++node) {
    const int32_t total = counts[static_cast<std::size_t>(node)];
    if (total <= 0 || !mdbHasRecord(kDbNodeResidual, node, 0)) continue;
    if (mdbRecordLength(kDbNodeResidual, node, 0) < width) {
      std::vector<double> grown(static_cast<std::size_t>(width), 0.0);
      const std::span<double> old = mdbRealView(kDbNodeResidual, node, 0);
      std::copy(old.begin(), old.end(), grown.begin());
      int32_t count = width;
      mdbAccessRecord(kDbNodeResidual, node, nullptr, grown.data(), &count, 0, kAccessWrite);
    }
    double* R = mdbRealRecord(kDbNodeResidual, node, 0);
    if (R == nullptr || mdbRecordLength(kDbNodeResidual, node, 0) < width) {
      logFormat("Error! ContactProc: the residual record of node %d holds no contact values\n", node);
      fatalExit(0);
    }
    const double* r = sums.data() + static_cast<std::size_t>(node) * L.U;
    for (int32_t j = 0; j < L.n; ++j) {
      const int32_t k = L.equationVariable[j];
      R[k] += r[k];
      R[L.U + j] += r[k];
    }
    R[L.U + L.n] += total;
  }
  freeFaceSearchTree(L.tree);
  return elapsed();
}

int32_t contactCouplings(int32_t node, std::span<const double> block, ContactCoupling* out) {
  if (contactNodeCount() <= 0 || contactCouplingSwitch() == 0 || !mdbHasRecord(kDbContactNode, node, 0)) return 0;
  const AnalysisLayout& a = analysisLayout();
  const EquationDofMap& dofs = equationDofMap();
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  const int32_t U = a.variablesPerNode;
  const std::size_t flagAt = static_cast<std::size_t>((d + 1) * U - 1);
  if (U <= 0 || flagAt >= block.size() || !(block[flagAt] > 0.0)) return 0;
  const int32_t start = a.groupStart[kStartVelocity];
  if (start < 0) return 0;
  const int32_t v = start / std::max(a.valuesPerVariable, 1);
  int32_t equation[3] = {-1, -1, -1};
  for (int32_t k = 0; k < dofs.equationsPerNode && static_cast<std::size_t>(k) < dofs.variablePosition.size(); ++k) {
    const int32_t u = dofs.variablePosition[static_cast<std::size_t>(k)] - v;
    if (u >= 0 && u < d) equation[u] = k;
  }
  int32_t count = 0;
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t l = i + 1; l < d; ++l) {
      const std::size_t at = couplingEntry(U, v, i, l);
      if (equation[i] < 0 || equation[l] < 0 || at >= flagAt || block[at] == 0.0) continue;
      out[count++] = ContactCoupling{equation[i], equation[l], block[at]};
    }
  }
  return count;
}

}  // namespace vorbix
