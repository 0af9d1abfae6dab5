#include "analysis_data/nodal_conditions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/condition_types.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/result_hooks.h"
#include "analysis_data/rigid_body_lookup.h"
#include "analysis_data/side_item_check.h"
#include "analysis_data/user_subroutines.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_report.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr double kDegree = 0.017453292519943295;
// Largest magnitude of a condition value: far beyond any load, stiffness or prescribed value in
// any unit system, so that products of a few of them stay finite.
constexpr double kLargestConditionValue = 1e30;
constexpr int32_t kImportedTable = kImportedNodalTable;

enum class Group { None, Displacement, Rotation, Velocity, RotationalVelocity, Vorticity, Stress, LeastSquares, Mesh };

int32_t dimension() { return std::clamp(runState().dimension, 1, 3); }

struct GroupRange {
  Group group;
  int32_t slot;
  int32_t count;
};

// The group of a value position and the component within it.
Group groupOf(int32_t p, int32_t* component) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = dimension();
  const GroupRange ranges[] = {
      {Group::Displacement, kStartDisplacement, d},
      {Group::Rotation, kStartRotation, a.rotationComponents},
      {Group::Velocity, kStartVelocity, d},
      {Group::RotationalVelocity, kStartRotationalVelocity, a.rotationComponents},
      {Group::Vorticity, kStartVorticity, a.vorticityComponents[d]},
      {Group::Stress, kStartStress, 7},
      {Group::LeastSquares, kStartLeastSquaresStress, d == 2 ? 3 : 6},
      {Group::Mesh, kStartMeshDisplacement, d},
  };
  for (const GroupRange& r : ranges) {
    const int32_t start = a.groupStart[r.slot];
    if (start >= 0 && p >= start && p < start + r.count) {
      *component = p - start;
      return r.group;
    }
  }
  *component = 0;
  return Group::None;
}

// Position of a result keyword in the node layout (database 223), -1 when absent.
int32_t layoutPosition(KeywordCode code) {
  const std::span<int32_t> keywords = mdbIntView(kDbLayoutResultCodes, 0, 0);
  for (std::size_t p = 0; p < keywords.size(); ++p) {
    if (keywords[p] == code) return static_cast<int32_t>(p);
  }
  return -1;
}

double timeFactor(const ctime_function& time, int32_t addIncrement) {
  double value = 1.0;
  evaluateTimeFunction(time.type, static_cast<int32_t>(time.time_values.size()), time.time_values.data(), &value,
                       addIncrement);
  return value;
}

double readReal(int32_t database, int32_t version) {
  const std::span<double> r = mdbRealView(database, 0, version);
  return r.empty() ? 0.0 : r[0];
}

UserCallLayout userLayout() {
  const EquationDofMap& map = equationDofMap();
  return currentUserCallLayout(map.variablePosition.data(), static_cast<int32_t>(map.variablePosition.size()));
}

void setFlag(int32_t* flags, int32_t unknown, int32_t value, bool companion) {
  if (flags[unknown] == 2) return;
  if (companion && flags[unknown] != value) equationDofMap().renumberFlag = 1;
  flags[unknown] = value;
}

// A node value as the conditions name it, by its position when the layout names none.
std::string valueName(int32_t position) {
  const std::string name = conditionValueName(position);
  return name.empty() ? "value " + std::to_string(position) : name;
}

// The prescribed value u of a node held at the node it follows in full as well: its fixed flag,
// start and target value.
void holdAtSamePoint(int32_t node, int32_t other, int32_t u) {
  const std::size_t i = static_cast<std::size_t>(u);
  const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
  if (!mdbHasRecord(kDbNodeFixedFlags, other, 0)) {
    std::vector<int32_t> free(flags.size(), 0);
    mdbWriteIntRecord(kDbNodeFixedFlags, other, free.data(), static_cast<int32_t>(free.size()));
  }
  const std::span<int32_t> otherFlags = mdbIntView(kDbNodeFixedFlags, other, 0);
  if (i < otherFlags.size()) otherFlags[i] = flags[i];
  for (const int32_t version : {0, 1}) {
    const std::span<double> values = mdbRealView(kDbNodeValues, node, version);
    const std::span<double> otherValues = mdbRealView(kDbNodeValues, other, version);
    if (i < values.size() && i < otherValues.size()) otherValues[i] = values[i];
  }
}

// A prescribed value of a node that follows others (a tie, a constraint equation) holds no
// equation: it leaves the node's constraint and keeps its prescribed value, and the node's other
// values stay tied. Masters that the node follows with weights keep their own conditions: they
// are nodes of another part. A node that follows one other node in full (a coincident node, or a
// master of twin-node tying, which follows its twin) is that node's point: the twin holds the
// prescribed value as well. The motion of a node that follows a rigid body is the body's: a
// support there is refused, as the body is held by a condition on the body itself.
void prescribedLeavesConstraint(int32_t node) {
  const AnalysisLayout& a = analysisLayout();
  const std::span<int32_t> list = mdbIntView(kDbConstraintList, node, 1);
  if (list.size() < 2) return;
  const int32_t U = a.variablesPerNode;
  const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
  const std::span<int32_t> constraint = mdbIntView(kDbConstraintFlags, node, 1);
  if (flags.size() < static_cast<std::size_t>(U) || constraint.empty()) return;
  const int32_t kind = list.back();
  const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, node, 1);
  const int32_t samePoint = list.size() == 3 && kind == 0 && weights.size() == 2 && weights[0] * weights[1] == 1.0 &&
                                    list[0] > 0 && list[0] != node && mdbHasRecord(kDbNodeValues, list[0], 0)
                                ? list[0]
                                : -1;
  for (const int32_t p : equationDofMap().variablePosition) {
    const int32_t u = p / std::max(a.valuesPerVariable, 1);
    if (u >= U || flags[static_cast<std::size_t>(u)] <= 0 || static_cast<std::size_t>(u) >= constraint.size() ||
        constraint[static_cast<std::size_t>(u)] != -kKwOn) {
      continue;
    }
    if (nodeRigidBody(node) > 0) {
      logFormat("Error! Node %d follows rigid body %d and also carries a support or a prescribed value; the motion of "
                "a rigid body is prescribed on the body (bc_rigidbody_fixed)\n",
                node, nodeRigidBody(node));
      fatalExit(0);
    }
    // The value a constraint equation solves for cannot be prescribed as well: the equation
    // would be lost, or the prescribed value overwritten.
    if (kind > 0 && u == list[list.size() - 2]) {
      logFormat("Error! The %s of node %d is prescribed and is also the value that a constraint equation solves "
                "for; a constraint equation must solve for a value that no support or prescribed condition "
                "holds\n",
                valueName(u).c_str(), node);
      fatalExit(0);
    }
    constraint[static_cast<std::size_t>(u)] = -kKwOff;
    if (samePoint >= 0) holdAtSamePoint(node, samePoint, u);
  }
}

// A node on the interface of two permeability materials has a partner node that carries its
// intensities for the elements of the other material (database 251: bit 8, the partner the word
// before the last). The interface rows tie the partner's magnetic intensity to the node's; its
// electric intensity is tied by nothing, so what is prescribed there at the node holds at the
// partner too (flags and values, start and current).
constexpr int32_t kInterfacePartnerBit = 8;

void copyToInterfacePartner(int32_t node, int32_t mode) {
  const std::span<const int32_t> marks = mdbIntView(kDbNodePhysicsFlags, node, 0);
  if (marks.size() < 3 || (marks[0] & kInterfacePartnerBit) == 0) return;
  const int32_t partner = marks[marks.size() - 2];
  if (partner <= 0 || partner == node || !mdbHasRecord(kDbNode, partner, 0)) return;
  const AnalysisLayout& a = analysisLayout();
  const int32_t t = std::max(a.valuesPerVariable, 1);
  const int32_t start = a.groupStart[kStartElectricIntensity];
  const std::span<const int32_t> flags = mdbIntView(kDbNodeFixedFlags, node, 0);
  const std::span<int32_t> partnerFlags = mdbIntView(kDbNodeFixedFlags, partner, 0);
  for (int32_t k = 0; start >= 0 && k < a.electricComponents; ++k) {
    const int32_t position = start + k * t;
    const std::size_t u = static_cast<std::size_t>(position / t);
    if (position / t >= a.variablesPerNode || u >= flags.size() || u >= partnerFlags.size() || flags[u] <= 0) continue;
    if (mode == kIterationPass && partnerFlags[u] != flags[u]) equationDofMap().renumberFlag = 1;
    partnerFlags[u] = flags[u];
    for (const int32_t version : {0, 1}) {
      const std::span<const double> from = mdbRealView(kDbNodeValues, node, version);
      const std::span<double> to = mdbRealView(kDbNodeValues, partner, version);
      const std::size_t at = static_cast<std::size_t>(position);
      if (at < from.size() && at < to.size()) to[at] = from[at];
    }
  }
}

// The node's current frame record (database 278, version 1; started as a copy of the set-up's
// record, which keeps the local values of the start of the increment), when the node has a
// frame: frame and frameRecord then point at it.
void localFrameRecord(int32_t node, int32_t d, const double*& frame, double*& frameRecord) {
  const std::span<int32_t> header = mdbIntView(kDbNodeFrame, node, 0);
  // The current frame record (version 1) starts as a copy of the set-up's (version 0), which
  // keeps the local values of the start of the increment.
  int32_t length = 0;
  double* record = mdbRealRecordWithLength(kDbNodeFrameMatrix, node, &length, 1);
  if (record == nullptr && header.size() >= 3 && header[1] > 0) {
    const std::span<double> reference = mdbRealView(kDbNodeFrameMatrix, node, 0);
    if (reference.size() >= static_cast<std::size_t>(9 + 2 * d)) {
      std::vector<double> copy(reference.begin(), reference.end());
      int32_t count = static_cast<int32_t>(copy.size());
      mdbAccessRecord(kDbNodeFrameMatrix, node, nullptr, copy.data(), &count, 1, kAccessWrite);
      record = mdbRealRecordWithLength(kDbNodeFrameMatrix, node, &length, 1);
    }
  }
  if (header.size() >= 3 && header[1] > 0 && record != nullptr && length >= 9 + 2 * d) {
    frame = record;
    frameRecord = record;
  }
}

// Values given in the node's frame act on a scratch copy in local components: a prescribed
// condition's target and start values with the local velocity and displacement of the frame
// records, a load's zeroed loads.
void startFrameScratch(const NodeConditionArgs& s, int32_t node, int32_t d, int32_t t, bool prescribed,
                       const double* frame, double* frameRecord, const int32_t* flags, int32_t vel, int32_t disp,
                       std::span<double> targetView, std::span<double> startView, std::span<double> rhs,
                       std::vector<double>& scratchTarget, std::vector<double>& scratchStart,
                       std::vector<double>& scratchLoads, double*& target, const double*& start, double*& loads) {
  if (frame != nullptr && prescribed) {
    scratchTarget.assign(targetView.begin(), targetView.end());
    scratchStart.assign(startView.begin(), startView.end());
    const int32_t dispFlag = disp >= 0 ? flags[disp / t] : 0;
    int32_t* header = mdbIntRecord(kDbNodeFrame, node, 0);
    if (vel >= 0) std::copy(frameRecord + 9, frameRecord + 9 + d, scratchTarget.begin() + vel);
    if (disp >= 0 && dispFlag != 2) std::copy(frameRecord + 9 + d, frameRecord + 9 + 2 * d, scratchTarget.begin() + disp);
    if (header != nullptr) header[2] = dispFlag == 2 ? 2 : 1;
    const std::span<double> old = mdbRealView(kDbNodeFrameMatrix, node, 0);
    if (old.size() >= static_cast<std::size_t>(9 + 2 * d)) {
      if (vel >= 0) std::copy(old.begin() + 9, old.begin() + 9 + d, scratchStart.begin() + vel);
      if (disp >= 0 && dispFlag != 2) std::copy(old.begin() + 9 + d, old.begin() + 9 + 2 * d, scratchStart.begin() + disp);
    }
    target = scratchTarget.data();
    start = scratchStart.data();
  } else if (frame != nullptr && isLoad(s.type)) {
    scratchLoads.assign(rhs.size(), 0.0);
    loads = scratchLoads.data();
  }
}

// A prescribed value of the iteration pass: the value (or the user's routine), its flag, and the
// companion value a displacement or rotation (its velocity) or a least-squares stress carries.
void applyPrescribedValue(const NodeConditionArgs& s, const AnalysisLayout& a, const UserCallLayout& user,
                          int32_t node, int32_t d, int32_t t, KeywordCode code, double value, int32_t p,
                          int32_t unknown, Group group, int32_t component, int32_t carrier, double* target,
                          const double* start, std::span<double> rhs, std::span<double> lhs, int32_t* flags) {
  if (s.type == kKwBcUserNodalLhs) {
    callUserNodalLhs(user, node, s.hasArcLength, s.mode, s.active, s.passThrough, s.valueCount, s.values, target,
                     start, s.endFactor, rhs.data(), lhs.data(), flags);
    return;
  }
  if (s.active != 0) target[p] = value * s.endFactor;
  setFlag(flags, unknown, s.active, false);
  int32_t companion = -1;
  if (group == Group::Displacement || group == Group::Rotation) {
    if (carrier != p) companion = carrier;
  } else if (group == Group::Stress) {
    if (a.leastSquaresFlag != 0 && a.groupStart[kStartLeastSquaresStress] >= 0) {
      companion = a.groupStart[kStartLeastSquaresStress] + (d == 2 ? std::min(component, 2) : component);
    } else {
      logFormat("%s %s\n", "The specified stress BC is only valid in LSFEM -->", nameOfCode(code));
    }
  }
  if (companion >= 0) {
    if (s.active != 0 && s.increment != 0.0) target[companion] = (target[p] - start[p]) / s.increment;
    setFlag(flags, companion / t, s.active, true);
  }
}

// A nodal stiffness, mass (with the acceleration load, read once per node) or damping: its
// diagonal term and the residual of the current values.
void addNodeMatrixCondition(const NodeConditionArgs& s, const AnalysisLayout& a, int32_t node, double value,
                            int32_t p, int32_t component, int32_t carrier, int32_t t, int32_t disp,
                            std::span<double> startView, std::span<double> currentView, std::span<double> rhs,
                            std::span<double> lhs, double* acceleration, bool& accelerationRead) {
  const double kValue = value * s.endFactor;
  const double inc = s.increment;
  const int32_t q = carrier / t;
  if (s.type == kKwBcNodestiffness) {
    lhs[static_cast<std::size_t>(q)] += kValue * inc;
    if (disp >= 0 || a.groupStart[kStartMeshDisplacement] >= 0) rhs[static_cast<std::size_t>(q)] -= kValue * currentView[static_cast<std::size_t>(p)];
  } else if (s.type == kKwBcNodemass) {
    const double gc = unitGc();
    if (!accelerationRead) {
      double x[3] = {};
      const std::span<double> xyz = mdbRealView(kDbNode, node, 0);
      for (std::size_t c = 0; c < 3 && c < xyz.size(); ++c) x[c] = xyz[c];
      addAccelerationLoad(acceleration, x);
      accelerationRead = true;
    }
    if (inc != 0.0) {
      lhs[static_cast<std::size_t>(q)] += kValue / inc / gc;
      const double rate = (currentView[static_cast<std::size_t>(carrier)] - startView[static_cast<std::size_t>(carrier)]) / inc / gc;
      rhs[static_cast<std::size_t>(q)] -= kValue * (rate - (component < 3 ? acceleration[component] : 0.0));
    }
    const std::span<double> inertia = mdbRealView(kDbNodeLumpedInertia, node, 0);
    if (static_cast<std::size_t>(component) < inertia.size()) inertia[static_cast<std::size_t>(component)] += kValue * inc / gc;
  } else if (s.type == kKwBcNodedamping) {
    lhs[static_cast<std::size_t>(q)] += kValue;
    rhs[static_cast<std::size_t>(q)] -= kValue * currentView[static_cast<std::size_t>(carrier)];
  }
}

// Back from the scratch copy: the prescribed values in global axes into the node (the local
// velocity kept in the frame record), or the loads turned to global axes added to the node's.
void finishFrameScratch(const NodeConditionArgs& s, int32_t d, bool prescribed, const double* frame,
                        double* frameRecord, int32_t vel, int32_t lastKind, std::span<double> targetView,
                        std::span<double> rhs, std::vector<double>& scratchTarget, std::vector<double>& scratchLoads) {
  if (frame != nullptr && prescribed) {
    // The local velocity stays in the frame record; the node takes the values in global axes.
    if (vel >= 0) std::copy(scratchTarget.begin() + vel, scratchTarget.begin() + vel + d, frameRecord + 9);
    rotateStressToLocal(lastKind, frame, scratchTarget.data());
    std::copy(scratchTarget.begin(), scratchTarget.end(), targetView.begin());
  } else if (frame != nullptr && isLoad(s.type)) {
    rotateToLocalFrames(frame, scratchLoads.data());
    if (s.hasArcLength != 0) rotateFromLocalFrames(frame, scratchLoads.data());
    for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] += scratchLoads[i];
  }
}

}  // namespace

bool bcFlagMatches(const ctime_function* time, const int32_t* mode) {
  const int32_t type = time == nullptr ? 0 : time->type;
  return *mode == 0 ? type == 0 : type != 0;
}

int32_t rigidRotationTangent(const double* point, const double* axisPoint, const double* axis, double* radius,
                             double* tangent) {
  const int32_t d = dimension();
  double r[3] = {point[0] - axisPoint[0], point[1] - axisPoint[1], d == 3 ? point[2] - axisPoint[2] : 0.0};
  const double along = dotProduct(r, axis, 3);
  for (int k = 0; k < 3; ++k) r[k] -= along * axis[k];
  *radius = vectorNorm(r, 3);
  crossProduct(axis, r, tangent);
  if (d < 3) tangent[2] = 0.0;
  double length = 0.0;
  if (normalizeVectorNorm(tangent, &length, d) == 0 || length < 1e-50) return 0;
  return 1;
}

void applyRigidRotation(int32_t node, int32_t mode, int32_t active, int32_t valueCount, const double* values,
                        double increment, double endFactor, double startFactor, double* target, int32_t* flags,
                        int32_t displacementKind, int32_t fluid) {
  if (valueCount < 7) return;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = dimension();
  const int32_t t = std::max(a.valuesPerVariable, 1);
  const double unit = valueCount == 7 ? 1.0 : kDegree;
  const double inc = increment > 0.0 ? increment : 1.0;
  const double axisPoint[3] = {values[0], values[1], values[2]};
  double axis[3] = {values[3], values[4], values[5]};
  normalizeVector(axis, 3);
  const double rate = values[6];
  const int32_t vel = a.groupStart[kStartVelocity];
  const int32_t disp = a.groupStart[kStartDisplacement];
  const std::span<double> x = mdbRealView(kDbNode, node, 0);
  if (vel < 0) return;
  double point[3] = {};
  for (int32_t c = 0; c < d && static_cast<std::size_t>(c) < x.size(); ++c) point[c] = x[static_cast<std::size_t>(c)];
  const auto flagVelocity = [&](int32_t c) {
    const int32_t u = (vel + c) / t;
    if (flags[u] == 2) return;
    if (mode == kIterationPass && flags[u] != active) equationDofMap().renumberFlag = 1;
    if (active != 0) flags[u] = 1;
  };
  if (fluid != 0) {
    const int32_t mesh = a.groupStart[kStartMeshDisplacement];
    if (mesh >= 0) {
      for (int32_t c = 0; c < d; ++c) point[c] += target[mesh + c];
    }
    double radius = 0.0;
    double tangent[3] = {};
    if (rigidRotationTangent(point, axisPoint, axis, &radius, tangent) == 0) return;
    for (int32_t c = 0; c < d; ++c) {
      if (active != 0) target[vel + c] = rate * endFactor * radius * unit * tangent[c];
      flagVelocity(c);
    }
    return;
  }
  if (disp >= 0) {
    for (int32_t c = 0; c < d; ++c) point[c] += target[disp + c] - increment * target[vel + c];
  }
  if (d < 3) point[2] = 0.0;
  const double angle = displacementKind != 0 ? (endFactor - startFactor) * rate * unit
                                             : endFactor * increment * rate * unit;
  double moved[3];
  rotateAboutAxis(point, std::cos(angle), std::sin(angle), axisPoint, axis, moved);
  for (int32_t c = 0; c < d; ++c) {
    if (active != 0) target[vel + c] = (moved[c] - point[c]) / inc;
    flagVelocity(c);
    if (active != 0 && disp >= 0 && static_cast<std::size_t>(c) < x.size()) {
      target[disp + c] = moved[c] - x[static_cast<std::size_t>(c)];
    }
  }
}

void applyConditionAtNode(const NodeConditionArgs& s) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t node = s.node;
  if (node < 0 || !mdbHasRecord(kDbNode, node, 0)) return;
  const int32_t d = dimension();
  const int32_t t = std::max(a.valuesPerVariable, 1);
  const int32_t V = a.valuesPerNode;
  const bool prescribed = isPrescribed(s.type);
  const bool load = isLoad(s.type) || s.type == kKwBcUserNodal;
  const bool initial = s.mode != kIterationPass;
  const std::span<int32_t> flagView = mdbIntView(kDbNodeFixedFlags, node, 0);
  const std::span<double> startView = mdbRealView(kDbNodeValues, node, 0);
  const std::span<double> currentView = mdbRealView(kDbNodeValues, node, 1);
  std::span<double> targetView = initial ? startView : currentView;
  const std::span<double> rhs = mdbRealView(kDbNodeResidual, node, 0);
  const std::span<double> lhs = mdbRealView(kDbNodeDiagonal, node, 0);
  if (prescribed) {
    if (flagView.empty() || startView.size() < static_cast<std::size_t>(V) ||
        targetView.size() < static_cast<std::size_t>(V)) {
      return;
    }
  } else if (load) {
    if (rhs.empty()) return;
  } else if (startView.size() < static_cast<std::size_t>(V) || currentView.size() < static_cast<std::size_t>(V) ||
             rhs.empty() || lhs.empty()) {
    return;
  }
  if (flagView.size() < static_cast<std::size_t>(a.variablesPerNode) && (prescribed || s.type == kKwBcUserNodal)) return;
  if (!prescribed && rhs.size() < static_cast<std::size_t>(a.variablesPerNode)) return;
  if ((s.type == kKwBcUserNodalLhs || s.type == kKwBcUserNodal || isMatrix(s.type)) &&
      (rhs.size() < static_cast<std::size_t>(a.variablesPerNode) || lhs.size() < static_cast<std::size_t>(a.variablesPerNode))) {
    return;
  }
  if (initial && !prescribed) return;
  int32_t* flags = flagView.data();
  const UserCallLayout user = userLayout();

  // Values given in the node's frame act on a scratch copy in local components.
  const double* frame = nullptr;
  double* frameRecord = nullptr;
  if (!initial && s.useLocal != 0) localFrameRecord(node, d, frame, frameRecord);
  std::vector<double> scratchTarget;
  std::vector<double> scratchStart;
  std::vector<double> scratchLoads;
  double* target = targetView.data();
  const double* start = startView.data();
  double* loads = rhs.data();
  const int32_t vel = a.groupStart[kStartVelocity];
  const int32_t disp = a.groupStart[kStartDisplacement];
  startFrameScratch(s, node, d, t, prescribed, frame, frameRecord, flags, vel, disp, targetView, startView, rhs,
                    scratchTarget, scratchStart, scratchLoads, target, start, loads);

  double acceleration[3] = {0.0, 0.0, 0.0};
  bool accelerationRead = false;
  int32_t lastKind = 0;
  for (int32_t k = s.first; k <= s.last; ++k) {
    const KeywordCode code = s.codes[k];
    const double value = k < s.valueCount ? s.values[k] : 0.0;
    if (s.type == kKwBcRigidRotation) {
      const bool fluid = code >= kKwVort1 && code <= kKwVort1 + 2;
      if (fluid && a.fieldActive[kFieldFlow] == 0) {
        logMessage("Error: fluid rigid rotation BC must have fluid physics!");
        mdbReportMissingDatabase(codeOfName("bc_rigid_rotation"), node, 1);
        return;
      }
      const bool displacementKind = (code >= kKwDispx && code <= kKwDispz) || (code >= kKwRotx && code <= kKwRotz);
      applyRigidRotation(node, s.mode, s.active, s.valueCount, s.values, s.increment, s.endFactor, s.startFactor,
                         target, flags, displacementKind ? 1 : 0, fluid ? 1 : 0);
      break;
    }
    const int32_t p = layoutPosition(code);
    if (p < 0) {
      logFormat("%s %s\n", "The specified bc_type_variable is not a equation variable -->", nameOfCode(code));
      mdbReportMissingDatabase(prescribed ? kDbBcNodeFixed : kDbBcNodeApplied, node, 1);
      return;
    }
    const int32_t unknown = p / t;
    int32_t component = 0;
    const Group group = groupOf(p, &component);
    const int32_t kind = group == Group::Velocity ? 1 : group == Group::Vorticity ? 2 : 0;
    lastKind = kind;
    // The velocity position that carries a displacement or rotation.
    int32_t carrier = p;
    if (group == Group::Displacement && vel >= 0) carrier = vel + component;
    if (group == Group::Rotation && a.groupStart[kStartRotationalVelocity] >= 0) {
      carrier = a.groupStart[kStartRotationalVelocity] + component;
    }
    if (prescribed && kind != 0) {
      if (disp >= 0) {
        const int32_t dispFlag = flags[(disp + std::min(component, d - 1)) / t];
        if (dispFlag != 2 && a.dynamicSwitch != -kKwOn) continue;
      } else if (vel >= 0 && flags[(vel + std::min(component, d - 1)) / t] == 2) {
        continue;
      }
    }
    if (initial) {
      if (group == Group::Displacement || group == Group::Rotation || s.type == kKwBcNodefixed ||
          s.type == kKwBcRigidbodyFixed) {
        target[p] = value * s.endFactor;
      } else if (s.type == kKwBcUserNodalLhs) {
        callUserNodalLhs(user, node, s.hasArcLength, s.mode, s.active, s.passThrough, s.valueCount, s.values, target,
                         startView.data(), s.endFactor, rhs.data(), lhs.data(), flags);
      }
      continue;
    }
    if (prescribed) {
      applyPrescribedValue(s, a, user, node, d, t, code, value, p, unknown, group, component, carrier, target, start, rhs,
                           lhs, flags);
      continue;
    }
    if (isLoad(s.type)) {
      const double v = value * s.endFactor;
      loads[carrier / t] += v;
      if (s.hasArcLength != 0 && (group == Group::Displacement || group == Group::Rotation)) {
        const int32_t reference = a.groupStart[kStartArcLength];
        if (reference >= 0) {
          const int32_t at = reference + (group == Group::Displacement ? component : d + component);
          if (static_cast<std::size_t>(at / t) < rhs.size()) loads[at / t] += value;
        }
      }
      continue;
    }
    if (s.type == kKwBcUserNodal) {
      callUserNodalLoad(user, node, s.hasArcLength, s.passThrough, s.valueCount, s.values, currentView.data(),
                        startView.data(), s.endFactor, rhs.data(), lhs.data(), flags);
      continue;
    }
    addNodeMatrixCondition(s, a, node, value, p, component, carrier, t, disp, startView, currentView, rhs, lhs,
                           acceleration, accelerationRead);
  }

  finishFrameScratch(s, d, prescribed, frame, frameRecord, vel, lastKind, targetView, rhs, scratchTarget, scratchLoads);
}

namespace {

// A set of time function type 0 acts only in the initial passes, as start values: a load is not
// applied there at all and a prescribed value sets no fixed flag. What such a set fails to do,
// for a force, a pressure and a support whose values are all 0 (start values of 0 change
// nothing); null for every other set.
const char* startValuesDoNothing(const cboundary_condition& set) {
  if (!set.time || set.time->type != 0 || set.type_values.empty()) return nullptr;
  const KeywordCode type = set.resolvedType;
  if (type == kKwBcNodeapplied || type == kKwBcForce || type == kKwBcRigidbodyApplied) {
    return "the force is never applied";
  }
  if (type == kKwBcPressure || type == kKwBcHydroPressure) return "the pressure is never applied";
  if (type == kKwBcNodefixed || type == kKwBcRigidbodyFixed) {
    const bool allZero =
        std::all_of(set.type_values.begin(), set.type_values.end(), [](double v) { return v == 0.0; });
    if (allZero) return "the support holds nothing";
  }
  return nullptr;
}

}  // namespace

namespace {

// A support or a prescribed value on a node that follows a rigid body ends the run.
void refuseSupportOnRigidBody(const cboundary_condition& set, int32_t index, const std::vector<int32_t>& nodes) {
  for (const int32_t n : nodes) {
    const int32_t body = n >= 0 && mdbHasRecord(kDbNode, n, 0) ? nodeRigidBody(n) : 0;
    const int32_t reference = n - analysisLayout().highestNode;
    if (body <= 0 && !(reference >= 1 && reference <= analysisLayout().rigidBodyCount)) continue;
    const std::string name = set.bc_name ? toNarrowText(std::wstring(set.bc_name.view())) : std::string();
    if (body > 0 && reference < 1) {
      logFormat("Error! Node %d follows rigid body %d and also carries a support or a prescribed value "
                "(boundary_condition %d (%s) of the model file); the motion of a rigid body is prescribed on "
                "the body (bc_rigidbody_fixed)\n",
                n, body, index, name.c_str());
    } else {
      logFormat("Error! boundary_condition %d (%s) of the model file holds the nodes of rigid body %d: a "
                "support or a prescribed value cannot act on the nodes of a rigid body; the motion of a rigid "
                "body is prescribed on the body itself (bc_rigidbody_fixed on its body set)\n",
                index, name.c_str(), reference);
    }
    fatalExit(0);
  }
}

}  // namespace

int32_t checkConditionSets() {
  int32_t result = checkGeometryItems();
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return result;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0) continue;
    const std::string name = set->bc_name ? toNarrowText(std::wstring(set->bc_name.view())) : std::string();
    for (std::size_t k = 0; k < set->type_values.size(); ++k) {
      const double v = set->type_values[k];
      if (std::isfinite(v) && std::fabs(v) <= kLargestConditionValue) continue;
      logFormat("Error! boundary_condition %d (%s) of the model file: type_values %d is %g; a value must be finite "
                "and at most 1e30 in magnitude\n",
                static_cast<int32_t>(i), name.c_str(), static_cast<int32_t>(k), v);
      result = 0;
      break;
    }
    const std::pair<const char*, const ctime_function*> functions[] = {{"time", set->time.get()},
                                                                        {"activetime", set->activetime.get()}};
    for (const auto& [which, function] : functions) {
      if (function == nullptr) continue;
      // An activation function without values is no activation function: the set is always on.
      if (function == set->activetime.get() && function->time_values.empty()) continue;
      const std::string problem = timeFunctionProblem(function->type, static_cast<int32_t>(function->time_values.size()),
                                                      function->time_values.data());
      if (problem.empty()) continue;
      const std::string type = isUnset(function->type) ? std::string("unset") : std::to_string(function->type);
      logFormat("Error! boundary_condition %d (%s) of the model file: its %s function (type %s) %s\n",
                static_cast<int32_t>(i), name.c_str(), which, type.c_str(), problem.c_str());
      result = 0;
    }
  }
  return result;
}

namespace {

// The types a run reads only through their time function (the nodal conditions, the side loads,
// contact and ties): without one, the run leaves such a set out.
bool readThroughTime(KeywordCode type) {
  return appliedAtNodes(type) || actsOnSides(type) || type == kKwBcContact || type == kKwBcTie;
}

// Why the run leaves an enabled set out although its type and variables are known; null when it
// applies the set.
std::string whyLeftOut(const cboundary_condition& set, const std::string& typeName) {
  const KeywordCode type = set.resolvedType;
  // A type of the keyword table that no part of the run applies.
  if (type == kKwBcLorentz) {
    return "is of type bc_lorentz, which this program knows by name but applies nowhere, so the run leaves it out; a "
           "force of the electric field on a surface is bc_lorentz_surface";
  }
  if (!set.time) {
    if (!readThroughTime(type)) return {};
    return "has no time function (<time>), so the run leaves it out; a set acts in the steps by a time function of "
           "type 1 to 3 (a constant: type 1 with the pairs 0 1 1 1)";
  }
  if (set.time->type == 0 && (type == kKwBcContact || type == kKwBcTie)) {
    return "its time function has type 0, which gives start values only, so the run leaves the " +
           std::string(type == kKwBcContact ? "contact" : "tie") + " out; a time function of type 1 to 3 makes it";
  }
  if (!actsOnSides(type)) return {};
  const AnalysisLayout& a = analysisLayout();
  const bool charge = !set.resolvedVariableCodes.empty() && (set.resolvedVariableCodes[0] == kKwVoltage ||
                                                              set.resolvedVariableCodes[0] == kKwChargeDensity);
  if ((type == kKwBcFlux || type == kKwBcConvection || type == kKwBcRadiation) && !charge) {
    if (a.fieldActive[kFieldThermal] != 0) return {};
    return "a " + typeName + " acts on the temperature, which this run does not solve (sys_analysis_field has no "
           "thermal_field), so the run leaves it out";
  }
  if (type == kKwBcHydroPressure && set.type_values.size() < 7) {
    return "has " + std::to_string(set.type_values.size()) + " values; a bc_hydro_pressure takes seven (the weight " +
           "of the fluid per volume, a point of its surface and the direction of depth), so the run leaves it out";
  }
  if (type == kKwBcPressure || type == kKwBcForce || type == kKwBcHydroPressure) {
    if (a.fieldActive[kFieldContinuum] != 0 || a.fieldActive[kFieldFlow] != 0) return {};
    return "a " + typeName + " acts on the motion, which this run does not solve (sys_analysis_field has no "
           "continuum_field), so the run leaves it out";
  }
  return {};
}

// A set's name as far as a warning line has room for it.
std::string shortText(const std::string& name) { return name.size() <= 200 ? name : name.substr(0, 200) + "..."; }

// A warning in the log that the terminal repeats after the run's last line.
void warnOfSet(std::size_t index, const std::string& name, const std::string& text) {
  const std::string line = "Warning! boundary_condition " + std::to_string(index) + " (" + shortText(name) +
                           ") of the model file" + (text.rfind("has ", 0) == 0 || text.rfind("is ", 0) == 0 ? " " : ": ") + text + "\n";
  logMessage(line.c_str());
  // Work the run leaves undone is said on the terminal too.
  noteRunWarning(line);
}

}  // namespace

void warnOfIdleStartValueSets() {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr) return;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0) continue;
    const std::string name = set->bc_name ? toNarrowText(std::wstring(set->bc_name.view())) : std::string();
    const std::string typeName = set->type ? toNarrowText(std::wstring(set->type.view())) : std::string();
    if (const char* what = startValuesDoNothing(*set)) {
      warnOfSet(i, name,
                std::string("its time function has type 0, which gives start values only, so ") + what +
                    "; a time function of type 1 to 3 applies it in the steps");
      continue;
    }
    const std::string why = whyLeftOut(*set, typeName);
    if (!why.empty()) warnOfSet(i, name, why);
  }
}

void applyNodalBoundaryConditions(int32_t mode) {
  cfeamodel* model = analysisLayout().model;
  if (mode != kIterationPass && checkConditionSets() == 0) fatalExit(0);
  if (mode != kIterationPass) warnOfIdleStartValueSets();
  if (mdbLastIndex(kDbNode, nullptr, 0) < 0 || model == nullptr || model->boundary_condition.size() == 0) {
    if (mode == kRestartPass) resultHooks().writeStepResults(true);
    return;
  }
  const double increment = readReal(kDbTimeIncrement, 1);
  bool evaluated = false;
  int32_t joints = 0;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || !set->time) continue;
    const KeywordCode type = set->resolvedType;
    if (type != kKwBcRigidbodyJoint && bcFlagMatches(set->time.get(), &mode)) continue;
    // A restart continues the restored state: initial values are not laid over it again.
    if (mode == kRestartPass && type != kKwBcRigidbodyJoint) continue;
    if (set->type_values.empty()) continue;
    int32_t active = 1;
    if (set->activetime && !set->activetime->time_values.empty() && timeFactor(*set->activetime, 1) <= 0.0) active = 0;
    if (set->geometry.empty() || set->type.isNull()) continue;
    double f1 = timeFactor(*set->time, 1);
    const double f0 = timeFactor(*set->time, 0);
    evaluated = true;
    const int32_t useLocal = mode == kIterationPass && set->use_local_coordinate > 0 ? 1 : 0;
    if (mode == kIterationPass && i == 0) applyImportedNodalValues(f1);
    if (!isPrescribed(type) && !isLoad(type) && !isMatrix(type)) continue;
    if (active == 0) {
      if (!isPrescribed(type)) continue;
      f1 = 0.0;
    }
    std::vector<int32_t> codes = set->resolvedVariableCodes;
    int32_t valueCount = static_cast<int32_t>(set->type_values.size());
    int32_t weightsAt = -1;
    if (!codes.empty() && codes.back() == kKwUserVariable) {
      codes.pop_back();
      valueCount = static_cast<int32_t>(codes.size());
      weightsAt = valueCount;
    }
    if (set->bc_arclength) f1 = arcLengthControl().loadFactor;
    if (type == kKwBcRigidbodyJoint) {
      if (mode != kIterationPass) constraintHooks().createRigidJoint(set, static_cast<int32_t>(i), joints++);
      continue;
    }
    if (codes.empty()) continue;
    NodeConditionArgs args;
    args.first = 0;
    args.last = static_cast<int32_t>(codes.size()) - 1;
    args.codes = codes.data();
    args.valueCount = std::min(valueCount, static_cast<int32_t>(set->type_values.size()));
    args.values = set->type_values.data();
    args.type = type;
    args.active = active;
    args.hasArcLength = set->bc_arclength ? 1 : 0;
    args.useLocal = useLocal;
    args.mode = mode;
    args.increment = increment;
    args.passThrough = static_cast<int32_t>(i);
    bool weightWarned = false;
    // The set's nodes, each once with the weight of the first item that names it: a node that
    // several items name (a node given twice, a node of two groups or elements) takes the set's
    // values once, as a set holds a member once.
    std::vector<int32_t> setNodes;
    std::vector<double> weights;
    std::unordered_set<int32_t> named;
    walkGeometryItems(set->geometry, [&](int32_t kind, std::size_t at, std::span<const int32_t> item) {
      std::vector<int32_t> nodes;
      if (kind <= 1) {
        int32_t elementType = 0;
        const int32_t* record = nullptr;
        if (getElementRecord(item[0], &elementType, &record) < 1) return;
      }
      geometryItemNodes(kind, item, true, nodes);
      double weight = 1.0;
      if (kind == 3 && weightsAt >= 0) {
        // One weight per item; a missing weight counts as 1.
        const std::size_t w = static_cast<std::size_t>(weightsAt) + at / 2;
        if (w < set->type_values.size()) {
          weight = set->type_values[w];
        } else if (!weightWarned) {
          weightWarned = true;
          logFormat("Warning! boundary_condition %d has fewer user_variable weights than node items; the others "
                    "take 1\n", static_cast<int32_t>(i));
        }
      }
      for (const int32_t n : nodes) {
        if (!named.insert(n).second) continue;
        setNodes.push_back(n);
        weights.push_back(weight);
      }
    });
    // The nodes of a rigid body move with the body (a node set of a body stands for the body's
    // reference node): a support or a prescribed value there would move the whole body, or be
    // lost, whatever holds the body.
    if (isPrescribed(type) && type != kKwBcRigidbodyFixed && analysisLayout().rigidBodyCount > 0) {
      refuseSupportOnRigidBody(*set, static_cast<int32_t>(i), setNodes);
    }
    for (std::size_t k = 0; k < setNodes.size(); ++k) {
      const int32_t n = setNodes[k];
      NodeConditionArgs node = args;
      node.endFactor = f1 * weights[k];
      node.startFactor = f0 * weights[k];
      node.node = n;
      applyConditionAtNode(node);
      if (isPrescribed(type) && mdbHasRecord(kDbConstraintList, n, 1)) prescribedLeavesConstraint(n);
      if (isPrescribed(type)) copyToInterfacePartner(n, mode);
    }
  }
  if ((mode == kInitialPass && evaluated) || mode == kRestartPass) resultHooks().writeStepResults(true);
}

void applyImportedNodalValues(double endFactor) {
  const std::vector<std::string>& columns = resultHooks().importedNodalColumns();
  if (columns.empty() || !fdbInitialised()) return;
  cfeamodel* model = analysisLayout().model;
  if (model != nullptr && model->boundary_condition.size() > 0 && model->boundary_condition[0] != nullptr &&
      model->boundary_condition[0]->bc_arclength) {
    endFactor = arcLengthControl().loadFactor;
  }
  const auto column = [&](const char* name) {
    const auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<int32_t>(it - columns.begin());
  };
  const int32_t temperature = column("temp");
  const int32_t displacement = column("dispx");
  const int32_t d = dimension();
  const int32_t last = fdbLastIndex(kImportedTable, nullptr, 0);
  const KeywordCode fixed[1] = {kKwTemp};
  const KeywordCode forces[3] = {kKwDispx, kKwDispy, kKwDispz};
  for (int32_t node = 0; node <= last; ++node) {
    int32_t length = 0;
    const double* row = fdbReadRecordWithLength(kImportedTable, node, &length, 0);
    if (row == nullptr) continue;
    NodeConditionArgs args;
    args.node = node;
    args.endFactor = endFactor;
    args.startFactor = endFactor;
    args.mode = kIterationPass;
    args.increment = readReal(kDbTimeIncrement, 1);
    if (temperature >= 0 && temperature < length && row[temperature] > -1000.0 && layoutPosition(kKwTemp) >= 0) {
      args.type = kKwBcNodefixed;
      args.codes = fixed;
      args.last = 0;
      args.valueCount = 1;
      args.values = row + temperature;
      applyConditionAtNode(args);
    }
    if (displacement >= 0 && displacement + d <= length) {
      args.type = kKwBcNodeapplied;
      args.codes = forces;
      args.last = d - 1;
      args.valueCount = d;
      args.values = row + displacement;
      applyConditionAtNode(args);
    }
  }
}

void applyFrequencyDomainBoundaryConditions() {
  const AnalysisLayout& a = analysisLayout();
  cfeamodel* model = a.model;
  if (std::abs(a.stageAnalysisType) != kKwFrequencydomain || model == nullptr || mdbLastIndex(kDbNode, nullptr, 0) < 0) return;
  bool cleared = false;
  for (std::size_t i = 0; i < model->boundary_condition.size(); ++i) {
    const cboundary_condition* set = model->boundary_condition[i];
    if (set == nullptr || set->disabled > 0 || !set->time || set->time->type == 0 || set->type_values.empty() ||
        set->geometry.empty() || set->type.isNull() || isUnset(set->phase_angle)) {
      continue;
    }
    if (!cleared) {
      mdbZeroRealDatabase(kDbNodePhaseAngle, 0);
      cleared = true;
    }
    walkGeometryItems(set->geometry, [&](int32_t kind, std::size_t, std::span<const int32_t> item) {
      std::vector<int32_t> nodes;
      if (kind <= 1) {
        int32_t elementType = 0;
        const int32_t* record = nullptr;
        if (getElementRecord(item[0], &elementType, &record) < 1) return;
      }
      geometryItemNodes(kind, item, false, nodes);
      for (const int32_t n : nodes) {
        const std::span<double> phase = mdbRealView(kDbNodePhaseAngle, n, 0);
        if (!phase.empty()) phase[0] = set->phase_angle;
      }
    });
  }
}

}  // namespace vorbix
