// Tying sets: every tie node of a tie or glue set is located in an element or face of another
// part and tied to that element's nodes with its shape-function values as weights.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/model_check.h"
#include "analysis_data/point_location.h"
#include "analysis_data/rigid_body_lookup.h"
#include "constraints/rigid_bodies/rigid_body_motion.h"
#include "constraints/ties/tie_records.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "constraints/ties/tying_sets.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

struct TieSetParameters {
  int32_t options = 0;
  bool timeDependent = false;
  bool scaleWeights = false;
  bool transform = false;
  bool movingLeastSquares = false;
  double weightFactor = 1.0;
  double tolerance = 0.02;
  double translation[3] = {};
  double centre[3] = {};
  double axis[3] = {};
  double angle = 0.0;  // radians
  std::vector<int32_t> flags;  // values per node + 1
};

[[noreturn]] void notAnEquationVariable(KeywordCode type, int32_t setIndex) {
  logMessage("The specified bc_type_variable is not a equation variable!\n");
  mdbReportMissingDatabase(type, setIndex, 1);
  fatalExit(0);
}

TieSetParameters readTieSetParameters(int32_t setIndex, const cboundary_condition& set) {
  TieSetParameters p;
  const std::vector<double>& values = set.type_values;
  const std::size_t timeValues = set.activetime ? set.activetime->time_values.size() : 0;
  const auto value = [&values](std::size_t k) { return k < values.size() ? values[k] : 0.0; };
  p.options = static_cast<int32_t>(value(timeValues));
  p.timeDependent = timeValues > 0 || (p.options & 1) != 0;
  p.scaleWeights = (p.options & 2) != 0;
  p.transform = (p.options & 4) != 0;
  p.movingLeastSquares = (p.options & 8) != 0;
  if (values.size() > 2) p.weightFactor = values[2];
  p.tolerance = values.size() >= 4 ? values[3] : 0.02;
  if (p.transform) {
    const std::size_t first = values.size() >= 4 ? 4 : 3;
    double t[10] = {};
    for (std::size_t k = 0; k < 10; ++k) t[k] = value(first + k);
    std::copy(t, t + 3, p.translation);
    std::copy(t + 3, t + 6, p.centre);
    std::copy(t + 6, t + 9, p.axis);
    p.angle = t[9] * 0.017453292519943295;
    const double length = std::sqrt(p.axis[0] * p.axis[0] + p.axis[1] * p.axis[1] + p.axis[2] * p.axis[2]);
    if (length > 0.0) {
      for (double& c : p.axis) c /= length;
    }
  }
  const AnalysisLayout& a = analysisLayout();
  const int32_t V = a.valuesPerNode;
  p.flags.assign(static_cast<std::size_t>(V) + 1, kFreeFlag);
  const std::span<int32_t> layout = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  for (const int32_t code : set.resolvedVariableCodes) {
    if (code == kKwAll) {
      for (int32_t k = 0; k < V && static_cast<std::size_t>(k) < layout.size(); ++k) {
        if (layout[static_cast<std::size_t>(k)] >= 0) p.flags[static_cast<std::size_t>(k)] = kTiedFlag;
      }
      continue;
    }
    const int32_t position = tieValuePosition(code);
    if (position < 0 || position >= V) notAnEquationVariable(kKwBcTie, setIndex);
    p.flags[static_cast<std::size_t>(position)] = kTiedFlag;
  }
  p.flags.back() = p.timeDependent ? setIndex + 1 : 0;
  return p;
}

// Limits the weights to [0, 1] and spreads what the limit took over the others.
int32_t clampWeights(std::vector<double>& w) {
  int32_t limited = 0;
  std::vector<bool> wasLimited(w.size(), false);
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (w[k] < 0.0 || w[k] > 1.0) {
      w[k] = std::clamp(w[k], 0.0, 1.0);
      wasLimited[k] = true;
      ++limited;
    }
  }
  double sum = 0.0;
  double free = 0.0;
  for (std::size_t k = 0; k < w.size(); ++k) {
    sum += w[k];
    if (!wasLimited[k]) free += w[k];
  }
  const double c = 1.0 - sum;
  if (std::fabs(c) > 1e-7 && free != 0.0) {
    for (double& x : w) {
      if (x > 0.0 && x < 1.0) x *= 1.0 + c / free;
    }
  }
  return limited;
}

void faceGeometry(TieFace& face) {
  int32_t type = 0;
  const int32_t* record = nullptr;
  const int32_t count = getElementRecord(face.element, &type, &record);
  const int32_t d = runState().dimension;
  for (int32_t i = 0; i < 3; ++i) {
    face.lower[i] = 1e32;
    face.upper[i] = -1e32;
  }
  for (int32_t k = 0; k < count; ++k) {
    const std::span<double> x = mdbRealView(kDbNode, record[k], 0);
    for (int32_t i = 0; i < d && static_cast<std::size_t>(i) < x.size(); ++i) {
      face.lower[i] = std::min(face.lower[i], x[static_cast<std::size_t>(i)]);
      face.upper[i] = std::max(face.upper[i], x[static_cast<std::size_t>(i)]);
      face.centroid[i] += x[static_cast<std::size_t>(i)] / count;
    }
  }
  for (int32_t i = d; i < 3; ++i) face.lower[i] = face.upper[i] = 0.0;
}

int32_t recordCount(int32_t database) {
  const int32_t last = mdbLastIndex(database, nullptr, 0);
  int32_t count = 0;
  for (int32_t i = 0; i <= last; ++i) count += mdbHasRecord(database, i, 0) != 0 ? 1 : 0;
  return count;
}

bool insideBox(const TieFace& face, const double* x, double tolerance) {
  const int32_t d = runState().dimension;
  for (int32_t i = 0; i < d; ++i) {
    const double margin = (face.upper[i] - face.lower[i]) * std::max(tolerance, 1e-4) + 1e-12;
    if (x[i] < face.lower[i] - margin || x[i] > face.upper[i] + margin) return false;
  }
  return true;
}

// The twin number of a master (database 275: 0 or more) or, for a dependent node, its record
// (-node, set, master count, further set and count pairs).
int32_t twinFirstNumber() {
  const AnalysisLayout& a = analysisLayout();
  return a.highestNode + a.rigidBodyCount + 1;
}

// Moving-least-squares mode: the masters get twin numbers (and the set's flags), the located
// node's masters and weights are kept in a new MLS set (database 238) until mlsTyingFunction
// ties everything to the twins. A master that is itself a dependent node of an MLS set ends the
// attempt.
void recordMlsSet(int32_t setIndex, int32_t node, const TieFace& face, const std::vector<int32_t>& masters,
                  const std::vector<double>& weights, const std::vector<int32_t>& flags) {
  TieState& s = tieState();
  for (const int32_t m : masters) {
    const std::span<int32_t> record = mdbIntView(kDbMlsTwinNode, m, 0);
    if (!record.empty() && record[0] < 0) {
      logFormat("Skipping tie between node %d and element %d since it ties back to itself!\n", node, face.element);
      return;
    }
  }
  for (const int32_t m : masters) {
    if (mdbHasRecord(kDbMlsTwinNode, m, 0)) continue;
    int32_t twin = twinFirstNumber() + s.mlsTwinCount;
    mdbWriteIntRecord(kDbMlsTwinNode, m, &twin, 1);
    ++s.mlsTwinCount;
    if (!mdbHasRecord(kDbConstraintFlags, m, 0)) {
      int32_t count = static_cast<int32_t>(flags.size());
      mdbAccessRecord(kDbConstraintFlags, m, const_cast<int32_t*>(flags.data()), nullptr, &count, 0, kAccessWrite);
    }
  }
  s.setOfNode[node] = setIndex;
  const int32_t set = s.mlsSetCount++;
  std::vector<int32_t> record{static_cast<int32_t>(masters.size()), face.element, face.side};
  record.insert(record.end(), masters.begin(), masters.end());
  record.push_back(node);
  int32_t count = static_cast<int32_t>(record.size());
  mdbAccessRecord(kDbMlsTyingSet, set, record.data(), nullptr, &count, 0, kAccessWrite);
  const std::span<int32_t> own = mdbIntView(kDbMlsTwinNode, node, 0);
  std::vector<int32_t> mls(own.begin(), own.end());
  if (mls.empty()) mls.push_back(-node);
  mls.push_back(set);
  mls.push_back(static_cast<int32_t>(masters.size()));
  count = static_cast<int32_t>(mls.size());
  mdbAccessRecord(kDbMlsTwinNode, node, mls.data(), nullptr, &count, 0, kAccessWrite);
  if (!mdbHasRecord(kDbConstraintFlags, node, 0)) {
    count = static_cast<int32_t>(flags.size());
    mdbAccessRecord(kDbConstraintFlags, node, const_cast<int32_t*>(flags.data()), nullptr, &count, 0, kAccessWrite);
  }
  std::vector<double> w = weights;
  w.push_back(1.0);
  count = static_cast<int32_t>(w.size());
  mdbAccessRecord(kDbConstraintCoefficients, node, nullptr, w.data(), &count, 0, kAccessWrite);
}

// The node's tie when its masters may stand in for it in another tie: a plain tie of a set
// that is not time dependent, at full scale. Empty otherwise, and for a node without a tie.
struct PlainTie {
  std::vector<int32_t> masters;
  std::vector<double> weights;  // without the scale
  std::vector<int32_t> flags;
};

std::optional<PlainTie> fixedPlainTie(int32_t node) {
  const std::span<int32_t> record = mdbIntView(kDbConstraintList, node, 0);
  if (record.size() < 3 || record.back() != kTieModePlain) return std::nullopt;
  const std::size_t k = record.size() - 2;
  const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, node, 0);
  const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, node, 0);
  if (weights.size() < k + 1 || weights[k] != 1.0 || flags.empty() || flags.back() != 0) return std::nullopt;
  PlainTie tie;
  tie.masters.assign(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(k));
  tie.weights.assign(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(k));
  tie.flags.assign(flags.begin(), flags.end());
  return tie;
}

// Whether every value that the dependent flags tie is tied by the master flags too.
bool tiesAllOf(std::span<const int32_t> masterFlags, std::span<const int32_t> dependentFlags) {
  const std::size_t V = static_cast<std::size_t>(std::max(analysisLayout().valuesPerNode, 0));
  for (std::size_t k = 0; k < V && k < dependentFlags.size(); ++k) {
    if (dependentFlags[k] == kTiedFlag && (k >= masterFlags.size() || masterFlags[k] != kTiedFlag)) return false;
  }
  return true;
}

void addMaster(std::vector<int32_t>& masters, std::vector<double>& weights, int32_t master, double weight) {
  const auto at = std::find(masters.begin(), masters.end(), master);
  if (at != masters.end()) {
    weights[static_cast<std::size_t>(at - masters.begin())] += weight;
    return;
  }
  masters.push_back(master);
  weights.push_back(weight);
}

// The plain ties of the set-up without chains: a tie never names a dependent node as a master.
// A new tie whose master is a dependent node takes that node's masters in its place (weights
// multiplied), and earlier ties that name the newly tied node as a master take its masters in
// the same way, so that a chain is honoured whatever the order in which its links are found.
// Where that cannot be done the tie is refused: a chain that leads back to the node itself, or a
// link that is not a plain tie of a set without time dependence tying at least the same values.
class TieChains {
 public:
  // The ties of the records written so far (earlier sets, rigid bodies, constraint equations).
  explicit TieChains(int32_t set) : set_(set) {
    const int32_t last = mdbLastIndex(kDbConstraintList, nullptr, 0);
    for (int32_t j = 0; j <= last; ++j) {
      const std::span<int32_t> record = mdbIntView(kDbConstraintList, j, 0);
      for (std::size_t k = 0; k + 2 < record.size(); ++k) noteDependent(record[k], j);
    }
  }

  // Writes the plain tie of the node (weights without the scale); false, with nothing written,
  // when the tie is refused.
  bool write(int32_t node, const std::vector<int32_t>& masters, const std::vector<double>& weights,
             const std::vector<int32_t>& flags) {
    std::vector<int32_t> finalMasters;
    std::vector<double> finalWeights;
    if (!expand(masters, weights, flags, finalMasters, finalWeights)) return false;
    if (std::find(finalMasters.begin(), finalMasters.end(), node) != finalMasters.end()) return false;
    // Earlier ties through the node: its masters stand in for it.
    std::vector<std::pair<int32_t, PlainTie>> rewritten;
    const auto listed = dependents_.find(node);
    if (listed != dependents_.end()) {
      const bool fixed = !flags.empty() && flags.back() == 0;
      for (const int32_t q : listed->second) {
        const std::span<int32_t> record = mdbIntView(kDbConstraintList, q, 0);
        if (q == node || std::find(record.begin(), record.end(), node) == record.end()) continue;
        std::optional<PlainTie> tie = fixedPlainTie(q);
        if (!fixed || !tie || !tiesAllOf(flags, tie->flags)) return false;
        PlainTie through{{}, {}, tie->flags};
        for (std::size_t k = 0; k < tie->masters.size(); ++k) {
          if (tie->masters[k] != node) {
            addMaster(through.masters, through.weights, tie->masters[k], tie->weights[k]);
            continue;
          }
          for (std::size_t m = 0; m < finalMasters.size(); ++m) {
            addMaster(through.masters, through.weights, finalMasters[m], tie->weights[k] * finalWeights[m]);
          }
        }
        if (std::find(through.masters.begin(), through.masters.end(), q) != through.masters.end()) return false;
        rewritten.emplace_back(q, std::move(through));
      }
    }
    finalWeights.push_back(1.0);
    writeTieRecords(node, finalMasters, -1, kTieModePlain, finalWeights, flags);
    tieState().setOfNode[node] = set_;
    for (const int32_t m : finalMasters) noteDependent(m, node);
    for (auto& [q, tie] : rewritten) {
      tie.weights.push_back(1.0);
      writeTieRecords(q, tie.masters, -1, kTieModePlain, tie.weights, tie.flags);
      for (const int32_t m : tie.masters) noteDependent(m, q);
    }
    dependents_.erase(node);
    return true;
  }

 private:
  // The masters with every dependent master replaced by its own masters.
  static bool expand(const std::vector<int32_t>& masters, const std::vector<double>& weights,
                     const std::vector<int32_t>& flags, std::vector<int32_t>& outMasters,
                     std::vector<double>& outWeights) {
    outMasters.clear();
    outWeights.clear();
    for (std::size_t k = 0; k < masters.size(); ++k) {
      if (!mdbHasRecord(kDbConstraintList, masters[k], 0)) {
        addMaster(outMasters, outWeights, masters[k], weights[k]);
        continue;
      }
      const std::optional<PlainTie> tie = fixedPlainTie(masters[k]);
      if (!tie || !tiesAllOf(tie->flags, flags)) return false;
      for (std::size_t m = 0; m < tie->masters.size(); ++m) {
        // Every tie written here has independent masters; a tie written elsewhere whose master
        // is dependent is not followed further.
        if (mdbHasRecord(kDbConstraintList, tie->masters[m], 0)) return false;
        addMaster(outMasters, outWeights, tie->masters[m], weights[k] * tie->weights[m]);
      }
    }
    return true;
  }

  void noteDependent(int32_t master, int32_t dependent) {
    std::vector<int32_t>& list = dependents_[master];
    if (std::find(list.begin(), list.end(), dependent) == list.end()) list.push_back(dependent);
  }

  int32_t set_ = 0;
  std::unordered_map<int32_t, std::vector<int32_t>> dependents_;  // master -> the nodes tied to it
};

// A node that an earlier set tied already. Where both sets tie parts to each other, the first
// tie holds and the node stays a master of the second set's other nodes, which are tied through
// it: false, with a line in the log. A node that a set ties as a dependent node only (master
// items, a single master node, moving least squares), or that follows a constraint equation,
// cannot follow two ties: the run stops, naming both sets.
bool alreadyTiedHolds(int32_t node, int32_t setIndex, bool dependentOnly) {
  const std::span<int32_t> record = mdbIntView(kDbConstraintList, node, 0);
  const auto earlier = tieState().setOfNode.find(node);
  const int32_t other = earlier != tieState().setOfNode.end() ? earlier->second : -1;
  if (!dependentOnly && !record.empty() && record.back() == kTieModePlain) {
    logFormat("Node %d of %s already follows the tie of %s; that tie holds, and the set's other nodes are tied "
              "through it\n",
              node, tieSetLabel(setIndex).c_str(), tieSetLabel(other).c_str());
    return false;
  }
  logFormat("Error! %s of the model file ties node %d, which already follows %s; a node follows one tie or "
            "constraint equation\n",
            tieSetLabel(setIndex).c_str(), node, tieSetLabel(other).c_str());
  fatalExit(0);
}

}  // namespace

void buildTyingSets(int32_t setIndex, const cboundary_condition& set) {
  if (analysisLayout().valuesPerNode <= 0) return;
  TieState& s = tieState();
  const bool faceGroups = recordCount(kDbFaceelface) >= 2;
  const bool bodyGroups = recordCount(kDbBodyelement) >= 2;
  const TieSetParameters p = readTieSetParameters(setIndex, set);
  const bool singleMaster = s.faces.empty() && s.masterNode >= 0;
  const int32_t d = runState().dimension;
  for (TieFace& face : s.faces) faceGeometry(face);
  // A face weight below this puts the node beyond the face's edge; anything above is round-off
  // or the search tolerance, and the clamp below takes it to 0.
  const double outsideFace = p.tolerance > 0.0 ? p.tolerance : kDefaultNaturalTolerance;
  TieChains chains(setIndex);
  const bool rigidBodies = analysisLayout().rigidBodyCount > 0;

  int32_t engaged = 0;
  int32_t skipped = 0;
  std::vector<double> coordinates;
  std::vector<double> shape;
  for (const TieNode& tieNode : s.nodes) {
    const int32_t node = tieNode.node;
    const std::span<double> position = mdbRealView(kDbNode, node, 0);
    if (position.empty() || nodeRigidBody(node) > 0 || mdbHasRecord(kDbMlsTwinNode, node, 0)) continue;
    if (mdbHasRecord(kDbConstraintList, node, 0) && !alreadyTiedHolds(node, setIndex, p.movingLeastSquares || singleMaster)) {
      ++engaged;
      continue;
    }
    double x[3] = {};
    for (int32_t i = 0; i < d && static_cast<std::size_t>(i) < position.size(); ++i) x[i] = position[static_cast<std::size_t>(i)];
    if (p.transform) {
      for (int32_t i = 0; i < 3; ++i) x[i] += p.translation[i];
      double turned[3];
      rotateAboutAxis(x, std::cos(p.angle), std::sin(p.angle), p.centre, p.axis, turned);
      std::copy(turned, turned + 3, x);
    }
    if (singleMaster) {
      if (chains.write(node, {s.masterNode}, {p.scaleWeights ? p.weightFactor : 1.0}, p.flags)) {
        ++s.equationCount;
      } else {
        logFormat("Skipping tie between node %d and node %d since it ties back to itself!\n", node, s.masterNode);
      }
      continue;
    }
    bool located = false;
    for (const TieFace& face : s.faces) {
      if (faceGroups && tieNode.groupB >= 1 && tieNode.groupB == face.groupB) continue;
      if (bodyGroups && tieNode.groupA >= 1 && tieNode.groupA == face.groupA) continue;
      if (!insideBox(face, x, p.tolerance)) continue;
      int32_t type = 0;
      const int32_t* record = nullptr;
      const int32_t count = getElementRecord(face.element, &type, &record);
      if (count <= 0 || std::find(record, record + count, node) != record + count) continue;
      const std::vector<int32_t> elementNodes(record, record + count);
      coordinates.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(d), 0.0);
      for (int32_t k = 0; k < count; ++k) {
        const std::span<double> c = mdbRealView(kDbNode, elementNodes[static_cast<std::size_t>(k)], 0);
        for (int32_t i = 0; i < d && static_cast<std::size_t>(i) < c.size(); ++i) {
          coordinates[static_cast<std::size_t>(k * d + i)] = c[static_cast<std::size_t>(i)];
        }
      }
      shape.assign(static_cast<std::size_t>(count), 0.0);
      if (locatePointInElement(x, coordinates.data(), shape.data(), type, count, nullptr, p.tolerance, 0.0,
                               p.tolerance) == 0) {
        continue;
      }
      // A node inside an element of a rigid body follows the body.
      int32_t body = -1;
      if (rigidBodies && elementRigidBody(face.element, &body, modelMaterialCount(), 0, 1) && body >= 0) {
        tieNodeToRigidBody(node, body);
        ++s.equationCount;
        located = true;
        break;
      }
      std::vector<int32_t> masters;
      std::vector<double> weights;
      if (face.side < 0) {
        masters = elementNodes;
        weights = shape;
      } else {
        const ElementSideTable table = getElementSides(type, kShellFaceView);
        if (face.side >= table.sideCount) continue;
        bool negative = false;
        for (const int32_t local : table.side(face.side)) {
          if (local < 0 || local >= count) continue;
          masters.push_back(elementNodes[static_cast<std::size_t>(local)]);
          weights.push_back(shape[static_cast<std::size_t>(local)]);
          if (shape[static_cast<std::size_t>(local)] < -outsideFace) negative = true;
        }
        if (negative) continue;
      }
      clampWeights(weights);
      std::vector<int32_t> keptMasters;
      std::vector<double> keptWeights;
      for (std::size_t k = 0; k < masters.size(); ++k) {
        if (std::fabs(weights[k]) < 1e-5) continue;
        keptMasters.push_back(masters[k]);
        keptWeights.push_back(p.scaleWeights ? weights[k] * p.weightFactor : weights[k]);
      }
      if (keptMasters.empty()) continue;
      located = true;
      if (p.movingLeastSquares) {
        recordMlsSet(setIndex, node, face, keptMasters, keptWeights, p.flags);
        break;
      }
      if (!chains.write(node, keptMasters, keptWeights, p.flags)) {
        logFormat("Skipping tie between node %d and element %d since it ties back to itself!\n", node, face.element);
        break;
      }
      ++s.equationCount;
      break;
    }
    if (located) {
      ++engaged;
    } else {
      ++skipped;
    }
  }
  if (engaged > 0) {
    logFormat("Tying set %ld : total nodes with tie engaged = %ld, skipped = %ld, %s = %d\n",
              static_cast<long>(setIndex + 1), static_cast<long>(engaged), static_cast<long>(skipped),
              p.movingLeastSquares ? "MLS nodes" : "tied nodes", s.mlsTwinCount);
  } else if (skipped > 0) {
    logFormat("Tying set %ld : total of %ld nodes did not tied to any object!\n", static_cast<long>(setIndex + 1),
              static_cast<long>(skipped));
  }
}

void mlsTyingFunction() {
  TieState& s = tieState();
  if (s.mlsTwinCount <= 0) return;
  const std::span<int32_t> layout = mdbIntView(kDbLayoutEquationIndex, 0, 0);
  const int32_t last = mdbLastIndex(kDbMlsTwinNode, nullptr, 0);
  // 1. Every master follows its twin, which carries the tied values.
  for (int32_t j = 0; j <= last; ++j) {
    const std::span<int32_t> mls = mdbIntView(kDbMlsTwinNode, j, 0);
    if (mls.empty() || mls[0] < 0) continue;
    const int32_t twin = mls[0];
    for (const int32_t database : {kDbNode, kDbNodeFrame, kDbNodeValues, kDbNodeFrameMatrix, kDbNodeResidual}) {
      for (int32_t version = 0; version <= 1; ++version) {
        if (!mdbHasVersions(database, version) && version > 0) continue;
        if (mdbDatabaseType(database) == 3) {
          const std::span<int32_t> from = mdbIntView(database, j, version);
          std::vector<int32_t> copy(from.begin(), from.end());
          int32_t count = static_cast<int32_t>(copy.size());
          if (count > 0) mdbAccessRecord(database, twin, copy.data(), nullptr, &count, version, kAccessWrite);
        } else {
          const std::span<double> from = mdbRealView(database, j, version);
          std::vector<double> copy(from.begin(), from.end());
          int32_t count = static_cast<int32_t>(copy.size());
          if (count > 0) mdbAccessRecord(database, twin, nullptr, copy.data(), &count, version, kAccessWrite);
        }
      }
    }
    const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, j, 0);
    std::vector<int32_t> twinFlags(flags.begin(), flags.end());
    for (std::size_t k = 0; k + 1 < twinFlags.size() && k < layout.size(); ++k) {
      if (layout[k] < 0) continue;
      twinFlags[k] = twinFlags[k] == kTiedFlag ? kFreeFlag : kTiedFlag;
    }
    int32_t count = static_cast<int32_t>(twinFlags.size());
    if (count > 0) mdbAccessRecord(kDbConstraintFlags, twin, twinFlags.data(), nullptr, &count, 0, kAccessWrite);
    const int32_t masters[1] = {twin};
    const double weights[2] = {1.0, 1.0};
    writeTieRecords(j, masters, -1, kTieModePlain, weights, std::vector<int32_t>(flags.begin(), flags.end()));
    ++s.equationCount;
  }
  // 2. Every dependent node follows the twins of its set's masters with its own weights.
  for (int32_t d = 0; d <= last; ++d) {
    const std::span<int32_t> mls = mdbIntView(kDbMlsTwinNode, d, 0);
    if (mls.size() < 3 || mls[0] >= 0) continue;
    const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, d, 0);
    const std::span<int32_t> set = mdbIntView(kDbMlsTyingSet, mls[1], 0);
    if (weights.empty() || set.size() < 4) {
      logIntValue("Warning! Moving-least-squares tie without weights skipped at node", d);
      continue;
    }
    const int32_t n = set[0];
    if (static_cast<int32_t>(set.size()) < n + 4 || static_cast<int32_t>(weights.size()) < n + 1) continue;
    std::vector<int32_t> twins;
    for (int32_t k = 0; k < n; ++k) {
      const std::span<int32_t> master = mdbIntView(kDbMlsTwinNode, set[static_cast<std::size_t>(3 + k)], 0);
      twins.push_back(master.empty() ? set[static_cast<std::size_t>(3 + k)] : master[0]);
    }
    const std::vector<double> w(weights.begin(), weights.begin() + n + 1);
    const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, d, 0);
    writeTieRecords(d, twins, -1, kTieModePlain, w, std::vector<int32_t>(flags.begin(), flags.end()));
    ++s.equationCount;
  }
  s.committedCount = s.equationCount;
}

}  // namespace vorbix
