#pragma once
// The tuning factors of contact, the search's and the law's, each with the reason for its value.
// Lengths are given in face radii (rf, the largest distance from a face's centroid to its corners)
// or in the element's depth behind the face, stiffnesses as shares of the bodies' own, so that no
// factor depends on the model's units.

#include <cstdint>

namespace vorbix {

struct ContactTuning {
  // A node with faces of its own meets a face only when its surface normal points against the
  // face's: their dot product at most this (faces up to about 88 degrees from opposite), so a
  // node never takes a face of its own side that lies flush beside it.
  double facingDot = -0.03;
  // A node behind the element's centre takes the face only while it has moved out along the
  // face's normal over the step by at least this share of the centre's depth behind the face (a
  // length of the element, so that the same model in other length units meets the same faces;
  // 0.03 in the model's length, as it was, is this share for cells 0.1 deep, and it took faces in
  // a slab drawn 1000 times larger that the slab in its own unit did not).
  double outwardMotion = 0.6;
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
  // The turn (radians) of a closed node's partner normal over a step beyond which its faces are
  // taken as turning under the load (dents pressed into them), not as level faces pressed on.
  double closingFaceTurn = 0.01;
  // How far (in face radii, across the face's normal) a node that held a face at the start of the
  // step may lie beyond the face's outer edge and keep it: far more than the to and fro of a node
  // on the edge within one step, far less than a face, so a node that slides off the body's end
  // loses the face.
  double edgeHoldReach = 0.1;
  // A node of a one-sided frictionless contact of a static stage, not in contact at the step's
  // start, that was pressed in the last pass with its contact point held on the face's outer edge
  // (or held there in that pass) and now lies open by no more than this many face radii, keeps the
  // face and is held closed for this pass; so is one held so in the last pass while its gap
  // shrinks (see NodeWorker::heldLiftingOffTheEdge). A hundredth of a face holds a node that
  // swings off the edge and back as the body it ends turns over it (a tenth of the reach across
  // the edge), not one that leaves the face.
  double edgeLiftShare = 0.01;
  // A contact point further than this many face radii off the face's normal through the node
  // lies beyond the face's edge (round-off of a node on the face stays far below it).
  double beyondEdgeShare = 1e-3;
  // The node lies off the face's own normal through its contact point by more than this share
  // of its distance from the point: the point is held on the face's edge (the nearest point of
  // a face lies off its normal by the round-off of its iteration, far below it).
  double heldPointAside = 1e-6;
  // A node pressed on a four-corner face in the last pass of a frictionless one-sided contact of
  // a static stage, and now open by no more than this share of the face's own warp over the step
  // (how far its corners moved along the normal out of the plane of the others: a dent, not the
  // face's tilt or bend), keeps the face and is held closed for this pass. A coarse body's nodes
  // dent a fine face by hundreds of times the penetration; the iterates of such a node land
  // within a few hundredths of the dent above the face, and a node let go there sank through
  // the face (no spring) or crept back to it by a penetration an iteration (a spring without its
  // force). A held node that still pulls once the iterations converge is let go for the step.
  double warpHoldShare = 0.05;
  // A node's gap tolerance: this share of the square root of its area share (a length), with no
  // floor in absolute units, so that a model drawn in small units accepts no wider gaps.
  double gapToleranceShare = 1e-5;

  // ---- The face pass and the search tree ----
  // A face's box is widened on each side by this share of its extent in that coordinate (a flat
  // coordinate, whose margin falls below `boxMarginFloor`, takes the mean margin of all), so that
  // a node that lies on the face's plane lies inside its box, by far less than any gap that counts.
  double boxMarginShare = 1e-8;
  double boxMarginFloor = 1e-15;
  // A face's tolerance (round-off of a point on it): this share of its radius.
  double faceToleranceShare = 1e-5;
  // The search tree's bucket capacity: the face count over `treeFacesPerBucket`, held between
  // `treeBucketPlane` (two dimensions) or `treeBucketSolid` (three) and twice that, so that a
  // leaf holds few faces whatever the model's size and a small model is not cut finer than pays.
  int32_t treeFacesPerBucket = 100;
  int32_t treeBucketPlane = 16;
  int32_t treeBucketSolid = 32;
  // The tree's candidates are sorted by distance: this many nearest first, the rest only when none
  // of those takes the node. The nearest take almost every node, so a node over a large surface
  // seldom sorts them all.
  int32_t treeNearestSorted = 16;
  // The tree is asked for the faces within `reachOtherwise` of the largest face radius, widened by
  // this share for round-off, so that no face the search can take is left out.
  double treeReachRoundOff = 1e-9;

  // ---- The projection of a node onto a face ----
  // A point lies in an element within this share of its natural coordinates (for the trial
  // points of a triangle face, `inElementTrial`), and within `inElementTriangle` of a triangle's
  // barycentric ones in a plane element (the trial points take the location's default).
  double inElementShare = 0.001;
  double inElementTrial = 0.05;
  double inElementTriangle = 0.02;
  // The trial points of a triangle face, each moved this share of the way back to x1 before it
  // is projected (so that a point found inside the element lies nearer the node's place).
  double trialPullToNode = 0.25;
  // A projection onto a triangle is taken within this share of its parameters on an element with
  // several contact faces (a neighbouring face may take the node), this one otherwise; a point
  // where the path hits the triangle within `hitProjectionShare` on such an element.
  double projectionShareShared = 0.001;
  double projectionShareSingle = 0.02;
  double hitProjectionShare = 1e-4;
  // The path from x0 to x1 hits a triangle within this many face tolerances of its plane ...
  double hitTolerances = 100.0;
  // ... and within this share of its parameters; the same share holds for the crossing test.
  double crossingShare = 1e-5;
  // A four-corner face takes a point within this share of its parameters; the same share holds
  // for the path x0-x1 crossing it, for the path from the reference point on an element with
  // several contact faces, and for the path of a node that passed through its face.
  double quadShare = 0.001;
  // A node that no face takes is tried again on the four-corner faces split along their other
  // diagonal, and takes a face so found only where it lies in it no deeper than this many face
  // radii (a node pressed into a dent near the end of the diagonal that splits its face, not one
  // that passed through the body).
  double otherDiagonalDepth = 0.1;
  // A face's parameter metric (a11 a22 - a12^2) below this share of a11 a22 is degenerate: its
  // tangents are parallel to round-off, and no point of it can be located.
  double degenerateMetric = 1e-14;
  // The nearest point of a four-corner face's bilinear surface: Gauss-Newton from the face's
  // middle until a step moves the parameters by less than this (round-off of a parameter near 1),
  // at most `nearestPointSteps` steps (a point over a flat face takes one or two).
  double nearestPointStep = 1e-13;
  int32_t nearestPointSteps = 30;
  // The mid-line weights of a four-corner face replace those of the iteration when every weight
  // is within this of them (a rectangle: the same point without the iteration's round-off).
  double midLineAgreement = 1e-9;

  // ---- The law ----
  // A set's penalty or conductance option counts as given when its magnitude exceeds this: a
  // negative value is the value per unit area, a positive one scales the computed value.
  double optionGiven = 1e-10;
  // A set's tolerance factor or open-gap switch of a magnitude below this counts as not given
  // and takes its default; a tolerance factor is held to `toleranceFactorMost` in magnitude.
  double setValueGiven = 1e-7;
  double toleranceFactorDefault = 1e-4;
  double toleranceFactorMost = 2.0;
  double openGapDefault = 0.1;
  // A stiffness (or a conductance) below this counts as none: a rigid body's face, a node with
  // no element behind it in that unknown.
  double noStiffness = 1e-10;
  // In the blend of the face's and the node's stiffness, one that counts as none is taken as this
  // many times the other, so that the other one sets the penalty.
  double blendStandIn = 1000.0;
  // A sticking node is held by a tangential spring of this share of the normal penalty; it sticks
  // up to `stickEnd` times its offset ag = mu Fn / (stickSpring k) and slides from `slideStart`
  // times it, the force rising smoothly between: a spring stiff enough to hold a stuck node near
  // its anchor, soft enough that the matrix stays well conditioned beside the normal spring.
  // Against an element face the spring is `faceStickFactor` times as stiff (the tangential
  // stiffness of a face contact, u = 2 to an analytic surface's 1): with the lower one a soft stack
  // of blocks standing flush on a base and pushed sideways sheared at its interfaces by some 20 %
  // more than the peer solver's at the same stick slope, turned its interfaces further as it bent,
  // and reached its friction limit at 0.79 mu N, where the peer's lies at 0.81 mu N.
  double stickSpring = 0.01;
  double faceStickFactor = 2.0;
  double stickEnd = 0.9;
  double slideStart = 1.1;
  // A slip below this counts as none: the slip direction is then any direction of the surface,
  // made from the trial direction y, or from (offAxisTrialX, 1, offAxisTrialZ) where the normal's
  // y component reaches `trialAxisFloor` (a trial off the axes lies along none of the model's
  // plane normals); a trial whose dot product with the normal exceeds `alongNormalDot` in
  // magnitude is replaced by x.
  double noSlip = 1e-50;
  double trialAxisFloor = 1e-5;
  double offAxisTrialX = 0.01;
  double offAxisTrialZ = 0.02;
  double alongNormalDot = 0.99;
  // A face lies in the plane of the contact when its normal is within 60 degrees of the contact
  // normal (dot product at least this): a node's faces that take part in its area and its flow,
  // a corner's faces in the blend of the normal, the partner set's faces of the flow. The faces
  // of a body's edge, across the contact, are left out.
  double inPlaneDot = 0.5;
  // The normal of a four-corner face's bilinear surface is taken where it turns less than 60
  // degrees from the face's own (dot product above this), and only where it differs from it by
  // more than `flatNormal` in a component (a flat face keeps its own normal to the last digit).
  double bilinearTurnDot = 0.5;
  double flatNormal = 1e-12;
  // Near a face's edge the normal turns into the blend of the corners' normals, from the face's
  // own where the smallest weight at the contact point is this share or more, to the blend on
  // the edge itself.
  double edgeBlendShare = 0.05;
  // The blended normal's turn with the nodes around the face follows each corner's faces through
  // their area vectors; a face whose stored normal is off its area vector by more than this
  // (relative) was not measured from its corners alone, and the turn is not taken.
  double areaVectorSlack = 1e-9;
  // The blended normal's turn enters from this Newton iteration of a step on, and not in one
  // whose penalties are worked out again (the error rose): in the first iterations the contacts
  // and their depths swing far from where the step ends, and the turn, which grows with the
  // force and the depth, threw the corrections off (three stacked blocks pushed sideways ended
  // in a singular matrix, a C-shaped slab crushing its own arm's end cycled), where from the
  // third on it takes the linear tail off the step.
  int32_t normalTurnIteration = 3;
  // The turn of the normal over the face is a central difference over this share of the face's
  // radius; the first tangent of the face's plane is taken from x, or from y where the normal's
  // x component exceeds `tangentAxisDot`.
  double normalTurnStep = 1e-4;
  double tangentAxisDot = 0.8;
  // The flow across a face contact: the node's faces are cut into cells of about the partner
  // face's size (the ratio of the sizes less this, rounded up, so that equal faces give one cell
  // despite round-off), at most `flowCellsMost` a side (a far finer partner adds little more);
  // a point goes to a partner face it projects onto within `flowProjectionSlack` of its
  // parameters, not behind it by more than `flowBehindDepth` of its element's depth, of a face
  // whose centroid lies within the reach plus this many face tolerances.
  double flowCellsRoundOff = 1e-6;
  double flowCellsMost = 8.0;
  double flowProjectionSlack = 1e-6;
  double flowBehindDepth = 0.5;
  double flowReachTolerances = 10.0;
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
  // In a static stage a node without a partner in front of an analytic surface, within this many
  // of its own size (the square root of its area share) of it, takes a spring along the surface's
  // normal of this share of its own stiffness in its matrix (not in its residual): enough to give a
  // body that rests on a rigid cylinder along a line, or on a sphere at a point, a stiffness
  // against rocking about it that the equation solution can pivot on (it takes 1e-12 of a diagonal
  // for none), too little to slow the iterations of any other contact.
  double approachReach = 1.0;
  double approachStiffness = 1e-8;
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
  // for the rest of the step, from a pass after one in which it had a partner; the stage driver
  // reports a node cycling from as many.
  int switchesToHoldClosed = 4;
  int switchesToCycle = 4;
  // A node that opened again keeps its normal stiffness while its gap shrinks until it has
  // switched this many times; from then on it keeps it always, so it no longer leaps in and out.
  int switchesToKeepOpenStiffness = 2;
  // An open node whose gap shrank in a pass to more than this share of the gap before settles
  // at a gap: it keeps no normal stiffness (see NodeWorker::applyLaw).
  double openGapSettling = 0.9;
  // A node that switched between sticking and sliding this many times takes the secant when it
  // slides: the flat sliding force would carry it across to the other state again.
  int slipSwitchesToSecant = 2;
  // A set whose sliding motion grew by this ratio in this many passes in a row slides without a
  // hold (the tangential load exceeds its friction limit).
  double slidingGrowthRatio = 1.5;
  int slidingGrowthPasses = 3;
  // A set whose pressed nodes all slide is at its friction limit when their friction forces add
  // up to mu times their normal forces within this share (nodes on faces that a bending body
  // turns by a few degrees against one another fall short by some 1.5e-3).
  double frictionLimitShare = 2e-4;
  // A set found at its friction limit in this many passes in a row up to the last one of a step
  // that failed carries all that friction can and no more (see slidingContactSet); a single
  // iterate thrown far off (a set pressed in seven times deeper than its load would) is not so.
  int frictionLimitPasses = 3;
};

inline constexpr ContactTuning kContactTuning{};

}  // namespace vorbix
