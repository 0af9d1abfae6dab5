// The mechanical law of a contact: the normal spring, the stick anchor's offset, the friction
// state and its stiffness.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "constraints/contact/common/contact_node_pass.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/common/contact_tuning.h"
#include "constraints/contact/law/contact_law.h"
#include "core/store/mdb.h"

namespace vorbix::contact_detail {

namespace {

// The slip direction t1 = bt / |bt| of the tangential offset bt, and t2 = nv x t1 across it (3D);
// without slip (or at a gap) any direction of the surface, and the slip is 0. Returns the slip.
double slipDirections(int32_t d, const double* nv, const double* bt, double g, double* t1, double* t2) {
  const ContactTuning& t = kContactTuning;
  double slip = g > 0.0 ? 0.0 : std::sqrt(dot(bt, bt, d));
  if (slip >= t.noSlip) {
    for (int32_t i = 0; i < d; ++i) t1[i] = bt[i] / slip;
  } else {
    slip = 0.0;
    double trial[3] = {0.0, 1.0, 0.0};
    if (!(nv[1] < t.trialAxisFloor)) trial[0] = t.offAxisTrialX, trial[2] = t.offAxisTrialZ;
    double along = dot(trial, nv, d);
    if (std::fabs(along) > t.alongNormalDot) {
      // Along the normal itself (a normal of -y): any other direction will do.
      trial[0] = 1.0, trial[1] = trial[2] = 0.0;
      along = dot(trial, nv, d);
    }
    for (int32_t i = 0; i < d; ++i) t1[i] = trial[i] - along * nv[i];
    const double l = std::sqrt(dot(t1, t1, d));
    if (l > 0.0) {
      for (int32_t i = 0; i < 3; ++i) t1[i] /= l;
    }
  }
  if (d == 3) {
    t2[0] = nv[1] * t1[2] - nv[2] * t1[1];
    t2[1] = nv[2] * t1[0] - nv[0] * t1[2];
    t2[2] = nv[0] * t1[1] - nv[1] * t1[0];
    const double l = std::sqrt(dot(t2, t2, 3));
    if (l > 0.0) {
      for (int32_t i = 0; i < 3; ++i) t2[i] /= l;
    }
  }
  return slip;
}

// Whether the contact set slid whole at its friction limit in the last pass (every node of it
// pressed into a face sliding, all one way, nothing holding its sliding side along the slip) with
// a load that friction can hold, in the first passes that found it so. On the flat sliding force
// such a set leaves nothing in the matrix along its slip: the correction throws its sliding side
// off along the slip, or the equation solution finds the sliding bodies without support, where
// some of its nodes are to stick again. Its sliding nodes then take the secant through their
// anchors along the slip, a stick spring stretched to the node's offset that changes no force,
// and so the next iterate brings back to their anchors the nodes that equilibrium sticks. (Three
// blocks of E 1000 stacked flush and pushed to 0.8 mu N: the top interface slid whole in the last
// increment, and the increment failed on a singular matrix.) From the pass that found the set so
// for the last time before the step is judged (see slidingContactSet) it keeps the flat force,
// so that a push beyond the limit fails as soon as it did.
bool slidesWholeWithinItsLimit(int32_t set) {
  const ContactState& c = contactState();
  const std::size_t s = static_cast<std::size_t>(set);
  if (set < 0 || s >= c.atFrictionLimit.size() || s >= c.beyondLimit.size()) return false;
  const int32_t passes = c.atFrictionLimit[s];
  return passes > 0 && passes < kContactTuning.frictionLimitPasses && c.beyondLimit[s] == 0;
}

}  // namespace

// moved = (x1 - x0) - sum_j w_j (xc1_j - xc0_j): the step's motion of the node relative to its
// partner (an analytic surface does not move along itself; a face moves with its corners).
void NodeWorker::relativeMotion(const ContactPoint& cp, double* moved) const {
  const Partner& p = cp.p;
  const int32_t d = cp.d;
  for (int32_t i = 0; i < d; ++i) moved[i] = x1_[i] - x0_[i];
  if (p.face) {
    for (int32_t j = 0; j < p.corners; ++j) {
      double c0[3], c1[3];
      if (!positions(p.cornerNodes[j], d, c0, c1)) continue;
      for (int32_t i = 0; i < d; ++i) moved[i] -= p.w[j] * (c1[i] - c0[i]);
    }
  }
}

// b = b0 + moved: the tangential offset from the stick anchor, the offset b0 committed with the
// last step (when the node was in contact then; cut back to the trailing offset 1.1 ag of a node
// that slid) plus the step's relative motion. Measured so, a sticking node keeps the anchor where
// it began to stick from step to step, and one that slid keeps it trailing at the offset where
// sliding starts.
void NodeWorker::stickOffset(const ContactPoint& cp, const ContactSetParameters& s, double Fn, const double* moved,
                             double* b) const {
  const int32_t d = cp.d;
  const CommittedContactNode committed{mdbRealView(kDbContactNode, cp.node, 0)};
  if (stepState_ > 1 && committed.complete()) {
    for (int32_t i = 0; i < d; ++i) b[i] = committed.stickOffset()[i];
    const double offset = std::sqrt(dot(b, b, d));
    const double trailing = frictionState(s.friction, Fn, stickPenalty(cp.p.face, cp.k), 0.0).slideSlip;
    if (stepState_ == 3 && offset > trailing) {
      for (int32_t i = 0; i < d; ++i) b[i] *= trailing / offset;
    }
  }
  for (int32_t i = 0; i < d; ++i) b[i] += moved[i];
}

// The mechanical part of the law: Fn = k |g| (normalSpring), the friction state and force of the
// tangential offset (frictionState), the friction heat H = |f Ff moved_t|, and the stiffness
// C = k_n nv nv^T + T, T = dFf/dslip t1 t1^T + Ff / slip t2 t2^T; for a node pressed in that
// slides or begins to slide, also dFf/d(-g) = (dFf/dFn) k_n (normalSlope), the unsymmetric part
// the rows keep aside.
void NodeWorker::mechanicalLaw(const ContactPoint& cp, ContactNodeRecord P, const ContactSetParameters& s,
                               ContactForces& f) {
  const int32_t node = cp.node;
  const Partner& p = cp.p;
  const int32_t d = cp.d;
  const double* nv = cp.nv;
  const double g = cp.g, k = cp.k;
  double(&C)[3][3] = f.C;
  double(&T)[3][3] = f.T;
  double& Fn = f.Fn;
  int32_t& state = f.state;
  // A node held closed (see holdsClosed_) pulls back at a gap: its force is then negative.
  // In a dynamic stage a node that was closed in the last pass and lifts off in this one keeps
  // its spring for this pass: without it nothing held the node in the next correction, which
  // drove it through the face by fifty times its depth, and the step swung between the node
  // pressed far in and lifted off every four iterations (a block pushed sideways as it slides,
  // its trailing edge lifting: 27 iterations in the step where the push came on, now 5). Open
  // in the pass after too, it keeps none, as every node at a gap in a dynamic stage.
  const bool dynamicGap = L_.dynamic && !closedLastPass_;
  const NormalSpring spring = normalSpring(k, g, holdsClosed_, openAgain_, dynamicGap);
  Fn = spring.force;
  const ContactTuning& tuning = kContactTuning;
  const double tRef = p.face ? tuning.referenceLift * p.radius + (tn_ > 0.0 ? 0.5 * tn_ : 0.0)
                             : -tuning.analyticReferenceDepth * std::sqrt(cp.A);
  for (int32_t i = 0; i < d; ++i) P.reference()[i] = p.Z[i] + tRef * nv[i];
  double moved[3] = {0.0, 0.0, 0.0};
  relativeMotion(cp, moved);
  double b[3] = {0.0, 0.0, 0.0};
  stickOffset(cp, s, Fn, moved, b);
  const double bn = dot(nv, b, d);
  double bt[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) bt[i] = b[i] - bn * nv[i];
  double t2[3] = {0.0, 0.0, 0.0};
  const double slip = slipDirections(d, nv, bt, g, f.t1, t2);
  const double* t1 = f.t1;
  // The normal stress from the node's working stresses; renewed along the same normal once
  // the iteration's nodal update has brought the stresses up to date.
  if (normalStress(L_.stressStart, L_.t, node, nv, d, &P.normalStress())) {
    std::copy(nv, nv + 3, contactState().pressureNormals.data() + static_cast<std::size_t>(node) * 3);
  }
  const FrictionResult fr = frictionState(s.friction, Fn, stickPenalty(p.face, k), slip);
  state = fr.state;
  f.Ff = fr.force;
  // The friction heat of the step: the force times the step's tangential relative motion.
  const double movedNormal = dot(nv, moved, d);
  double movedTangential = 0.0;
  for (int32_t i = 0; i < d; ++i) movedTangential += std::pow(moved[i] - movedNormal * nv[i], 2);
  movedTangential = std::sqrt(movedTangential);
  f.H = std::fabs(s.heatFraction * f.Ff * movedTangential);
  // The stiffnesses are the derivatives of the forces: k along the normal (Fn = k |g|), along
  // the slip the slope of the friction force, across it the force over the slip (the turn of
  // the force's direction), so that Newton converges quadratically once the contact set is
  // settled. The dependence of the sliding force mu Fn on the penetration, d Ff / d(-g) = mu k,
  // makes the matrix unsymmetric: it is kept aside as the node's sliding coupling (normalSlope,
  // see SlidingCoupling), which the equation solution takes in beside the symmetric matrix. A
  // sliding node that jumped across its anchor since the last pass (its offset P turned), or
  // that falls back towards it from within 25 times the sliding offset, takes the secant
  // through the anchor along the slip instead of the flat sliding force: on the flat force
  // Newton would jump across the anchor and back from one iteration to the next whenever the
  // node is to stick again. A node that has lifted off its
  // face (a gap, no normal force) carries no friction and takes no friction stiffness: a stick
  // spring without its force would hold it back each iteration by a share of the way it is to
  // go. At a gap of exactly zero (a node that meets the face) the stick spring holds it.
  // A node that has gone from sticking to sliding or back twice in this step takes the secant
  // when it slides: the flat sliding force would carry it across to the other state again. So
  // does a sliding node of a set that slid whole within its friction limit in the last pass
  // (slidesWholeWithinItsLimit).
  double alongSlip = fr.slope;
  std::vector<int32_t>& switches = contactState().slipSwitches;
  const std::size_t at = static_cast<std::size_t>(node);
  if (Fn > 0.0 && (state == 3 || state == 4) && (lastState_ == 3 || lastState_ == 4) && state != lastState_ &&
      at < switches.size()) {
    ++switches[at];
  }
  if (state == 3) {
    const double last = std::sqrt(dot(P.stickOffset(), P.stickOffset(), d));
    const double along = last > 0.0 ? dot(bt, P.stickOffset(), d) / last : 1.0;
    if (along < 0.0 || (along < last - tuning.secantFallBack * fr.slideSlip && slip < tuning.secantReach * fr.slideSlip)) {
      alongSlip = fr.secant;
    }
    if (at < switches.size() && switches[at] >= tuning.slipSwitchesToSecant) alongSlip = fr.secant;
    if (slidesWholeWithinItsLimit(p.set)) alongSlip = fr.secant;
  }
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t l = 0; l < d; ++l) {
      if (state >= 3 && g <= 0.0) T[i][l] = alongSlip * t1[i] * t1[l] + fr.secant * t2[i] * t2[l];
      C[i][l] = spring.stiffness * nv[i] * nv[l] + T[i][l];
    }
  }
  // The force follows the normal spring by d Ff / d Fn: mu sliding, less over the band where
  // the node begins to slide, nothing on the stick line.
  if (state >= 3 && g < 0.0 && Fn > 0.0) f.normalSlope = fr.normalSlope * spring.stiffness;
  // The offset of this pass, which the step commits when it converges here (a sliding node's
  // is cut back to the trailing offset when the next step reads it).
  for (int32_t i = 0; i < 3; ++i) P.stickOffset()[i] = i < d && state >= 3 && Fn > 0.0 ? bt[i] : 0.0;
  // In a dynamic stage a node at a gap (not held closed) is in no contact: it carries no force,
  // takes no spring and no damper, and so its state says. Closing again, it then counts as a
  // contact that no solution has seen yet.
  const bool openInDynamicStage = L_.dynamic && g > 0.0 && !holdsClosed_;
  if (L_.iteration >= 1) P.state() = openInDynamicStage ? 1 : state;
  arrays_.partnerSet[static_cast<std::size_t>(node)] = p.set;
  if (state >= 3 && Fn > 0.0) {
    arrays_.friction[static_cast<std::size_t>(node)] = {
        p.set, state == 3, movedTangential, s.friction, {nv[0], nv[1], nv[2]}, Fn, f.Ff, {t1[0], t1[1], t1[2]}};
  }
}

}  // namespace vorbix::contact_detail
