#include "solver/transient_passes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "elements/loads/face_loads.h"
#include "model/model_classes.h"
#include "solver/linear_transient.h"

namespace vorbix {

namespace {

// Values that agree to this part of their group's largest magnitude are the same (the rounding of
// u_n - u_{n-1} against dt v_n, and of the loads' time functions).
constexpr double kSameValue = 1e-11;
// Time-function values that agree to this part of their magnitude are the same.
constexpr double kSameLoadFactor = 1e-12;
// A conduction step takes the kept prescribed move at most this many times (its sums' round-off
// grows with the ratio); beyond it the step runs its pass and keeps that move.
constexpr double kLargestMoveRatio = 100.0;

// The records of a node database, node after node.
struct NodeTable {
  std::vector<int64_t> offsets;  // node n's values are [offsets[n], offsets[n + 1])
  std::vector<double> values;

  void read(int32_t database, int32_t version, int32_t last) {
    offsets.assign(1, 0);
    offsets.reserve(static_cast<std::size_t>(last) + 2);
    const std::size_t size = values.size();
    values.clear();
    values.reserve(size);
    for (int32_t node = 0; node <= last; ++node) {
      const std::span<double> record = mdbRealView(database, node, version);
      values.insert(values.end(), record.begin(), record.end());
      offsets.push_back(static_cast<int64_t>(values.size()));
    }
  }
  int32_t nodes() const { return static_cast<int32_t>(offsets.size()) - 1; }
  std::span<const double> at(int32_t node) const {
    return {values.data() + offsets[static_cast<std::size_t>(node)],
            static_cast<std::size_t>(offsets[static_cast<std::size_t>(node) + 1] - offsets[static_cast<std::size_t>(node)])};
  }
  std::span<double> at(int32_t node) {
    return {values.data() + offsets[static_cast<std::size_t>(node)],
            static_cast<std::size_t>(offsets[static_cast<std::size_t>(node) + 1] - offsets[static_cast<std::size_t>(node)])};
  }
};

// after - before, record by record; false when a record that was there changed its length.
bool subtract(const NodeTable& before, NodeTable& after) {
  if (before.nodes() > after.nodes()) return false;
  for (int32_t node = 0; node < before.nodes(); ++node) {
    const std::span<const double> b = before.at(node);
    const std::span<double> a = after.at(node);
    if (b.empty()) continue;
    if (b.size() != a.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) a[k] -= b[k];
  }
  return true;
}

// One element pass of a linear transient step: its sums without the inertia terms (the residual
// G), its diagonal and lumped inertia, the displacements and velocities (or temperatures) it ran
// on, the time-function values of the sets it loaded through faces, and its side-load measure.
struct KeptPass {
  bool valid = false;
  double stepTime = 0.0;  // the time the pass's step ends at
  double increment = 0.0;
  NodeTable residual, diagonal, inertia, values;
  std::vector<int32_t> loadSets;
  std::vector<double> factors;
  double sideSquares = 0.0;
};

// A conduction stage's prescribed move: the first iterate of a step whose prescribed temperatures
// move keeps the last step's temperatures elsewhere, T* = T_n + d (d on the prescribed nodes). The
// pass is affine in T and in the face loads' time functions, so G(T*) = G(T_n) + E(t*) - E(t_n)
// - K d: a pass that ran at such an iterate leaves that difference against the pass that ended the
// step before, and a later step whose move is r d with its face loads' steps r times those of the
// kept move (a ramp in fixed steps: r = 1) takes G(T_n) + r (E(t*) - E(t_n) - K d) without a pass.
struct PrescribedMove {
  bool valid = false;
  double increment = 0.0;
  NodeTable sums;                 // G(T*) - G(T_n), record by record: E(t*) - E(t_n) - K d
  std::vector<double> shift;      // d, node by node
  std::vector<int32_t> loadSets;  // the sets the pass loaded through faces
  std::vector<double> loadSteps;  // their time functions' steps from the last pass's
};

// The face loads alone: the sums of a continuum's pass at zero displacements, E(f) for its sets'
// time-function values f. A first iterate whose loads leave their line by s times those values
// (a ramp that ends, one set's time function bent) takes s times these sums beside the others.
struct LoadPass {
  bool valid = false;
  NodeTable residual;
  std::vector<int32_t> loadSets;
  std::vector<double> factors;
};

struct KeptPasses {
  bool capturing = false;
  NodeTable residualBefore, diagonalBefore, inertiaBefore;
  KeptPass latest, previous;  // the passes that ended the last step and the one before
  LoadPass loads;
  PrescribedMove move;
};

KeptPasses& kept() {
  static KeptPasses passes;
  return passes;
}

int32_t lastNode() {
  int32_t last = -1;
  mdbLastIndex(kDbNode, &last, 0);
  return last;
}

double firstValue(int32_t database, int32_t version) {
  const std::span<double> r = mdbRealView(database, 0, version);
  return r.empty() ? 0.0 : r[0];
}

// The boundary-condition sets the element pass applies through faces or edges.
std::vector<int32_t> elementLoadSets() {
  std::vector<int32_t> sets;
  const int32_t last = mdbLastIndex(kDbElementLoadSets, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    for (const int32_t s : mdbIntView(kDbElementLoadSets, e, 0)) {
      if (std::find(sets.begin(), sets.end(), s) == sets.end()) sets.push_back(s);
    }
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

// A set's time-function value at the end of the running step, as the face loads take it.
double setFactor(int32_t index) {
  const cfeamodel* model = analysisLayout().model;
  if (model == nullptr || index < 0 || static_cast<std::size_t>(index) >= model->boundary_condition.size()) return 0.0;
  const cboundary_condition* set = model->boundary_condition[static_cast<std::size_t>(index)];
  if (set == nullptr || set->disabled > 0 || !set->time) return 0.0;
  if (set->time->time_values.empty()) return 1.0;
  double f = 0.0;
  if (evaluateTimeFunction(set->time->type, static_cast<int32_t>(set->time->time_values.size()),
                           set->time->time_values.data(), &f, 1) == 0) {
    return NAN;
  }
  return f;
}

// The rate values the inertia terms of the pass take, with the node's unknown and the entry of
// the lumped-inertia record for each: the velocity components of a continuum, or the temperature.
struct RateSlot {
  int32_t value;
  int32_t unknown;
  int32_t entry;
};

std::vector<RateSlot> rateSlots(bool continuum) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t d = std::max(runState().dimension, 1);
  std::vector<RateSlot> slots;
  if (continuum) {
    const int32_t velocity = a.groupStart[kStartVelocity];
    if (velocity < 0) return {};
    for (int32_t j = 0; j < d; ++j) slots.push_back({velocity + j * v, velocity / v + j, j});
  } else {
    const int32_t temperature = a.groupStart[kStartTemperature];
    if (temperature < 0) return {};
    slots.push_back({temperature, temperature / v, d});
  }
  return slots;
}

// Per unknown of a node: whether it is one of the node's equations.
std::vector<char> equationUnknowns() {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  std::vector<char> equation(static_cast<std::size_t>(std::max(a.variablesPerNode, 0)), 0);
  const EquationDofMap& dofs = equationDofMap();
  for (int32_t k = 0; k < dofs.equationsPerNode && static_cast<std::size_t>(k) < dofs.variablePosition.size(); ++k) {
    const int32_t unknown = dofs.variablePosition[static_cast<std::size_t>(k)] / v;
    if (unknown >= 0 && static_cast<std::size_t>(unknown) < equation.size()) equation[static_cast<std::size_t>(unknown)] = 1;
  }
  return equation;
}

bool continuumStage() { return analysisLayout().fieldActive[kFieldContinuum] != 0; }

double valueAt(std::span<const double> record, int32_t position) {
  return position >= 0 && static_cast<std::size_t>(position) < record.size() ? record[position] : 0.0;
}

// The value positions the checks of the first iterate read: the displacements and velocities of
// a continuum, the temperature in conduction.
std::vector<int32_t> primaryPositions(bool continuum) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t d = std::max(runState().dimension, 1);
  std::vector<int32_t> positions;
  if (!continuum) return {a.groupStart[kStartTemperature]};
  for (const int32_t start : {a.groupStart[kStartDisplacement], a.groupStart[kStartVelocity]}) {
    for (int32_t j = 0; j < d; ++j) positions.push_back(start < 0 ? -1 : start + j * v);
  }
  return positions;
}

// A table of node values cut to the given positions, in their order (0 where a record has none).
void keepPositions(NodeTable& table, const std::vector<int32_t>& positions) {
  NodeTable kept;
  kept.offsets.assign(1, 0);
  kept.values.reserve(static_cast<std::size_t>(table.nodes()) * positions.size());
  for (int32_t node = 0; node < table.nodes(); ++node) {
    const std::span<const double> record = std::as_const(table).at(node);
    if (!record.empty()) {
      for (const int32_t position : positions) kept.values.push_back(valueAt(record, position));
    }
    kept.offsets.push_back(static_cast<int64_t>(kept.values.size()));
  }
  table = std::move(kept);
}

// Neither damping nor body loads: the pass's sums are those of G and the rate terms alone.
bool passWithoutDampingOrBodyLoads() {
  const BodyLoadState& body = bodyLoadState();
  if (body.accelerationActive != 0 || body.frameActive != 0) return false;
  for (int32_t i = 0; i < modelMaterialCount(); ++i) {
    const cmaterial* m = modelMaterial(i);
    if (m != nullptr && (m->prop_mass_damping || m->prop_stiffness_damping)) return false;
  }
  return true;
}

}  // namespace

void beforeElementPass() {
  KeptPasses& k = kept();
  k.capturing = linearTransientKeepsFactorisation() && passWithoutDampingOrBodyLoads();
  if (!k.capturing) {
    // A step outside a linear transient stage: the passes kept are let go.
    if (k.latest.valid || k.previous.valid || k.loads.valid || k.move.valid) forgetKeptPasses();
    return;
  }
  const int32_t last = lastNode();
  k.residualBefore.read(kDbNodeResidual, 0, last);
  k.diagonalBefore.read(kDbNodeDiagonal, 0, last);
  k.inertiaBefore.read(kDbNodeLumpedInertia, 0, last);
}

namespace {

// The sums of the pass just run as a KeptPass's: the residual without its inertia terms,
// -M (x - x_c) / dt, on the equations, and the other unknowns' rows without their terms
// -D (x - x_c) (their increments over the step); its diagonal and lumped inertia; the values it
// ran on. False when a record that was there before the pass changed its length.
bool readPassSums(const KeptPasses& k, KeptPass& pass, int32_t last) {
  pass.increment = firstValue(kDbTimeIncrement, 1);
  pass.stepTime = firstValue(kDbCurrentTime, 0) + pass.increment;
  pass.residual.read(kDbNodeResidual, 0, last);
  pass.diagonal.read(kDbNodeDiagonal, 0, last);
  pass.inertia.read(kDbNodeLumpedInertia, 0, last);
  pass.values.read(kDbNodeValues, 1, last);
  if (!subtract(k.residualBefore, pass.residual) || !subtract(k.diagonalBefore, pass.diagonal) ||
      !subtract(k.inertiaBefore, pass.inertia)) {
    return false;
  }
  const std::vector<RateSlot> slots = rateSlots(continuumStage());
  const std::vector<char> equation = equationUnknowns();
  const int32_t v = std::max(analysisLayout().valuesPerVariable, 1);
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<double> r = pass.residual.at(node);
    const std::span<const double> m = pass.inertia.at(node);
    const std::span<const double> dg = pass.diagonal.at(node);
    const std::span<const double> q = pass.values.at(node);
    const std::span<const double> c = mdbRealView(kDbNodeValues, node, 0);
    for (const RateSlot& s : slots) {
      if (static_cast<std::size_t>(s.unknown) >= r.size()) continue;
      r[static_cast<std::size_t>(s.unknown)] += valueAt(m, s.entry) * (valueAt(q, s.value) - valueAt(c, s.value));
    }
    for (std::size_t i = 0; i < r.size() && i < equation.size(); ++i) {
      if (equation[i] != 0) continue;
      const int32_t position = static_cast<int32_t>(i) * v;
      r[i] += valueAt(dg, static_cast<int32_t>(i)) * (valueAt(q, position) - valueAt(c, position));
    }
  }
  return true;
}

// The face-load sets' steps of their time functions from the values the pass kept; empty where
// the sets are not the pass's or a value is not finite.
std::vector<double> loadSetSteps(const KeptPass& latest) {
  const std::vector<int32_t> sets = elementLoadSets();
  if (sets != latest.loadSets) return {};
  std::vector<double> steps;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const double now = setFactor(sets[i]);
    if (!std::isfinite(now)) return {};
    steps.push_back(now - latest.factors[i]);
  }
  return steps;
}

// The pass of a conduction step's first iterate that ran: where that iterate is the last step's
// temperatures but for a move of some (the prescribed ones), at the last pass's step size and
// face loads, the difference of its sums and the last pass's is kept as the stage's move.
void keepPrescribedMove(KeptPasses& k, KeptPass& pass, int32_t last) {
  const KeptPass& n = k.latest;
  const int32_t temperature = analysisLayout().groupStart[kStartTemperature];
  if (continuumStage() || !n.valid || temperature < 0 || n.values.nodes() != last + 1 ||
      std::abs(n.increment - pass.increment) > 1e-12 * std::abs(pass.increment)) {
    return;
  }
  std::vector<double> steps = loadSetSteps(n);
  if (steps.size() != n.loadSets.size()) return;
  // A move beyond the round-off of the values (a move at round-off would give sums of round-off).
  bool moved = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double size = std::max(std::abs(n.factors[i] + steps[i]), std::abs(n.factors[i]));
    moved = moved || std::abs(steps[i]) > kSameLoadFactor * size;
  }
  std::vector<double> shift(static_cast<std::size_t>(last) + 1, 0.0);
  double scale = 0.0, largest = 0.0;
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> c = mdbRealView(kDbNodeValues, node, 0);
    const std::span<const double> q = std::as_const(pass.values).at(node);
    // The committed temperatures are the last pass's.
    if (valueAt(c, temperature) != valueAt(n.values.at(node), 0)) return;
    shift[static_cast<std::size_t>(node)] = valueAt(q, temperature) - valueAt(c, temperature);
    scale = std::max({scale, std::abs(valueAt(c, temperature)), std::abs(valueAt(q, temperature))});
    largest = std::max(largest, std::abs(shift[static_cast<std::size_t>(node)]));
  }
  if (!moved && !(largest > kSameValue * scale)) return;
  // The equations' rows less the last pass's: -K d. The other unknowns' rows are increments over
  // the step (none where the iterate keeps the last values): they are the move's as they are.
  const std::vector<char> equation = equationUnknowns();
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> g = n.residual.at(node);
    const std::span<double> r = pass.residual.at(node);
    if (g.empty() && r.empty()) continue;
    if (g.size() != r.size()) return;
    for (std::size_t i = 0; i < r.size() && i < equation.size(); ++i) {
      if (equation[i] != 0) r[i] -= g[i];
    }
  }
  k.move.valid = true;
  k.move.increment = pass.increment;
  k.move.sums = std::move(pass.residual);
  k.move.shift = std::move(shift);
  k.move.loadSets = n.loadSets;
  k.move.loadSteps = std::move(steps);
}

// The state a stage's first step starts from, when the element pass's sums there are known
// without a pass: displacements all zero (G(0) = E(0) = 0: the face loads at factor 0, nothing
// else in a linear elastic pass without body loads), or one temperature throughout (the
// conduction rows of a uniform field sum to zero; nodal springs, masses and dampers are applied
// before the pass, outside its sums).
bool restingStartState(int32_t last) {
  const bool continuum = continuumStage();
  const std::vector<int32_t> positions = primaryPositions(continuum);
  const std::size_t count = continuum ? positions.size() / 2 : 1;  // the displacements, or the temperature
  std::optional<double> uniform;
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> c = mdbRealView(kDbNodeValues, node, 0);
    if (c.empty()) continue;
    for (std::size_t j = 0; j < count; ++j) {
      if (positions[j] < 0) return false;
      const double value = valueAt(c, positions[j]);
      if (continuum && value != 0.0) return false;
      if (!uniform) uniform = value;
      if (value != *uniform) return false;
    }
  }
  return true;
}

// The pass the first step's first iterate would have been measured against: at the state the
// stage starts from with every face load's time function at 0, its sums zero. It stands for the
// pass that ended the step before the stage (the passes are affine in the state and the loads'
// factors, so a step may take its first sums from it as from a pass that ran).
KeptPass restingPass(const KeptPass& pass, int32_t last) {
  KeptPass rest;
  rest.increment = pass.increment;
  rest.stepTime = firstValue(kDbCurrentTime, 0);
  rest.residual = pass.residual;
  std::fill(rest.residual.values.begin(), rest.residual.values.end(), 0.0);
  rest.diagonal = pass.diagonal;
  rest.inertia = pass.inertia;
  rest.values.read(kDbNodeValues, 0, last);
  keepPositions(rest.values, primaryPositions(continuumStage()));
  rest.loadSets = elementLoadSets();
  rest.factors.assign(rest.loadSets.size(), 0.0);
  rest.valid = true;
  return rest;
}

// The first pass of a continuum stage that starts at rest: where its iterate's displacements are
// all zero too (no initial velocity), its sums are the face loads alone at the step's factors.
// Kept when they have no rows but the equations' (those of other unknowns are increments).
void keepLoadPass(KeptPasses& k, KeptPass& pass, int32_t last) {
  const std::vector<int32_t> positions = primaryPositions(true);
  const std::size_t displacements = positions.size() / 2;
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> q = std::as_const(pass.values).at(node);
    for (std::size_t j = 0; j < displacements; ++j) {
      if (valueAt(q, positions[j]) != 0.0) return;
    }
  }
  const std::vector<char> equation = equationUnknowns();
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> r = std::as_const(pass.residual).at(node);
    for (std::size_t i = 0; i < r.size(); ++i) {
      if ((i >= equation.size() || equation[i] == 0) && r[i] != 0.0) return;
    }
  }
  LoadPass& loads = k.loads;
  loads.loadSets = elementLoadSets();
  loads.factors.clear();
  for (const int32_t set : loads.loadSets) {
    loads.factors.push_back(setFactor(set));
    if (!std::isfinite(loads.factors.back())) return;
  }
  loads.residual = std::move(pass.residual);
  loads.valid = true;
}

}  // namespace

void afterElementPass(int32_t iteration) {
  KeptPasses& k = kept();
  if (!k.capturing) return;
  k.capturing = false;
  // The first pass of a stage that starts at rest: the pass at its start state is known.
  const bool stageStart = iteration < 2 && !k.latest.valid && !k.previous.valid;
  // A first iterate's pass can only give a conduction stage's move (against a pass kept before);
  // a pass after a solution ends its step.
  if (iteration < 2 && !stageStart && (continuumStage() || !k.latest.valid)) return;
  const int32_t last = lastNode();
  KeptPass pass;
  if (!readPassSums(k, pass, last)) {
    forgetKeptPasses();
    return;
  }
  if (stageStart) {
    if (!restingStartState(last)) return;
    k.latest = restingPass(pass, last);
    if (!continuumStage()) {
      keepPrescribedMove(k, pass, last);
      return;
    }
    keepLoadPass(k, pass, last);
    return;
  }
  if (iteration < 2) {
    keepPrescribedMove(k, pass, last);
    return;
  }
  // The checks of a later first iterate read the displacements and velocities (or temperatures).
  keepPositions(pass.values, primaryPositions(continuumStage()));
  pass.loadSets = elementLoadSets();
  for (const int32_t s : pass.loadSets) pass.factors.push_back(setFactor(s));
  pass.sideSquares = sideLoadSquares().load(std::memory_order_relaxed);
  pass.valid = true;
  // Another pass of the same step takes the place of the one before it.
  const bool sameStep = k.latest.valid && std::abs(k.latest.stepTime - pass.stepTime) <=
                                              1e-12 * std::max(std::abs(pass.stepTime), pass.increment);
  if (!sameStep) k.previous = std::move(k.latest);
  k.latest = std::move(pass);
}

void forgetKeptPasses() { kept() = KeptPasses{}; }

namespace {

// The factor a of the first iterate, x* = x_n + a (x_n - x_{n-1}), checked on the nodal values
// against the passes that ended the last two steps: 1 for a continuum (u* = u_n + dt v_n, and
// u_n - u_{n-1} = dt v_n), 0 for conduction (T* = T_n). -1 where the iterate is not that.
double firstIterateFactor(const KeptPass& latest, const KeptPass& previous, bool continuum) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const int32_t d = std::max(runState().dimension, 1);
  const int32_t last = lastNode();
  if (latest.values.nodes() != last + 1) return -1.0;
  const double dt = firstValue(kDbTimeIncrement, 1);
  const int32_t displacement = a.groupStart[kStartDisplacement];
  const int32_t velocity = a.groupStart[kStartVelocity];
  const int32_t temperature = a.groupStart[kStartTemperature];
  if (continuum && (displacement < 0 || velocity < 0 || previous.values.nodes() != last + 1)) return -1.0;
  if (!continuum && temperature < 0) return -1.0;
  // The groups' largest magnitudes, the scales of the comparisons.
  double scale[2] = {0.0, 0.0};
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> c = mdbRealView(kDbNodeValues, node, 0);
    for (int32_t j = 0; j < (continuum ? d : 1); ++j) {
      const int32_t first = continuum ? displacement + j * v : temperature;
      scale[0] = std::max(scale[0], std::abs(valueAt(c, first)));
      if (continuum) scale[1] = std::max(scale[1], std::abs(valueAt(c, velocity + j * v)));
    }
  }
  const auto same = [](double x, double y, double s) { return std::abs(x - y) <= kSameValue * s; };
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> c = mdbRealView(kDbNodeValues, node, 0);
    const std::span<const double> q = mdbRealView(kDbNodeValues, node, 1);
    const std::span<const double> n = latest.values.at(node);
    if (!continuum) {
      // The committed temperatures are the last pass's (the first iterate keeps them, but for a
      // prescribed move: conductionMoveRatio).
      if (valueAt(c, temperature) != valueAt(n, 0)) return -1.0;
      continue;
    }
    const std::span<const double> p = previous.values.at(node);
    for (int32_t j = 0; j < d; ++j) {
      const int32_t u = displacement + j * v, w = velocity + j * v;
      const double un = valueAt(c, u), vn = valueAt(c, w), before = valueAt(p, j);
      if (un != valueAt(n, j) || vn != valueAt(n, d + j)) return -1.0;
      if (!same(un - before, dt * vn, scale[0]) || !same(valueAt(q, u), un + (un - before), scale[0]) ||
          !same(valueAt(q, w), vn, scale[1])) {
        return -1.0;
      }
    }
  }
  return continuum ? 1.0 : 0.0;
}

// The first iterate of a conduction step against the last step's temperatures and face loads: 0
// where it keeps them, r where they move by r times the kept move (r d, and r times its loads'
// steps, the same r throughout), NaN where neither holds.
double conductionMoveRatio(const PrescribedMove& move, const KeptPass& latest, int32_t last) {
  const int32_t temperature = analysisLayout().groupStart[kStartTemperature];
  double scale = 0.0;
  std::vector<double> shift(static_cast<std::size_t>(last) + 1, 0.0);
  for (int32_t node = 0; node <= last; ++node) {
    const double c = valueAt(mdbRealView(kDbNodeValues, node, 0), temperature);
    const double q = valueAt(mdbRealView(kDbNodeValues, node, 1), temperature);
    scale = std::max({scale, std::abs(c), std::abs(q)});
    shift[static_cast<std::size_t>(node)] = q - c;
  }
  const std::vector<double> steps = loadSetSteps(latest);
  if (steps.size() != latest.loadSets.size()) return NAN;
  const bool usable = move.valid && move.shift.size() == shift.size() && move.sums.nodes() == last + 1 &&
                      move.loadSets == latest.loadSets && move.loadSteps.size() == steps.size();
  // The ratio from the largest temperature move kept, or from the largest load step kept.
  double ratio = 0.0;
  if (usable) {
    std::size_t at = 0, step = 0;
    for (std::size_t i = 0; i < shift.size(); ++i) {
      if (std::abs(move.shift[i]) > std::abs(move.shift[at])) at = i;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (std::abs(move.loadSteps[i]) > std::abs(move.loadSteps[step])) step = i;
    }
    if (move.shift[at] != 0.0) {
      ratio = shift[at] / move.shift[at];
    } else if (!steps.empty() && move.loadSteps[step] != 0.0) {
      ratio = steps[step] / move.loadSteps[step];
    }
  }
  // Every temperature and every load step r times the kept move's (none where nothing is kept).
  for (std::size_t i = 0; i < shift.size(); ++i) {
    const double expected = usable ? ratio * move.shift[i] : 0.0;
    if (!(std::abs(shift[i] - expected) <= kSameValue * scale)) return NAN;
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double expected = usable ? ratio * move.loadSteps[i] : 0.0;
    const double fn = latest.factors[i];
    const double size = std::max({std::abs(fn + steps[i]), std::abs(fn), 1e-300});
    if (!(std::abs(steps[i] - expected) <= kSameLoadFactor * size)) return NAN;
  }
  return std::abs(ratio) <= kLargestMoveRatio ? ratio : NAN;
}

// The part s of the load pass's time-function values by which the face loads of a continuum's
// first iterate leave their line, now - (f_n + a (f_n - f_{n-1})) = s f_L, the same s for every
// set: 0 where they keep to it, NaN where they leave it other than so or no load pass is kept.
double loadPassRatio(const KeptPass& latest, const KeptPass& previous, double a, const LoadPass& loads) {
  const std::vector<int32_t> sets = elementLoadSets();
  if (sets != latest.loadSets || (a != 0.0 && sets != previous.loadSets)) return 0.0;  // the measure refuses
  std::vector<double> off(sets.size(), 0.0), size(sets.size(), 0.0);
  bool leaves = false;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const double now = setFactor(sets[i]);
    const double fn = latest.factors[i];
    const double before = a != 0.0 ? previous.factors[i] : fn;
    size[i] = std::max({std::abs(now), std::abs(fn), std::abs(before), 1e-300});
    off[i] = now - (fn + a * (fn - before));
    if (!std::isfinite(now)) return NAN;
    leaves = leaves || std::abs(off[i]) > kSameLoadFactor * size[i];
  }
  if (!leaves) return 0.0;
  if (!loads.valid || loads.loadSets != sets) return NAN;
  std::size_t at = 0;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (std::abs(loads.factors[i]) > std::abs(loads.factors[at])) at = i;
  }
  if (sets.empty() || loads.factors[at] == 0.0) return NAN;
  const double s = off[at] / loads.factors[at];
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (!(std::abs(off[i] - s * loads.factors[i]) <= kSameLoadFactor * size[i])) return NAN;
  }
  return std::abs(s) <= kLargestMoveRatio ? s : NAN;
}

// The side-load measure of the first iterate: the loads through faces at the end of the step
// are those of the last pass times one ratio r (the sets' time functions on one line, or moved by
// r times the kept move's steps or by s times the load pass's values, and in one ratio), the
// measure r^2 times the last pass's; negative where that does not hold.
double firstIterateSideSquares(const KeptPass& latest, const KeptPass& previous, double a,
                               const PrescribedMove& move, double moveRatio, const LoadPass& loads,
                               double loadRatio) {
  const std::vector<int32_t> sets = elementLoadSets();
  if (sets != latest.loadSets || (a != 0.0 && sets != previous.loadSets)) return -1.0;
  double ratio = NAN;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const double now = setFactor(sets[i]);
    const double fn = latest.factors[i];
    const double before = a != 0.0 ? previous.factors[i] : fn;
    const double size = std::max({std::abs(now), std::abs(fn), std::abs(before), 1e-300});
    const double moved = (moveRatio != 0.0 ? moveRatio * move.loadSteps[i] : 0.0) +
                         (loadRatio != 0.0 ? loadRatio * loads.factors[i] : 0.0);
    if (!std::isfinite(now) || std::abs(now - (fn + a * (fn - before) + moved)) > 1e-12 * size) return -1.0;
    if (fn == 0.0) {
      if (now != 0.0) return -1.0;
      continue;
    }
    const double r = now / fn;
    if (std::isnan(ratio)) ratio = r;
    if (std::abs(r - ratio) > 1e-12 * std::max(std::abs(r), 1.0)) return -1.0;
  }
  if (std::isnan(ratio)) return latest.sideSquares == 0.0 ? 0.0 : -1.0;
  return latest.sideSquares * ratio * ratio;
}

}  // namespace

bool elementPassFromKeptPasses(int32_t iteration) {
  KeptPasses& k = kept();
  if (iteration != 1 || !linearTransientReusesFactorisation() || analysisLayout().stiffnessMatrixFlag != 0 ||
      !passWithoutDampingOrBodyLoads() || !k.latest.valid) {
    return false;
  }
  const bool continuum = continuumStage();
  const double dt = firstValue(kDbTimeIncrement, 1);
  const auto sameSize = [dt](const auto& p) { return std::abs(p.increment - dt) <= 1e-12 * std::abs(dt); };
  // The pass before the last may be of another step size: the sums of a solid's equations less
  // their inertia terms do not depend on it (the other unknowns' rows are taken from the last).
  if (!sameSize(k.latest) || (continuum && !k.previous.valid)) return false;
  const double a = firstIterateFactor(k.latest, k.previous, continuum);
  if (a < 0.0) return false;
  const int32_t last = lastNode();
  // A conduction step's prescribed temperatures and face loads may move by r times the kept move.
  const double r =
      continuum ? 0.0 : conductionMoveRatio(sameSize(k.move) ? k.move : PrescribedMove{}, k.latest, last);
  if (std::isnan(r)) return false;
  // A continuum's face loads may leave their line by s times the load pass's.
  const double share = continuum ? loadPassRatio(k.latest, k.previous, a, k.loads) : 0.0;
  if (std::isnan(share) || (share != 0.0 && k.loads.residual.nodes() != last + 1)) return false;
  const double squares = firstIterateSideSquares(k.latest, k.previous, a, k.move, r, k.loads, share);
  if (squares < 0.0) return false;
  const std::vector<RateSlot> slots = rateSlots(continuum);
  for (int32_t node = 0; node <= last; ++node) {
    const std::span<const double> gn = k.latest.residual.at(node);
    if (gn.empty()) continue;
    const std::span<const double> gp = a != 0.0 ? k.previous.residual.at(node) : gn;
    const std::span<const double> gm = r != 0.0 ? k.move.sums.at(node) : gn;
    const std::span<const double> gl = share != 0.0 ? k.loads.residual.at(node) : gn;
    if (gp.size() != gn.size() || gm.size() != gn.size() || (gl.size() != gn.size() && !gl.empty())) return false;
  }
  // G(x*) = G_n + a (G_n - G_{n-1}) (+ r times the kept move's -K d, + s times the load pass's
  // face loads), less the inertia terms at x*; the diagonal and the lumped inertia are the last
  // pass's (the matrix of the stage does not change).
  const auto addTo = [last](int32_t database, const NodeTable& part, auto&& value) {
    for (int32_t node = 0; node <= last; ++node) {
      const std::span<const double> p = part.at(node);
      if (p.empty()) continue;
      if (mdbRecordLength(database, node, 0) < static_cast<int32_t>(p.size())) {
        std::vector<double> zeros(p.size(), 0.0);
        int32_t count = static_cast<int32_t>(p.size());
        mdbAccessRecord(database, node, nullptr, zeros.data(), &count, 0, kAccessWrite);
      }
      double* record = mdbRealRecord(database, node, 0);
      for (std::size_t i = 0; i < p.size(); ++i) record[i] += value(node, i);
    }
  };
  const KeptPass& n = k.latest;
  const KeptPass& p = a != 0.0 ? k.previous : k.latest;
  const std::vector<char> equation = equationUnknowns();
  const int32_t v = std::max(analysisLayout().valuesPerVariable, 1);
  addTo(kDbNodeResidual, n.residual, [&](int32_t node, std::size_t i) {
    const std::span<const double> q = mdbRealView(kDbNodeValues, node, 1);
    const std::span<const double> c = mdbRealView(kDbNodeValues, node, 0);
    const double gn = n.residual.at(node)[i];
    const double moved = r != 0.0 ? r * k.move.sums.at(node)[i] : 0.0;
    if (i >= equation.size() || equation[i] == 0) {
      // An increment over the step: a times the last one (and r times the move's), less the term
      // of the iterate's own.
      const int32_t position = static_cast<int32_t>(i) * v;
      return a * gn + moved -
             valueAt(n.diagonal.at(node), static_cast<int32_t>(i)) * (valueAt(q, position) - valueAt(c, position));
    }
    const std::span<const double> gl = share != 0.0 ? k.loads.residual.at(node) : std::span<const double>{};
    double g = gn + a * (gn - p.residual.at(node)[i]) + moved + (i < gl.size() ? share * gl[i] : 0.0);
    for (const RateSlot& s : slots) {
      if (static_cast<std::size_t>(s.unknown) != i) continue;
      g -= valueAt(n.inertia.at(node), s.entry) * (valueAt(q, s.value) - valueAt(c, s.value));
    }
    return g;
  });
  addTo(kDbNodeDiagonal, n.diagonal, [&](int32_t node, std::size_t i) { return n.diagonal.at(node)[i]; });
  addTo(kDbNodeLumpedInertia, n.inertia, [&](int32_t node, std::size_t i) { return n.inertia.at(node)[i]; });
  if (squares > 0.0) sideLoadSquares().fetch_add(squares, std::memory_order_relaxed);
  return true;
}

}  // namespace vorbix
