// Motion of the rigid bodies through the analysis: node placement from the master node, the body
// and joint blocks of every iteration, the Newmark inertia of the bodies, their element entries,
// their tie records, and the step start and release.

#include "constraints/rigid_bodies/rigid_body_motion.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/rigid_bodies/joint.h"
#include "constraints/rigid_bodies/rigid_body.h"
#include "constraints/rigid_bodies/rigid_body_records.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The analysis counts as dynamic only when the switch holds the negated on-keyword code, the same
// form used for the tie flags below.
bool dynamicAnalysis() { return analysisLayout().dynamicSwitch == -kKwOn; }

// The stride is never below 1, so value and variable positions never use a zero stride or divide
// by zero.
int32_t perVariable() { return std::max(analysisLayout().valuesPerVariable, 1); }

// Value position of component k of a group; -1 when the group is absent.
int32_t valuePosition(int32_t slot, int32_t k) {
  const int32_t s = analysisLayout().groupStart[slot];
  // Components of a group are perVariable values apart: a group starting at value 6 with 2 values
  // per variable puts component 1 at value 8.
  return s < 0 ? -1 : s + k * perVariable();
}

// Variable (unknown) position of component k of a group; -1 when absent.
int32_t variablePosition(int32_t slot, int32_t k) {
  const int32_t s = analysisLayout().groupStart[slot];
  // The value start divided by perVariable gives the group's first unknown, then one unknown per
  // component: start 6 with 2 per variable puts component 1 at unknown 4.
  return s < 0 ? -1 : s / perVariable() + k;
}

int32_t& rigidTieCount() {
  // Shared count of tied nodes, incremented by writeTieRecords, reset by
  // addRigidBodyTieConstraints and freeRigidBodies, and read by rigidBodyTiedNodeCount.
  static int32_t count = 0;
  return count;
}

// The equation (within a node's equations) of component k of the velocity (translation) or
// rotational-velocity (rotation) group.
int32_t equationOf(bool rotation, int32_t k) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t first = a.groupEquationIndex[rotation ? kEquationRotationalVelocity : kEquationVelocity];
  // A missing group yields -1 for every component, and callers skip those.
  return first < 0 ? -1 : first + k;
}

int32_t equationsPerNode() {
  const AnalysisLayout& a = analysisLayout();
  return a.equationVariableCount;
}

// A block of `nodes` master nodes (6 unknowns each: translation, rotation) placed into the full
// matrix of the entry in equation order (q equations per node), turned into the local frame of a
// master node that has one (its equations are written in that frame).
void storeEntryMatrix(int32_t entry, int32_t nodes, const int32_t* masters, const double* block) {
  const int32_t q = equationsPerNode();
  const int32_t order = nodes * q;
  std::vector<double> full(static_cast<std::size_t>(order) * order, 0.0);
  const int32_t n6 = nodes * 6;
  // map[node * 6 + k] is that block index's row in the full matrix, or -1 when its group is absent
  // or lies outside the node's q equations; with q = 7, velocity at equation 0 and rotational
  // velocity at 3, node 1's k = 4 lands on row 7 + 4 = 11.
  std::vector<int32_t> map(static_cast<std::size_t>(n6), -1);
  for (int32_t node = 0; node < nodes; ++node) {
    for (int32_t k = 0; k < 6; ++k) {
      const int32_t eq = equationOf(k >= 3, k % 3);
      if (eq >= 0 && eq < q) map[static_cast<std::size_t>(node * 6 + k)] = node * q + eq;
    }
  }
  for (int32_t i = 0; i < n6; ++i) {
    const int32_t r = map[static_cast<std::size_t>(i)];
    // Rows and columns without an equation are dropped, so their block entries never reach the
    // stored matrix.
    if (r < 0) continue;
    for (int32_t j = 0; j < n6; ++j) {
      const int32_t c = map[static_cast<std::size_t>(j)];
      if (c < 0) continue;
      full[static_cast<std::size_t>(r) * order + c] += block[i * n6 + j];
    }
  }
  // The turn into local frames runs only when some node has a local frame, and it comes before
  // packing so the stored matrix is in the frame of the nodes' equations.
  if (localNodalFrameCount() > 0) rotateEquationMatrixLocal(full.data(), order, masters, nodes, q);
  // One packing buffer per thread, reused across calls.
  thread_local WorkBuffer words;
  packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, entry, 0, static_cast<int32_t>(full.size()),
                    full.data(), words);
}

// Adds six values (translation, rotation) to the master node's residual record (260) at its
// velocity and rotational-velocity unknowns, times sign.
void addToResidual(int32_t node, const double* r, double sign) {
  const std::span<double> record = mdbRealView(kDbNodeResidual, node, 0);
  for (int32_t k = 0; k < 6; ++k) {
    // The residual is indexed by unknown, so this uses variablePosition rather than valuePosition;
    // positions beyond the record are skipped.
    const int32_t p = variablePosition(k < 3 ? kStartVelocity : kStartRotationalVelocity, k % 3);
    if (p >= 0 && p < static_cast<int32_t>(record.size())) record[static_cast<std::size_t>(p)] += sign * r[k];
  }
}

}  // namespace

void addMasterElementDiagonal(int32_t node, const double* diagonal) {
  const AnalysisLayout& a = analysisLayout();
  const std::span<double> record = mdbRealView(kDbNodeDiagonal, node, 0);
  for (int32_t k = 0; k < 6; ++k) {
    const int32_t eq = equationOf(k >= 3, k % 3);
    if (eq < 0) continue;
    // The element diagonal sits after three blocks of variablesPerNode entries, at the equation
    // index; diagonalScale reads the same slots. Values are added, so repeated calls accumulate.
    const int32_t p = a.variablesPerNode * 3 + eq;
    if (p < static_cast<int32_t>(record.size())) record[static_cast<std::size_t>(p)] += diagonal[k];
  }
}

namespace {

// The norm of three entries of the master's element diagonal (last row of 259), scaled as the
// regularisation: x 1e-6, or dt x 1e-6 below 1e-6.
double diagonalScale(int32_t node, bool rotation) {
  const AnalysisLayout& a = analysisLayout();
  const std::span<double> record = mdbRealView(kDbNodeDiagonal, node, 0);
  const int32_t base = a.variablesPerNode * 3 + equationOf(rotation, 0);
  double sum = 0.0;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t p = base + k;
    if (p >= 0 && p < static_cast<int32_t>(record.size())) sum += record[static_cast<std::size_t>(p)] * record[static_cast<std::size_t>(p)];
  }
  const double n = std::sqrt(sum);
  // Example: slot entries (3, 4, 0) give norm 5 and a scale of 5e-6; an all-zero diagonal with dt
  // = 0.01 gives 1e-8.
  return n < 1e-6 ? rigidBodyIntegration().dt * 1e-6 : n * 1e-6;
}

Matrix3 unpackSymmetric(const SymmetricUpper& s) {
  // Expands the packing (S11, S12, S22, S13, S23, S33): s[1] is S12, s[3] is S13 and s[4] is S23.
  return {{{s[0], s[1], s[3]}, {s[1], s[2], s[4]}, {s[3], s[4], s[5]}}};
}

// J = R I0 R^T, symmetrised.
Matrix3 spatialInertia(const RigidBody& body, const Quaternion& q) {
  const Matrix3 R = quaternionToMatrix(q);
  Matrix3 J = multiply(multiply(R, unpackSymmetric(body.inertia)), transpose(R));
  for (int i = 0; i < 3; ++i) {
    // Averaging each off-diagonal pair removes the rounding asymmetry left by the two products.
    for (int j = i + 1; j < 3; ++j) J[i][j] = J[j][i] = 0.5 * (J[i][j] + J[j][i]);
  }
  return J;
}

// The incremental rotation dq = q q_n^-1 (normalised) and phi = 2 tan(h) n.
Vector3 incrementalRotation(const RigidBody& body, Quaternion* increment) {
  Quaternion dq = multiplyQuaternion(body.orientation, inverse(body.startOrientation));
  normalizeQuaternion(dq);
  // q and -q are the same rotation, so keeping w >= 0 holds the half angle h in [0, pi/2], where
  // tan stays finite except at a half turn.
  if (dq.w < 0.0) dq = {-dq.w, -dq.x, -dq.y, -dq.z};
  if (increment != nullptr) *increment = dq;
  // The clamp keeps a rounded w just past 1 inside the domain of acos.
  const double h = std::acos(std::clamp(dq.w, -1.0, 1.0));
  Vector3 n{dq.x, dq.y, dq.z};
  const double length = norm(n);
  // A zero vector part (no rotation) leaves n, and so phi, at zero.
  if (length > 0.0) {
    for (double& c : n) c /= length;
  }
  // phi has length 2 tan(h), where h is half the angle: a quarter turn about z, dq = (cos 45°, 0,
  // 0, sin 45°), gives h = pi/4 and phi = (0, 0, 2).
  const double scale = 2.0 * std::tan(h);
  return {scale * n[0], scale * n[1], scale * n[2]};
}

}  // namespace

int32_t rigidBodyTiedNodeCount() { return rigidTieCount(); }

void updateRigidBodyMotion() {
  const bool dynamic = dynamicAnalysis();
  for (RigidBody& body : rigidBodies()) {
    // Force and moment are per-iteration sums, so they restart at zero on each call;
    // assembleRigidBodies then adds to force.
    body.force = {};
    body.moment = {};
    // Version 1 of the master's values holds the current solution, and positions missing from it
    // read as 0.
    const std::span<double> values = mdbRealView(kDbNodeValues, body.masterNode, 1);
    const auto value = [&values](int32_t p) {
      return p >= 0 && p < static_cast<int32_t>(values.size()) ? values[static_cast<std::size_t>(p)] : 0.0;
    };
    double theta[3];
    for (int32_t k = 0; k < 3; ++k) {
      const double u = value(valuePosition(kStartDisplacement, k));
      body.master[k] = u;
      // The centre moves by the master translation gained this step: startCentre 2, startMaster
      // 0.5 and u = 0.8 give a centre of 2.3.
      body.centre[static_cast<std::size_t>(k)] = body.startCentre[static_cast<std::size_t>(k)] + (u - body.startMaster[k]);
      theta[k] = value(valuePosition(kStartRotation, k));
      body.master[3 + k] = theta[k];
    }
    // The step's rotation increment turns the step-start orientation: rotations about changing
    // axes compose rather than add (for a fixed axis both agree).
    double increment[3];
    for (int32_t k = 0; k < 3; ++k) increment[k] = theta[k] - body.startMaster[3 + k];
    Quaternion start = body.startOrientation;
    // startOrientation is all zero until beginRigidBodyStep first copies orientation into it, and
    // that zero is read as the default quaternion rather than composed.
    if (start.w == 0.0 && start.x == 0.0 && start.y == 0.0 && start.z == 0.0) start = Quaternion{};
    body.orientation = multiplyQuaternion(quaternionFromRotationVector(increment), start);
    normalizeQuaternion(body.orientation);
    const Matrix3 R = quaternionToMatrix(body.orientation);
    for (const int32_t node : mdbIntView(kDbRigidBodyNodes, body.number, 0)) {
      const std::span<double> X = mdbRealView(kDbNode, node, 0);
      const std::span<double> nodal = mdbRealView(kDbNodeValues, node, 1);
      // Nodes without three coordinates or without a value record are left alone.
      if (X.size() < 3 || nodal.empty()) continue;
      // Each node keeps its offset from the reference centre fixed in the body; the offset is
      // turned by R and carried to the current centre, and the displacement is the new position
      // minus X. With a quarter turn about z, an unchanged centre and offset (1, 0, 0), turned is
      // (0, 1, 0) and the displacement is (-1, 1, 0).
      const Vector3 offset{X[0] - body.referenceCentre[0], X[1] - body.referenceCentre[1], X[2] - body.referenceCentre[2]};
      const Vector3 turned = multiply(R, offset);
      const auto put = [&nodal](int32_t p, double v) {
        if (p >= 0 && p < static_cast<int32_t>(nodal.size())) nodal[static_cast<std::size_t>(p)] = v;
      };
      for (int32_t k = 0; k < 3; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        put(valuePosition(kStartDisplacement, k), body.centre[i] + turned[i] - X[i]);
      }
      if (dynamic) {
        // The node velocity v + w x d and acceleration w x (w x d) + 2 w x v use the body's
        // velocity and angular velocity as they stand at this call. The node acceleration holds
        // only the centripetal and doubled Coriolis terms.
        const Vector3 wxd = cross(body.angularVelocity, turned);
        const Vector3 centripetal = cross(body.angularVelocity, wxd);
        const Vector3 coriolis = cross(body.angularVelocity, body.velocity);
        for (int32_t k = 0; k < 3; ++k) {
          const std::size_t i = static_cast<std::size_t>(k);
          put(valuePosition(kStartVelocity, k), body.velocity[i] + wxd[i]);
          put(valuePosition(kStartAcceleration, k), centripetal[i] + 2.0 * coriolis[i]);
        }
      }
    }
  }
}

void updateRigidBodyNewmark(RigidBody& body, double* out) {
  const RigidBodyIntegration& f = rigidBodyIntegration();
  const double dt = f.dt;
  const double beta = f.beta;
  const double gamma = f.gamma;
  for (std::size_t k = 0; k < 3; ++k) {
    // Newmark in displacement form, so beta and dt must be nonzero. With beta = 0.5, gamma = 1 and
    // dt = 0.1, a move of 0.01 from rest gives acceleration 2 and velocity 0.2.
    body.acceleration[k] = (body.centre[k] - body.startCentre[k]) / (beta * dt * dt) -
                           body.startVelocity[k] / (beta * dt) - (1.0 / (2.0 * beta) - 1.0) * body.startAcceleration[k];
    body.velocity[k] = body.startVelocity[k] + dt * ((1.0 - gamma) * body.startAcceleration[k] + gamma * body.acceleration[k]);
  }
  Quaternion dq;
  // For the rotation, phi takes the place of the centre's move, and dq is kept to turn the
  // results.
  const Vector3 phi = incrementalRotation(body, &dq);
  const Matrix3 Rd = quaternionToMatrix(dq);
  Vector3 w{};
  Vector3 alpha{};
  for (std::size_t k = 0; k < 3; ++k) {
    // With beta = 0.5 and gamma = 1 the first term vanishes and w = 2 phi / dt - w_n, matching the
    // translational update.
    w[k] = (2.0 - gamma / beta) * (body.startAngularVelocity[k] + dt * body.startAngularAcceleration[k] / 2.0) +
           gamma / (beta * dt) * phi[k] - body.startAngularVelocity[k];
    alpha[k] = phi[k] / (beta * dt * dt) - body.startAngularVelocity[k] / (beta * dt) +
               (1.0 - 1.0 / (2.0 * beta)) * body.startAngularAcceleration[k];
  }
  // Both rotational rates are turned by Rd, the matrix of the increment dq, before being stored.
  body.angularVelocity = multiply(Rd, w);
  body.angularAcceleration = multiply(Rd, alpha);
  const Matrix3 J = spatialInertia(body, body.orientation);
  const Matrix3 Jn = spatialInertia(body, body.startOrientation);
  const Vector3 L = multiply(J, body.angularVelocity);
  const Vector3 Ln = multiply(Jn, body.startAngularVelocity);
  for (std::size_t k = 0; k < 3; ++k) {
    out[k] = -body.mass * body.acceleration[k];
    // The inertial forces are -m a for translation and, for rotation, minus the change of angular
    // momentum J w over the step divided by dt, with J at the current orientation and Jn at the
    // start orientation.
    out[3 + k] = -(L[k] - Ln[k]) / dt;
  }
}

void rigidBodyInertiaMatrix(const RigidBody& body, double* out) {
  const RigidBodyIntegration& f = rigidBodyIntegration();
  const double dt = f.dt;
  std::fill(out, out + 36, 0.0);
  // The translational diagonal is m / (beta dt^2): mass 2, beta 0.5 and dt 0.1 give 400.
  for (int32_t k = 0; k < 3; ++k) out[k * 6 + k] = body.mass / (f.beta * dt * dt);
  const Matrix3 J = spatialInertia(body, body.orientation);
  const Vector3 phi = incrementalRotation(body, nullptr);
  Matrix3 T{};
  const Matrix3 S = skew(phi);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // T = I + phi phi^T / 4 + [phi]x / 2 multiplies J in the rotational block.
      T[i][j] = (i == j ? 1.0 : 0.0) + 0.25 * phi[static_cast<std::size_t>(i)] * phi[static_cast<std::size_t>(j)] + 0.5 * S[i][j];
    }
  }
  const Matrix3 JT = multiply(J, T);
  const Matrix3 Jw = skew(multiply(J, body.angularVelocity));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // The rotational block is gamma / (beta dt^2) J T minus [J w]x / dt; the
      // translation-rotation coupling blocks stay zero from the fill.
      out[(3 + i) * 6 + 3 + j] = f.gamma / (f.beta * dt * dt) * JT[i][j] - Jw[i][j] / dt;
    }
  }
}

void assembleRigidBodies() {
  std::vector<RigidBody>& bodies = rigidBodies();
  const int32_t bodyCount = static_cast<int32_t>(bodies.size());
  const int32_t jointCount = static_cast<int32_t>(rigidJoints().size());
  // The body and joint entries are the last bodyCount + jointCount entries of the solver element
  // list, bodies first, as writeRigidBodyRecords appends them. For example, last index 109 with 3
  // bodies and 2 joints puts the bodies at 105-107 and the joints from 108, so no other entry may
  // follow them.
  const int32_t first = mdbLastIndex(kDbSolverElement, nullptr, 0) + 1 - jointCount - bodyCount;
  const bool dynamic = dynamicAnalysis();
  const double dt = rigidBodyIntegration().dt;
  // The bodies' diagonals join their master nodes' element diagonals once the joints have read
  // those for their penalties.
  std::vector<double> diagonals(static_cast<std::size_t>(bodyCount) * 6, 0.0);
  for (int32_t b = 0; b < bodyCount; ++b) {
    RigidBody& body = bodies[static_cast<std::size_t>(b)];
    double K[36] = {};
    double r[6] = {};
    // A small regularising diagonal taken from the master's element diagonal, read before this
    // body's own diagonal is added at the end.
    const double w = diagonalScale(body.masterNode, false);
    const double alpha = diagonalScale(body.masterNode, true);
    for (int32_t k = 0; k < 3; ++k) {
      K[k * 6 + k] = w;
      K[(3 + k) * 6 + 3 + k] = alpha;
    }
    if (body.mass > 0.0) {
      double acceleration[3] = {};
      // addAccelerationLoad fills the body-load acceleration at the centre and returns nonzero
      // when it applies; in dynamic analyses the Coriolis term from the master's velocity values
      // is ORed in.
      int32_t applies = addAccelerationLoad(acceleration, body.centre.data());
      if (dynamic) {
        const std::span<double> values = mdbRealView(kDbNodeValues, body.masterNode, 1);
        double velocity[3] = {};
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t p = valuePosition(kStartVelocity, k);
          if (p >= 0 && p < static_cast<int32_t>(values.size())) velocity[k] = values[static_cast<std::size_t>(p)];
        }
        applies |= addCoriolisTerm(acceleration, velocity);
      }
      if (applies != 0) {
        for (std::size_t k = 0; k < 3; ++k) {
          // Mass times acceleration goes both to the residual and to the body's force sum.
          r[k] += body.mass * acceleration[k];
          body.force[k] += body.mass * acceleration[k];
        }
      }
    }
    if (dynamic && body.mass > 0.0) {
      double inertial[6];
      // The Newmark update also rewrites the body's acceleration, velocity and angular rates; its
      // inertial forces join r, and its matrix, scaled by dt, joins K.
      updateRigidBodyNewmark(body, inertial);
      for (int32_t k = 0; k < 6; ++k) r[k] += inertial[k];
      double M[36];
      rigidBodyInertiaMatrix(body, M);
      for (int32_t k = 0; k < 36; ++k) K[k] += dt * M[k];
    }
    storeEntryMatrix(first + b, 1, &body.masterNode, K);
    addToResidual(body.masterNode, r, 1.0);
    // Only K's diagonal is kept for the master's element diagonal.
    for (int32_t k = 0; k < 6; ++k) diagonals[static_cast<std::size_t>(b) * 6 + k] = K[k * 6 + k];
  }
  // The joints take the entries directly after the bodies.
  assembleRigidJoints(first + bodyCount);
  for (int32_t b = 0; b < bodyCount; ++b) {
    addMasterElementDiagonal(bodies[static_cast<std::size_t>(b)].masterNode, diagonals.data() + static_cast<std::size_t>(b) * 6);
  }
}

void writeRigidBodyRecords() {
  int32_t next = mdbLastIndex(kDbSolverElement, nullptr, 0) + 1;
  for (const RigidBody& body : rigidBodies()) {
    const int32_t record[2] = {kDbRigidBodyNodes, body.masterNode};
    // Each body entry is (279 code, master) and must sit at first + b, as assembleRigidBodies
    // expects.
    mdbWriteIntRecord(kDbSolverElement, next++, record, 2);
  }
  for (const auto& joint : rigidJoints()) {
    const RigidBody* A = rigidBody(joint->bodyA);
    const RigidBody* B = rigidBody(joint->bodyB);
    // A joint entry is (241 code, master A, master B), and an unknown body gives master 0.
    const int32_t record[3] = {kDbRigidBodyElements, A ? A->masterNode : 0, B ? B->masterNode : 0};
    mdbWriteIntRecord(kDbSolverElement, next++, record, 3);
  }
}

void beginRigidBodyStep(int32_t* /*committed*/) {
  std::vector<RigidBody>& bodies = rigidBodies();
  // With neither bodies nor joints, the step factors and the joint step start are left untouched.
  if (bodies.empty() && rigidJoints().empty()) return;
  for (RigidBody& body : bodies) {
    // The last state becomes the new step start, and force and moment move to the previous-step
    // fields and restart at zero.
    body.previousForce = body.force;
    body.previousMoment = body.moment;
    body.force = {};
    body.moment = {};
    body.startCentre = body.centre;
    body.startOrientation = body.orientation;
    body.startVelocity = body.velocity;
    body.startAcceleration = body.acceleration;
    body.startAngularVelocity = body.angularVelocity;
    body.startAngularAcceleration = body.angularAcceleration;
    std::copy(body.master, body.master + 6, body.startMaster);
  }
  RigidBodyIntegration& f = rigidBodyIntegration();
  const std::span<double> dt = mdbRealView(kDbTimeIncrement, 0, 1);
  // The step increment comes from the time increment record and defaults to 1 when that record is
  // empty.
  f.dt = dt.empty() ? 1.0 : dt[0];
  if (dynamicAnalysis()) {
    // Dynamic steps fix alpha 0.5, beta 0.5 and gamma 1; static steps set only alpha to 1 and keep
    // beta and gamma.
    f.alpha = 0.5;
    f.beta = 0.5;
    f.gamma = 1.0;
  } else {
    f.alpha = 1.0;
  }
  startRigidJointStep();
}

void freeRigidBodies() {
  rigidBodies().clear();
  // shrink_to_fit releases the vector's storage; the integration factors are kept.
  rigidBodies().shrink_to_fit();
  rigidJoints().clear();
  rigidTieCount() = 0;
}

namespace {

void writeTieRecords(int32_t node, int32_t master, bool allValues) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t V = a.valuesPerNode;
  const int32_t links[3] = {master, -1, -2};
  const double weights[2] = {1.0, 1.0};
  // One flag per node value plus a final 0 entry. allValues sets every value to the negated on
  // code; otherwise all start off and only the marked groups are switched on.
  std::vector<int32_t> flags(static_cast<std::size_t>(std::max(V, 0)) + 1, allValues ? -kKwOn : -kKwOff);
  flags[flags.size() - 1] = 0;
  if (!allValues) {
    const int32_t t = perVariable();
    const auto mark = [&](int32_t slot, int32_t count) {
      const int32_t s = a.groupStart[slot];
      if (s < 0) return;
      // Each group spans count * perVariable values, cut at V: start 3 with 2 values per variable
      // and 3 components flags values 3 to 8.
      for (int32_t k = 0; k < count * t && s + k < V; ++k) flags[static_cast<std::size_t>(s + k)] = -kKwOn;
    };
    mark(kStartDisplacement, 3);
    mark(kStartVelocity, 3);
    mark(kStartRotation, a.rotationComponents);
    mark(kStartRotationalVelocity, a.rotationComponents);
  }
  // Both versions 0 and 1 are written, each with fresh copies, since the calls receive writable
  // pointers and a count by address.
  for (const int32_t version : {0, 1}) {
    int32_t count = 3;
    int32_t linksCopy[3] = {links[0], links[1], links[2]};
    mdbAccessRecord(kDbConstraintList, node, linksCopy, nullptr, &count, version, kAccessWrite);
    count = 2;
    double weightsCopy[2] = {weights[0], weights[1]};
    mdbAccessRecord(kDbConstraintCoefficients, node, nullptr, weightsCopy, &count, version, kAccessWrite);
    count = static_cast<int32_t>(flags.size());
    std::vector<int32_t> flagsCopy = flags;
    mdbAccessRecord(kDbConstraintFlags, node, flagsCopy.data(), nullptr, &count, version, kAccessWrite);
  }
  // Counts one per call, that is, per tied node.
  ++rigidTieCount();
}

}  // namespace

void addRigidBodyTieConstraints() {
  // The count restarts here, so it counts this pass plus any later tieNodeToRigidBody calls.
  rigidTieCount() = 0;
  for (const RigidBody& body : rigidBodies()) {
    // Body nodes are tied on the displacement, velocity, rotation and rotational velocity groups
    // only.
    for (const int32_t node : mdbIntView(kDbRigidBodyNodes, body.number, 0)) writeTieRecords(node, body.masterNode, false);
  }
}

void tieNodeToRigidBody(int32_t node, int32_t body) {
  const RigidBody* b = rigidBody(body);
  if (b == nullptr) return;
  const std::span<int32_t> list = mdbIntView(kDbRigidBodyNodes, body, 0);
  // Returns for an empty body node list or a node already in it, so the same node is not tied
  // twice to one body here.
  if (list.empty() || std::find(list.begin(), list.end(), node) != list.end()) return;
  // A node added this way ties every value to the master.
  writeTieRecords(node, b->masterNode, true);
  const int32_t p = rigidBodyFlagPosition();
  const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
  if (!flags.empty()) {
    // Marks the node with body + 1 at the rigid-body flag position, the value nodeInBody tests;
    // without a flag record, one of variablesPerNode entries set to 1 is created.
    if (p >= 0 && p < static_cast<int32_t>(flags.size())) flags[static_cast<std::size_t>(p)] = body + 1;
  } else {
    std::vector<int32_t> record(static_cast<std::size_t>(std::max(analysisLayout().variablesPerNode, 0)), 1);
    if (p >= 0 && p < static_cast<int32_t>(record.size())) record[static_cast<std::size_t>(p)] = body + 1;
    if (!record.empty()) mdbWriteIntRecord(kDbNodeFixedFlags, node, record.data(), static_cast<int32_t>(record.size()));
  }
  // The node list is copied out of the record view, extended and written back.
  std::vector<int32_t> nodes(list.begin(), list.end());
  nodes.push_back(node);
  mdbWriteIntRecord(kDbRigidBodyNodes, body, nodes.data(), static_cast<int32_t>(nodes.size()));
}

}  // namespace vorbix
