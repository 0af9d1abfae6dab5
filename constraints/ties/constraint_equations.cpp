// Constraint equations: sum over the terms of c_j x (value v_j of node n_j) + c0 = 0, solved for
// term d, whose value becomes a dependent value of the set's master node.

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

std::string setLabel(int32_t index) {
  const cfeamodel* model = analysisLayout().model;
  const cboundary_condition* set = model != nullptr && index >= 0 &&
                                           static_cast<std::size_t>(index) < model->boundary_condition.size()
                                       ? model->boundary_condition[static_cast<std::size_t>(index)]
                                       : nullptr;
  const std::string name =
      set != nullptr && set->bc_name ? toNarrowText(std::wstring(set->bc_name.view())) : std::string();
  return "boundary_condition " + std::to_string(index) + " (" + name + ")";
}

// The tie records hold one tie per node and the values of an equation's terms are read as they
// stand: an equation is refused, with both sets named, when its node already follows a tie, a
// rigid body or another equation (that one would be lost), when it names the value it solves
// for as one of its terms, or when one of its terms is the value another equation solves for or
// its value is a term of another equation (a chain of equations, or a circle that leaves both
// values to each other).
bool equationLinksSound(const EquationLinks& e) {
  const std::string own = setLabel(e.set);
  const auto refuse = [&](const std::string& why) {
    logFormat("Error! %s of the model file: %s\n", own.c_str(), why.c_str());
    return false;
  };
  const std::pair<int32_t, int32_t> solvedValue{e.node, e.slot};
  const std::string solved = e.solvedName + " of node " + std::to_string(e.node);
  for (const EquationLinks& other : tieState().equations) {
    if (other.node == e.node) {
      return refuse("node " + std::to_string(e.node) + " already holds the equation of " + setLabel(other.set) +
                    " (for its " + other.solvedName + "); a node holds the solved value of one constraint equation");
    }
  }
  if (mdbHasRecord(kDbConstraintList, e.node, 0)) {
    return refuse("node " + std::to_string(e.node) + ", whose " + e.solvedName +
                  " the equation solves for, is already tied (by a tie set or as a node of a rigid body); its values "
                  "cannot also follow a constraint equation");
  }
  for (std::size_t j = 0; j < e.terms.size(); ++j) {
    const std::string term = e.names[j] + " of node " + std::to_string(e.terms[j].first);
    if (e.terms[j] == solvedValue) return refuse("its term " + term + " is the value it solves for");
    for (const EquationLinks& other : tieState().equations) {
      if (e.terms[j] != std::pair<int32_t, int32_t>{other.node, other.slot}) continue;
      const bool circle = std::find(other.terms.begin(), other.terms.end(), solvedValue) != other.terms.end();
      return refuse("its term " + term + " is the value that " + setLabel(other.set) + " solves for" +
                    (circle ? ", and that equation reads the " + solved +
                                  " that this one solves for: the two equations leave each value to the other"
                            : "; the terms of a constraint equation must be values that no equation solves for"));
    }
  }
  for (const EquationLinks& other : tieState().equations) {
    if (std::find(other.terms.begin(), other.terms.end(), solvedValue) == other.terms.end()) continue;
    return refuse("the " + solved + " that it solves for is a term of " + setLabel(other.set) +
                  "; the terms of a constraint equation must be values that no equation solves for");
  }
  return true;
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
  std::vector<int32_t> masters;
  std::vector<double> weights;
  std::vector<int32_t> ownRow(static_cast<std::size_t>(V), kFreeFlag);
  std::vector<int32_t> masterRows;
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
    masters.push_back(s.nodes[static_cast<std::size_t>(t)].node);
    links.terms.emplace_back(masters.back(), position);
    links.names.push_back(toNarrowText(name));
    weights.push_back(value(2 + j) / f);
    std::vector<int32_t> row(static_cast<std::size_t>(V), kFreeFlag);
    row[static_cast<std::size_t>(position)] = kTiedFlag;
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
  s.equations.push_back(std::move(links));
  ++s.equationCount;
}

}  // namespace vorbix
