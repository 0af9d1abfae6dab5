#include "solver/residual_norms.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "constraints/rigid_bodies/joint.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"
#include "solver/run_control_state.h"

namespace vorbix {

namespace {

enum GroupIndex : int32_t { kContact = 0, kThermal, kFlow, kVelocity, kPressure, kElectric, kMagnetic, kJoints, kOther };

struct ResidualHistory {
  double largestReference = 0.0;
  std::array<double, kResidualGroupCount> reference{};
  std::array<double, kResidualGroupCount> referenceCopy{};
  // The reaction total last written to database 282 version 0 (kept here as well, since a
  // layout without a residual group has no position for it in the record).
  double storedTotal = 0.0;
};

ResidualHistory& history() {
  static ResidualHistory h;
  return h;
}

// Group of a value kind (absolute internal code); -1 when the kind is not counted.
int32_t groupOfKind(int32_t kind, bool flowVariant) {
  switch (kind) {
    case kGroupTemperature: return kThermal;
    case kGroupHeatFlux: return flowVariant ? kFlow : -1;
    case kGroupVorticity:
    case kGroupVelocity:
    case kGroupRotationalVelocity: return kVelocity;
    case kGroupPressure: return kPressure;
    case kGroupVoltage:
    case kGroupElectricIntensity:
    case kGroupCurrentDensity: return kElectric;
    case kSwitchMagneticField:
    case kGroupMagneticIntensity:
    case kGroupMagneticFluxDensity: return kMagnetic;
    default: return kOther;
  }
}

struct GroupSums {
  double freeResidual = 0.0;
  double reaction = 0.0;
  double correction = 0.0;
  double solution = 0.0;
};

}  // namespace

void resetResidualHistory() { history() = ResidualHistory{}; }

void computeReactions() {
  const AnalysisLayout& a = analysisLayout();
  RunControl& rc = runControl();
  ResidualHistory& h = history();
  const int32_t unknowns = a.variablesPerNode;
  if (unknowns <= 0) return;
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t width = std::max(a.valuesPerNode, unknowns);
  const EquationDofMap& dofs = equationDofMap();
  const int32_t n = dofs.equationsPerNode;
  const int32_t d = std::max(runState().dimension, 1);

  // 1. Iteration and limit.
  int32_t iteration = 0;
  if (const std::span<const int32_t> it = mdbIntView(kDbNewtonIteration, 0, 0); !it.empty()) iteration = it[0];
  int32_t limit = 0;
  if (a.model && a.model->system && a.model->system->sys_timestep_solver_tolerance) {
    limit = a.model->system->sys_timestep_solver_tolerance->maxiter;
  }
  for (ResidualGroup& g : rc.groups) g = ResidualGroup{};

  // 2. Joints of rigid bodies: a tenth of their mean gap measure is the joint group's value. The
  // master nodes of the bodies are ordinary unknowns: their free values' residuals are
  // out-of-balance forces (a heavy body's weight not yet carried by its joint) and count as such
  // whatever the joints' gap.
  if (!rigidJoints().empty()) rc.groups[kJoints] = ResidualGroup{1, 0.1 * meanJointGap()};

  std::vector<double> freeResidual(static_cast<std::size_t>(width) + 1, 0.0);
  std::vector<double> reaction(freeResidual.size(), 0.0);
  std::vector<double> correction(freeResidual.size(), 0.0);
  std::vector<double> solution(freeResidual.size(), 0.0);
  std::vector<double> contactResidual(freeResidual.size(), 0.0);
  std::vector<double> activeContact(freeResidual.size(), 0.0);
  std::vector<double> contactCorrection(freeResidual.size(), 0.0);
  std::vector<double> contactSolution(freeResidual.size(), 0.0);
  double largestCorrection = 0.0;
  int32_t contactNodes = 0;
  int32_t lastResidualNode = 0;

  const bool lateContact = iteration >= 1.5 * std::max(3, limit / 2);
  const std::span<const int32_t> kinds = mdbIntView(kDbLayoutGroupCodes, 0, 0);
  const auto kindAt = [&kinds](int32_t p) { return p >= 0 && static_cast<std::size_t>(p) < kinds.size() ? absInt(kinds[p]) : 0; };
  int32_t lastNode = -1;
  mdbLastIndex(kDbNodeResidual, &lastNode, 0);

  // 3. Per node.
  for (int32_t node = 0; node <= lastNode; ++node) {
    const std::span<double> R = mdbRealView(kDbNodeResidual, node, 0);
    const std::span<const double> E = mdbRealView(kDbNodeCorrection, node, 0);
    if (R.empty() || E.empty()) continue;
    lastResidualNode = node;
    const std::span<const int32_t> F = mdbIntView(kDbNodeFixedFlags, node, 0);
    const std::span<const int32_t> K = mdbIntView(kDbConstraintFlags, node, 1);
    const std::span<const double> q = mdbRealView(kDbNodeValues, node, 1);
    const auto isFree = [&](int32_t p) {
      const std::size_t j = static_cast<std::size_t>(p / v);
      if (j < F.size() && F[j] != 0) return false;
      return !(static_cast<std::size_t>(p) < K.size() && K[p] == -kKwOn);
    };
    const auto residualAt = [&](int32_t p) {
      const std::size_t j = static_cast<std::size_t>(p / v);
      return j < R.size() ? R[j] : 0.0;
    };
    const auto valueOf = [](std::span<const double> record, int32_t p) {
      return static_cast<std::size_t>(p) < record.size() ? record[p] : 0.0;
    };
    const std::size_t flagIndex = static_cast<std::size_t>(unknowns + n);
    const bool inContact = !mdbRealView(kDbContactNode, node, 1).empty() && R.size() > flagIndex &&
                           static_cast<int32_t>(R[flagIndex]) >= 1;
    if (inContact) {
      ++contactNodes;
      const std::span<const double> contact = mdbRealView(kDbContactNode, node, 1);
      const int32_t state = contact.size() > 2 ? static_cast<int32_t>(contact[2]) : 0;
      const int32_t previousState = contact.size() > 1 ? static_cast<int32_t>(contact[1]) : state;
      // A contact that closed in this pass carries a force that no solution has seen yet: until
      // the iterations turn late, its residual also counts as out of balance, so that the step
      // cannot converge with penetrations that never entered a solution.
      const bool justClosed = state > 1 && previousState <= 1 && iteration >= 2 && !lateContact;
      // A node that sticks or slides carries a friction force that follows the solution's
      // tangential motion: its out-of-balance counts as well until the iterations turn late.
      const bool friction = (state == 3 || state == 4) && !lateContact;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t p = dofs.variablePosition[k];
        const double r = std::fabs(residualAt(p));
        const double rc2 = std::fabs(R[static_cast<std::size_t>(unknowns + k)]);
        const double m = std::max(r, rc2);
        contactSolution[p] += valueOf(q, p) * valueOf(q, p);
        if (isFree(p)) {
          contactCorrection[p] += valueOf(E, p) * valueOf(E, p) / (d * d);
          if (kindAt(p) == kGroupVelocity) {
            if (state > 1) {
              activeContact[p] += m * m;
              reaction[p] += m * m;
              if (justClosed) {
                contactResidual[p] += m * m / (d * d);
              } else if (friction) {
                contactResidual[p] += r * r / (d * d);
              }
            } else {
              contactResidual[p] += r * r / (d * d);
            }
          } else if (m > 0.0) {
            activeContact[p] += r * r;
            reaction[p] += r * r;
          } else {
            freeResidual[p] += r * r;
            contactResidual[p] += r * r;
          }
        } else {
          activeContact[p] += r * r;
          reaction[p] += r * r;
        }
      }
      for (std::size_t j = static_cast<std::size_t>(unknowns); j <= flagIndex && j < R.size(); ++j) R[j] = 0.0;
    }
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = dofs.variablePosition[k];
      if (p < 0 || p >= width) continue;
      if (!inContact) {
        const double r = residualAt(p);
        (isFree(p) ? freeResidual[p] : reaction[p]) += r * r;
      }
      solution[p] += valueOf(q, p) * valueOf(q, p);
      if (isFree(p)) {
        const double e2 = valueOf(E, p) * valueOf(E, p);
        correction[p] += e2;
        largestCorrection = std::max(largestCorrection, e2);
      }
    }
  }

  // 4. Totals and groups.
  double totalFree = 0.0;
  double totalReaction = 0.0;
  double contactResidualSum = 0.0;
  double contactSolutionSum = 0.0;
  double totalCorrection = 0.0;
  double totalSolution = 0.0;
  std::array<GroupSums, kResidualGroupCount> sums{};
  const bool flowVariant = a.lsThermalFlowFlag != 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t p = dofs.variablePosition[k];
    if (p < 0 || p >= width) continue;
    totalFree += freeResidual[p];
    totalReaction += reaction[p];
    contactResidualSum += lateContact ? contactCorrection[p] : contactResidual[p];
    contactSolutionSum += lateContact ? contactSolution[p] : activeContact[p];
    const int32_t g = groupOfKind(kindAt(p), flowVariant);
    if (g >= 0) {
      const double scale = g == kFlow ? 0.01 : 1.0;
      ++rc.groups[g].count;
      sums[g].freeResidual += freeResidual[p] * scale;
      sums[g].reaction += reaction[p];
      sums[g].correction += correction[p] * scale;
      sums[g].solution += solution[p];
    }
    totalCorrection += correction[p];
    totalSolution += solution[p];
  }

  // 5. The totals at the reserved position (one past the values when the layout has none).
  const int32_t reserved = a.groupStart[kStartResidual] >= 0 ? a.groupStart[kStartResidual] : width;
  freeResidual[reserved] = totalFree;
  reaction[reserved] = totalReaction;

  // 6. Reference reaction.
  double r0 = 0.0;
  const int32_t count = static_cast<int32_t>(reaction.size());
  if (iteration <= 1) {
    reaction[reserved] = totalReaction + totalFree;
    int32_t c = count;
    mdbAccessRecord(kDbReactionSums, 0, nullptr, reaction.data(), &c, 0, kAccessWrite);
    h.storedTotal = reaction[reserved];
    for (int32_t g = 0; g < kResidualGroupCount; ++g) {
      h.reference[g] = h.referenceCopy[g] = g == kContact ? contactSolutionSum : sums[g].reaction;
    }
    r0 = totalReaction + totalFree;
  } else {
    const std::span<const double> previous = mdbRealView(kDbReactionSums, 0, 0);
    const double before = static_cast<std::size_t>(reserved) < previous.size() ? previous[reserved] : h.storedTotal;
    if (iteration <= 3) {
      r0 = (totalReaction + before) * 0.5;
      int32_t c = count;
      mdbAccessRecord(kDbReactionSums, 0, nullptr, reaction.data(), &c, 0, kAccessWrite);
      h.storedTotal = reaction[reserved];
      for (int32_t g = 0; g < kResidualGroupCount; ++g) {
        const double current = g == kContact ? contactSolutionSum : sums[g].reaction;
        h.reference[g] = h.referenceCopy[g] = 0.5 * h.reference[g] + 0.5 * current;
      }
    } else {
      r0 = before;
      for (int32_t g = 0; g < kResidualGroupCount; ++g) {
        const double current = g == kContact ? contactSolutionSum : sums[g].reaction;
        h.referenceCopy[g] = std::max(current, h.reference[g]);
      }
    }
  }
  {
    int32_t c = count;
    mdbAccessRecord(kDbReactionSums, 0, nullptr, reaction.data(), &c, 1, kAccessWrite);
  }

  // 7. The divisor.
  double w = std::max(iteration <= 1 ? totalReaction + totalFree : totalReaction, r0);
  if (w >= 0.0 && w < DBL_MAX) {
    w = std::max(w, h.largestReference);
    h.largestReference = w;
  }

  // 8. Error norm.
  double errorNorm = 0.0;
  if (n > 0 && totalFree > 0.0) {
    errorNorm = w > 1e-12 ? std::sqrt(totalFree / w) : std::sqrt(totalFree);
    if (runState().userRuntimeOption > 1) logFormat("rhs=(%g/%g) ", totalFree, w);
  }

  // 9. Contact norm.
  rc.contactNorm = 0.0;
  if (contactNodes > 0) {
    const double divisor = std::max(contactSolutionSum, h.referenceCopy[kContact]);
    rc.contactNorm = divisor != 0.0 ? std::sqrt(contactResidualSum / divisor) : errorNorm;
    rc.groups[kContact] = ResidualGroup{1, rc.contactNorm};
  }

  // 10. Group values.
  for (int32_t g = 0; g < kResidualGroupCount; ++g) {
    if (g == kContact || g == kJoints || rc.groups[g].count <= 0) continue;
    double divisor = sums[g].reaction;
    if (g == kThermal || g == kVelocity) divisor = std::max(divisor, h.referenceCopy[g]);
    const double residualRatio =
        divisor > 1e-12 ? std::sqrt(sums[g].freeResidual / divisor) : std::sqrt(sums[g].freeResidual);
    const double correctionRatio = sums[g].solution > 1e-12 ? std::sqrt(sums[g].correction / sums[g].solution)
                                                            : std::sqrt(sums[g].correction);
    rc.groups[g].value = std::min(residualRatio, correctionRatio);
  }

  // 11. Left-hand-side norm. The concentration rule applies only while some correction lies
  // outside the largest one (a single free unknown would otherwise always count as diverging).
  double lhsNorm = totalSolution > 0.0 ? std::sqrt(totalCorrection / totalSolution) : std::sqrt(totalCorrection);
  const double rest = totalCorrection - largestCorrection;
  if (largestCorrection > 0.0 && rest > 0.0 && lastResidualNode > 0 &&
      largestCorrection / rest / lastResidualNode > 100.0 && lhsNorm < 1e6) {
    lhsNorm = 1e6;
  }

  // 12. Publish.
  int32_t one = 1;
  mdbAccessRecord(kDbErrorNorm, 0, nullptr, &errorNorm, &one, 0, kAccessWrite);
  one = 1;
  mdbAccessRecord(kDbLhsNorm, 0, nullptr, &lhsNorm, &one, 0, kAccessWrite);
}

}  // namespace vorbix
