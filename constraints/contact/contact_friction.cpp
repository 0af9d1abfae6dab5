// The mechanical law of a contact: the normal spring, the stick anchor's offset, the friction
// state and its stiffness.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "constraints/contact/contact_node_pass.h"
#include "constraints/contact/contact_surfaces.h"
#include "core/store/mdb.h"

namespace vorbix::contact_detail {

// The mechanical part of the law: the normal force of the penetration g, the stick anchor's offset
// and the friction state, force and heat, the stiffnesses C (T its friction part) along the normal
// nv and the slip direction t1.
void NodeWorker::mechanicalLaw(int32_t node, double* P, const Partner& p, const ContactSetParameters& s, int32_t d,
                               const double* nv, double g, double k, double A, double (&C)[3][3], double (&T)[3][3],
                               double& Fn, double& Ff, double (&t1)[3], int32_t& state, double& H) {
  // A node held closed (see holdsClosed_) pulls back at a gap: its force is then negative.
  const NormalSpring spring = normalSpring(k, g, holdsClosed_, openAgain_);
  Fn = spring.force;
  const double tRef = p.face ? 0.002 * p.radius + (tn_ > 0.0 ? 0.5 * tn_ : 0.0) : -0.001 * std::sqrt(A);
  for (int32_t i = 0; i < d; ++i) P[7 + i] = p.Z[i] + tRef * nv[i];
  // Tangential offset b from the stick anchor: the offset committed with the last step (when the
  // node was in contact then) plus the step's motion of the node relative to its partner (an
  // analytic surface does not move along itself; a face moves with its corners). Measured so,
  // a sticking node keeps the anchor where it began to stick from step to step, and one that
  // slid keeps it trailing at the offset where sliding starts.
  double moved[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) moved[i] = x1_[i] - x0_[i];
  if (p.face) {
    for (int32_t j = 0; j < p.corners; ++j) {
      double c0[3], c1[3];
      if (!positions(p.cornerNodes[j], d, c0, c1)) continue;
      for (int32_t i = 0; i < d; ++i) moved[i] -= p.w[j] * (c1[i] - c0[i]);
    }
  }
  double b[3] = {0.0, 0.0, 0.0};
  const std::span<const double> P0 = mdbRealView(kDbContactNode, node, 0);
  if (stepState_ > 1 && P0.size() >= static_cast<std::size_t>(kContactNodeWidth)) {
    for (int32_t i = 0; i < d; ++i) b[i] = P0[static_cast<std::size_t>(kStickOffset + i)];
    const double committed = std::sqrt(dot(b, b, d));
    const double trailing = frictionState(s.friction, Fn, k, 0.0).slideSlip;
    if (stepState_ == 3 && committed > trailing) {
      for (int32_t i = 0; i < d; ++i) b[i] *= trailing / committed;
    }
  }
  for (int32_t i = 0; i < d; ++i) b[i] += moved[i];
  const double bn = dot(nv, b, d);
  double bt[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) bt[i] = b[i] - bn * nv[i];
  double slip = g > 0.0 ? 0.0 : std::sqrt(dot(bt, bt, d));
  if (slip >= 1e-50) {
    for (int32_t i = 0; i < d; ++i) t1[i] = bt[i] / slip;
  } else {
    slip = 0.0;
    double trial[3] = {0.0, 1.0, 0.0};
    if (!(nv[1] < 1e-5)) trial[0] = 0.01, trial[2] = 0.02;
    double along = dot(trial, nv, d);
    if (std::fabs(along) > 0.99) {
      // Along the normal itself (a normal of -y): any other direction will do.
      trial[0] = 1.0, trial[1] = trial[2] = 0.0;
      along = dot(trial, nv, d);
    }
    for (int32_t i = 0; i < d; ++i) t1[i] = trial[i] - along * nv[i];
    const double l = std::sqrt(dot(t1, t1, d));
    if (l > 0.0) {
      for (double& x : t1) x /= l;
    }
  }
  double t2[3] = {0.0, 0.0, 0.0};
  if (d == 3) {
    t2[0] = nv[1] * t1[2] - nv[2] * t1[1];
    t2[1] = nv[2] * t1[0] - nv[0] * t1[2];
    t2[2] = nv[0] * t1[1] - nv[1] * t1[0];
    const double l = std::sqrt(dot(t2, t2, 3));
    if (l > 0.0) {
      for (double& x : t2) x /= l;
    }
  }
  // The normal stress from the node's working stresses; renewed along the same normal once
  // the iteration's nodal update has brought the stresses up to date.
  if (normalStress(L_.stressStart, L_.t, node, nv, d, &P[18])) {
    std::copy(nv, nv + 3, contactState().pressureNormals.data() + static_cast<std::size_t>(node) * 3);
  }
  const FrictionResult fr = frictionState(s.friction, Fn, k, slip);
  state = fr.state;
  Ff = fr.force;
  // The friction heat of the step: the force times the step's tangential relative motion.
  const double movedNormal = dot(nv, moved, d);
  double movedTangential = 0.0;
  for (int32_t i = 0; i < d; ++i) movedTangential += std::pow(moved[i] - movedNormal * nv[i], 2);
  movedTangential = std::sqrt(movedTangential);
  H = std::fabs(s.heatFraction * Ff * movedTangential);
  // The stiffnesses are the derivatives of the forces: k along the normal (Fn = k |g|), along
  // the slip the slope of the friction force, across it the force over the slip (the turn of
  // the force's direction), so that Newton converges quadratically once the contact set is
  // settled. The dependence of the sliding force mu Fn on the penetration would make the
  // matrix unsymmetric and is left out. A sliding node that jumped across its anchor since
  // the last pass (its offset P turned), or that falls back towards it from within 25 times
  // the sliding offset, takes the secant through the anchor along the slip instead of the flat
  // sliding force: on the flat force Newton would jump across the anchor and back from one
  // iteration to the next whenever the node is to stick again. A node that has lifted off its
  // face (a gap, no normal force) carries no friction and takes no friction stiffness: a stick
  // spring without its force would hold it back each iteration by a share of the way it is to
  // go. At a gap of exactly zero (a node that meets the face) the stick spring holds it.
  // A node that has gone from sticking to sliding or back twice in this step takes the secant
  // when it slides: the flat sliding force would carry it across to the other state again.
  double alongSlip = fr.slope;
  std::vector<int32_t>& switches = contactState().slipSwitches;
  const std::size_t at = static_cast<std::size_t>(node);
  if (Fn > 0.0 && (state == 3 || state == 4) && (lastState_ == 3 || lastState_ == 4) && state != lastState_ &&
      at < switches.size()) {
    ++switches[at];
  }
  if (state == 3) {
    const double last = std::sqrt(dot(&P[kStickOffset], &P[kStickOffset], d));
    const double along = last > 0.0 ? dot(bt, &P[kStickOffset], d) / last : 1.0;
    if (along < 0.0 || (along < last - 0.05 * fr.slideSlip && slip < 25.0 * fr.slideSlip)) alongSlip = fr.secant;
    if (at < switches.size() && switches[at] >= 2) alongSlip = fr.secant;
  }
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t l = 0; l < d; ++l) {
      if (state >= 3 && g <= 0.0) T[i][l] = alongSlip * t1[i] * t1[l] + fr.secant * t2[i] * t2[l];
      C[i][l] = spring.stiffness * nv[i] * nv[l] + T[i][l];
    }
  }
  // The offset of this pass, which the step commits when it converges here (a sliding node's
  // is cut back to the trailing offset when the next step reads it).
  for (int32_t i = 0; i < 3; ++i) P[kStickOffset + i] = i < d && state >= 3 && Fn > 0.0 ? bt[i] : 0.0;
  if (L_.iteration >= 1) P[2] = state;
  if (state >= 3 && Fn > 0.0) arrays_.friction[static_cast<std::size_t>(node)] = {p.set, state == 3, movedTangential};
}

}  // namespace vorbix::contact_detail
