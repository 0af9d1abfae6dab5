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
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_pass_layout.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/law/contact_law.h"
#include "constraints/contact/pass/contact_pass.h"
#include "constraints/contact/search/contact_face_pass.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/parallel/parallel_region.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"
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
  double* raw = mdbRealRecord(kDbContactNode, node, 1);
  if (raw == nullptr || mdbRecordLength(kDbContactNode, node, 1) < kContactNodeWidth) return;
  const ContactNodeRecord P{std::span<double>(raw, static_cast<std::size_t>(kContactNodeWidth))};
  const std::span<double> block = mdbRealView(kDbNodeDiagonal, node, 0);
  const std::size_t flagAt = static_cast<std::size_t>((L_.d + 1) * L_.U - 1);
  if (flagAt < block.size()) block[flagAt] = 0.0;
  if (c.assemble) {
    P.lastState() = P.state();
    P.state() = 1.0;
    for (int32_t i = 0; i < 3; ++i) P.contactNormal()[i] = 0.0;
  }
  node_ = node;
  readNodeState(node, P, CommittedContactNode{mdbRealView(kDbContactNode, node, 0)});
  if (!positions(node, L_.d, x0_, x1_)) return;
  const ContactSetParameters* own = parameters(nodeSet_);
  if (own == nullptr) return;
  sameSetOnly_ = own->sameSetOnly();
  const ContactSetParameters nodeParameters = *own;

  Partner partner;
  approachGap_ = HUGE_VAL;
  if (findPartner(node, P, partner)) {
    const ContactSetParameters* s = parameters(partner.set);
    if (s != nullptr) {
      applyLaw(node, P, partner, *s);
      return;
    }
  }
  noPartner(node, P, &nodeParameters);
}

// The node's state of this pass from its working record and the one the step began with.
void NodeWorker::readNodeState(int32_t node, ContactNodeRecord P, CommittedContactNode committed) {
  const ContactState& c = contactState();
  nodeSet_ = static_cast<int32_t>(P.set());
  stepState_ = committed.has(kNodeState) ? static_cast<int32_t>(committed.state()) : 1;
  lastState_ = static_cast<int32_t>(P.lastState());
  // A node that has gone from closed to open or back four times in this step is held closed from
  // a pass that follows one in which it had a partner. One that ended the last pass with no face
  // (open beyond the gap within which an open node takes its face) has left the face: held, it
  // was pulled back across that gap, and let go only once an iterate had converged with it
  // pulling, so that the step started over (a C-shaped slab as one set on its slot's faces: the
  // upper arm's tip corner, 2.4e-4 off the lower arm at its fourth switch, pulled at 9e-5 until
  // iteration 15, and the first step took 19 iterations, now 13). A partner at a gap leaves the
  // state of a node in a dynamic stage open but its face's code in the record.
  {
    const std::vector<int32_t>& switches = c.openSwitches;
    const std::size_t at = static_cast<std::size_t>(node);
    const bool hadPartner = lastState_ > 1 || P.contactCode() != 0.0;
    holdsClosed_ = at < switches.size() && switches[at] >= kContactTuning.switchesToHoldClosed && hadPartner;
    closedLastPass_ =
        at < c.closedBefore.size() && c.closedBefore[at] > 0 && (at >= switches.size() || switches[at] >= 0);
    edgeLastPass_ = at < c.edgeBefore.size() ? c.edgeBefore[at] : 0;
    letGo_ = at < switches.size() && switches[at] < 0;
  }
  tn_ = P.thickness();
  lastGap_ = P.lastGap();
  // The node's gap tolerance follows its area share (a length), with no floor in absolute units:
  // a fixed floor would let a model drawn in small units accept contacts at gaps that, in its own
  // length, are far wider than in the same model drawn in larger units. Without an area share
  // the face's own tolerance holds alone.
  e_ = kContactTuning.gapToleranceShare * std::sqrt(std::fabs(P.areaShare()));
  const double code = committed.has(kNodeContactCode) ? committed.contactCode() : 0.0;
  stepElement_ = static_cast<int32_t>(code / kContactCodeScale);
  stepSide_ = static_cast<int32_t>(std::lround(code - kContactCodeScale * stepElement_));
}

// The node's and the face's stiffness over the time increment: the root mean square of their
// element diagonals over the velocity equations, over d dt; a rigid body's face takes 1000 times
// the node's.
void NodeWorker::stiffnesses(int32_t node, const Partner& p, std::span<const double> G, double& kn, double& kf) const {
  const int32_t d = L_.d;
  const double dt = L_.dt;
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
    if (L_.rigidBodies && kf < kContactTuning.noStiffness) kf = kContactTuning.rigidFaceStiffness * kn;
  }
}

// cs = c_set, else dampingStatic (a face in a static stage) or 0; times dampingInContact / 2^iteration
// for a node in contact at the start of the step. The damper's force is -cs min(kn, kf) times the
// velocity relative to the face (-cs kn v against an analytic surface).
// The stabilising damper's factor cs: the set's value, else the default of a face contact in a
// static stage (none for an analytic surface); a node in contact at the start of the step takes a
// share that halves with each iteration. The damper steadies a body held by its contacts alone in
// a static stage. In a dynamic stage the masses hold every body, and the damper would act on a
// node that just touches with no force behind it: pushed out by the damper, pulled back in by its
// motion once out, such a node never settles. It acts there only when the set asks for it.
double NodeWorker::stabilisation(const Partner& p, const ContactSetParameters& s) const {
  const ContactTuning& t = kContactTuning;
  double cs = p.face && !L_.dynamic ? t.dampingStatic : 0.0;
  if (s.stabilisation > 0.0) cs = s.stabilisation;
  if (s.stabilisation < 0.0) cs = 0.0;
  if (stepState_ > 1) cs *= t.dampingInContact / std::pow(2.0, L_.iteration);
  return cs;
}

// The normal penalty per unit area (entry 3): k = blend(kf, kn) x p / A for a face (kn for an
// analytic surface; 10 times, axisymmetric 20, in two dimensions), or the set's value per unit
// area; worked out again when refreshed or when the partner changed, else (a computed penalty
// only) grown where the node went deeper than 1.25 times its last gap and eased where it came
// back to a quarter of it. A penalty given per unit area is the set's value in every pass: grown
// by the depth (a length) it pressed a plate that a step began at rest into a rigid cylinder with
// a stiffer spring than the set gives, so the contact forces no longer followed the depths.
double NodeWorker::penaltyPerArea(ContactNodeRecord P, const ContactPoint& cp, const ContactSetParameters& s,
                                  bool recompute) const {
  const ContactTuning& t = kContactTuning;
  const Partner& p = cp.p;
  const double g = cp.g;
  double k = P.penalty();
  if (recompute) {
    if (s.penalty < -t.optionGiven) {
      k = -s.penalty;  // given per unit area
    } else {
      k = p.face ? blendStiffness(cp.kf, cp.kn) : cp.kn;
      if (s.penalty > t.optionGiven) k *= s.penalty;
      if (p.face && cp.d == 2) k *= L_.axisymmetric ? t.penaltyAxisymmetric : t.penaltyPlane;
      k /= cp.A;
    }
    if (p.face) P.normalStress() = 0.0;
    P.penalty() = k;
  } else if (s.penalty >= -t.optionGiven && lastState_ > 1 && g < 0.0 && P.lastGap() < 0.0) {
    const double r = p.face ? std::fabs(g / P.lastGap()) : g / P.lastGap();
    if (r > t.penaltyGrowDepth) {
      k += p.face ? std::fabs(std::fabs(g) - std::fabs(P.lastGap())) * k : std::fabs(g) * k;
    } else if (r < t.penaltyEaseDepth) {
      k *= t.penaltyEase;
    }
    P.penalty() = k;
  }
  return k;
}

// The share of a pressed node's interface, kept per node: a move of it tells the stage driver
// that an iteration that converged before it does not yet hold the contact forces of that share.
// Returns the share the node takes in this pass.
//
// The share follows the depths of the pass before, which the matrix does not carry: where the two
// sides of a mismatched interface hand the load back and forth it would swing from pass to pass
// for as long as the step iterates, and the residual with it. So a node takes its share afresh in
// the first two passes of a step that press it into a face (the first knows the depths of the
// step before, or closes on the half; the second the depths of both sides once closed) and keeps
// the second's for the rest of the step: within a step the penalty is a fixed spring that the
// matrix follows, and the next step starts from the depths this one reached.
double NodeWorker::noteShare(int32_t node, const Partner& p, const ContactSetParameters& s, double g, double share) {
  ContactState& c = contactState();
  // The share at the depth scales the normal penalty alone (a conductance takes half of a
  // two-sided interface at any gap): only a mechanical contact's share holds up convergence.
  const bool pressing = s.mechanical() && L_.velocityVariable >= 0;
  if (const std::size_t me = static_cast<std::size_t>(node);
      pressing && g < 0.0 && p.face && me < c.shareLast.size() && me < c.sharePasses.size()) {
    // Only this node's worker reads and writes its entries.
    if (c.sharePasses[me] >= kContactTuning.sharePassesToFix) return c.shareLast[me];
    ++c.sharePasses[me];
    if (std::fabs(share - c.shareLast[me]) > kContactTuning.shareMoved) arrays_.shareMoved[me] = 1;
    c.shareLast[me] = share;
  }
  return share;
}

void NodeWorker::applyLaw(int32_t node, ContactNodeRecord P, const Partner& p, const ContactSetParameters& s) {
  ContactState& c = contactState();
  const int32_t d = L_.d;
  const std::span<const double> G = p.face ? mdbRealView(kDbContactFaceGeometry, p.faceIndex, 0) : std::span<const double>();
  ContactPoint cp{node, p, d, L_.dt, p.gap, p.nv};
  // Area weight: the node's own share of the contact area, whatever the partner's mesh, so that
  // a penalty or a conductance per unit area makes a uniform pressure or flux across a uniform
  // contact on any two meshes.
  double A = contactArea(node, p.nv);
  if (A == 0.0) A = 1.0;
  if (L_.axisymmetric && p.Z[0] != 0.0) A *= kTwoPi * p.Z[0];
  cp.A = A;
  cp.cs = stabilisation(p, s);
  P.contactCode() = p.face ? kContactCodeScale * p.code + p.side : kContactCodeScale * p.code;
  stiffnesses(node, p, G, cp.kn, cp.kf);
  const double g = p.gap;
  const bool recompute = c.refresh || P.penalty() <= 0.0 || p.code != stepElement_;
  double k = penaltyPerArea(P, cp, s, recompute);
  const double share = noteShare(node, p, s, g, interfaceShare(node, p, g));
  twoSided_ = share < 1.0;
  k *= A * share;
  cp.k = k;
  // An open node (a gap, no normal force) with the normal stiffness is held back each iteration
  // by a share of the way it is to go, as by a spring without its force: the edge of a block that
  // tips on a soft contact then lifts over dozens of iterations. A node keeps the stiffness in
  // the pass where it opened and while its gap shrinks, which steadies a node that meets the face
  // again, and loses it once the gap grows or shrinks by less than a tenth in a pass (the node
  // settles at a gap, and the spring would hold it back by a share of the way left in every
  // iteration: two blocks stacked flush and pushed sideways, whose trailing edge lifts, crept
  // 0.35 % an iteration towards the end of an increment and ran out of iterations); a node that
  // has gone from closed to open or back twice in this step keeps it, so that it no longer leaps
  // in and out of the face.
  const std::size_t at = static_cast<std::size_t>(node);
  const bool closedLastPass = at < c.closedBefore.size() && c.closedBefore[at] > 0;
  // A node open within its face's dent, pressed in the last pass, is held closed for this pass
  // and counts as closed (see heldInTheDent); so is one lifting off its face's outer edge (see
  // heldLiftingOffTheEdge).
  const bool offTheEdge = !twoSided_ && g > 0.0 && heldLiftingOffTheEdge(p, s);
  const bool inTheDent = offTheEdge || (!twoSided_ && g > 0.0 && heldInTheDent(p, s));
  if (inTheDent) holdsClosed_ = true;
  if (c.assemble && at < c.edgeBefore.size()) {
    c.edgeBefore[at] = offTheEdge ? ContactState::kHeldOffTheEdge : p.beyondEdge ? ContactState::kOverTheEdge : 0;
  }
  noteClosed(node, !(g > 0.0) || inTheDent);
  openAgain_ = !inTheDent && g > kContactTuning.openGapSettling * P.lastGap() && lastState_ > 1 && P.lastGap() > 0.0 &&
               !recompute && at < c.openSwitches.size() && c.openSwitches[at] < kContactTuning.switchesToKeepOpenStiffness;
  // A node that pressed on a face at the step's start or closed in this step, or that had a face in
  // the last pass, and now settles at a gap (it shrank by less than a tenth), keeps no spring
  // either, whatever face it has found since and however often it switched (unless held closed):
  // its residual carries no force, and with the spring in the matrix a node settling open is held
  // back by a share of the way left in each iteration (a C-shaped slab closing on itself, one set on
  // the whole body, took 17 iterations in its first step, now 15). So is one that never closed but
  // took a face at a gap within the reach of an open node and draws away from it, and one that
  // opened within its own gap tolerance: a ring squeezed by a plate crept 29 iterations at a
  // contact norm of 0 in its last step, 7.5e-8 further open in each, until such a node's gap passed
  // the tolerance. A pass that refreshes the penalty (the step's first, or one after the iterations
  // diverged) keeps the spring.
  const bool settling = P.lastGap() > 0.0 && g > kContactTuning.openGapSettling * P.lastGap();
  const bool closedInStep = stepState_ > 1 || (at < c.openSwitches.size() && c.openSwitches[at] != 0);
  if (settling && (closedInStep || lastState_ > 1) && !c.refresh && !holdsClosed_) openAgain_ = true;
  // So does a node that has gone in and out of the face twice or more in this step and reopens in
  // the pass right after the iterations diverged: that pass refreshes the penalties, and with the
  // spring the reopened node was pulled back towards the face it had just left, so the step went
  // on swinging (a C-shaped slab as two sets took 23 iterations in its first step, then 9).
  // A node held over its face's outer edge keeps the spring while it reopens by no more than the
  // gap within which a node not in contact takes a face (ten gap tolerances): it rests on the
  // edge, where it may be the last node that holds the bodies apart. (A C-shaped slab of plain
  // Gauss bricks as one set: the lower arm's corner under the upper arm's tip, which alone held
  // the arm, reopened by 3.7e-6 over the upper arm's edge; let go, the arm fell freely through
  // the lower arm, and the first step failed after 40 iterations; now it takes 15.)
  const bool afterDivergence = c.refresh && L_.iteration >= 2;
  const bool switching = at < c.openSwitches.size() && c.openSwitches[at] >= kContactTuning.switchesToKeepOpenStiffness;
  const double reopened = p.beyondEdge ? kContactTuning.openGapTolerances * std::max(p.tol, e_) : e_;
  if (afterDivergence && switching && closedLastPass && !holdsClosed_ && g > reopened) openAgain_ = true;
  P.lastGap() = g;
  if (holdsClosed_ && g > 0.0) arrays_.pulling[static_cast<std::size_t>(node)] = 1;

  // Conductances (face partner only): heat, current and magnetic flux cross the contact, each
  // with its own option bit and value, unknown and record entry. The magnetic field has no
  // scalar potential per node (its unknowns are the components of the magnetic and electric
  // intensities), so the magnetic coupling has no unknown to act on and is left out.
  Conduction conduction[3] = {
      {s.thermalContact(), s.thermal, L_.temperatureVariable, L_.temperatureStart, L_.temperatureEquation, kNodeConductance, true},
      {s.electricContact(), s.electric, L_.voltageVariable, L_.voltageStart, L_.voltageEquation, kNodeConductance + 1, false},
      {s.magneticContact(), s.magnetic, -1, -1, -1, kNodeConductance + 2, false},
  };
  const bool conducting = conductances(cp, P, G, A * interfaceShare(node, p, 1.0), recompute, conduction);
  if (!conducting || !c.assemble || !integrateConduction(node, p)) groups_.clear();

  ContactForces f;
  f.mechanical = s.mechanical() && L_.velocityVariable >= 0;
  if (f.mechanical) mechanicalLaw(cp, P, s, f);
  // The contact normal the results show: the partner's, face or analytic surface alike.
  if (c.assemble) {
    for (int32_t i = 0; i < d; ++i) P.contactNormal()[i] = p.nv[i];
  }
  if (!f.mechanical && conducting && L_.iteration >= 1) P.state() = 2;
  if (c.assemble && at < c.touching.size()) {
    c.touching[at] = g > e_ ? 0 : 1;
    ContactFacePoint& point = c.facePoints[at];
    point.corners = p.face ? std::min(p.corners, 9) : 0;
    for (int32_t j = 0; j < point.corners; ++j) {
      point.nodes[j] = p.cornerNodes[j];
      point.w[j] = p.w[j];
    }
    for (int32_t i = 0; i < d; ++i) point.nv[i] = p.nv[i];
  }

  if (!c.assemble) return;
  // The stabilising damper of a contact with friction acts along the normal only: across it the
  // friction alone holds the node, so that its force never exceeds mu Fn.
  f.friction = f.mechanical && f.state >= 3;
  if (!p.face) {
    assembleAnalytic(cp, f);
    return;
  }
  assembleFaceElement(cp, f, conduction);
}

// The contact elements of the pass close up above the element list: the element written at the
// place base + 1 + slot of its node moves down to base + 1 + k, k its rank among the elements of
// the pass (a node has one at most), its record, its matrix's index and values with it.
void closeUpContactElements(const PassLayout& L, const NodePassArrays& arrays, const ContactState& c) {
  std::vector<int32_t> words;
  std::vector<double> values;
  int32_t k = 0;
  for (std::size_t slot = 0; slot < arrays.elementWritten.size(); ++slot) {
    if (arrays.elementWritten[slot] == 0) continue;
    const int32_t from = c.elementListBase + 1 + static_cast<int32_t>(slot);
    const int32_t to = c.elementListBase + 1 + k++;
    if (from == to) continue;
    const std::span<const int32_t> record = mdbIntView(kDbSolverElement, from, 0);
    words.assign(record.begin(), record.end());
    mdbWriteIntRecord(kDbSolverElement, to, words.data(), static_cast<int32_t>(words.size()));
    mdbDeleteRecord(kDbSolverElement, from, 0);
    if (!L.storeMatrices || !mdbHasRecord(kDbStiffnessMatrixIndex, from, 0)) continue;
    const std::span<const int32_t> index = mdbIntView(kDbStiffnessMatrixIndex, from, 0);
    words.assign(index.begin(), index.end());
    int32_t count = 0;
    const double* stored = fdbReadRecordWithLength(kStiffnessValueDatabase, from, &count, 0);
    count = stored == nullptr ? 0 : std::min(count, static_cast<int32_t>(words.size()) - 1);
    values.assign(stored, stored + std::max(count, 0));
    if (count > 0) fdbAccessRecord(kStiffnessValueDatabase, to, nullptr, values.data(), &count, 0, kAccessWrite);
    int32_t length = static_cast<int32_t>(words.size());
    mdbAccessRecord(kDbStiffnessMatrixIndex, to, words.data(), nullptr, &length, 0, kAccessWrite);
    mdbDeleteRecord(kDbStiffnessMatrixIndex, from, 0);
  }
}

}  // namespace vorbix::contact_detail

namespace vorbix {

using namespace contact_detail;

namespace {

// The tables the pass writes into: the workers' per-node arrays, the room for one contact element
// per contact node above the element list (and for its packed matrix), and the per-step counts
// of each node's switches.
void prepareNodePass(PassLayout& L, NodePassArrays& arrays, ContactState& c) {
  const std::size_t N = static_cast<std::size_t>(L.N);
  arrays.additions.resize(N);
  arrays.friction.resize(N);
  arrays.partnerSet.assign(N, -1);
  arrays.lost.assign(N, -1);
  arrays.pulling.assign(N, 0);
  arrays.shareMoved.assign(N, 0);
  arrays.conduction.resize(N);
  arrays.sliding.resize(N);
  arrays.turns.resize(N);
  // Each contact node's place above the element list: its rank among the contact nodes.
  arrays.elementSlot.assign(N, -1);
  int32_t slots = 0;
  for (int32_t node = 0; node < L.N; ++node) {
    if (mdbRecordLength(kDbContactNode, node, 1) >= kContactNodeWidth) arrays.elementSlot[static_cast<std::size_t>(node)] = slots++;
  }
  arrays.elementWritten.assign(static_cast<std::size_t>(slots), 0);
  // Each worker writes its own nodes' entries.
  if (c.assemble) {
    c.touching.assign(N, 0);
    c.facePoints.assign(N, ContactFacePoint{});
  }
  if (c.shareLast.size() < N) c.shareLast.resize(N, 0.5);
  if (L.iteration <= 1) c.sharePasses.assign(N, 0);
  if (c.sharePasses.size() < N) c.sharePasses.resize(N, 0);
  // Room for one contact element per contact node above the element list.
  const int32_t top = std::max(c.elementListBase, 0) + std::max(c.nodeCount, slots) + 1;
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
    if (L.iteration <= 1) switches->assign(N, 0);
    if (switches->size() < N) switches->resize(N, 0);
  }
}

// How deep each node was pressed into its partner in the last pass (of this step or, in its
// first iteration, of the step before; 0 where it was open), for the share each side of an
// interface carries. Taken before the pass, so that every worker reads the same values.
std::vector<double> depthsOfLastPass(const PassLayout& L, ContactState& c) {
  std::vector<double> depthLast(static_cast<std::size_t>(L.N), 0.0);
  for (std::size_t node = 0; node < c.closedBefore.size() && node < depthLast.size(); ++node) {
    if (c.closedBefore[node] <= 0) continue;
    const ContactNodeView<const double> P{mdbRealView(kDbContactNode, static_cast<int32_t>(node), 1)};
    if (P.has(kNodeLastGap)) depthLast[node] = std::max(-P.lastGap(), 0.0);
  }
  return depthLast;
}

// The node pass on the workers; each takes the next node until none is left.
void runNodePass(const PassLayout& L, NodePassArrays& arrays) {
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
}

// What the stage driver asks after the pass: the sliding sets, whether shares moved, the nodes
// held closed that pull, the first node that passed through its face.
void noteStepRules(const PassLayout& L, const NodePassArrays& arrays, ContactState& c, bool assemble) {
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
}

// The workers' residual additions into the nodes' residual records (database 260), in node
// order, each node's in the order its pass made them: U slots, then one value per equation, then
// the contribution count (the iteration reset gave database 260 that width).
void addResiduals(const PassLayout& L, const NodePassArrays& arrays) {
  const int32_t width = L.U + L.n + 1;
  if (mdbRecordWidth(kDbNodeResidual) < width) {
    logFormat("Error! ContactProc: residual records of width %d, %d needed\n", mdbRecordWidth(kDbNodeResidual), width);
    fatalExit(0);
  }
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
}

}  // namespace

int64_t ContactProc(bool assemble) {
  const auto start = std::chrono::steady_clock::now();
  ContactState& c = contactState();
  const auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  c.slidingCouplings.clear();
  c.normalTurnCouplings.clear();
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
  if (c.faceCount > kFaceTreeThreshold) {
    L.tree = buildFaceSearchTree(c.faceCount, faces.lower, faces.upper);
    for (int32_t f = 0; f < c.faceCount; ++f) {
      const std::span<const double> G = mdbRealView(kDbContactFaceGeometry, f, 0);
      if (G.size() > kFaceRadius) L.faceReach = std::max(L.faceReach, G[kFaceRadius]);
    }
  }

  NodePassArrays arrays;
  prepareNodePass(L, arrays, c);
  const std::vector<double> depthLast = depthsOfLastPass(L, c);
  L.depthLast = &depthLast;
  if (L.iteration <= 1) c.closedBefore.assign(static_cast<std::size_t>(L.N), -1);
  if (c.closedBefore.size() < static_cast<std::size_t>(L.N)) c.closedBefore.resize(static_cast<std::size_t>(L.N), -1);
  if (L.iteration <= 1) c.edgeBefore.assign(static_cast<std::size_t>(L.N), 0);
  if (c.edgeBefore.size() < static_cast<std::size_t>(L.N)) c.edgeBefore.resize(static_cast<std::size_t>(L.N), 0);
  // Each worker writes the normals of its own nodes only.
  c.pressureNormals.assign(static_cast<std::size_t>(L.N) * 3, 0.0);
  for (std::size_t node = 0; node < static_cast<std::size_t>(L.N); ++node) c.pressureNormals[node * 3] = NAN;
  runNodePass(L, arrays);
  if (assemble && c.stepStartPending) {
    c.touchingAtStepStart = c.touching;
    c.facePointsAtStepStart = c.facePoints;
    c.stepStartPending = false;
  }
  if (assemble) closeUpContactElements(L, arrays, c);
  noteStepRules(L, arrays, c, assemble);
  if (assemble) writeConductionElements(L, arrays);
  // The sliding couplings in node order; a pass that writes no rows leaves none.
  for (const std::vector<SlidingCoupling>& node : arrays.sliding) {
    if (assemble) c.slidingCouplings.insert(c.slidingCouplings.end(), node.begin(), node.end());
  }
  for (std::vector<NormalTurnCoupling>& node : arrays.turns) {
    if (!assemble) continue;
    for (NormalTurnCoupling& t : node) c.normalTurnCouplings.push_back(std::move(t));
  }
  // The contact elements are the records above the base.
  int32_t lastId = 0;
  for (int32_t e = mdbLastIndex(kDbSolverElement, nullptr, 0); e > c.elementListBase; --e) ++lastId;
  c.elementCount = lastId;
  addResiduals(L, arrays);
  judgeSlidingLoads(L, arrays, c);
  freeFaceSearchTree(L.tree);
  return elapsed();
}

const std::vector<SlidingCoupling>& slidingCouplings() { return contactState().slidingCouplings; }

const std::vector<NormalTurnCoupling>& normalTurnCouplings() { return contactState().normalTurnCouplings; }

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
