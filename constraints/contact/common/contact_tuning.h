#pragma once
// The tuning factors of contact, the search's and the law's, each with the reason for its value.
// Lengths are given in face radii (rf, the largest distance from a face's centroid to its corners)
// or in the element's depth behind the face, stiffnesses as shares of the bodies' own, so that no
// factor depends on the model's units.

namespace vorbix {

struct ContactTuning {
  // A node with faces of its own meets a face only when its surface normal points against the
  // face's: their dot product at most this (faces up to about 88 degrees from opposite), so a
  // node never takes a face of its own side that lies flush beside it.
  double facingDot = -0.03;
  // A node behind the element's centre takes the face only while it moves out along the face's
  // normal by at least this share of a unit step (dot of its motion with the normal).
  double outwardMotion = 0.03;
  // A node that touched the element at the start of the step stays its candidate down to this
  // many element depths behind the face (pressed more than half a thin element's depth in).
  double touchedDepths = 2.0;
  // In front of the face, the node's offset across the normal from the face's centroid may reach
  // this many face radii (a node just beyond the face's edge still finds it).
  double tangentialReach = 1.25;
  // In front of the face by more than this many face radii the node is judged by its motion ...
  double frontLimit = 1e-7;
  // ... and is turned down when moving away from the face and further than this ...
  double movingAwayLimit = 0.005;
  // ... or further in front than this share of the element's depth behind the face.
  double frontDepthShare = 0.1;
  // The node's distance from the face's centroid may reach this many face radii: on an element
  // with three or more contact faces, with two, on a face all of whose element's nodes are contact
  // nodes, and otherwise (fewer faces of the element compete for the node, the further it looks).
  double reachManyFaces = 1.5;
  double reachTwoFaces = 2.2;
  double reachAllContact = 2.5;
  double reachOtherwise = 3.0;
  // A reference point carried with the face that lies on it or less than this share of the
  // element's depth behind it is lifted out to `referenceLift` face radii in front of it, so the
  // path to the node enters the element through the face the node met.
  double referenceDepthShare = 0.5;
  double referenceLift = 0.002;
  // A face whose contact point lies more than this many face radii from the node is no partner.
  double farGap = 10.0;
  // Gap thresholds of a node not in contact at the start of the step or in the last pass: with
  // the open-gap switch on, this many node tolerances; else this many times the set's tolerance
  // factor times the face tolerance, and with a negative factor the narrower one below.
  double openGapTolerances = 10.0;
  double toleranceFactorWide = 1000.0;
  double toleranceFactorNarrow = 100.0;
  // How far (in face radii, across the face's normal) a node that held a face at the start of the
  // step may lie beyond the face's outer edge and keep it: far more than the to and fro of a node
  // on the edge within one step, far less than a face, so a node that slides off the body's end
  // loses the face.
  double edgeHoldReach = 0.1;
  // A contact point further than this many face radii off the face's normal through the node
  // lies beyond the face's edge (round-off of a node on the face stays far below it).
  double beyondEdgeShare = 1e-3;
  // A node's gap tolerance: this share of the square root of its area share (a length), with no
  // floor in absolute units, so that a model drawn in small units accepts no wider gaps.
  double gapToleranceShare = 1e-5;

  // ---- The law ----
  // The reference point of a node in contact (the start of its path in the next search) lies
  // `referenceLift` face radii in front of a face (plus half the node's thickness); against an
  // analytic surface this share of the square root of the node's area behind it.
  double analyticReferenceDepth = 0.001;
  // A rigid body's face, which has no stiffness of its own, is taken this many times as stiff as
  // the node (and conducts likewise): stiff enough to hold the node, not so stiff as to swamp it.
  double rigidFaceStiffness = 1000.0;
  // Face contacts in two dimensions take the blended stiffness this many times (axisymmetric: the
  // larger), as the stiffness of a plane element's node is that of a unit thickness.
  double penaltyPlane = 10.0;
  double penaltyAxisymmetric = 20.0;
  // Between the refreshes the penalty follows the depth: grown where the node went deeper than
  // `penaltyGrowDepth` times its last gap, eased by `penaltyEase` where it came back to less than
  // `penaltyEaseDepth` of it, so a node that sinks in too far is held and one that springs back
  // settles.
  double penaltyGrowDepth = 1.25;
  double penaltyEaseDepth = 0.25;
  double penaltyEase = 0.75;
  // The conductance of a face contact is this many times the blend of the face's and the node's
  // own, so that the contact adds little resistance to the bodies'.
  double conductanceOverStiffness = 100.0;
  // The stabilising damper of a face contact in a static stage, as a share of the stiffness (a
  // dynamic stage has none unless the set asks for it); a node in contact at the start of the step
  // takes `dampingInContact` of it, halved in each iteration, so that it steadies a contact that
  // forms and leaves a settled one alone.
  double dampingStatic = 1e-5;
  double dampingInContact = 0.01;
  // A node that lost its partner in this step is damped, as a share of its own stiffness over dt
  // (dynamic, with the set's stabilisation, otherwise), falling by `releaseDampingFallOpen` a
  // pass where it was open in the last pass and `releaseDampingFall` where it was closed: it does
  // not fly off at once, and the damping is gone within a few iterations.
  double releaseDampingDynamic = 1e-12;
  double releaseDampingStabilised = 1e-7;
  double releaseDamping = 1e-6;
  double releaseDampingFallOpen = 100.0;
  double releaseDampingFall = 10.0;
  // A sliding node that falls back towards its anchor by more than `secantFallBack` sliding
  // offsets, from within `secantReach` of them, takes the secant through the anchor along the
  // slip: on the flat sliding force Newton would jump across the anchor and back.
  double secantFallBack = 0.05;
  double secantReach = 25.0;
  // A pressed node's interface share that moves by more than this in a pass holds up convergence.
  double shareMoved = 1e-3;
  // A pressed node takes its share afresh in this many passes of a step, then keeps the last for
  // the step: the first knows only the depths of the step before, the second those of both sides
  // once closed, and a share that followed every pass would swing with the other side's depths.
  int8_t sharePassesToFix = 2;

  // ---- The step rules (switches and sliding counted over the passes of one step) ----
  // A node that went from closed to open or back this many times (twice round) is held closed
  // for the rest of the step; the stage driver reports a node cycling from as many.
  int switchesToHoldClosed = 4;
  int switchesToCycle = 4;
  // A node that opened again keeps its normal stiffness while its gap shrinks until it has
  // switched this many times; from then on it keeps it always, so it no longer leaps in and out.
  int switchesToKeepOpenStiffness = 2;
  // A node that switched between sticking and sliding this many times takes the secant when it
  // slides: the flat sliding force would carry it across to the other state again.
  int slipSwitchesToSecant = 2;
  // A set whose sliding motion grew by this ratio in this many passes in a row slides without a
  // hold (the tangential load exceeds its friction limit).
  double slidingGrowthRatio = 1.5;
  int slidingGrowthPasses = 3;
};

inline constexpr ContactTuning kContactTuning{};

}  // namespace vorbix
