// Constraint equations: sum over the terms of c_j x (value v_j of node n_j) + c0 = 0, solved for
// term d, whose value becomes a dependent value of the set's master node.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "constraints/ties/constraint_equations.h"
#include "constraints/ties/tie_records.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

[[noreturn]] void stopConstraint(const char* text, int32_t setIndex) {
  logMessage(text);
  mdbReportMissingDatabase(kKwBcConstraint, setIndex, 1);
  fatalExit(0);
}

// The node order index of a term: a whole number written as text; -1 when it is none.
int32_t nodeOrderIndex(const std::wstring& text) {
  if (text.empty()) return -1;
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  if (end == nullptr || *end != L'\0' || value < 0 || value > INT32_MAX) return -1;
  return static_cast<int32_t>(value);
}

// The tie records hold one tie per node and the values of an equation's terms are read as they
// stand: an equation is refused, with both sets named, when its node already follows a tie, a
// rigid body or another equation (that one would be lost), when it names the value it solves
// for as one of its terms, or when one of its terms is the value another equation solves for or
// its value is a term of another equation (a chain of equations, or a circle that leaves both
// values to each other).
bool equationLinksSound(const EquationLinks& e) {
  const std::string own = tieSetLabel(e.set);
  const auto refuse = [&](const std::string& why) {
    logFormat("Error! %s of the model file: %s\n", own.c_str(), why.c_str());
    return false;
  };
  const std::pair<int32_t, int32_t> solvedValue{e.node, e.slot};
  const std::string solved = e.solvedName + " of node " + std::to_string(e.node);
  for (const EquationLinks& other : tieState().equations) {
    if (other.node == e.node) {
      return refuse("node " + std::to_string(e.node) + " already holds the equation of " + tieSetLabel(other.set) +
                    " (for its " + other.solvedName + "); a node holds the solved value of one constraint equation");
    }
  }
  if (mdbHasRecord(kDbConstraintList, e.node, 0)) {
    const auto tied = tieState().setOfNode.find(e.node);
    const std::string by = tied != tieState().setOfNode.end() ? "by " + tieSetLabel(tied->second) : "as a node of a rigid body";
    return refuse("node " + std::to_string(e.node) + ", whose " + e.solvedName + " the equation solves for, is already tied " +
                  by + "; its values cannot also follow a constraint equation");
  }
  for (std::size_t j = 0; j < e.terms.size(); ++j) {
    const std::string term = e.names[j] + " of node " + std::to_string(e.terms[j].first);
    if (e.terms[j] == solvedValue) return refuse("its term " + term + " is the value it solves for");
    for (const EquationLinks& other : tieState().equations) {
      if (e.terms[j] != std::pair<int32_t, int32_t>{other.node, other.slot}) continue;
      const bool circle = std::find(other.terms.begin(), other.terms.end(), solvedValue) != other.terms.end();
      return refuse("its term " + term + " is the value that " + tieSetLabel(other.set) + " solves for" +
                    (circle ? ", and that equation reads the " + solved +
                                  " that this one solves for: the two equations leave each value to the other"
                            : "; the terms of a constraint equation must be values that no equation solves for"));
    }
  }
  for (const EquationLinks& other : tieState().equations) {
    if (std::find(other.terms.begin(), other.terms.end(), solvedValue) == other.terms.end()) continue;
    return refuse("the " + solved + " that it solves for is a term of " + tieSetLabel(other.set) +
                  "; the terms of a constraint equation must be values that no equation solves for");
  }
  return true;
}

// One term of an equation other than the solved one: c_j / f x (value at `position` of `node`).
struct EquationTerm {
  int32_t node = 0;
  int32_t position = 0;
  double weight = 0.0;
  std::string name;
};

// A term whose node follows a plain tie at the term's value stands for the tie's masters: the
// equation is written over them, with its weight times theirs, so that it never reads a value
// that is itself filled in from others. A term on a value that follows anything else (a rigid
// body, a time-dependent or moving-least-squares tie) refuses the equation; one on the value of
// another equation is left to the checks of equationLinksSound.
bool resolveTiedTerms(std::vector<EquationTerm>& terms, int32_t setIndex) {
  std::vector<EquationTerm> resolved;
  const auto add = [&resolved](const EquationTerm& t) {
    for (EquationTerm& r : resolved) {
      if (r.node == t.node && r.position == t.position) {
        r.weight += t.weight;
        return;
      }
    }
    resolved.push_back(t);
  };
  for (const EquationTerm& t : terms) {
    const std::span<int32_t> record = mdbIntView(kDbConstraintList, t.node, 0);
    const std::span<int32_t> flags = mdbIntView(kDbConstraintFlags, t.node, 0);
    const bool tiesValue = record.size() >= 3 && static_cast<std::size_t>(t.position) < flags.size() &&
                           flags[static_cast<std::size_t>(t.position)] == kTiedFlag;
    // A term on the value of another equation is judged with the equations below.
    if (!tiesValue || record.back() > 0) {
      add(t);
      continue;
    }
    const std::size_t k = record.size() - 2;
    const std::span<double> weights = mdbRealView(kDbConstraintCoefficients, t.node, 0);
    const bool plain = record.back() == kTieModePlain && weights.size() == k + 1 && weights[k] == 1.0 &&
                       !flags.empty() && flags.back() == 0;
    if (!plain) {
      const auto tied = tieState().setOfNode.find(t.node);
      logFormat("Error! %s of the model file: its term %s of node %d follows %s in a way an equation cannot read "
                "through; the terms of a constraint equation must be values of free nodes or of nodes tied by a "
                "tie set without time dependence\n",
                tieSetLabel(setIndex).c_str(), t.name.c_str(), t.node,
                tied != tieState().setOfNode.end() ? tieSetLabel(tied->second).c_str() : "a rigid body");
      return false;
    }
    for (std::size_t m = 0; m < k; ++m) add({record[m], t.position, t.weight * weights[m], t.name});
  }
  terms = std::move(resolved);
  return true;
}

// A constraint set names each of its nodes once: its terms give a node's order once for every
// value of it they use. A node named twice is refused, naming the set and the node.
void refuseRepeatedNode(int32_t setIndex, const cboundary_condition& set) {
  std::vector<int32_t> seen;
  for (std::size_t k = 0; k + 1 < set.geometry.size(); k += 2) {
    if (set.geometry[k] != 3) return;  // node sets and other items: no simple list to check
    const int32_t node = set.geometry[k + 1];
    if (std::find(seen.begin(), seen.end(), node) != seen.end()) {
      logFormat("Error! %s of the model file names node %d twice; a constraint equation names each node once and "
                "gives that node's order to every term of it\n",
                tieSetLabel(setIndex).c_str(), node);
      fatalExit(0);
    }
    seen.push_back(node);
  }
}

}  // namespace

void buildConstraintEquation(int32_t setIndex, const cboundary_condition& set) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t V = a.valuesPerNode;
  if (V <= 0) return;
  TieState& s = tieState();
  if (s.masterNode < 0) {
    logFormat("Warning, skipping BC set %d (Constraint BC) since it contains items other than nodes, or does not "
              "have master node specified!\n",
              setIndex);
    return;
  }
  const std::vector<double>& values = set.type_values;
  const std::size_t terms = set.type_variables.size() / 2;
  const auto value = [&values](std::size_t k) { return k < values.size() ? values[k] : 0.0; };
  const std::size_t solved = static_cast<std::size_t>(std::max(0.0, value(1)));
  const double c0 = value(terms + 2);
  const double f = -value(2 + solved);
  if (solved >= terms || f == 0.0) {
    stopConstraint("The Constraint equation BC master node's constraint coefficient can not be zero!\n", setIndex);
  }
  const int32_t mode = std::fabs(c0 / f) > 1e-10 ? kTieModeEquationWithConstant : kTieModeEquation;
  refuseRepeatedNode(setIndex, set);
  std::vector<EquationTerm> others;
  std::vector<int32_t> ownRow(static_cast<std::size_t>(V), kFreeFlag);
  int32_t reference = -1;
  EquationLinks links;
  links.set = setIndex;
  links.node = s.masterNode;
  for (std::size_t j = 0; j < terms; ++j) {
    const std::wstring& order = set.type_variables[2 * j];
    const std::wstring& name = set.type_variables[2 * j + 1];
    const KeywordCode code = codeOfWideName(name);
    const int32_t position = code < 0 ? -1 : tieValuePosition(code);
    if (position < 0 || position >= V) {
      stopConstraint("The specified bc_type_variable is not a equation variable!\n", setIndex);
    }
    if (j == solved) {
      reference = position;
      ownRow[static_cast<std::size_t>(position)] = kTiedFlag;
      links.slot = position;
      links.solvedName = toNarrowText(name);
      continue;
    }
    const int32_t t = nodeOrderIndex(order);
    if (t < 0 || t >= static_cast<int32_t>(s.nodes.size())) {
      stopConstraint("Error! The specified node order of the BC_GEOMETRY in Constraint BC does not exist - please "
                     "review the geometry/constraint data!\n",
                     setIndex);
    }
    others.push_back({s.nodes[static_cast<std::size_t>(t)].node, position, value(2 + j) / f, toNarrowText(name)});
  }
  if (!resolveTiedTerms(others, setIndex)) fatalExit(0);
  std::vector<int32_t> masters;
  std::vector<double> weights;
  std::vector<int32_t> masterRows;
  for (const EquationTerm& t : others) {
    masters.push_back(t.node);
    weights.push_back(t.weight);
    links.terms.emplace_back(t.node, t.position);
    links.names.push_back(t.name);
    std::vector<int32_t> row(static_cast<std::size_t>(V), kFreeFlag);
    row[static_cast<std::size_t>(t.position)] = kTiedFlag;
    masterRows.insert(masterRows.end(), row.begin(), row.end());
  }
  if (mode == kTieModeEquationWithConstant) weights.push_back(c0 / f);
  weights.push_back(1.0);
  std::vector<int32_t> flags = ownRow;
  flags.insert(flags.end(), masterRows.begin(), masterRows.end());
  const int32_t options = values.empty() ? 0 : static_cast<int32_t>(values[0]);
  flags.push_back((options & 1) != 0 ? setIndex + 1 : 0);
  if (!equationLinksSound(links)) fatalExit(0);
  writeTieRecords(s.masterNode, masters, reference, mode, weights, flags);
  s.setOfNode[s.masterNode] = setIndex;
  s.equations.push_back(std::move(links));
  ++s.equationCount;
}

}  // namespace vorbix
