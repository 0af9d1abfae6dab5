#include "solver/nodal_update.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/pass/contact_pass.h"
#include "constraints/ties/tie_iteration.h"
#include "constraints/ties/ties.h"
#include "core/parallel/parallel_region.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "solver/run_control_state.h"

namespace vorbix {

namespace {

// Whether the free nodes start the step where the last one ended (see nodalUpdateOfNode); taken
// at the step's first iteration.
bool startAtRest = false;

// Nodes per index handed out to the workers: the shared counter is taken once per run of nodes.
constexpr int32_t kNodesPerIndex = 64;
// Nodes a worker of the nodal loops is woken for: a node's update takes a fraction of a
// microsecond, so a smaller share costs more in waking the worker than it saves.
constexpr int64_t kNodesPerThread = 2048;

// Threads of a nodal loop over nodes 0 .. last.
int32_t nodalLoopThreads(int32_t last) {
  return threadsForWork(static_cast<int64_t>(last) + 1, kNodesPerThread, runState().workerThreadSetting);
}

// Node bit of database 251 that marks the fluid side in a model with the continuum and the
// flow field.
constexpr int32_t kFluidSideBit = 4;

int32_t lastNodeIndex() {
  int32_t last = -1;
  mdbLastIndex(kDbNode, &last, 1);
  int32_t last0 = -1;
  mdbLastIndex(kDbNode, &last0, 0);
  return std::max(last, last0);
}

double stepIncrement() {
  const std::span<double> dt = mdbRealView(kDbTimeIncrement, 0, 1);
  return dt.empty() ? 0.0 : dt[0];
}

int32_t groupStart(int32_t slot) { return analysisLayout().groupStart[slot]; }

// Fixed flag of the unknown that holds value position p (0 when the node has no flags).
int32_t fixedFlagAt(std::span<const int32_t> fixed, int32_t position, int32_t valuesPerUnknown) {
  if (position < 0 || valuesPerUnknown <= 0) return 0;
  const std::size_t j = static_cast<std::size_t>(position / valuesPerUnknown);
  return j < fixed.size() ? fixed[j] : 0;
}

// True when the value position is constrained (-on in database 273).
bool constrainedAt(std::span<const int32_t> constraint, int32_t position) {
  return position >= 0 && static_cast<std::size_t>(position) < constraint.size() && constraint[position] == -kKwOn;
}

// Value of a record at a position; 0 outside it.
double valueAt(std::span<const double> record, int32_t position) {
  return position >= 0 && static_cast<std::size_t>(position) < record.size() ? record[position] : 0.0;
}

bool inside(std::span<const double> record, int32_t position) {
  return position >= 0 && static_cast<std::size_t>(position) < record.size();
}

// Makes or zeroes the node's record of a work database (width of the database).
void zeroWorkRecord(int32_t database, int32_t node) {
  const int32_t width = mdbRecordWidth(database);
  if (width <= 0) return;
  if (double* record = mdbRealRecord(database, node, 0); record && mdbRecordLength(database, node, 0) == width) {
    std::fill(record, record + width, 0.0);
    return;
  }
  std::vector<double> zeros(static_cast<std::size_t>(width), 0.0);
  int32_t count = width;
  mdbAccessRecord(database, node, nullptr, zeros.data(), &count, 0, kAccessWrite);
}

void nodalUpdateOfNode(int32_t node, double dt) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = runState().dimension;
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const std::span<double> X = mdbRealView(kDbNode, node, 1);
  if (X.empty()) return;
  std::array<double, 6> B{};
  const auto coordinate = [&X](int32_t j) { return j < static_cast<int32_t>(X.size()) ? X[j] : 0.0; };
  for (int32_t j = 0; j < d; ++j) B[j] = B[d + j] = coordinate(j);

  if (a.switchOn(kGroupVelocity)) {
    const std::span<double> c = mdbRealView(kDbNodeValues, node, 0);
    const std::span<double> q = mdbRealView(kDbNodeValues, node, 1);
    const std::span<double> D = mdbRealView(kDbNodeDiagonal, node, 0);
    const std::span<double> R = mdbRealView(kDbNodeResidual, node, 0);
    const std::span<const int32_t> F = mdbIntView(kDbNodeFixedFlags, node, 0);
    const int32_t velocity = groupStart(kStartVelocity);
    const int32_t displacement = groupStart(kStartDisplacement);
    const int32_t auxiliary = groupStart(kStartMeshDisplacement);
    const bool continuumFollows = a.switchOn(kGroupDisplacement) && runControl().followerFrame != 0;
    const bool auxiliaryOn = a.switchOn(kGroupMeshDisplacement);

    const auto addTerm = [&](int32_t component, double diagonal, double residual) {
      if (velocity < 0) return;
      const int32_t u = velocity / v + component;
      if (u >= 0 && static_cast<std::size_t>(u) < D.size()) D[u] += diagonal;
      if (u >= 0 && static_cast<std::size_t>(u) < R.size()) R[u] += residual;
    };
    // Node springs.
    const std::span<double> springs = mdbRealView(kDbNodeStiffness, node, 0);
    for (int32_t i = 0; i < static_cast<int32_t>(springs.size()); ++i) {
      double w = 0.0;
      if (continuumFollows) {
        w = valueAt(q, displacement + i * v);
      } else if (auxiliaryOn) {
        w = valueAt(q, auxiliary + i * v);
      }
      addTerm(i, dt * springs[i], -springs[i] * w);
    }
    // Node masses.
    const std::span<double> masses = mdbRealView(kDbNodeMass, node, 0);
    if (!masses.empty()) {
      double acceleration[3] = {0.0, 0.0, 0.0};
      double point[3] = {coordinate(0), coordinate(1), coordinate(2)};
      addAccelerationLoad(acceleration, point);
      for (int32_t i = 0; i < static_cast<int32_t>(masses.size()); ++i) {
        const double m = masses[i];
        const double rate = (valueAt(q, velocity + i * v) - valueAt(c, velocity + i * v)) / dt;
        addTerm(i, m / dt, -(rate - (i < 3 ? acceleration[i] : 0.0)) * m);
      }
    }
    // Node dampers.
    const std::span<double> dampers = mdbRealView(kDbNodeDamping, node, 0);
    for (int32_t i = 0; i < static_cast<int32_t>(dampers.size()); ++i) {
      addTerm(i, dampers[i], -valueAt(q, velocity + i * v) * dampers[i]);
    }

    // Current coordinates.
    int32_t base = 0;
    if (auxiliaryOn) {
      base = auxiliary;
    } else if (a.switchOn(kGroupDisplacement)) {
      base = displacement;
    }
    const auto shifted = [&](std::span<const double> values, int32_t j) { return coordinate(j) + valueAt(values, base + j * v); };
    if (fixedFlagAt(F, displacement, v) == 2) {
      if (auxiliaryOn) {
        for (int32_t j = 0; j < d; ++j) {
          B[j] = shifted(c, j);
          B[d + j] = shifted(q, j);
        }
      }
    } else if (!c.empty() && !q.empty()) {
      for (int32_t j = 0; j < d; ++j) B[j] = shifted(c, j);
      const int32_t iteration = a.newtonIteration;
      if (iteration > 1) {
        for (int32_t j = 0; j < d; ++j) B[d + j] = shifted(q, j);
      } else if (displacement >= 0 && velocity >= 0) {
        // The first iterate of a step carries the last step's motion on in full, under every
        // geometry formulation. The correction solved from it is added to that motion (after the
        // solution the displacement is committed + dt x velocity), so a first guess that moved
        // the free nodes by part of it would leave each of them short of the Newton step by the
        // part left out: a quarter of a step's motion for 3/4 of it. Where the free nodes start
        // at rest instead (see runNodalUpdate), their velocity is cleared with it.
        for (int32_t j = 0; j < d; ++j) {
          const int32_t p = displacement + j * v;
          if (!inside(q, p)) continue;
          const int32_t rate = velocity + j * v;
          if (startAtRest && fixedFlagAt(F, rate, v) == 0 && inside(q, rate)) q[rate] = 0.0;
          q[p] = valueAt(c, p) + dt * valueAt(q, velocity + j * v);
          B[d + j] = coordinate(j) + q[p];
        }
        if (a.switchOn(kGroupRotation) || a.rigidBodyCount != 0) {
          const int32_t rotation = groupStart(kStartRotation);
          const int32_t rotationalVelocity = groupStart(kStartRotationalVelocity);
          for (int32_t j = 0; rotation >= 0 && rotationalVelocity >= 0 && j < a.rotationComponents; ++j) {
            const int32_t p = rotation + j * v;
            if (inside(q, p)) q[p] = valueAt(c, p) + dt * valueAt(q, rotationalVelocity + j * v);
          }
        }
      }
    }
  }
  int32_t count = 2 * d;
  mdbAccessRecord(kDbNodePositions, node, nullptr, B.data(), &count, 0, kAccessWrite);
}

// The records of a node that its diagonal update reads and writes: c the committed values, q the
// current ones, F the fixed flags, K the constraint flags, D the diagonal and R the residual; d
// the dimension and v the values per unknown.
struct DiagonalUpdateNode {
  int32_t node = 0;
  int32_t d = 0;
  int32_t v = 1;
  std::span<double> c, q, D, R;
  std::span<const int32_t> F, K;
  bool freeUnknown(int32_t j) const { return j >= static_cast<int32_t>(F.size()) || F[j] == 0; }
};

void clampToUnit(std::span<double> q, int32_t p) {
  if (inside(q, p)) q[p] = std::clamp(q[p], 0.0, 1.0);
}

void clampToNonNegative(std::span<double> q, int32_t p) {
  if (inside(q, p) && q[p] < 0.0) q[p] = 0.0;
}

// 1. Unknowns solved at the node: those of no equation take their residual over the diagonal.
void solveUnknownsAtNode(const AnalysisLayout& a, const DiagonalUpdateNode& n) {
  const int32_t v = n.v;
  const std::span<double> q = n.q;
  const std::span<const int32_t> layout = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  const auto unknownOf = [v](int32_t start) { return start < 0 ? -1 : start / v; };
  const int32_t nodeMassUnknown = a.switchOn(kGroupNodeMass) ? unknownOf(groupStart(kStartNodeMass)) : -1;
  const int32_t residualUnknown = a.switchOn(kGroupResidual) ? unknownOf(groupStart(kStartResidual)) : -1;
  for (int32_t j = 0; j < a.variablesPerNode; ++j) {
    if (!n.freeUnknown(j) || static_cast<std::size_t>(j) >= n.D.size() || n.D[j] == 0.0) continue;
    const int32_t p = j * v;
    if (static_cast<std::size_t>(p) >= layout.size() || layout[p] >= 0 || !inside(q, p)) continue;
    const double r = static_cast<std::size_t>(j) < n.R.size() ? n.R[j] : 0.0;
    if (j == nodeMassUnknown) {
      q[p] = r;
    } else if (j != residualUnknown) {
      q[p] += r / n.D[j];
    }
  }
}

// 3. Displacements from the integrated velocities (a node on the fluid side of a coupled flow
// from the change of its velocity), and the node's local frame record after its rates.
void displacementsFromVelocities(const AnalysisLayout& a, const DiagonalUpdateNode& n, double dt) {
  const int32_t d = n.d, v = n.v;
  const std::span<double> q = n.q;
  const std::span<const double> c = n.c;
  const int32_t displacement = groupStart(kStartDisplacement);
  const int32_t velocity = groupStart(kStartVelocity);
  const std::span<const int32_t> flags = mdbIntView(kDbNodePhysicsFlags, n.node, 0);
  const bool fluidSide = a.fieldActive[kFieldContinuum] != 0 && a.fieldActive[kFieldFlow] != 0 && !flags.empty() &&
                         (flags[0] & kFluidSideBit) != 0;
  for (int32_t i = 0; i < d; ++i) {
    const int32_t p = displacement + i * v;
    if (constrainedAt(n.K, p) || !inside(q, p)) continue;
    const int32_t w = velocity + i * v;
    q[p] = fluidSide ? (valueAt(q, w) - valueAt(c, w)) * dt + valueAt(c, p) : dt * valueAt(q, w) + valueAt(c, p);
  }
  if (fluidSide && a.lsThermalFlowFlag != 0) {
    const int32_t flux = groupStart(kStartHeatFlux);
    for (int32_t i = 0; flux >= 0 && i < d; ++i) {
      const int32_t p = flux + i * v;
      if (!constrainedAt(n.K, p) && inside(q, p)) q[p] = 0.0;
    }
  }
  const int32_t auxiliary = groupStart(kStartMeshDisplacement);
  if (!fluidSide && a.switchOn(kGroupMeshDisplacement) && auxiliary >= 0) {
    for (int32_t i = 0; i < d; ++i) {
      if (inside(q, auxiliary + i * v)) q[auxiliary + i * v] = valueAt(q, displacement + i * v);
    }
  }
  // Local frame records follow their rates.
  const std::span<double> frame1 = mdbRealView(kDbNodeFrameMatrix, n.node, 1);
  const std::span<double> frame0 = mdbRealView(kDbNodeFrameMatrix, n.node, 0);
  if (!frame1.empty() && !frame0.empty()) {
    for (int32_t i = 0; i < d; ++i) {
      const int32_t p = 9 + d + i;
      if (inside(frame1, p) && inside(frame0, p)) frame1[p] = frame0[p] + dt * valueAt(frame1, 9 + i);
    }
  }
}

// 6. Accelerations (and rotational ones) from the change of the velocities over the step.
void accelerationsFromVelocities(const AnalysisLayout& a, const DiagonalUpdateNode& n, double dt) {
  const int32_t d = n.d, v = n.v;
  const std::span<double> q = n.q;
  const std::span<const double> c = n.c;
  const int32_t velocity = groupStart(kStartVelocity);
  const int32_t rotationalVelocity = groupStart(kStartRotationalVelocity);
  if (!a.switchOn(kGroupAcceleration) || velocity < 0) return;
  const int32_t acceleration = groupStart(kStartAcceleration);
  for (int32_t i = 0; acceleration >= 0 && i < d; ++i) {
    const int32_t w = velocity + i * v;
    if (inside(q, acceleration + i * v)) q[acceleration + i * v] = (valueAt(q, w) - valueAt(c, w)) / dt;
  }
  const int32_t rotationalAcceleration = groupStart(kStartRotationalAcceleration);
  if (a.switchOn(kSwitchRotationalAcceleration) && rotationalAcceleration >= 0 && rotationalVelocity >= 0) {
    for (int32_t i = 0; i < d; ++i) {
      const int32_t w = rotationalVelocity + i * v;
      const int32_t p = rotationalAcceleration + i * v;
      if (inside(q, p)) q[p] = (valueAt(q, w) - valueAt(c, w)) / dt;
    }
  }
}

// 7 and 8. Further limits, the Lorentz force, and the rate value that closes the block of every
// free unknown.
void limitsAndClosingRates(const AnalysisLayout& a, const DiagonalUpdateNode& n, double dt) {
  const int32_t d = n.d, v = n.v;
  const std::span<double> q = n.q;
  const std::span<const double> c = n.c;
  if (a.switchOn(kGroupEquivalentPlasticStrain)) clampToNonNegative(q, groupStart(kStartEquivalentPlasticStrain));
  if (a.switchOn(kGroupVoidRatio)) clampToUnit(q, groupStart(kStartVoidRatio));
  if (a.switchOn(kGroupLorentzForce)) {
    const int32_t lorentz = groupStart(kStartLorentz);
    for (int32_t i = 0; lorentz >= 0 && i < d; ++i) {
      const int32_t p = lorentz + i * v;
      const std::size_t j = static_cast<std::size_t>(lorentz / v + i);
      if (inside(q, p) && j < n.R.size()) q[p] = n.R[j];
    }
  }
  if (a.switchOn(kSwitchExtendedValues) && v > 1) {
    for (int32_t j = 0; j < a.variablesPerNode; ++j) {
      if (!n.freeUnknown(j)) continue;
      const int32_t last = (j + 1) * v - 1;
      if (inside(q, last)) q[last] = (valueAt(q, j * v) - valueAt(c, j * v)) / dt;
    }
  }
}

void diagonalUpdateOfNode(int32_t node, double dt) {
  const AnalysisLayout& a = analysisLayout();
  const RunControl& rc = runControl();
  DiagonalUpdateNode n;
  n.node = node;
  n.d = runState().dimension;
  n.v = std::max(a.valuesPerVariable, 1);
  if (mdbRealView(kDbNode, node, 1).empty()) return;
  n.c = mdbRealView(kDbNodeValues, node, 0);
  n.q = mdbRealView(kDbNodeValues, node, 1);
  if (n.c.empty() || n.q.empty()) return;
  n.F = mdbIntView(kDbNodeFixedFlags, node, 0);
  n.D = mdbRealView(kDbNodeDiagonal, node, 0);
  n.R = mdbRealView(kDbNodeResidual, node, 0);
  n.K = mdbIntView(kDbConstraintFlags, node, 1);
  const int32_t v = n.v;

  // 1. Unknowns solved at the node.
  solveUnknownsAtNode(a, n);
  // 2. Limits.
  if (a.switchOn(kGroupDamage)) clampToUnit(n.q, groupStart(kStartDamage));
  if (a.switchOn(kGroupNodeMass)) clampToNonNegative(n.q, groupStart(kStartNodeMass));

  // 3. Displacements from the integrated velocities.
  const int32_t displacement = groupStart(kStartDisplacement);
  const int32_t velocity = groupStart(kStartVelocity);
  const bool follows = rc.solvedFlag != 0 && rc.followerFrame != 0;
  if (follows && a.switchOn(kGroupDisplacement) && displacement >= 0 && velocity >= 0 &&
      fixedFlagAt(n.F, displacement, v) != 2) {
    displacementsFromVelocities(a, n, dt);
  }

  // 5. Rotations from the rotational velocities.
  const int32_t rotation = groupStart(kStartRotation);
  const int32_t rotationalVelocity = groupStart(kStartRotationalVelocity);
  if (follows && (a.switchOn(kGroupRotation) || a.rigidBodyCount != 0) && rotation >= 0 && rotationalVelocity >= 0 &&
      fixedFlagAt(n.F, rotation, v) != 2) {
    for (int32_t i = 0; i < a.rotationComponents; ++i) {
      const int32_t p = rotation + i * v;
      if (!constrainedAt(n.K, p) && inside(n.q, p)) n.q[p] = dt * valueAt(n.q, rotationalVelocity + i * v) + valueAt(n.c, p);
    }
  }
  // 6. Accelerations.
  accelerationsFromVelocities(a, n, dt);
  // 7 and 8. Further limits and the Lorentz force; the rate value that closes each free block.
  limitsAndClosingRates(a, n, dt);
}

}  // namespace

void iterationReset(int32_t) {
  // With contact nodes a residual record also holds one contact value per equation and the
  // contribution count.
  if (contactNodeCount() > 0) {
    const int32_t width = analysisLayout().variablesPerNode + equationDofMap().equationsPerNode + 1;
    if (mdbRecordWidth(kDbNodeResidual) != width) mdbResetDatabase(kDbNodeResidual, width);
  }
  int32_t last = -1;
  mdbLastIndex(kDbNode, &last, 0);
  if (last >= 0) {
    // On the workers, in runs of nodes: the first reset of a run makes the records.
    for (const int32_t database : {kDbNodeDiagonal, kDbNodeResidual}) mdbReserve(database, last, 0, kGrowMinimum, 0, 0);
    // Fixed while the workers write their nodes' records (each node's own, so without the
    // store's lock); let go when the workers are done, also when they unwind.
    const MdbFixedTables fixed({kDbNodeDiagonal, kDbNodeResidual}, last);
    const int32_t lastRun = last / kNodesPerIndex;
    const auto reset = [last, lastRun](void*) -> uint32_t {
      int32_t worker = 0;
      nextLockedCounter(&worker);
      int32_t run = 0;
      while (nextParallelIndex(&run), run <= lastRun) {
        const int32_t first = run * kNodesPerIndex;
        for (int32_t node = first; node <= std::min(last, first + (kNodesPerIndex - 1)); ++node) {
          if (!mdbHasRecord(kDbNode, node, 0)) continue;
          zeroWorkRecord(kDbNodeDiagonal, node);
          zeroWorkRecord(kDbNodeResidual, node);
        }
      }
      return 0;
    };
    runParallel(reset, nodalLoopThreads(last), 0, kLastParallelIndex, lastRun);
  }
  if (analysisLayout().dynamicSwitch == -kKwOn) mdbZeroRealDatabase(kDbNodeLumpedInertia, 0);
}

void initialNodalValues(int32_t mode) {
  const int32_t width = analysisLayout().valuesPerNode;
  if (width <= 0) return;
  std::vector<double> zeros(static_cast<std::size_t>(width), 0.0);
  int32_t last = -1;
  mdbLastIndex(kDbNode, &last, 0);
  const int32_t version = mode == 1 ? 1 : 0;
  for (int32_t node = 0; node <= last; ++node) {
    if (!mdbHasRecord(kDbNode, node, 0)) continue;
    if (mode == 0 && mdbHasRecord(kDbNodeValues, node, 0)) continue;
    int32_t count = width;
    mdbAccessRecord(kDbNodeValues, node, nullptr, zeros.data(), &count, version, kAccessWrite);
  }
}

namespace {

// Runs update(node, dt) over nodes 0 .. last node, in runs of kNodesPerIndex nodes.
void updateNodes(void (*update)(int32_t, double)) {
  int32_t worker = 0;
  nextLockedCounter(&worker);
  const int32_t lastNode = lastNodeIndex();
  const double dt = stepIncrement();
  const int32_t lastRun = lastNode < 0 ? -1 : lastNode / kNodesPerIndex;
  int32_t run = 0;
  while (nextParallelIndex(&run), run <= lastRun) {
    const int32_t first = run * kNodesPerIndex;
    const int32_t last = std::min(lastNode, first + (kNodesPerIndex - 1));
    for (int32_t node = first; node <= last; ++node) update(node, dt);
  }
}

// Whether a held unknown of the velocity moves in this step (a displacement prescribed).
bool motionPrescribed() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t velocity = groupStart(kStartVelocity);
  const int32_t d = runState().dimension;
  if (velocity < 0) return false;
  const int32_t last = lastNodeIndex();
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> q = mdbRealView(kDbNodeValues, node, 1);
    const std::span<const int32_t> F = mdbIntView(kDbNodeFixedFlags, node, 0);
    for (int32_t j = 0; j < d; ++j) {
      const int32_t p = velocity + j * v;
      if (fixedFlagAt(F, p, v) != 0 && valueAt(q, p) != 0.0) return true;
    }
  }
  return false;
}

// The first iterate of a step that follows one over which flush faces were pressed on and
// turned (every node that closed touched its face at that step's start, and its face's normal
// turned over it): the motion is carried on, but a node closed at this step's start moves with
// the point of the face it pressed, its velocity that point's (the face's corners' velocities by
// their weights) in each free direction. A coarse block pressed into dents of a fine base, the
// dents steepening from step to step: started at rest, the first correction, solved about the
// last step's faces, slid the nodes in the dents' corners over their edges onto the neighbouring
// faces, up to 40 times their final depth (the lowest base's second increment took 9 iterations);
// carried on by their own motion they went as deep again into the corners, 6 times their depth,
// and an attempt failed; moving with their faces they stay on them at their depth (6 iterations).
void carryClosedNodesWithTheirFaces() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t velocity = groupStart(kStartVelocity);
  const int32_t d = runState().dimension;
  if (velocity < 0) return;
  const std::vector<ContactFacePoint>& points = contactFacePointsAtStepStart();
  std::vector<int8_t> pressing(points.size(), 0);
  for (std::size_t at = 0; at < points.size(); ++at) {
    const CommittedContactNode P{mdbRealView(kDbContactNode, static_cast<int32_t>(at), 0)};
    pressing[at] = points[at].corners > 0 && P.has(kNodeState) && P.state() > 1.0 ? 1 : 0;
  }
  // A node on a face that itself presses a face (both sides of an interface contact nodes) keeps
  // its own motion: the two sides would trade theirs. Every new velocity is taken from the old
  // ones before any is written.
  const auto pressingCorner = [&](const ContactFacePoint& point) {
    for (int32_t j = 0; j < point.corners; ++j) {
      const std::size_t corner = static_cast<std::size_t>(point.nodes[j]);
      if (corner < pressing.size() && pressing[corner] != 0) return true;
    }
    return false;
  };
  std::vector<std::pair<int32_t, std::array<double, 3>>> carried;
  for (std::size_t at = 0; at < points.size(); ++at) {
    const ContactFacePoint& point = points[at];
    const int32_t node = static_cast<int32_t>(at);
    if (pressing[at] == 0 || pressingCorner(point)) continue;
    std::array<double, 3> rate{};
    for (int32_t j = 0; j < point.corners; ++j) {
      const std::span<const double> corner = mdbRealView(kDbNodeValues, point.nodes[j], 1);
      for (int32_t i = 0; i < d; ++i) rate[i] += point.w[j] * valueAt(corner, velocity + i * v);
    }
    carried.emplace_back(node, rate);
  }
  for (const auto& [node, rate] : carried) {
    const std::span<double> q = mdbRealView(kDbNodeValues, node, 1);
    const std::span<const int32_t> F = mdbIntView(kDbNodeFixedFlags, node, 0);
    for (int32_t i = 0; i < d; ++i) {
      const int32_t p = velocity + i * v;
      if (fixedFlagAt(F, p, v) == 0 && inside(q, p)) q[p] = rate[i];
    }
  }
}

}  // namespace

uint32_t nodalUpdateWorker(void*) {
  updateNodes(nodalUpdateOfNode);
  return 0;
}

uint32_t nodalDiagonalUpdateWorker(void*) {
  updateNodes(diagonalUpdateOfNode);
  return 0;
}

void runNodalUpdate() {
  // In a static stage driven by loads alone, a step that follows one over which contacts closed
  // starts its free nodes where that step ended: its motion carried on would close the same gaps
  // once more and press the nodes that closed as deep into their faces as they had moved towards
  // them (a slab's arm that fell onto its other arm went through it by the whole gap it had
  // closed, and the next step took 19 to 27 iterations to lift it out again; it takes 4 now).
  // Where a displacement is prescribed the motion is carried on: the free nodes kept at rest
  // beside the moving ones would strain the elements between them by the whole increment (a slab
  // driven into its own arm then cycled). So it is where every node that closed touched its face
  // at that step's start and the faces turned under them (a flush block pressing dents into its
  // base), the closed nodes moving with their faces (see carryClosedNodesWithTheirFaces).
  if (analysisLayout().newtonIteration <= 1) {
    const bool staticContact = analysisLayout().dynamicSwitch != -kKwOn && contactNodeCount() > 0;
    const ContactClosures closures = staticContact ? contactClosuresOverTheLastStep() : ContactClosures::kNone;
    const bool loadDriven = closures != ContactClosures::kNone && !motionPrescribed();
    startAtRest = loadDriven && closures != ContactClosures::kOntoTurningFaces;
    if (loadDriven && !startAtRest) carryClosedNodesWithTheirFaces();
  }
  const int32_t lastNode = lastNodeIndex();
  if (lastNode >= 0) mdbReserve(kDbNodePositions, lastNode, 0, kGrowMinimum, 0, 0);
  {
    const MdbFixedTables fixed({kDbNodePositions}, lastNode);
    runParallel(nodalUpdateWorker, nodalLoopThreads(lastNode), 0, kLastParallelIndex, 0);
  }
  if (mlsRenewalCount() != 0) {
    mlsRenewalCount() = 0;
    mdbClearDatabase(kDbMlsTwinNode, 0);
  }
}

void runNodalDiagonalUpdate() {
  runParallel(nodalDiagonalUpdateWorker, nodalLoopThreads(lastNodeIndex()), 0, kLastParallelIndex, 0);
}

}  // namespace vorbix
