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
#include "elements/loads/face_loads.h"
#include "elements/solid/initial_strain_loads.h"
#include "model/model_classes.h"
#include "solver/run_control_state.h"

namespace vorbix {

namespace {

enum GroupIndex : int32_t { kContact = 0, kThermal, kFlow, kVelocity, kPressure, kElectric, kMagnetic, kJoints, kOther };

struct ResidualHistory {
  // The squared nodal loads at free values applied in this iteration (measured before the
  // element pass adds to the same records).
  double appliedLoads = 0.0;
  // The squared forces of the step's first iteration: the scale of a step whose iterates carry
  // neither reactions nor nodal loads (a free body under its own weight).
  double stepScale = 0.0;
  // The force scale of the last iterate measured, and the largest scale of the iterates the run
  // accepted and of their steps' first iterates: with the step's first iterate, the scale of an
  // iterate without a force of its own (a body moved rigidly by a prescribed motion whose steps'
  // first iterates are already in place: the reactions the motion met when it started). An
  // iterate that was not accepted never sets it (a diverging one can carry forces many orders
  // above any the model has, and everything measured against them would pass).
  double lastScale = 0.0;
  double largestScale = 0.0;
  // The squared values of the solution at the iterate last measured.
  double lastSolution = 0.0;
  std::array<double, kResidualGroupCount> reference{};
  std::array<double, kResidualGroupCount> referenceCopy{};
  // The reaction total last written to database 282 version 0 (kept here as well, since a
  // layout without a residual group has no position for it in the record).
  double storedTotal = 0.0;
  // In a dynamic stage, the nodes whose lumped-inertia records (database 214) the nodal conditions
  // wrote before the element pass (node masses), in rising order, and those records as they were
  // then: what the element pass added since is its own.
  std::vector<int32_t> conditionInertiaNodes;
  std::vector<std::array<double, 4>> conditionInertia;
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
  double rateForce = 0.0;
  double correction = 0.0;
  double solution = 0.0;
};

}  // namespace

void resetResidualHistory() { history() = ResidualHistory{}; }

namespace {

// What the rate forces of a dynamic stage's iterate are measured from: the value positions of
// the first velocity component and of the temperature (-1 where the layout has none), the step
// increment and the inertia the nodal conditions wrote.
struct RateLayout {
  bool on = false;
  int32_t velocity = -1;
  int32_t temperature = -1;
  double increment = 0.0;
  const ResidualHistory* history = nullptr;
};

// What the sums over the nodes read besides the nodes' records.
struct ReactionLayout {
  int32_t unknowns = 0;
  int32_t v = 1;
  int32_t width = 0;
  int32_t n = 0;
  int32_t d = 1;
  int32_t iteration = 0;
  bool lateContact = false;
  std::span<const int32_t> kinds;
  const EquationDofMap* dofs = nullptr;
  RateLayout rates;

  int32_t kindAt(int32_t p) const {
    return p >= 0 && static_cast<std::size_t>(p) < kinds.size() ? absInt(kinds[p]) : 0;
  }
};

// The squared values by value position over all nodes (one position more for the totals).
struct NodeSums {
  explicit NodeSums(std::size_t size)
      : freeResidual(size, 0.0),
        reaction(freeResidual.size(), 0.0),
        correction(freeResidual.size(), 0.0),
        solution(freeResidual.size(), 0.0),
        contactResidual(freeResidual.size(), 0.0),
        activeContact(freeResidual.size(), 0.0),
        contactCorrection(freeResidual.size(), 0.0),
        contactSolution(freeResidual.size(), 0.0),
        rateForce(freeResidual.size(), 0.0) {}

  std::vector<double> freeResidual;
  std::vector<double> reaction;
  std::vector<double> correction;
  std::vector<double> solution;
  std::vector<double> contactResidual;
  std::vector<double> activeContact;
  std::vector<double> contactCorrection;
  std::vector<double> contactSolution;
  // The squared inertia forces of the iterate at free values (a dynamic stage's only).
  std::vector<double> rateForce;
  double largestCorrection = 0.0;
  // The largest free residual of one node, squared (its free values together).
  double largestNodeResidual = 0.0;
  // Nodes with a non-zero correction of a free unknown.
  int32_t correctedNodes = 0;
  int32_t contactNodes = 0;
  int32_t lastResidualNode = 0;
};

// One node's records: residuals R (database 260), corrections E (255), fixed flags F (253),
// constraint flags K (273, version 1) and values q (254, version 1).
struct NodeRecords {
  std::span<double> R;
  std::span<const double> E;
  std::span<const int32_t> F;
  std::span<const int32_t> K;
  std::span<const double> q;
  int32_t v = 1;

  bool isFree(int32_t p) const {
    const std::size_t j = static_cast<std::size_t>(p / v);
    if (j < F.size() && F[j] != 0) return false;
    return !(static_cast<std::size_t>(p) < K.size() && K[p] == -kKwOn);
  }
  double residualAt(int32_t p) const {
    const std::size_t j = static_cast<std::size_t>(p / v);
    return j < R.size() ? R[j] : 0.0;
  }
  static double valueOf(std::span<const double> record, int32_t p) {
    return static_cast<std::size_t>(p) < record.size() ? record[p] : 0.0;
  }
};

// A node in contact: its residuals go to the contact sums (and its contact entries of the
// residual record are cleared).
// Returns the node's free residual, squared.
double addContactNode(const ReactionLayout& l, const NodeRecords& r, int32_t node, std::size_t flagIndex,
                      NodeSums& sums) {
  const int32_t unknowns = l.unknowns;
  const int32_t n = l.n;
  const int32_t d = l.d;
  const EquationDofMap& dofs = *l.dofs;
  const std::span<double> R = r.R;
  const std::span<const double> E = r.E;
  const std::span<const double> q = r.q;
  std::vector<double>& reaction = sums.reaction;
  std::vector<double>& freeResidual = sums.freeResidual;
  std::vector<double>& contactResidual = sums.contactResidual;
  std::vector<double>& activeContact = sums.activeContact;
  std::vector<double>& contactCorrection = sums.contactCorrection;
  std::vector<double>& contactSolution = sums.contactSolution;
  ++sums.contactNodes;
  const std::span<const double> contact = mdbRealView(kDbContactNode, node, 1);
  const int32_t state = contact.size() > 2 ? static_cast<int32_t>(contact[2]) : 0;
  const int32_t previousState = contact.size() > 1 ? static_cast<int32_t>(contact[1]) : state;
  // A contact that closed in this pass carries a force that no solution has seen yet: until
  // the iterations turn late, its residual also counts as out of balance, so that the step
  // cannot converge with penetrations that never entered a solution.
  const bool justClosed = state > 1 && previousState <= 1 && l.iteration >= 2 && !l.lateContact;
  // A node that sticks or slides carries a friction force that follows the solution's
  // tangential motion: its out-of-balance counts as well until the iterations turn late.
  const bool friction = (state == 3 || state == 4) && !l.lateContact;
  // A closed node's force k A |g| is worked out from its position: the rounding of the position
  // (a few units in the last place of its coordinates) times the penalty is as far as the force,
  // and so the node's residual, can be balanced. Against a contact a million times stiffer than
  // the bodies that rounding is some 1e-8 of the contact force; what lies within it is no force
  // out of balance.
  constexpr double kRoundingUnits = 16.0;
  double rounding = 0.0;
  if (state > 1 && contact.size() > 17) {
    double extent = 0.0;
    for (const double x : mdbRealView(kDbNode, node, 0)) extent = std::max(extent, std::fabs(x));
    rounding = kRoundingUnits * DBL_EPSILON * std::fabs(contact[3]) * std::fabs(contact[17]) * extent;
  }
  double nodeFree = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t p = dofs.variablePosition[k];
    const double rr = std::fabs(r.residualAt(p));
    const double rc2 = std::fabs(R[static_cast<std::size_t>(unknowns + k)]);
    const double m = std::max(rr, rc2);
    contactSolution[p] += NodeRecords::valueOf(q, p) * NodeRecords::valueOf(q, p);
    if (r.isFree(p)) {
      // The residual of a free value holds the contact force with the others: what is left of it
      // is out of balance whatever the contact state. The contact force itself is a support
      // force, part of the force scale the residual is measured against.
      const double unbalanced = std::max(rr * rr - rounding * rounding, 0.0);
      freeResidual[p] += unbalanced;
      nodeFree += unbalanced;
      reaction[p] += rc2 * rc2;
      contactCorrection[p] += NodeRecords::valueOf(E, p) * NodeRecords::valueOf(E, p) / (d * d);
      if (l.kindAt(p) == kGroupVelocity) {
        if (state > 1) {
          activeContact[p] += m * m;
          if (justClosed) {
            contactResidual[p] += m * m / (d * d);
          } else if (friction) {
            contactResidual[p] += rr * rr / (d * d);
          }
        } else {
          contactResidual[p] += rr * rr / (d * d);
        }
      } else if (m > 0.0) {
        activeContact[p] += rr * rr;
      } else {
        contactResidual[p] += rr * rr;
      }
    } else {
      activeContact[p] += rr * rr;
      reaction[p] += rr * rr;
    }
  }
  for (std::size_t j = static_cast<std::size_t>(unknowns); j <= flagIndex && j < R.size(); ++j) R[j] = 0.0;
  return nodeFree;
}

// The inertia forces of a dynamic stage's iterate at a node's free values, squared, into the sums:
// the lumped inertia of each velocity component (and the heat capacity of the temperature) times
// the value's change over the step, the terms the element pass and the node masses subtract from
// the residual. Where the supports carry little of the load (a load that moves the body before the
// clamp feels it, a body swinging freely once its load is gone), these are the forces that balance
// it; without them the residual's round-off would be measured against the supports' forces alone.
// The element pass's lumped inertia is M / dt; a node mass condition writes m dt into the same
// record while its term of the residual is m / dt; a node mass of database 213 is m.
void addRateForces(const ReactionLayout& l, const NodeRecords& r, int32_t node, NodeSums& sums) {
  const RateLayout& rates = l.rates;
  const std::span<const double> inertia = mdbRealView(kDbNodeLumpedInertia, node, 0);
  const std::span<const double> masses = mdbRealView(kDbNodeMass, node, 0);
  if (inertia.empty() && masses.empty()) return;
  const std::span<const double> c = mdbRealView(kDbNodeValues, node, 0);
  std::array<double, 4> written{};
  const std::vector<int32_t>& nodes = rates.history->conditionInertiaNodes;
  if (const auto at = std::lower_bound(nodes.begin(), nodes.end(), node); at != nodes.end() && *at == node) {
    written = rates.history->conditionInertia[static_cast<std::size_t>(at - nodes.begin())];
  }
  const double dt = rates.increment;
  const auto add = [&](int32_t p, std::size_t entry, bool momentum) {
    if (p < 0 || p >= l.width || !r.isFree(p)) return;
    const double recorded = entry < inertia.size() ? inertia[entry] : 0.0;
    const double conditions = entry < written.size() ? written[entry] : 0.0;
    double coefficient = recorded - conditions + conditions / (dt * dt);
    if (entry < masses.size() && static_cast<int32_t>(entry) < l.d) coefficient += masses[entry] / dt;
    const double now = NodeRecords::valueOf(r.q, p);
    const double before = NodeRecords::valueOf(c, p);
    double force = std::fabs(coefficient * (now - before));
    // The inertia force M (v - v0) / dt is the difference of the momentum terms M v / dt and
    // M v0 / dt, the loads of the step's end and start: a body in free flight carries nothing
    // else, and its residual is their round-off (the mass damping's alpha M v, too, lies below
    // them while alpha dt stays below 1). The largest of the three counts.
    if (momentum) force = std::max({force, std::fabs(coefficient * now), std::fabs(coefficient * before)});
    sums.rateForce[static_cast<std::size_t>(p)] += force * force;
  };
  if (rates.velocity >= 0) {
    for (int32_t j = 0; j < l.d; ++j) add(rates.velocity + j * l.v, static_cast<std::size_t>(j), true);
  }
  if (rates.temperature >= 0) add(rates.temperature, static_cast<std::size_t>(l.d), false);
}

// 3. Per node.
void sumOverNodes(const ReactionLayout& l, NodeSums& sums) {
  const int32_t unknowns = l.unknowns;
  const int32_t width = l.width;
  const int32_t n = l.n;
  const EquationDofMap& dofs = *l.dofs;
  int32_t lastNode = -1;
  mdbLastIndex(kDbNodeResidual, &lastNode, 0);
  for (int32_t node = 0; node <= lastNode; ++node) {
    NodeRecords r;
    r.R = mdbRealView(kDbNodeResidual, node, 0);
    r.E = mdbRealView(kDbNodeCorrection, node, 0);
    if (r.R.empty() || r.E.empty()) continue;
    sums.lastResidualNode = node;
    r.F = mdbIntView(kDbNodeFixedFlags, node, 0);
    r.K = mdbIntView(kDbConstraintFlags, node, 1);
    r.q = mdbRealView(kDbNodeValues, node, 1);
    r.v = l.v;
    const std::size_t flagIndex = static_cast<std::size_t>(unknowns + n);
    const bool inContact = !mdbRealView(kDbContactNode, node, 1).empty() && r.R.size() > flagIndex &&
                           static_cast<int32_t>(r.R[flagIndex]) >= 1;
    double nodeFree = inContact ? addContactNode(l, r, node, flagIndex, sums) : 0.0;
    bool corrected = false;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = dofs.variablePosition[k];
      if (p < 0 || p >= width) continue;
      if (!inContact) {
        const double rr = r.residualAt(p);
        (r.isFree(p) ? sums.freeResidual[p] : sums.reaction[p]) += rr * rr;
        if (r.isFree(p)) nodeFree += rr * rr;
      }
      sums.solution[p] += NodeRecords::valueOf(r.q, p) * NodeRecords::valueOf(r.q, p);
      if (r.isFree(p)) {
        const double e2 = NodeRecords::valueOf(r.E, p) * NodeRecords::valueOf(r.E, p);
        sums.correction[p] += e2;
        sums.largestCorrection = std::max(sums.largestCorrection, e2);
        corrected = corrected || e2 > 0.0;
      }
    }
    if (corrected) ++sums.correctedNodes;
    sums.largestNodeResidual = std::max(sums.largestNodeResidual, nodeFree);
    if (l.rates.on) addRateForces(l, r, node, sums);
  }
}

struct Totals {
  double totalFree = 0.0;
  double totalReaction = 0.0;
  double totalRateForce = 0.0;
  double contactResidualSum = 0.0;
  double contactSolutionSum = 0.0;
  double totalCorrection = 0.0;
  double totalSolution = 0.0;
  std::array<GroupSums, kResidualGroupCount> sums{};
};

// 4. Totals and groups (the groups' counts go to the run control).
Totals sumTotals(const ReactionLayout& l, const NodeSums& s, bool flowVariant, RunControl& rc) {
  const EquationDofMap& dofs = *l.dofs;
  const bool lateContact = l.lateContact;
  Totals t;
  std::array<GroupSums, kResidualGroupCount>& sums = t.sums;
  for (int32_t k = 0; k < l.n; ++k) {
    const int32_t p = dofs.variablePosition[k];
    if (p < 0 || p >= l.width) continue;
    t.totalFree += s.freeResidual[p];
    t.totalReaction += s.reaction[p];
    t.totalRateForce += s.rateForce[p];
    t.contactResidualSum += lateContact ? s.contactCorrection[p] : s.contactResidual[p];
    t.contactSolutionSum += lateContact ? s.contactSolution[p] : s.activeContact[p];
    const int32_t g = groupOfKind(l.kindAt(p), flowVariant);
    if (g >= 0) {
      const double scale = g == kFlow ? 0.01 : 1.0;
      ++rc.groups[g].count;
      sums[g].freeResidual += s.freeResidual[p] * scale;
      sums[g].reaction += s.reaction[p];
      sums[g].rateForce += s.rateForce[p];
      sums[g].correction += s.correction[p] * scale;
      sums[g].solution += s.solution[p];
    }
    t.totalCorrection += s.correction[p];
    t.totalSolution += s.solution[p];
  }
  return t;
}

// 6. The stored reactions (database 282) and the groups' reference values of the history.
void storeReactions(int32_t iteration, int32_t reserved, const Totals& t, std::vector<double>& reaction,
                    ResidualHistory& h) {
  const double contactSolutionSum = t.contactSolutionSum;
  const std::array<GroupSums, kResidualGroupCount>& sums = t.sums;
  const int32_t count = static_cast<int32_t>(reaction.size());
  const auto current = [&](int32_t g) { return g == kContact ? contactSolutionSum : sums[g].reaction; };
  if (iteration <= 1) {
    reaction[reserved] = t.totalReaction + t.totalFree;
    int32_t c = count;
    mdbAccessRecord(kDbReactionSums, 0, nullptr, reaction.data(), &c, 0, kAccessWrite);
    h.storedTotal = reaction[reserved];
    for (int32_t g = 0; g < kResidualGroupCount; ++g) h.reference[g] = h.referenceCopy[g] = current(g);
  } else if (iteration <= 3) {
    int32_t c = count;
    mdbAccessRecord(kDbReactionSums, 0, nullptr, reaction.data(), &c, 0, kAccessWrite);
    h.storedTotal = reaction[reserved];
    for (int32_t g = 0; g < kResidualGroupCount; ++g) {
      h.reference[g] = h.referenceCopy[g] = 0.5 * h.reference[g] + 0.5 * current(g);
    }
  } else {
    for (int32_t g = 0; g < kResidualGroupCount; ++g) h.referenceCopy[g] = std::max(current(g), h.reference[g]);
  }
  int32_t c = count;
  mdbAccessRecord(kDbReactionSums, 0, nullptr, reaction.data(), &c, 1, kAccessWrite);
}

// An iterate that carries no force of its own has only the forces of the step's first iterate
// and of the iterates the run accepted to be measured against: a free body, a rigid turn, a bar
// unloaded to nothing, a channel flow's converged iterate, whose forces are round-off of those
// (below kNoForce in the squared sums, 1e-9 in the forces; a channel flow's round-off reaches
// 1e-10). A small force is still the iterate's own: a ring's first push through a plate ten
// thousand times stiffer carries some 1e-8 of the force that compressed the plate alone in the
// step's first iterate, and measured against that force the step was taken with the plate's free
// nodes out of balance.
constexpr double kNoForce = 1e-18;

// The square root of a squared sum relative to the squared force scale w (absolute without one).
double relativeTo(double squared, double w) { return w > 0.0 ? std::sqrt(squared / w) : std::sqrt(squared); }

// The forces an iterate without a force of its own is measured against: the step's first
// iterate, the iterates the run accepted, and the loads the element pass applied through the
// sides (a body under pressure whose supports carry nothing, a cylinder squeezed with free ends,
// once the step's own increment is in balance).
double knownForceScale(const ResidualHistory& h) {
  const double sideLoads = sideLoadSquares().load(std::memory_order_relaxed);
  return std::max({h.largestScale, h.stepScale < DBL_MAX ? h.stepScale : 0.0, sideLoads});
}

// 7. The force scale of an iterate: its reactions (contact forces included), the nodal loads
// applied in it, the forces its elements' temperatures give them and, in a dynamic stage, its
// inertia forces and momentum, never a force of an earlier iterate. In the first iteration of a
// step the free residual (the step's load increment) counts as well (see kNoForce for an iterate
// without a force of its own).
double iterateForceScale(ResidualHistory& h, int32_t iteration, const Totals& t) {
  const double ownForces = t.totalReaction + h.appliedLoads + t.totalRateForce +
                           initialStrainLoadSquares().load(std::memory_order_relaxed);
  if (iteration <= 1) h.stepScale = ownForces + t.totalFree;
  double w = iteration <= 1 ? h.stepScale : ownForces;
  h.lastScale = w;
  const double known = knownForceScale(h);
  if (!(w > kNoForce * known)) w = known;
  return w;
}

// The lumped inertia the nodal conditions wrote in a dynamic stage (the records are cleared before
// the conditions at every iteration of such a stage).
void noteConditionInertia(const AnalysisLayout& a, ResidualHistory& h) {
  h.conditionInertiaNodes.clear();
  h.conditionInertia.clear();
  if (a.dynamicSwitch != -kKwOn) return;
  int32_t lastNode = -1;
  mdbLastIndex(kDbNodeLumpedInertia, &lastNode, 0);
  for (int32_t node = 0; node <= lastNode; ++node) {
    const std::span<const double> inertia = mdbRealView(kDbNodeLumpedInertia, node, 0);
    if (std::all_of(inertia.begin(), inertia.end(), [](double m) { return m == 0.0; })) continue;
    std::array<double, 4> written{};
    std::copy_n(inertia.begin(), std::min(inertia.size(), written.size()), written.begin());
    h.conditionInertiaNodes.push_back(node);
    h.conditionInertia.push_back(written);
  }
}

// The rate forces are measured in a dynamic stage with a step increment.
RateLayout rateLayout(const AnalysisLayout& a, const ResidualHistory& h) {
  RateLayout rates;
  const std::span<const double> increment = mdbRealView(kDbTimeIncrement, 0, 1);
  rates.increment = increment.empty() ? 0.0 : increment[0];
  rates.on = a.dynamicSwitch == -kKwOn && rates.increment > 0.0;
  rates.velocity = a.groupStart[kStartVelocity];
  rates.temperature = a.groupStart[kStartTemperature];
  rates.history = &h;
  return rates;
}

}  // namespace

void measureAppliedLoads() {
  const AnalysisLayout& a = analysisLayout();
  ResidualHistory& h = history();
  h.appliedLoads = 0.0;
  sideLoadSquares().store(0.0, std::memory_order_relaxed);
  initialStrainLoadSquares().store(0.0, std::memory_order_relaxed);
  const int32_t v = std::max(a.valuesPerVariable, 1);
  const EquationDofMap& dofs = equationDofMap();
  int32_t lastNode = -1;
  mdbLastIndex(kDbNodeResidual, &lastNode, 0);
  for (int32_t node = 0; node <= lastNode; ++node) {
    NodeRecords r;
    r.R = mdbRealView(kDbNodeResidual, node, 0);
    if (r.R.empty()) continue;
    r.F = mdbIntView(kDbNodeFixedFlags, node, 0);
    r.K = mdbIntView(kDbConstraintFlags, node, 1);
    r.v = v;
    for (int32_t k = 0; k < dofs.equationsPerNode; ++k) {
      const int32_t p = dofs.variablePosition[k];
      if (p < 0 || !r.isFree(p)) continue;
      const double load = r.residualAt(p);
      h.appliedLoads += load * load;
    }
  }
  noteConditionInertia(a, h);
}

bool stepCarriesNothing() {
  const ResidualHistory& h = history();
  return h.stepScale == 0.0 && h.lastScale == 0.0 && h.lastSolution == 0.0;
}

void noteAcceptedIterate() {
  ResidualHistory& h = history();
  if (h.lastScale < DBL_MAX) h.largestScale = std::max(h.largestScale, h.lastScale);
  if (h.stepScale < DBL_MAX) h.largestScale = std::max(h.largestScale, h.stepScale);
}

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

  NodeSums nodeSums(static_cast<std::size_t>(width) + 1);
  std::vector<double>& freeResidual = nodeSums.freeResidual;
  std::vector<double>& reaction = nodeSums.reaction;

  ReactionLayout layout;
  layout.unknowns = unknowns;
  layout.v = v;
  layout.width = width;
  layout.n = n;
  layout.d = d;
  layout.iteration = iteration;
  layout.lateContact = iteration >= 1.5 * std::max(3, limit / 2);
  layout.kinds = mdbIntView(kDbLayoutGroupCodes, 0, 0);
  layout.dofs = &dofs;
  layout.rates = rateLayout(a, h);

  // 3. Per node.
  sumOverNodes(layout, nodeSums);

  // 4. Totals and groups.
  const Totals totals = sumTotals(layout, nodeSums, a.lsThermalFlowFlag != 0, rc);
  const double totalFree = totals.totalFree;
  const double totalReaction = totals.totalReaction;
  const double totalCorrection = totals.totalCorrection;
  const double totalSolution = totals.totalSolution;
  const double largestCorrection = nodeSums.largestCorrection;
  const std::array<GroupSums, kResidualGroupCount>& sums = totals.sums;

  // 5. The totals at the reserved position (one past the values when the layout has none).
  const int32_t reserved = a.groupStart[kStartResidual] >= 0 ? a.groupStart[kStartResidual] : width;
  freeResidual[reserved] = totalFree;
  reaction[reserved] = totalReaction;

  // 6. Stored reactions.
  storeReactions(iteration, reserved, totals, reaction, h);

  // 7. The force scale of this iterate.
  const double w = iterateForceScale(h, iteration, totals);
  h.lastSolution = totalSolution;

  // 8. Error norm: the free residual relative to the force scale; with no force anywhere in the
  // step there is nothing to relate it to. The largest free residual at one node likewise.
  double errorNorm = 0.0;
  if (n > 0 && totalFree > 0.0) {
    errorNorm = relativeTo(totalFree, w);
    if (runState().userRuntimeOption > 1) logFormat("rhs=(%g/%g) ", totalFree, w);
  }
  rc.nodeResidual = n > 0 ? relativeTo(nodeSums.largestNodeResidual, w) : 0.0;
  // Round-off of the forces the iterate is measured against (1e-9 of them: its own, or for an
  // iterate without a force of its own those it is measured against in their place): what is left
  // at the nodes is no force out of balance, whatever the tolerance asks.
  rc.roundOffResidual = n > 0 && w > 0.0 && totalFree <= kNoForce * w;

  // 9. Contact norm.
  rc.contactNorm = 0.0;
  if (nodeSums.contactNodes > 0) {
    const double divisor = std::max(totals.contactSolutionSum, h.referenceCopy[kContact]);
    rc.contactNorm = divisor != 0.0 ? std::sqrt(totals.contactResidualSum / divisor) : errorNorm;
    rc.groups[kContact] = ResidualGroup{1, rc.contactNorm};
  }

  // 10. Group values.
  for (int32_t g = 0; g < kResidualGroupCount; ++g) {
    if (g == kContact || g == kJoints || rc.groups[g].count <= 0) continue;
    double divisor = sums[g].reaction + sums[g].rateForce;
    if (g == kThermal || g == kVelocity) divisor = std::max(divisor, h.referenceCopy[g]);
    const double residualRatio =
        divisor > 1e-12 ? std::sqrt(sums[g].freeResidual / divisor) : std::sqrt(sums[g].freeResidual);
    const double correctionRatio = sums[g].solution > 1e-12 ? std::sqrt(sums[g].correction / sums[g].solution)
                                                            : std::sqrt(sums[g].correction);
    rc.groups[g].value = std::min(residualRatio, correctionRatio);
  }

  // 11. Left-hand-side norm. The concentration rule applies only while some correction lies
  // outside the largest one (a single free unknown would otherwise always count as diverging),
  // and only while more than one node is corrected: the unknowns of a single node (a beam's
  // translations and rotations) differ in their units, and its correction is all of it anyway.
  double lhsNorm = totalSolution > 0.0 ? std::sqrt(totalCorrection / totalSolution) : std::sqrt(totalCorrection);
  const double rest = totalCorrection - largestCorrection;
  if (largestCorrection > 0.0 && rest > 0.0 && nodeSums.lastResidualNode > 0 && nodeSums.correctedNodes > 1 &&
      largestCorrection / rest / nodeSums.lastResidualNode > 100.0 && lhsNorm < 1e6) {
    lhsNorm = 1e6;
  }

  // 12. Publish.
  int32_t one = 1;
  mdbAccessRecord(kDbErrorNorm, 0, nullptr, &errorNorm, &one, 0, kAccessWrite);
  one = 1;
  mdbAccessRecord(kDbLhsNorm, 0, nullptr, &lhsNorm, &one, 0, kAccessWrite);
}

}  // namespace vorbix
