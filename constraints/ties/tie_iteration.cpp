// The ties in the Newton iteration: time factors and releases before the element pass, the
// hand-over of the dependent nodes' residuals to their masters after it, and the dependent
// values from their masters after each solution (and for each mode shape).

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/rigid_body_lookup.h"
#include "constraints/ties/overset.h"
#include "constraints/ties/tie_iteration.h"
#include "constraints/ties/tie_records.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kTieDatabases[] = {kDbConstraintList, kDbConstraintCoefficients, kDbConstraintFlags, kDbElementExtendedNodes};

int32_t lastTieRecord(int32_t version) {
  int32_t last = -1;
  mdbLastIndex(kDbConstraintList, &last, version);
  return last;
}

const cboundary_condition* conditionSet(int32_t index) {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr || index < 0 || static_cast<std::size_t>(index) >= model->boundary_condition.size()) {
    return nullptr;
  }
  return model->boundary_condition[static_cast<std::size_t>(index)];
}

int32_t firstTiedSlot(std::span<const int32_t> row) {
  for (std::size_t k = 0; k < row.size(); ++k) {
    if (row[k] == kTiedFlag) return static_cast<int32_t>(k);
  }
  return -1;
}

int32_t lastTiedSlot(std::span<const int32_t> row) {
  for (std::size_t k = row.size(); k-- > 0;) {
    if (row[k] == kTiedFlag) return static_cast<int32_t>(k);
  }
  return -1;
}

// The displacement (or rotation) slot that a velocity (or rotational velocity) slot integrates
// into, -1 for a value that is its own total (temperature, voltage, ...).
int32_t integratedSlot(int32_t slot) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t velocity = a.groupStart[kStartVelocity];
  const int32_t rotational = a.groupStart[kStartRotationalVelocity];
  const int32_t displacement = a.groupStart[kStartDisplacement];
  const int32_t rotation = a.groupStart[kStartRotation];
  const int32_t d = runState().dimension;
  const int32_t r = std::max(a.rotationComponents, 0);
  if (velocity >= 0 && displacement >= 0 && slot >= velocity && slot < velocity + d * v) {
    return displacement + (slot - velocity);
  }
  if (rotational >= 0 && rotation >= 0 && slot >= rotational && slot < rotational + r * v) {
    return rotation + (slot - rotational);
  }
  return -1;
}

double valueAt(std::span<const double> values, int32_t slot) {
  return slot >= 0 && static_cast<std::size_t>(slot) < values.size() ? values[static_cast<std::size_t>(slot)] : 0.0;
}

// A constraint equation holds between total values: u_d = sum of w_k u_k + c. A velocity unknown
// v carries its total as u = u0 + dt v (u0 committed), every other unknown is its own total.
// Total of a node's value at `slot` in the iterate (version 1) of the nodal values.
double totalValue(int32_t node, int32_t slot, double dt) {
  const std::span<double> iterate = mdbRealView(kDbNodeValues, node, 1);
  const int32_t integrated = integratedSlot(slot);
  if (integrated < 0) return valueAt(iterate, slot);
  return valueAt(mdbRealView(kDbNodeValues, node, 0), integrated) + dt * valueAt(iterate, slot);
}

// The constraint's right-hand side sum of w_k u_k + c over the masters of node j's record, in
// totals; false when a record is incomplete.
bool constraintTarget(int32_t j, int32_t version, double dt, double& target) {
  const std::span<int32_t> record = mdbIntView(kDbConstraintList, j, version);
  if (record.size() < 3) return false;
  const int32_t mode = record.back();
  const std::size_t k = record.size() - 2;
  const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, j, version);
  const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, j, version);
  const std::size_t V = static_cast<std::size_t>(std::max(analysisLayout().valuesPerNode, 0));
  if (mode <= 0 || weights.size() < k + 1 || flags.size() < V * (k + 1)) return false;
  const double o = weights.back();
  target = mode == kTieModeEquationWithConstant && weights.size() >= k + 2 ? o * weights[k] : 0.0;
  for (std::size_t m = 0; m < k; ++m) {
    const int32_t slot = firstTiedSlot(flags.subspan(V * (m + 1), V));
    if (slot < 0) continue;
    target += o * weights[m] * totalValue(record[m], slot, dt);
  }
  return true;
}

// Sets node j's dependent value at `reference` so that its total equals `target`; with
// `withTotals` the iterate's displacement (or rotation) and current coordinates follow, as the
// nodal update would have placed them.
void setConstrainedValue(int32_t j, int32_t reference, double target, double dt, bool withTotals) {
  const std::span<double> iterate = mdbRealView(kDbNodeValues, j, 1);
  if (reference < 0 || static_cast<std::size_t>(reference) >= iterate.size()) return;
  const int32_t integrated = integratedSlot(reference);
  if (integrated < 0) {
    iterate[static_cast<std::size_t>(reference)] = target;
    return;
  }
  const double committed = valueAt(mdbRealView(kDbNodeValues, j, 0), integrated);
  iterate[static_cast<std::size_t>(reference)] = dt != 0.0 ? (target - committed) / dt : 0.0;
  if (!withTotals || static_cast<std::size_t>(integrated) >= iterate.size()) return;
  iterate[static_cast<std::size_t>(integrated)] = target;
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t displacement = a.groupStart[kStartDisplacement];
  const int32_t d = runState().dimension;
  if (displacement < 0 || integrated < displacement || integrated >= displacement + d * v) return;
  if (a.switchOn(kGroupMeshDisplacement) || !a.switchOn(kGroupDisplacement)) return;
  const int32_t direction = (integrated - displacement) / v;
  const std::span<double> coordinates = mdbRealView(kDbNodePositions, j, 0);
  const std::span<double> reference0 = mdbRealView(kDbNode, j, 1);
  if (coordinates.size() >= static_cast<std::size_t>(2 * d) && static_cast<std::size_t>(direction) < reference0.size()) {
    coordinates[static_cast<std::size_t>(d + direction)] = reference0[static_cast<std::size_t>(direction)] + target;
  }
}

double stepIncrement() {
  const std::span<double> increment = mdbRealView(kDbTimeIncrement, 0, 1);
  return increment.empty() || increment[0] == 0.0 ? 1.0 : increment[0];
}

}  // namespace

void clearTieDatabases() {
  TieState& s = tieState();
  if (oversetTiesExist()) {
    for (const int32_t database : kTieDatabases) mdbClearDatabase(database, 1);
  }
  s.equationCount = s.committedCount;
}

void updateActiveTies() {
  TieState& s = tieState();
  if (s.freshSetup) {
    s.freshSetup = false;
    mdbClearDatabase(kDbElementExtendedNodes, 1);
    mdbCopyDatabaseVersion(kDbElementExtendedNodes, 0, 1);
  }
  if (oversetTiesExist()) {
    for (const int32_t database : kTieDatabases) {
      mdbClearDatabase(database, 1);
      if (s.committedCount > 0) mdbCopyDatabaseVersion(database, 0, 1);
    }
    setupOverset();
  }
  if (lastTieRecord(1) < 0) return;
  s.equationCount = 0;
  bool released = false;
  const int32_t last = lastTieRecord(0);
  for (int32_t j = 0; j <= last; ++j) {
    const std::span<int32_t> record = mdbIntView(kDbConstraintList, j, 0);
    if (record.size() < 2) continue;
    ++s.equationCount;
    const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, j, 1);
    if (flags.empty() || flags.back() <= 0) continue;
    const cboundary_condition* set = conditionSet(flags.back() - 1);
    const double x = set != nullptr ? tieTimeFactor(*set) : 1.0;
    const int32_t mode = record.back();
    const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, j, 1);
    if (mode >= 0 && !weights.empty()) weights.back() = x;
    const bool release = std::fabs(x) < 1e-10;
    for (std::size_t k = 0; k + 1 < flags.size(); ++k) {
      if (std::abs(flags[k]) == kKwOn) flags[k] = release ? kReleasedFlag : kTiedFlag;
    }
    if (release && mdbHasRecord(kDbConstraintList, j, 1)) {
      mdbDeleteRecord(kDbConstraintList, j, 1);
      released = true;
    }
  }
  // A released tie frees its values: the equations are numbered again.
  if (released) equationDofMap().renumberFlag = 1;
  // At the start of a step the predicted dependent values of constraint equations need not meet
  // their equations (a constant, or masters that moved in the last step): they are placed on
  // them before the element pass, so that the first residual is that of an admissible state and a
  // linear problem is solved in one iteration.
  if (analysisLayout().newtonIteration <= 1) {
    const double dt = stepIncrement();
    const int32_t lastActive = lastTieRecord(1);
    for (int32_t j = 0; j <= lastActive; ++j) {
      const std::span<int32_t> record = mdbIntView(kDbConstraintList, j, 1);
      double target = 0.0;
      if (record.size() < 3 || record.back() <= 0 || nodeRigidBody(j) > 0) continue;
      const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, j, 1);
      if (weights.empty() || std::fabs(weights.back()) < 1e-10) continue;
      if (constraintTarget(j, 1, dt, target)) setConstrainedValue(j, record[record.size() - 2], target, dt, true);
    }
  }
}

void applyTieConstraints(int32_t) {
  const int32_t last = lastTieRecord(1);
  if (last < 0) return;
  const AnalysisLayout& a = analysisLayout();
  const int32_t V = a.valuesPerNode;
  const int32_t velocity = a.groupStart[kStartVelocity];
  const int32_t dimension = runState().dimension;
  const std::span<int32_t> layout = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  const int32_t temperature = a.groupStart[kStartTemperature];
  const int32_t voltage = a.groupStart[kStartVoltage];
  for (int32_t i = 0; i <= last; ++i) {
    const std::span<int32_t> record = mdbIntView(kDbConstraintList, i, 1);
    if (record.size() < 3) continue;
    const std::size_t k = record.size() - 2;
    const int32_t mode = record.back();
    const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, i, 1);
    const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, i, 1);
    if (weights.size() < k + 1 || flags.empty()) continue;
    const double scale = weights.back();
    if (std::fabs(scale) < 1e-10) continue;
    const std::span<double> residual = mdbRealView(kDbNodeResidual, i, 0);
    if (residual.empty()) continue;
    const std::vector<double> R(residual.begin(), residual.end());
    for (std::size_t m = 0; m < k; ++m) {
      const double w = scale * weights[m];
      if (std::fabs(w) <= 1e-10) continue;
      const std::span<double> target = mdbRealView(kDbNodeResidual, record[m], 0);
      if (target.empty()) continue;
      const std::size_t n = std::min({R.size(), target.size(), static_cast<std::size_t>(V), flags.size()});
      if (mode == kTieModePlain || mode == kTieModeOverset) {
        for (std::size_t s = 0; s < n; ++s) {
          if (flags[s] != kTiedFlag) continue;
          double e = 1.0;
          if (mode == kTieModeOverset) {
            const bool full = (temperature >= 0 && static_cast<int32_t>(s) == temperature) ||
                              (voltage >= 0 && static_cast<int32_t>(s) == voltage);
            e = full ? 1.0 : tieState().oversetRelaxation;
          }
          target[s] += w * R[s] * e;
        }
      } else if (mode == kTieModeRigidBody) {
        for (int32_t s = velocity; velocity >= 0 && s < velocity + dimension && static_cast<std::size_t>(s) < n; ++s) {
          if (static_cast<std::size_t>(s) < layout.size() && layout[static_cast<std::size_t>(s)] < 0) continue;
          target[static_cast<std::size_t>(s)] += w * R[static_cast<std::size_t>(s)];
        }
      } else if (mode > 0) {
        const std::size_t row = static_cast<std::size_t>(V) * (m + 1);
        if (flags.size() < row + static_cast<std::size_t>(V)) continue;
        const int32_t t = firstTiedSlot(flags.subspan(row, static_cast<std::size_t>(V)));
        const int32_t d = lastTiedSlot(flags.first(static_cast<std::size_t>(V)));
        if (t < 0 || d < 0 || static_cast<std::size_t>(t) >= target.size() || static_cast<std::size_t>(d) >= R.size()) {
          continue;
        }
        target[static_cast<std::size_t>(t)] += w * R[static_cast<std::size_t>(d)];
      }
    }
  }
}

namespace {

// A value of a frequency-domain stage with its amplitude and phase (degrees) positions.
struct FrequencyPosition {
  std::size_t value = 0;
  std::size_t amplitude = 0;
  std::size_t phase = 0;
};

// The amplitude and phase positions of the layout (none outside a frequency-domain stage): the
// displacement and rotation components at their velocity values, temperature and voltage.
std::vector<FrequencyPosition> frequencyPositions() {
  const AnalysisLayout& a = analysisLayout();
  std::vector<FrequencyPosition> positions;
  const auto add = [&](int32_t value, int32_t amplitude, int32_t phase) {
    if (value >= 0 && amplitude >= 0 && phase >= 0) {
      positions.push_back({static_cast<std::size_t>(value), static_cast<std::size_t>(amplitude),
                           static_cast<std::size_t>(phase)});
    }
  };
  const int32_t* columns = a.frequencyColumns;
  const int32_t velocity = a.groupStart[kStartVelocity];
  if (columns[kFrequencyDisplacementAmplitude] >= 0 && velocity >= 0) {
    const int32_t components = runState().dimension + std::max(a.rotationComponents, 0);
    for (int32_t i = 0; i < components; ++i) {
      add(velocity + i, columns[kFrequencyDisplacementAmplitude] + i, columns[kFrequencyDisplacementPhase] + i);
    }
  }
  add(a.groupStart[kStartTemperature], columns[kFrequencyTemperatureAmplitude], columns[kFrequencyTemperaturePhase]);
  add(a.groupStart[kStartVoltage], columns[kFrequencyVoltageAmplitude], columns[kFrequencyVoltagePhase]);
  return positions;
}

constexpr double kRadiansPerDegree = 0.017453292519943295;

}  // namespace

int32_t fillTiedValues(int32_t database, int32_t version, int32_t blocks, bool paged) {
  const int32_t last = lastTieRecord(version);
  TieState& s = tieState();
  if (last < 0) {
    clearTieDatabases();
    return s.equationCount;
  }
  const AnalysisLayout& a = analysisLayout();
  const std::size_t V = static_cast<std::size_t>(std::max(a.valuesPerNode, 0));
  const double dt = stepIncrement();
  // The nodal values of the iteration hold totals through their committed state; mode shapes and
  // other blocks are homogeneous: a constraint equation's constant and the step do not enter them.
  const bool nodalValues = !paged && database == kDbNodeValues && version == 1;
  blocks = std::max(blocks, 1);
  // The values of a node: a copy of its record (paged or not), written back by store().
  const auto load = [&](int32_t node, std::vector<double>& out) {
    out.clear();
    if (paged) {
      int32_t length = 0;
      const double* values = fdbReadRecordWithLength(database, node, &length, version);
      if (values != nullptr && length > 0) out.assign(values, values + length);
    } else {
      const std::span<double> values = mdbRealView(database, node, version);
      out.assign(values.begin(), values.end());
    }
    return !out.empty();
  };
  const auto store = [&](int32_t node, std::vector<double>& values) {
    int32_t count = static_cast<int32_t>(values.size());
    if (paged) {
      fdbAccessRecord(database, node, nullptr, values.data(), &count, version, kAccessWrite);
    } else {
      mdbAccessRecord(database, node, nullptr, values.data(), &count, version, kAccessWrite);
    }
  };
  std::vector<double> values;
  std::vector<double> masterValues;
  // The amplitude and phase of a tied value are those of the weighted sum of its masters'
  // complex values (amplitude x e^(i phase)).
  const std::vector<FrequencyPosition> frequency = frequencyPositions();
  std::vector<std::complex<double>> harmonic(frequency.size());
  for (int32_t j = 0; j <= last; ++j) {
    const std::span<int32_t> record = mdbIntView(kDbConstraintList, j, version);
    if (record.size() < 3) continue;
    const int32_t mode = record.back();
    if (mode == kTieModeRigidBody || nodeRigidBody(j) > 0) continue;
    const std::size_t k = record.size() - 2;
    const int32_t reference = record[k];
    const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, j, version);
    const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, j, version);
    if (weights.size() < k + 1 || flags.size() < V) continue;
    const double o = mode < 0 ? 1.0 : weights.back();
    if (std::fabs(o) < 1e-10) continue;
    if (!load(j, values)) continue;
    const std::span<double> corrections = paged ? std::span<double>() : mdbRealView(kDbNodeCorrection, j, 0);
    for (int32_t b = 0; b < blocks; ++b) {
      const std::size_t base = static_cast<std::size_t>(b) * V;
      if (base + V > values.size()) break;
      for (std::size_t p = 0; p < V; ++p) {
        if (flags[p] != kTiedFlag) continue;
        values[base + p] = 0.0;
        if (b == 0 && p < corrections.size()) corrections[p] = 0.0;
      }
      double sum = 0.0;
      std::fill(harmonic.begin(), harmonic.end(), std::complex<double>());
      // A constraint equation of the nodal values is set from the totals below.
      for (std::size_t m = 0; !(mode > 0 && nodalValues) && m < k; ++m) {
        const double C = o * weights[m];
        if (!load(record[m], masterValues) || base + V > masterValues.size()) continue;
        if (mode <= 0) {
          for (std::size_t f = 0; f < frequency.size(); ++f) {
            const FrequencyPosition& at = frequency[f];
            if (base + std::max(at.amplitude, at.phase) >= masterValues.size()) continue;
            const double phase = masterValues[base + at.phase] * kRadiansPerDegree;
            harmonic[f] += C * std::polar(masterValues[base + at.amplitude], phase);
          }
          const std::span<double> masterCorrections =
              paged ? std::span<double>() : mdbRealView(kDbNodeCorrection, record[m], 0);
          for (std::size_t p = 0; p < V; ++p) {
            if (flags[p] != kTiedFlag) continue;
            values[base + p] += C * masterValues[base + p];
            if (b == 0 && p < corrections.size() && p < masterCorrections.size()) {
              corrections[p] += C * masterCorrections[p];
            }
          }
        } else if (!nodalValues) {
          const std::size_t row = V * (m + 1);
          if (flags.size() < row + V) continue;
          const int32_t slot = firstTiedSlot(flags.subspan(row, V));
          if (slot < 0) continue;
          sum += C * masterValues[base + static_cast<std::size_t>(slot)];
        }
      }
      if (mode > 0 && !nodalValues && reference >= 0 && static_cast<std::size_t>(reference) < V) {
        values[base + static_cast<std::size_t>(reference)] = sum;
      }
      for (std::size_t f = 0; mode <= 0 && f < frequency.size(); ++f) {
        const FrequencyPosition& at = frequency[f];
        if (at.value >= V || flags[at.value] != kTiedFlag || base + std::max(at.amplitude, at.phase) >= values.size()) {
          continue;
        }
        values[base + at.amplitude] = std::abs(harmonic[f]);
        values[base + at.phase] = std::arg(harmonic[f]) / kRadiansPerDegree;
      }
    }
    store(j, values);
    // Nodal values: the dependent value makes the equation hold between the totals.
    double target = 0.0;
    if (mode > 0 && nodalValues && constraintTarget(j, version, dt, target)) {
      setConstrainedValue(j, reference, target, dt, false);
    }
  }
  clearTieDatabases();
  return s.equationCount;
}

void buildTieEquationMap(int32_t database, int32_t version, int32_t blocks, int32_t paged) {
  fillTiedValues(database, version, blocks, paged != 0);
}

int32_t& mlsRenewalCount() {
  static int32_t count = 0;
  return count;
}

}  // namespace vorbix
