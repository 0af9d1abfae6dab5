// The joint interface's shared parts, the joint kinds, joint creation from a bc_rigidbody_joint
// set, and the joint blocks of every iteration.

#include "constraints/rigid_bodies/joint.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/rigid_body_lookup.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "constraints/rigid_bodies/rigid_body_records.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "elements/worker/packed_matrix.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The threshold above which a penalty input or a run's error-norm tolerance counts as given and
// positive; zero, negative and tiny inputs fall to the other branches.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// The joint tolerance when the run sets no smaller error-norm tolerance.
constexpr double kDefaultJointTolerance = 0.001;

// Component-wise vector helpers on Vector3, used to build the joint kinematics below.
Vector3 add(const Vector3& a, const Vector3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vector3 sub(const Vector3& a, const Vector3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vector3 scale(double s, const Vector3& a) { return {s * a[0], s * a[1], s * a[2]}; }
// Linear mix (1 - alpha) start + alpha current; for example alpha 0.5, start (0,0,0), current
// (2,0,0) gives (1,0,0), the midpoint the AxisJoint evaluates its constraint at.
Vector3 blend(double alpha, const Vector3& start, const Vector3& current) {
  return add(scale(1.0 - alpha, start), scale(alpha, current));
}
Matrix3 identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
Matrix3 scale(double s, const Matrix3& a) {
  Matrix3 r = a;
  for (auto& row : r) {
    for (double& v : row) v *= s;
  }
  return r;
}
// Entry-wise sum; sub below reuses it with b scaled by -1.
Matrix3 add(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][j] + b[i][j];
  }
  return r;
}
Matrix3 sub(const Matrix3& a, const Matrix3& b) { return add(a, scale(-1.0, b)); }
// The dyadic a b^T, so that outer(e, e) is the projector onto e used in P = I - e e^T.
Matrix3 outer(const Vector3& a, const Vector3& b) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = a[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(j)];
  }
  return r;
}
double trace(const Matrix3& a) { return a[0][0] + a[1][1] + a[2][2]; }

// Adds the 3 x 3 block at block row br and block column bc of a 12 x 12 row-major matrix.
void addBlock(double* K, int br, int bc, const Matrix3& m) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) K[(br * 3 + i) * 12 + bc * 3 + j] += m[i][j];
  }
}

// The rotation vector theta n of a quaternion (normalised): theta = 2 acos(w), n its vector part
// normalised (left as it is when zero).
Vector3 rotationVectorOf(const Quaternion& q) {
  // The clamp keeps acos defined when rounding pushes w just past ±1. For w = cos(0.1) theta is
  // 0.2.
  const double theta = 2.0 * std::acos(std::clamp(q.w, -1.0, 1.0));
  Vector3 n{q.x, q.y, q.z};
  // normalizeVector3 leaves a zero vector part untouched, so an identity quaternion yields the
  // zero rotation vector.
  normalizeVector3(n.data());
  return scale(theta, n);
}

// Component-wise mix of two quaternions; the result is not of unit length, and evaluate normalises
// the quaternions it derives from it.
Quaternion blend(double alpha, const Quaternion& start, const Quaternion& current) {
  return {(1 - alpha) * start.w + alpha * current.w, (1 - alpha) * start.x + alpha * current.x,
          (1 - alpha) * start.y + alpha * current.y, (1 - alpha) * start.z + alpha * current.z};
}

// Never returns for a missing body: the run ends with code 99, so every caller can use the
// reference directly.
RigidBody& bodyOf(int32_t number) {
  RigidBody* b = rigidBody(number);
  if (b == nullptr) {
    logIntValue("Error! A rigid-body joint names a body that does not exist:", number);
    fatalExit(99);
  }
  return *b;
}

// ---- Spherical joint ---------------------------------------------------------------------------

class FERigidJoint : public FEJoint {
 public:
  // applyLoadFactor runs first so that locked_ and the multipliers are set before the check and
  // before the arms are placed.
  bool initialize() override {
    applyLoadFactor(true, 1.0);
    if (locked_ && rotationMode == 2 && rotationValue != 0.0) {
      logMessage("Rotation and moment cannot be prescribed simultaneously in rigid spherical joint!\n");
      return false;
    }
    const RigidBody& A = bodyOf(bodyA);
    const RigidBody& B = bodyOf(bodyB);
    // Every block starts with zero forces and multipliers, the committed ones included. Each arm
    // runs from the body's reference centre to the joint point and is later turned with the body's
    // orientation.
    for (int32_t b = 0; b < blockCount; ++b) {
      F_[b] = M_[b] = lamF_[b] = lamM_[b] = lamFc_[b] = lamMc_[b] = {};
      armA[b] = sub(point[b], A.referenceCentre);
      armB[b] = sub(point[b], B.referenceCentre);
      gap[b] = 0.0;
    }
    return true;
  }
  // The active flag and the factor are not read here. The joint locks rotation only in rotation
  // mode 1, and each step restarts from the committed multipliers, so augmentations of an
  // abandoned step are dropped.
  void applyLoadFactor(bool, double) override {
    locked_ = rotationMode == 1;
    for (int32_t b = 0; b < blockCount; ++b) {
      gap[b] = 0.0;
      lamF_[b] = lamFc_[b];
      lamM_[b] = lamMc_[b];
    }
  }
  // Called once a step is accepted; the next applyLoadFactor restarts from these values.
  void commitState() override {
    for (int32_t b = 0; b < blockCount; ++b) {
      lamFc_[b] = lamF_[b];
      lamMc_[b] = lamM_[b];
    }
  }
  // Stores the block's force and moment, records its gap and adds the equal and opposite loads
  // both to out and to the two bodies.
  void computeResidual(int32_t block, double* out) override {
    const State s = evaluate(block);
    F_[block] = s.F;
    M_[block] = s.M;
    measureGap(block, s.c, s.xi);
    applyJointLoads(s.F, s.M, s.zA, s.zB, out);
  }
  // Penalty stiffness of F = lamF + eps c with c = (rB + zB) - (rA + zA). A translation of A
  // changes c by -I and a turn of A by +ZA (the cross product with the arm), and B the opposite.
  // The multipliers add no stiffness, and only eps and ups enter.
  void computeStiffness(int32_t block, double* K) override {
    const State s = evaluate(block);
    F_[block] = s.F;
    M_[block] = s.M;
    const Matrix3 I = identity();
    const Matrix3 ZA = skew(s.zA);
    const Matrix3 ZB = skew(s.zB);
    addBlock(K, 0, 0, scale(eps, I));
    addBlock(K, 0, 1, scale(-eps, ZA));
    addBlock(K, 0, 2, scale(-eps, I));
    addBlock(K, 0, 3, scale(eps, ZB));
    addBlock(K, 1, 0, scale(eps, ZA));
    addBlock(K, 1, 1, scale(-eps, multiply(ZA, ZA)));
    addBlock(K, 1, 2, scale(-eps, ZA));
    addBlock(K, 1, 3, scale(eps, multiply(ZA, ZB)));
    addBlock(K, 2, 0, scale(-eps, I));
    addBlock(K, 2, 1, scale(eps, ZA));
    addBlock(K, 2, 2, scale(eps, I));
    addBlock(K, 2, 3, scale(-eps, ZB));
    addBlock(K, 3, 0, scale(-eps, ZB));
    addBlock(K, 3, 1, scale(eps, multiply(ZB, ZA)));
    addBlock(K, 3, 2, scale(eps, ZB));
    addBlock(K, 3, 3, scale(-eps, multiply(ZB, ZB)));
    // The rotational penalty ups acts only when the relative rotation is locked; E is the rotation
    // matrix of the current orientation error.
    if (locked_) {
      const Matrix3 E = quaternionToMatrix(s.qerr);
      addBlock(K, 1, 1, scale(-ups, I));
      addBlock(K, 1, 3, scale(ups, E));
      addBlock(K, 3, 1, scale(ups, I));
      addBlock(K, 3, 3, scale(-ups, E));
    }
  }
  // augment works on the base's single lamF and lamM, so the block's multipliers are copied in
  // before the call and copied back after it. An unlocked joint keeps no moment multiplier.
  bool updateConstraint(int32_t block) override {
    const State s = evaluate(block);
    lamF = lamF_[block];
    lamM = lamM_[block];
    const bool converged = augment(block, s.c, s.xi, locked_);
    lamF_[block] = lamF;
    if (locked_) {
      lamM_[block] = lamM;
    } else {
      lamM_[block] = {};
    }
    return converged;
  }

 private:
  // Arms zA and zB in the current orientation, the separation c, the rotation error xi and its
  // quaternion qerr, and the resulting joint force F and moment M.
  struct State {
    Vector3 rA, rB, zA, zB, c, xi, F, M;
    Quaternion qerr;
  };
  // Uses the bodies' current centres and orientations with no mid-step blend, unlike
  // AxisJoint::evaluate. qerr inverts B relative to A, and xi stays zero unless rotation is
  // locked.
  State evaluate(int32_t block) const {
    const RigidBody& A = bodyOf(bodyA);
    const RigidBody& B = bodyOf(bodyB);
    State s;
    s.rA = A.centre;
    s.rB = B.centre;
    s.zA = multiply(quaternionToMatrix(A.orientation), armA[block]);
    s.zB = multiply(quaternionToMatrix(B.orientation), armB[block]);
    s.c = sub(add(s.rB, s.zB), add(s.rA, s.zA));
    s.qerr = inverse(multiplyQuaternion(B.orientation, inverse(A.orientation)));
    normalizeQuaternion(s.qerr);
    s.xi = locked_ ? rotationVectorOf(s.qerr) : Vector3{};
    s.F = add(lamF_[block], scale(eps, s.c));
    s.M = locked_ ? add(lamM_[block], scale(ups, s.xi)) : Vector3{};
    return s;
  }

  bool locked_ = false;
  // Per-block arrays sized for two blocks, so blockCount must not exceed 2; createRigidJoint sets
  // 1. The entries ending in c hold the committed multipliers.
  Vector3 F_[2] = {}, M_[2] = {}, lamF_[2] = {}, lamM_[2] = {}, lamFc_[2] = {}, lamMc_[2] = {};
};

// ---- Revolute, cylindrical and prismatic joints ------------------------------------------------
//
// One evaluation serves the three axis kinds. Translation: the prismatic and cylindrical joints
// let B slide along the axis (P = I - e e^T, or P = I with the axial displacement d prescribed;
// an axial force f may act); the revolute joint ties the whole separation (P = I, d = 0). Rotation:
// the prismatic joint locks the three relative rotations (xi = 1/2 sum a_A,k x a_B,k); the revolute
// and cylindrical joints keep the axes aligned (xi = 1/2 e x e_B), or lock the whole relative
// rotation to a prescribed turn phi about the axis; an axial moment m may act.

class AxisJoint : public FEJoint {
 public:
  // makeJoint builds the revolute joint as (false, true), the cylindrical as (true, true) and the
  // prismatic as (true, false); name is used only in messages.
  AxisJoint(bool slides, bool turns, const char* name) : slides_(slides), turns_(turns), name_(name) {}

  // applyLoadFactor with factor 1 fills the prescribed values that the two checks read. The body
  // axes copy the frame that createRigidJoint sets before it calls initialize, with axis 0 the
  // joint axis ez, identical for both bodies in the reference state.
  bool initialize() override {
    applyLoadFactor(true, 1.0);
    if (slides_ && displacementPrescribed_ && prescribedForce_ != 0.0) {
      logFormat("Translation and force cannot be prescribed simultaneously in rigid %s\n", name_);
      return false;
    }
    if (turns_ && rotationPrescribed_ && prescribedMoment_ != 0.0) {
      logFormat("Rotation and moment cannot be prescribed simultaneously in rigid %s!\n", name_);
      return false;
    }
    const RigidBody& A = bodyOf(bodyA);
    const RigidBody& B = bodyOf(bodyB);
    force = moment = lamF = lamM = lamFCommitted = lamMCommitted = {};
    armA[0] = sub(point[0], A.referenceCentre);
    armB[0] = sub(point[0], B.referenceCentre);
    gap[0] = 0.0;
    bodyAxesA[0] = bodyAxesB[0] = ez;
    bodyAxesA[1] = bodyAxesB[1] = ex;
    bodyAxesA[2] = bodyAxesB[2] = ey;
    return true;
  }
  // Scales the inputs by the step's load factor: mode 1 prescribes the displacement or rotation
  // and mode 2 the force or moment. For example a translation value of 0.5 at factor 0.4
  // prescribes 0.2. A value whose mode is not chosen keeps what it held.
  void applyLoadFactor(bool, double factor) override {
    if (slides_) {
      displacementPrescribed_ = translationMode == 1;
      if (translationMode == 1) prescribedDisplacement_ = factor * translationValue;
      if (translationMode == 2) prescribedForce_ = factor * translationValue;
    }
    if (turns_) {
      rotationPrescribed_ = rotationMode == 1;
      if (rotationMode == 1) prescribedRotation_ = factor * rotationValue;
      if (rotationMode == 2) prescribedMoment_ = factor * rotationValue;
    }
    gap[0] = 0.0;
    lamF = lamFCommitted;
    lamM = lamMCommitted;
  }
  void commitState() override {
    lamFCommitted = lamF;
    lamMCommitted = lamM;
  }
  // A single block: the gap is measured on the projected violation g, not on the whole separation
  // c.
  void computeResidual(int32_t, double* out) override {
    const State s = evaluate();
    force = s.F;
    moment = s.M;
    measureGap(0, s.g, s.xi);
    applyJointLoads(s.F, s.M, s.zA, s.zB, out);
  }
  // The state is blended with weight alpha, so every derivative taken with respect to the current
  // motion carries the factor alpha. The blocks are not symmetric; assembleRigidJoints splits them
  // into symmetric and skew parts.
  void computeStiffness(int32_t, double* K) override {
    const State s = evaluate();
    const double alpha = rigidBodyIntegration().alpha;
    const Matrix3 I = identity();
    const Matrix3 Ecur = skew(s.ecur);
    const Matrix3 S = scale(alpha * eps, s.P);
    Matrix3 Q{};
    // Q carries the change of g as body A turns the axis e: through the projector P when the slide
    // is free, or through the offset d e when the displacement is prescribed.
    if (slides_ && !displacementPrescribed_) {
      Q = multiply(add(scale(dot(s.e, s.c), I), outer(s.e, s.c)), Ecur);
    } else if (slides_) {
      Q = scale(prescribedDisplacement_, Ecur);
    }
    const Matrix3 TA = scale(alpha * eps, add(Q, multiply(s.P, skew(s.zAcur))));
    const Matrix3 TB = scale(alpha * eps, multiply(s.P, skew(s.zBcur)));
    Matrix3 GA{}, GB{};
    // GA and GB differentiate xi in each of the three rotation cases: all three axes locked
    // (prismatic), axis alignment only, or the whole relative rotation locked to the prescribed
    // turn.
    if (!turns_) {
      for (int k = 0; k < 3; ++k) {
        GA = add(GA, scale(0.5, multiply(skew(s.aB[k]), skew(s.aAcur[k]))));
        GB = add(GB, scale(0.5, multiply(skew(s.aA[k]), skew(s.aBcur[k]))));
      }
    } else if (!rotationPrescribed_) {
      GA = scale(0.5, multiply(skew(s.aB[0]), Ecur));
      GB = scale(0.5, multiply(skew(s.e), skew(s.aBcur[0])));
    } else {
      GA = scale(0.5, multiply(quaternionToMatrix(s.qp), sub(scale(trace(s.QA), I), s.QA)));
      GB = scale(0.5, multiply(quaternionToMatrix(s.qerr), sub(scale(trace(s.QB), I), s.QB)));
    }
    const double f = slides_ ? prescribedForce_ : 0.0;
    const double m = turns_ ? prescribedMoment_ : 0.0;
    const Matrix3 ZA = skew(s.zA);
    const Matrix3 ZB = skew(s.zB);
    // Follower terms of the axial force f e and moment m e, which turn with A's axis.
    const Matrix3 fE = scale(alpha * f, Ecur);
    const Matrix3 mE = scale(alpha * m, Ecur);
    const Matrix3 upsGA = scale(alpha * ups, GA);
    const Matrix3 upsGB = scale(alpha * ups, GB);
    addBlock(K, 0, 0, S);
    addBlock(K, 0, 1, add(scale(-1.0, TA), fE));
    addBlock(K, 0, 2, scale(-1.0, S));
    addBlock(K, 0, 3, TB);
    addBlock(K, 1, 0, multiply(ZA, S));
    addBlock(K, 1, 1, add(sub(scale(-1.0, multiply(ZA, TA)), upsGA), mE));
    addBlock(K, 1, 2, scale(-1.0, multiply(ZA, S)));
    addBlock(K, 1, 3, add(multiply(ZA, TB), upsGB));
    addBlock(K, 2, 0, scale(-1.0, S));
    addBlock(K, 2, 1, sub(TA, fE));
    addBlock(K, 2, 2, S);
    addBlock(K, 2, 3, scale(-1.0, TB));
    addBlock(K, 3, 0, scale(-1.0, multiply(ZB, S)));
    addBlock(K, 3, 1, sub(add(multiply(ZB, TA), upsGA), mE));
    addBlock(K, 3, 2, multiply(ZB, S));
    addBlock(K, 3, 3, sub(scale(-1.0, multiply(ZB, TB)), upsGB));
  }
  // Always passes rotational true, because each axis kind constrains some part of the relative
  // rotation.
  bool updateConstraint(int32_t) override {
    const State s = evaluate();
    return augment(0, s.g, s.xi, true);
  }

 private:
  struct State {
    Vector3 rA, rB, zA, zB, zAcur, zBcur, aA[3], aB[3], aAcur[3], aBcur[3], e, ecur, c, g, xi, F, M;
    Matrix3 P;
    Quaternion qp, qerr;
    Matrix3 QA, QB;
  };
  State evaluate() const {
    const RigidBody& A = bodyOf(bodyA);
    const RigidBody& B = bodyOf(bodyB);
    const double alpha = rigidBodyIntegration().alpha;
    State s;
    const Matrix3 RAs = quaternionToMatrix(A.startOrientation), RAc = quaternionToMatrix(A.orientation);
    const Matrix3 RBs = quaternionToMatrix(B.startOrientation), RBc = quaternionToMatrix(B.orientation);
    s.rA = blend(alpha, A.startCentre, A.centre);
    s.rB = blend(alpha, B.startCentre, B.centre);
    s.zAcur = multiply(RAc, armA[0]);
    s.zBcur = multiply(RBc, armB[0]);
    s.zA = blend(alpha, multiply(RAs, armA[0]), s.zAcur);
    s.zB = blend(alpha, multiply(RBs, armB[0]), s.zBcur);
    for (int k = 0; k < 3; ++k) {
      s.aAcur[k] = multiply(RAc, bodyAxesA[k]);
      s.aBcur[k] = multiply(RBc, bodyAxesB[k]);
      s.aA[k] = blend(alpha, multiply(RAs, bodyAxesA[k]), s.aAcur[k]);
      s.aB[k] = blend(alpha, multiply(RBs, bodyAxesB[k]), s.aBcur[k]);
    }
    s.e = s.aA[0];
    s.ecur = s.aAcur[0];
    s.c = sub(add(s.rB, s.zB), add(s.rA, s.zA));
    const Matrix3 I = identity();
    double d = 0.0;
    if (slides_ && !displacementPrescribed_) {
      s.P = sub(I, outer(s.e, s.e));
    } else {
      s.P = I;
      if (slides_) d = prescribedDisplacement_;
    }
    // With a prescribed slide of 0.2 along e = (0,0,1), a separation of (0,0,0.2) gives g = 0.
    s.g = sub(multiply(s.P, s.c), scale(d, s.e));
    s.qp = Quaternion{};
    s.qerr = Quaternion{};
    s.QA = s.QB = I;
    if (!turns_) {
      s.xi = {};
      for (int k = 0; k < 3; ++k) s.xi = add(s.xi, scale(0.5, cross(s.aA[k], s.aB[k])));
    } else if (!rotationPrescribed_) {
      s.xi = scale(0.5, cross(s.e, s.aB[0]));
    } else {
      Vector3 axis = s.e;
      normalizeVector3(axis.data());
      const double phi = prescribedRotation_;
      s.qp = {std::cos(phi / 2), std::sin(phi / 2) * axis[0], std::sin(phi / 2) * axis[1], std::sin(phi / 2) * axis[2]};
      const Quaternion qA = blend(alpha, A.startOrientation, A.orientation);
      const Quaternion qB = blend(alpha, B.startOrientation, B.orientation);
      const Quaternion qrel = multiplyQuaternion(qB, inverse(qA));
      s.qerr = multiplyQuaternion(s.qp, inverse(qrel));
      normalizeQuaternion(s.qerr);
      s.xi = rotationVectorOf(s.qerr);
      Quaternion dA = multiplyQuaternion(A.orientation, inverse(qA));
      Quaternion dB = multiplyQuaternion(B.orientation, inverse(qB));
      normalizeQuaternion(dA);
      normalizeQuaternion(dB);
      s.QA = quaternionToMatrix(dA);
      s.QB = quaternionToMatrix(dB);
    }
    const double f = slides_ ? prescribedForce_ : 0.0;
    const double m = turns_ ? prescribedMoment_ : 0.0;
    // The axial force f and moment m are added along e on top of the multipliers and penalties.
    s.F = add(add(lamF, scale(eps, s.g)), scale(f, s.e));
    s.M = add(add(lamM, scale(ups, s.xi)), scale(m, s.e));
    return s;
  }

  bool slides_;
  bool turns_;
  const char* name_;
  bool displacementPrescribed_ = false;
  bool rotationPrescribed_ = false;
  // The factor-scaled prescribed values of the current step, set by applyLoadFactor.
  double prescribedDisplacement_ = 0.0;
  double prescribedForce_ = 0.0;
  double prescribedRotation_ = 0.0;
  double prescribedMoment_ = 0.0;
};

// The unset marker and zero or negative values all count as not positive.
bool positive(int32_t v) { return v != kUnsetInt && v > 0; }

// Null when there is no model or the joint's set index lies outside the model's boundary
// conditions.
const cboundary_condition* setOf(const FEJoint& joint) {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr || joint.setIndex < 0 || static_cast<std::size_t>(joint.setIndex) >= model->boundary_condition.size()) {
    return nullptr;
  }
  return model->boundary_condition[static_cast<std::size_t>(joint.setIndex)];
}

// Writes the master node as the one-node list of a body or face selection (versions 0 and 1).
void nameMasterNode(int32_t database, int32_t id, int32_t body) {
  const RigidBody* b = rigidBody(body);
  if (b == nullptr) return;
  for (const int32_t version : {0, 1}) {
    int32_t node = b->masterNode;
    int32_t one = 1;
    mdbAccessRecord(database, id, &node, nullptr, &one, version, kAccessWrite);
  }
}

// The body of one geometry item of a joint set, -1 when it names none.
int32_t bodyOfItem(int32_t kind, int32_t id) {
  const int32_t materials = modelMaterialCount();
  switch (kind) {
    case 0: {
      if (!mdbHasRecord(kDbElement, id, 0)) return -1;
      int32_t body = -1;
      return elementRigidBody(id, &body, materials, 0, 1) ? body : -1;
    }
    case 4:
    case 5: {
      const int32_t list = kind == 4 ? kDbBodyelement : kDbFaceelement;
      const std::span<int32_t> elements = mdbIntView(list, id, 0);
      if (elements.empty()) return -1;
      int32_t body = -1;
      if (!elementRigidBody(elements[0], &body, materials, 0, 1) || rigidBody(body) == nullptr) return -1;
      nameMasterNode(kind == 4 ? kDbBodynodes : kDbFacenodes, id, body);
      return body;
    }
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12: {
      const int32_t list = kind <= 7 ? kDbFacenode : kind <= 9 ? kDbEdgenode : kDbLinenode;
      const std::span<int32_t> nodes = mdbIntView(list, id, 0);
      if (nodes.empty()) return -1;
      // nodeRigidBody numbers from 1, so subtracting 1 gives the body index, and a node on no body
      // gives -1.
      const int32_t body = nodeRigidBody(nodes[0]) - 1;
      const RigidBody* b = rigidBody(body);
      if (b == nullptr || b->material < 0) return -1;
      const cmaterial* material = modelMaterial(b->material);
      return material != nullptr && material->prop_rigidbody.get() != nullptr ? body : -1;
    }
    case 17:
      return rigidBody(id) != nullptr ? id : -1;
    default:
      return -1;
  }
}

// Words one geometry item takes in the set's list, its kind word included; createRigidJoint uses
// it to step from item to item.
int32_t itemWords(int32_t kind) {
  switch (kind) {
    case 1: return 3;
    case 2: return 5;
    case 0: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 16:
    case 17:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

// Candidate multipliers are the old ones plus penalty times violation. The change test is |(|new|
// - |old|) / |new||, 0 when |new| is at most 1e-10; for example a norm going from 10 to 11 gives
// 1/11, about 0.091. Each nonzero tolerance that is reached marks the block unconverged.
bool FEJoint::augment(int32_t block, const Vector3& g, const Vector3& xi, bool rotational) {
  const Vector3 lamF1 = add(lamF, scale(eps, g));
  const Vector3 lamM1 = rotational ? add(lamM, scale(ups, xi)) : Vector3{};
  const auto change = [](const Vector3& before, const Vector3& after) {
    const double n = norm(after);
    return n > 1e-10 ? std::abs((n - norm(before)) / n) : 0.0;
  };
  const double tF = change(lamF, lamF1);
  const double tM = rotational ? change(lamM, lamM1) : 0.0;
  const double gn = norm(g);
  const double xn = rotational ? norm(xi) : 0.0;
  bool converged = true;
  if (atol != 0.0 && (tF >= atol || tM >= atol)) converged = false;
  if (gtol != 0.0 && gn >= gtol) converged = false;
  if (qtol != 0.0 && xn >= qtol) converged = false;
  // Below maxAugmentations, a block under minAugmentations is forced on, and the multipliers are
  // updated and counted only when unconverged. At the limit the block is declared converged and
  // the multipliers stay as they are.
  if (augmentations < maxAugmentations) {
    if (augmentations < minAugmentations) converged = false;
    if (!converged) {
      lamF = lamF1;
      lamM = lamM1;
      ++augmentations;
    }
  } else {
    converged = true;
  }
  measureGap(block, g, rotational ? xi : Vector3{});
  return converged;
}

// Mean of the rotation error in radians and the translation error relative to lengthScale, or
// absolute when lengthScale is 0. For example |xi| 0.002, |g| 0.01 and lengthScale 2 give (0.002 +
// 0.005) / 2 = 0.0035.
void FEJoint::measureGap(int32_t block, const Vector3& g, const Vector3& xi) {
  const double gn = norm(g);
  gap[block] = (norm(xi) + (lengthScale > 0.0 ? gn / lengthScale : gn)) / 2.0;
}

// A receives -F and the moment -(zA x F + M), B the opposite force and zB x F + M. Both out and
// the bodies' running force and moment are added to, so each call adds once more.
void FEJoint::applyJointLoads(const Vector3& F, const Vector3& M, const Vector3& zA, const Vector3& zB, double* out) {
  const Vector3 momentA = add(cross(zA, F), M);
  const Vector3 momentB = add(cross(zB, F), M);
  for (std::size_t k = 0; k < 3; ++k) {
    out[k] += -F[k];
    out[3 + k] += -momentA[k];
    out[6 + k] += F[k];
    out[9 + k] += momentB[k];
  }
  RigidBody& A = bodyOf(bodyA);
  RigidBody& B = bodyOf(bodyB);
  A.force = sub(A.force, F);
  A.moment = sub(A.moment, momentA);
  B.force = add(B.force, F);
  B.moment = add(B.moment, momentB);
}

// Null for a kind outside the four; createRigidJoint rejects negative kinds before calling it.
std::unique_ptr<FEJoint> makeJoint(int32_t kind) {
  switch (kind) {
    case kJointSpherical: return std::make_unique<FERigidJoint>();
    case kJointRevolute: return std::make_unique<AxisJoint>(false, true, "revolute joint");
    case kJointCylindrical: return std::make_unique<AxisJoint>(true, true, "cylinderSlider joint");
    case kJointPrismatic: return std::make_unique<AxisJoint>(true, false, "prismatic joint");
    default: return nullptr;
  }
}

// One list for the whole run. createRigidJoint replaces the entry at its counter or appends, and
// the assembly, step and commit functions walk it in order.
std::vector<std::unique_ptr<FEJoint>>& rigidJoints() {
  static std::vector<std::unique_ptr<FEJoint>> joints;
  return joints;
}

// Returns the length. A zero vector is left as it is and 0 is returned, so callers that ignore the
// return still get a defined vector.
double normalizeVector3(double* v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n == 0.0) return 0.0;
  v[0] /= n;
  v[1] /= n;
  v[2] /= n;
  return n;
}

// A set without joint settings is spherical, and a negative type chooses revolute when an axis is
// given, spherical otherwise. A type above prismatic returns -1, which checkRigidJointSet reports
// and createRigidJoint skips.
int32_t rigidJointKind(const cboundary_condition& set) {
  const cbc_rigidjoint* settings = set.bc_rigidjoint.get();
  if (settings == nullptr) return kJointSpherical;
  const int32_t type = settings->type;
  if (type < 0) return jointAxisGiven(set) ? kJointRevolute : kJointSpherical;
  return type <= kJointPrismatic ? type : -1;
}

// Needs a positive axis flag and at least six values: the joint point in 0 to 2 and the axis in 3
// to 5.
bool jointAxisGiven(const cboundary_condition& set) {
  const cbc_rigidjoint* settings = set.bc_rigidjoint.get();
  return settings != nullptr && positive(settings->axis) && set.type_values.size() >= 6;
}

// Logs and returns false for an invalid kind, or for a given axis of zero, infinite or NaN length
// (NaN fails length > 0).
bool checkRigidJointSet(int32_t position, const cboundary_condition& set) {
  const std::string name = set.bc_name ? toNarrowText(std::wstring(set.bc_name.view())) : std::string();
  const int32_t kind = rigidJointKind(set);
  if (kind < 0) {
    logFormat("Error! boundary_condition %d (%s) of the model file: bc_rigidjoint type %d is no joint kind; the kinds "
              "are 0 spherical, 1 revolute, 2 cylindrical and 3 prismatic\n",
              position, name.c_str(), set.bc_rigidjoint->type);
    return false;
  }
  // A joint kind that turns or slides about its axis needs an axis with a direction.
  if (kind != kJointSpherical && jointAxisGiven(set)) {
    const double* v = set.type_values.data() + 3;
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0) || !std::isfinite(length)) {
      static const char* const kinds[] = {"spherical", "revolute", "cylindrical", "prismatic"};
      logFormat("Error! boundary_condition %d (%s) of the model file: the axis of the %s joint (type_values 3 to 5) is "
                "(%g, %g, %g); the axis needs a direction\n",
                position, name.c_str(), kinds[kind], v[0], v[1], v[2]);
      return false;
    }
  }
  return true;
}

// Body A comes from the first item that names a body, and B only from an item starting within four
// words of the list's end. For example in [0, e1, 0, e2, 0, e3] the item at word 2 ends the scan,
// since 2 + 4 >= 6, so B is e2's body. Items naming no body are passed over.
void createRigidJoint(cboundary_condition* set, int32_t position, int32_t counter) {
  if (set == nullptr) return;
  // 1. Bodies.
  const std::vector<int32_t>& items = set->geometry;
  int32_t A = -1;
  int32_t B = -1;
  std::size_t p = 0;
  while (p < items.size() && B < 0) {
    const int32_t kind = items[p];
    const std::size_t words = static_cast<std::size_t>(itemWords(kind));
    // An item that would run past the list's end stops the scan.
    if (p + words > items.size()) break;
    const bool used = words == 2 && kind != 3 && kind != 10 && kind != 15 && kind != 16;
    if (used) {
      const int32_t body = bodyOfItem(kind, items[p + 1]);
      if (body >= 0) {
        if (A < 0) {
          A = body;
        } else if (p + 4 >= items.size()) {
          B = body;
        }
      }
    }
    p += words;
  }
  // 2. Kind.
  const cbc_rigidjoint* settings = set->bc_rigidjoint.get();
  const std::size_t values = set->type_values.size();
  const int32_t kind = rigidJointKind(*set);
  if (kind < 0) return;
  std::unique_ptr<FEJoint> joint = makeJoint(kind);
  // 3. Identity.
  joint->setIndex = position;
  joint->kind = kind;
  joint->bodyA = A;
  joint->bodyB = B;
  // Missing or identical bodies end the run, so the joints in the list always tie two different
  // bodies.
  if (A < 0 || B < 0 || A == B) {
    logIntValue("Rigid body joint must have two valid and different rigid body parts. Error in boundary conidtion set = ",
                position + 1);
    fatalExit(99);
  }
  // 4. Joint point.
  for (std::size_t k = 0; k < 3; ++k) joint->point[0][k] = k < values ? set->type_values[k] : 0.0;
  // 5. Penalties.
  const double dt = rigidBodyIntegration().dt;
  const double fallback = dt * 100000.0;
  // fallback = dt * 1e5, 1000 at dt 0.01. A positive input gives mode 2 with value 1000 |input|
  // and magnitude |input|, a negative one mode -1 with value and magnitude |input|, zero mode 0.
  // assembleRigidJoints later replaces the value by the magnitude when the mode is nonzero, or by
  // a reference stiffness when it is 0.
  const auto penalty = [fallback](double input, double* value, double* magnitude, int32_t* mode) {
    if (input > kSmallestNormal) {
      *mode = 2;
      *value = fallback * std::abs(input);
      *magnitude = std::abs(input);
    } else if (input < 0.0) {
      *mode = -1;
      *value = std::abs(input);
      *magnitude = std::abs(input);
    } else {
      *mode = 0;
      *value = fallback;
      *magnitude = 0.0;
    }
  };
  penalty(settings ? settings->eps : 0.0, &joint->eps, &joint->epsInput, &joint->epsMode);
  penalty(settings ? settings->ups : 0.0, &joint->ups, &joint->upsInput, &joint->upsMode);
  // 6. Tolerances (the set's atol, gtol and qtol are not read): a joint counts as closed when its
  // violation lies within the run's error-norm tolerance (at most 0.001), the rotation in radians
  // and the translation relative to the joint's length (the residual pass measures the joint group
  // the same way, so the augmentation goes on exactly as long as the joint holds the step back).
  // Set after initialize, which places the arms.
  joint->minAugmentations = 0;
  // At most 10 multiplier updates per step, after which augment reports the joint converged.
  joint->maxAugmentations = 10;
  // 7.
  logFormat("Joint connection %d connect RB %d and %d with translation %g rotational %g multiplier\n", position + 1, A,
            B, joint->eps, joint->ups);
  // 8. Frame.
  joint->blockCount = 1;
  // Builds a right-handed orthonormal frame about the axis. The helper t is x unless the axis lies
  // within 1e-4 of it, then y. For ez = (0,0,1): ey = ez x t = (0,1,0) and ex = ey x ez = (1,0,0).
  if (jointAxisGiven(*set)) {
    Vector3 ez{set->type_values[3], set->type_values[4], set->type_values[5]};
    normalizeVector3(ez.data());
    Vector3 t{1, 0, 0};
    if (std::abs(1.0 - std::abs(dot(ez, t))) < 1e-4) t = {0, 1, 0};
    Vector3 ey = cross(ez, t);
    normalizeVector3(ey.data());
    Vector3 ex = cross(ey, ez);
    normalizeVector3(ex.data());
    joint->ez = ez;
    joint->ex = ex;
    joint->ey = ey;
  }
  // 9. Modes.
  if (settings != nullptr) {
    // An unset value counts as 0.
    const auto value = [](double v) { return v == kUnsetDouble ? 0.0 : v; };
    // Mode 1 reads the displacement or rotation and mode 2 the force or moment. Other positive
    // modes are stored with no value.
    if (positive(settings->disp_force)) {
      joint->translationMode = settings->disp_force;
      if (settings->disp_force == 1) joint->translationValue = value(settings->displacement);
      if (settings->disp_force == 2) joint->translationValue = value(settings->force);
    }
    if (positive(settings->rot_moment)) {
      joint->rotationMode = settings->rot_moment;
      if (settings->rot_moment == 1) joint->rotationValue = value(settings->rotation);
      if (settings->rot_moment == 2) joint->rotationValue = value(settings->moment);
    }
  }
  // 10.
  joint->initialize();
  // Read after initialize, which places the arms. The error-norm tolerance replaces 0.001 only if
  // it is positive and smaller. For example tolerance 1e-4 with arms of 0.3 and 0.7 gives
  // lengthScale 1 and gtol 1e-4; atol 0 switches the multiplier change test off.
  joint->lengthScale = norm(joint->armA[0]) + norm(joint->armB[0]);
  double tolerance = kDefaultJointTolerance;
  const cfeamodel* model = analysisLayout().model;
  if (model != nullptr && model->system && model->system->sys_timestep_solver_tolerance) {
    const double errorNorm = model->system->sys_timestep_solver_tolerance->errornorm;
    if (errorNorm > kSmallestNormal && errorNorm < kDefaultJointTolerance) tolerance = errorNorm;
  }
  joint->atol = 0.0;
  joint->gtol = tolerance * (joint->lengthScale > 0.0 ? joint->lengthScale : 1.0);
  joint->qtol = tolerance;
  std::vector<std::unique_ptr<FEJoint>>& joints = rigidJoints();
  if (counter >= 0 && static_cast<std::size_t>(counter) < joints.size()) {
    joints[static_cast<std::size_t>(counter)] = std::move(joint);
  } else {
    joints.push_back(std::move(joint));
  }
}

namespace {

// The stiffness a body brings of its own against a motion of its master node in a dynamic
// analysis (force per length, or moment per radian): the diagonal of its inertia matrix before
// the step-increment factor, m / (beta dt^2) on each translation and gamma / (beta dt^2) J on the
// rotations, as the norm of the three entries. 0 in other analyses.
double ownStiffness(const RigidBody& body, bool rotation, bool dynamic) {
  // The sqrt(3) factor is the norm of three equal translational entries: m 2, beta 0.25 and dt 0.1
  // give a factor of 400 and about 1385.6. The rotational inertia is turned to the global frame as
  // R I R^T from its packed upper triangle, where I0[0], I0[2] and I0[5] are the diagonal.
  if (!dynamic || body.mass <= 0.0) return 0.0;
  const RigidBodyIntegration& f = rigidBodyIntegration();
  const double factor = 1.0 / (f.beta * f.dt * f.dt);
  if (!rotation) return std::sqrt(3.0) * body.mass * factor;
  const Matrix3 R = quaternionToMatrix(body.orientation);
  const SymmetricUpper& I0 = body.inertia;
  const Matrix3 I = {{{I0[0], I0[1], I0[3]}, {I0[1], I0[2], I0[4]}, {I0[3], I0[4], I0[5]}}};
  const Matrix3 J = multiply(multiply(R, I), transpose(R));
  return f.gamma * factor * std::sqrt(J[0][0] * J[0][0] + J[1][1] * J[1][1] + J[2][2] * J[2][2]);
}

// Largest translational (rotation false) or rotational magnitude of the master nodes' element
// diagonals over all joints, scaled as a reference penalty. A heavy body's own inertia counts as
// well: a penalty far below it would leave the joint to be closed by many augmentations, more
// than a step allows.
double referenceStiffness(bool rotation, bool dynamic) {
  // Reads count entries from the master node's diagonal record, starting variablesPerNode * 3
  // words in at the group's first equation index. It takes the largest of their norm and the
  // body's own stiffness over both bodies of every joint, times 1000, or dt * 1e6 when everything
  // stays below 1e-6.
  const AnalysisLayout& a = analysisLayout();
  const int32_t first = a.groupEquationIndex[rotation ? kEquationRotationalVelocity : kEquationVelocity];
  const int32_t count = rotation ? a.rotationComponents : 3;
  double largest = 0.0;
  for (const auto& joint : rigidJoints()) {
    for (const int32_t body : {joint->bodyA, joint->bodyB}) {
      const RigidBody* b = rigidBody(body);
      if (b == nullptr || first < 0) continue;
      const std::span<double> record = mdbRealView(kDbNodeDiagonal, b->masterNode, 0);
      const int32_t base = a.variablesPerNode * 3 + first;
      double sum = 0.0;
      for (int32_t k = 0; k < count; ++k) {
        if (base + k < static_cast<int32_t>(record.size())) sum += record[static_cast<std::size_t>(base + k)] * record[static_cast<std::size_t>(base + k)];
      }
      largest = std::max({largest, std::sqrt(sum), ownStiffness(*b, rotation, dynamic)});
    }
  }
  return largest < 1e-6 ? rigidBodyIntegration().dt * 1000000.0 : largest * 1000.0;
}

// The first value of record 0, or fallback when the record is empty.
double readFirst(int32_t database, double fallback) {
  const std::span<double> r = mdbRealView(database, 0, 0);
  return r.empty() ? fallback : r[0];
}

// Turns the group's start offset into a variable index (valuesPerVariable at least 1) and adds
// component k; -1 when the group is absent.
int32_t variablePosition(int32_t slot, int32_t k) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t s = a.groupStart[slot];
  return s < 0 ? -1 : s / std::max(a.valuesPerVariable, 1) + k;
}

int32_t equationOf(bool rotation, int32_t k) {
  const int32_t first = analysisLayout().groupEquationIndex[rotation ? kEquationRotationalVelocity : kEquationVelocity];
  return first < 0 ? -1 : first + k;
}

// The joint's block on the two master nodes in equation order, turned into the local frame of a
// master node that has one.
void storeJointMatrix(int32_t entry, const int32_t* masters, const double* block) {
  const int32_t q = analysisLayout().equationVariableCount;
  const int32_t order = 2 * q;
  std::vector<double> full(static_cast<std::size_t>(order) * order, 0.0);
  int32_t map[12];
  for (int32_t i = 0; i < 12; ++i) {
    const int32_t node = i / 6;
    const int32_t eq = equationOf((i % 6) >= 3, i % 3);
    map[i] = eq >= 0 && eq < q ? node * q + eq : -1;
  }
  for (int32_t i = 0; i < 12; ++i) {
    if (map[i] < 0) continue;
    for (int32_t j = 0; j < 12; ++j) {
      if (map[j] < 0) continue;
      full[static_cast<std::size_t>(map[i]) * order + map[j]] += block[i * 12 + j];
    }
  }
  if (localNodalFrameCount() > 0) rotateEquationMatrixLocal(full.data(), order, masters, 2, q);
  thread_local WorkBuffer words;
  packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, entry, 0, static_cast<int32_t>(full.size()),
                    full.data(), words);
}

}  // namespace

// At iterations 1 and 2 the penalties are reset from the reference stiffness unless an input was
// given. Static cylindrical and revolute joints are rescaled, and the augmentation count restarts
// at iteration 1.
void assembleRigidJoints(int32_t firstEntry) {
  std::vector<std::unique_ptr<FEJoint>>& joints = rigidJoints();
  if (joints.empty()) return;
  const AnalysisLayout& a = analysisLayout();
  const int32_t iteration = a.newtonIteration;
  const double dt = rigidBodyIntegration().dt;
  const bool dynamic = a.dynamicSwitch == -kKwOn;
  // Penalties and augmentation counters.
  if (iteration <= 2) {
    const double b = referenceStiffness(false, dynamic);
    const double h = referenceStiffness(true, dynamic);
    for (const auto& joint : joints) {
      joint->eps = joint->epsMode != 0 ? joint->epsInput : b;
      joint->ups = joint->upsMode != 0 ? joint->upsInput : h;
      if (!dynamic && joint->kind == kJointCylindrical) {
        if (joint->epsMode == 0) joint->eps *= 0.01;
        if (joint->upsMode == 0) joint->ups *= 100000.0;
      } else if (!dynamic && joint->kind == kJointRevolute) {
        if (joint->epsMode == 0) joint->eps *= 100.0;
        if (joint->upsMode == 0) joint->ups = h * 0.01;
      }
      if (iteration <= 1) joint->augmentations = 0;
    }
  }
  // The augmentation gate: the iteration is close to convergence.
  double tolerance = 0.0;
  if (a.model && a.model->system && a.model->system->sys_timestep_solver_tolerance) {
    tolerance = a.model->system->sys_timestep_solver_tolerance->errornorm;
  }
  // The residual pass's displacement measure is its contact norm, 0 in a model without contact.
  const double displacementMeasure = 0.0;
  // Multipliers are updated only from iteration 2 on, with the error norm within the run's
  // tolerance and the left-hand-side norm below 1e7.
  const bool gate = iteration >= 2 && tolerance >= readFirst(kDbErrorNorm, 0.0) && readFirst(kDbLhsNorm, 0.0) < 10000000.0 &&
                    displacementMeasure <= 5.0 * tolerance;
  for (std::size_t j = 0; j < joints.size(); ++j) {
    FEJoint& joint = *joints[j];
    double K[144] = {};
    double r[12] = {};
    // r and K add up over the joint's blocks; each block updates, then contributes its residual
    // and stiffness.
    for (int32_t block = 0; block < joint.blockCount; ++block) {
      if (gate) joint.updateConstraint(block);
      joint.computeResidual(block, r);
      joint.computeStiffness(block, K);
    }
    double S[144];
    double N[144];
    for (int32_t i = 0; i < 12; ++i) {
      for (int32_t k = 0; k < 12; ++k) {
        // dt K is split into a symmetric part S, which is stored as the matrix, and a skew part N,
        // which is not stored: its product with the master nodes' values u is added to r instead.
        S[i * 12 + k] = dt * (K[i * 12 + k] + K[k * 12 + i]) / 2.0;
        N[i * 12 + k] = dt * (K[i * 12 + k] - K[k * 12 + i]) / 2.0;
      }
    }
    const RigidBody* A = rigidBody(joint.bodyA);
    const RigidBody* B = rigidBody(joint.bodyB);
    if (A == nullptr || B == nullptr) continue;
    double u[12] = {};
    for (int32_t node = 0; node < 2; ++node) {
      const std::span<double> record = mdbRealView(kDbNodeDiagonal, node == 0 ? A->masterNode : B->masterNode, 0);
      for (int32_t k = 0; k < 6; ++k) {
        const int32_t p = variablePosition(k < 3 ? kStartVelocity : kStartRotationalVelocity, k % 3);
        if (p >= 0 && p < static_cast<int32_t>(record.size())) u[node * 6 + k] = record[static_cast<std::size_t>(p)];
      }
    }
    for (int32_t i = 0; i < 12; ++i) {
      for (int32_t k = 0; k < 12; ++k) r[i] += N[i * 12 + k] * u[k];
    }
    const int32_t masters[2] = {A->masterNode, B->masterNode};
    storeJointMatrix(firstEntry + static_cast<int32_t>(j), masters, S);
    double diagonal[12];
    for (int32_t i = 0; i < 12; ++i) diagonal[i] = S[i * 12 + i];
    // Rows 0 to 5 of S's diagonal go to body A's master node and rows 6 to 11 to body B's.
    addMasterElementDiagonal(masters[0], diagonal);
    addMasterElementDiagonal(masters[1], diagonal + 6);
    for (int32_t node = 0; node < 2; ++node) {
      const std::span<double> record = mdbRealView(kDbNodeResidual, node == 0 ? A->masterNode : B->masterNode, 0);
      for (int32_t k = 0; k < 6; ++k) {
        const int32_t p = variablePosition(k < 3 ? kStartVelocity : kStartRotationalVelocity, k % 3);
        // The joint's residual is subtracted at the velocity and rotational-velocity positions of
        // each master node's residual record.
        if (p >= 0 && p < static_cast<int32_t>(record.size())) record[static_cast<std::size_t>(p)] -= r[node * 6 + k];
      }
    }
  }
}

// factor comes from the set's time function (1 without one), and the joint is active when its
// activetime function is positive. AxisJoint scales its prescribed values by the factor.
void startRigidJointStep() {
  for (const auto& joint : rigidJoints()) {
    const cboundary_condition* set = setOf(*joint);
    double factor = 1.0;
    bool active = true;
    if (set != nullptr && set->time) {
      const std::vector<double>& v = set->time->time_values;
      evaluateTimeFunction(set->time->type, static_cast<int32_t>(v.size()), v.data(), &factor, 1);
    }
    if (set != nullptr && set->activetime && !set->activetime->time_values.empty()) {
      const std::vector<double>& v = set->activetime->time_values;
      double on = 1.0;
      evaluateTimeFunction(set->activetime->type, static_cast<int32_t>(v.size()), v.data(), &on, 1);
      active = on > 0.0;
    }
    joint->applyLoadFactor(active, factor);
  }
}

void commitRigidJoints() {
  for (const auto& joint : rigidJoints()) joint->commitState();
}

// Mean gap over all blocks of all joints, 0 when there are none.
double meanJointGap() {
  double sum = 0.0;
  int32_t blocks = 0;
  for (const auto& joint : rigidJoints()) {
    for (int32_t b = 0; b < joint->blockCount; ++b) {
      sum += joint->gap[b];
      ++blocks;
    }
  }
  return blocks > 0 ? sum / blocks : 0.0;
}

}  // namespace vorbix
