#pragma once
// The tuning factors of the contact search, each with the reason for its value. Lengths are given
// in face radii (rf, the largest distance from a face's centroid to its corners) or in the
// element's depth behind the face, so that no factor depends on the model's length unit.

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
};

inline constexpr ContactTuning kContactTuning{};

}  // namespace vorbix
