#pragma once
// The contact law's pieces that need no record store: the parameters of a contact set as read at
// the current time, the stiffness blend, the normal spring, the friction state and the clamping of
// the partition weights.

#include <cstdint>

#include "constraints/contact/common/contact_set.h"
#include "constraints/contact/common/contact_tuning.h"

namespace vorbix {

struct cboundary_condition;

// The parameters of a set at the current time (time the current time of the step).
ContactSetParameters readContactSet(const cboundary_condition& condition, int32_t set);

// min(a, b) x f(log10(max / min)), f piecewise linear through (0, 1.25), (1.69, 1), (2, 1.25),
// (3, 1.5), (5, 2.5) and held at its ends; a value below 1e-10 is first replaced by 1000 x the
// other.
double blendStiffness(double a, double b);

// Friction of one contact for a tangential offset `slip` from the node's stick anchor: state 3
// (sliding) or 4 (sticking), the friction force and its derivatives. With Fmax = mu Fn and
// ag = Fmax / (0.01 k), k the penalty the stick spring is a share of (the normal penalty against
// an analytic surface, twice it against an element face: stickPenalty): up to 0.9 ag the node
// sticks on the spring 0.01 k; from 1.1 ag it slides
// with Fmax; between, the force rises on the parabola that meets both with their values and
// slopes. The force never exceeds Fmax and grows with the slip everywhere. Without a normal force
// (Fmax 0) the node sticks with no force and the stick spring as its tangent.
struct FrictionResult {
  int32_t state = 2;
  double force = 0.0;
  double slope = 0.0;      // d force / d slip: the tangent along the slip
  double secant = 0.0;     // force / slip: the tangent across the slip (the stick spring at slip 0)
  double slideSlip = 0.0;  // 1.1 ag: the offset a sliding node keeps from its anchor
  // d force / d normal force at the same slip: mu sliding, rising from 0 to mu over the parabola
  // (mu (0.9 u + 0.1 u^2)), 0 on the stick spring.
  double normalSlope = 0.0;
};
FrictionResult frictionState(double mu, double normalForce, double penalty, double slip);
// The penalty the stick spring of a contact with the normal penalty k is a share of: k against an
// analytic surface, ContactTuning::faceStickFactor k against an element face.
double stickPenalty(bool face, double k);

// The normal spring of one contact at the gap g (negative: pressed in) with the penalty k (a
// force per unit gap, the node's area share taken in): Fn = k |g| when pressed in, 0 at a gap,
// and -k g (pulling back) for a node held closed at a gap. Its stiffness along the normal is k,
// or 0 for a node that opened again in this step while its gap grows or has stopped closing
// (openedAgain): such a node carries no force and keeps no spring holding it back. In a dynamic
// stage (dynamic, given for a node that was not closed in the last pass) a node at a gap that
// is not held closed keeps no spring either: its mass holds it, and a spring without its force
// would hold each iteration back by a share of the way the node is to go, so that a node that
// ends the step just touching would converge only linearly.
struct NormalSpring {
  double force = 0.0;
  double stiffness = 0.0;
};
NormalSpring normalSpring(double k, double g, bool heldClosed, bool openedAgain, bool dynamic);

// Limits every weight to [0, 1] and rescales the unlimited ones so that the sum is 1 again;
// returns the number of limited weights.
int32_t clampPartitionWeights(double* w, int32_t count);

}  // namespace vorbix
