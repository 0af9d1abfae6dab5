#include "libs/pcglss/problem.h"

#include <algorithm>
#include <cmath>

namespace pcglss {

namespace {

[[noreturn]] void inconsistent(const std::string& text) {
  throw SolverError(PCGLSS_STATUS_INPUT_INCONSISTENT, text);
}

// Collects element entries, asking the budget before the storage grows.
class TripletSink {
 public:
  explicit TripletSink(const MemoryBudget& budget) : budget_(budget) {}
  void add(int32_t a, int32_t b, double value) {
    if (entries_.size() == entries_.capacity()) {
      size_t next = std::max<size_t>(1024, entries_.capacity() * 2);
      budget_.require(static_cast<double>(next) * sizeof(Triplet), "element matrix entries");
      entries_.reserve(next);
    }
    entries_.push_back(a >= b ? Triplet{a, b, value} : Triplet{b, a, value});
  }
  std::vector<Triplet> take() { return std::move(entries_); }

 private:
  const MemoryBudget& budget_;
  std::vector<Triplet> entries_;
};

// Compressed lower columns over n equations from entries already in equation numbers; duplicates
// summed, every diagonal present.
LowerCsc compress(std::vector<Triplet>& entries, int64_t n, const MemoryBudget& budget) {
  LowerCsc a;
  a.n = n;
  // Every column gets its diagonal, so the count is entries + n at most; while the columns are
  // sorted, the entries exist twice.
  budget.require(32.0 * static_cast<double>(entries.size() + static_cast<size_t>(n)) + 16.0 * static_cast<double>(n + 1),
                 "assembled matrix");
  for (int64_t j = 0; j < n; ++j) entries.push_back({static_cast<int32_t>(j), static_cast<int32_t>(j), 0.0});
  std::vector<int64_t> count(static_cast<size_t>(n) + 1, 0);
  for (const Triplet& t : entries) ++count[static_cast<size_t>(t.col) + 1];
  for (int64_t j = 0; j < n; ++j) count[j + 1] += count[j];
  std::vector<int64_t> rows(entries.size());
  std::vector<double> values(entries.size());
  {
    std::vector<int64_t> next(count.begin(), count.end() - 1);
    for (const Triplet& t : entries) {
      int64_t p = next[static_cast<size_t>(t.col)]++;
      rows[static_cast<size_t>(p)] = t.row;
      values[static_cast<size_t>(p)] = t.value;
    }
  }
  entries.clear();
  entries.shrink_to_fit();
  a.colStart.assign(static_cast<size_t>(n) + 1, 0);
  a.row.reserve(rows.size());
  a.value.reserve(rows.size());
  std::vector<std::pair<int64_t, double>> column;
  for (int64_t j = 0; j < n; ++j) {
    column.clear();
    for (int64_t p = count[j]; p < count[j + 1]; ++p) column.emplace_back(rows[p], values[p]);
    std::sort(column.begin(), column.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t q = 0; q < column.size();) {
      int64_t r = column[q].first;
      double sum = 0.0;
      for (; q < column.size() && column[q].first == r; ++q) sum += column[q].second;
      a.row.push_back(r);
      a.value.push_back(sum);
    }
    a.colStart[static_cast<size_t>(j) + 1] = static_cast<int64_t>(a.row.size());
  }
  return a;
}

}  // namespace

void MemoryBudget::require(double bytes, const char* what) const {
  if (bytes > limitBytes_) {
    throw SolverError(PCGLSS_STATUS_NO_MEMORY, std::string("memory limit exceeded by ") + what + ": " +
                                                   std::to_string(bytes / 1e6) + " MB needed, limit " +
                                                   std::to_string(limitBytes_ / 1e6) + " MB");
  }
}

void multiplySymmetric(const LowerCsc& a, const double* x, double* y) {
  std::fill(y, y + a.n, 0.0);
  for (int64_t j = 0; j < a.n; ++j) {
    for (int64_t p = a.colStart[j]; p < a.colStart[j + 1]; ++p) {
      int64_t i = a.row[p];
      y[i] += a.value[p] * x[j];
      if (i != j) y[j] += a.value[p] * x[i];
    }
  }
}

ProblemReader::ProblemReader(const Callbacks& callbacks, const ProblemShape& shape, const MemoryBudget& budget)
    : callbacks_(callbacks), shape_(shape), budget_(budget) {}

std::vector<Triplet> ProblemReader::readStiffness(DofMap& map) {
  map.inElement.assign(static_cast<size_t>(shape_.dofCount()), 0);
  return readElements(ElementSource::kStiffness, &map);
}

std::vector<Triplet> ProblemReader::readMass() { return readElements(ElementSource::kMass, nullptr); }

std::vector<Triplet> ProblemReader::readElements(ElementSource source, DofMap* map) {
  const int32_t n = shape_.nDofPerNode;
  const int64_t dofCount = shape_.dofCount();
  TripletSink sink(budget_);
  std::vector<int32_t> infoDofs(PCGLSS_MAX_DOF_PER_NODE);
  std::vector<int32_t> infoNodes;
  std::vector<int32_t> dofs;
  std::vector<double> packed;
  std::vector<double> second;
  if (source == ElementSource::kStiffness) {
    infoNodes.assign(PCGLSS_MAX_ELEMENT_NODES, 0);
    elementNodeCount_.assign(static_cast<size_t>(shape_.nElems) + 1, 0);
  } else if (elementNodeCount_.size() != static_cast<size_t>(shape_.nElems) + 1) {
    throw SolverError(PCGLSS_STATUS_FATAL, "mass pass before the element information");
  }
  for (int32_t e = 1; e <= shape_.nElems; ++e) {
    int32_t nodeCount = 0;
    if (source == ElementSource::kStiffness) {
      int32_t elemNo = -1, elemType = 0, nDofElem = -1, materialId = 0;
      callbacks_.elementInfo(&elemNo, &elemType, &nodeCount, &nDofElem, infoDofs.data(), &materialId, infoNodes.data());
      if (elemNo != e) inconsistent("element information: element " + std::to_string(elemNo) + " where " + std::to_string(e) + " was due");
      if (nodeCount < 0 || nodeCount > PCGLSS_MAX_ELEMENT_NODES)
        inconsistent("element information: element " + std::to_string(e) + " has node count " + std::to_string(nodeCount));
      if (nDofElem != n)
        inconsistent("element information: element " + std::to_string(e) + " has " + std::to_string(nDofElem) + " DOFs per node, not " + std::to_string(n));
      for (int32_t s = 0; s < nodeCount; ++s) {
        if (infoNodes[s] < 1 || infoNodes[s] > shape_.nNodes)
          inconsistent("element information: element " + std::to_string(e) + " names node " + std::to_string(infoNodes[s]));
      }
      elementNodeCount_[static_cast<size_t>(e)] = nodeCount;
    } else {
      nodeCount = elementNodeCount_[static_cast<size_t>(e)];
    }
    const int64_t expected = static_cast<int64_t>(std::max(nodeCount, 1)) * n;
    const double packedCount = static_cast<double>(expected) * static_cast<double>(expected + 1) / 2.0;
    budget_.require(8.0 * packedCount + 16.0 * static_cast<double>(expected), "element matrix buffer");
    dofs.assign(static_cast<size_t>(expected), 0);
    packed.assign(static_cast<size_t>(packedCount), 0.0);
    int32_t elemNo = -1, order = -1;
    if (source == ElementSource::kStiffness) {
      second.assign(static_cast<size_t>(expected), 0.0);
      callbacks_.elementMatrix(&elemNo, &order, dofs.data(), packed.data(), second.data());
      if (order != expected)
        inconsistent("element matrix: element " + std::to_string(e) + " has order " + std::to_string(order) + ", not " + std::to_string(expected));
    } else {
      callbacks_.elementMass(&elemNo, &order, dofs.data(), packed.data());
      // An element without nodes may hand a single zero value over its node's DOFs.
      if (order != expected && !(nodeCount == 0 && order == 1))
        inconsistent("element mass: element " + std::to_string(e) + " has order " + std::to_string(order) + ", not " + std::to_string(expected));
    }
    if (elemNo != e)
      inconsistent(std::string(source == ElementSource::kStiffness ? "element matrix" : "element mass") + ": element " +
                   std::to_string(elemNo) + " where " + std::to_string(e) + " was due");
    for (int32_t r = 0; r < order; ++r) {
      int32_t gi = dofs[r];
      if (gi < 0 || gi > dofCount)
        inconsistent("element " + std::to_string(e) + ": DOF number " + std::to_string(gi) + " out of range 0.." + std::to_string(dofCount));
      const double* rowValues = packed.data() + static_cast<int64_t>(r) * (r + 1) / 2;
      for (int32_t c = 0; c <= r; ++c) {
        if (!std::isfinite(rowValues[c])) inconsistent("element " + std::to_string(e) + ": matrix entry is not a finite number");
      }
      if (gi == 0) continue;
      if (map != nullptr) map->inElement[static_cast<size_t>(gi - 1)] = 1;
      for (int32_t c = 0; c <= r; ++c) {
        int32_t gj = dofs[c];
        if (gj == 0 || rowValues[c] == 0.0) continue;
        sink.add(gi - 1, gj - 1, rowValues[c]);
      }
    }
  }
  return sink.take();
}

int32_t ProblemReader::resolveDof(int32_t node, int32_t code, bool wantFree, const DofMap& map,
                                  std::vector<uint8_t>& reported, const char* list) const {
  const int32_t n = shape_.nDofPerNode;
  if (node < 1 || node > shape_.nNodes) inconsistent(std::string(list) + ": node " + std::to_string(node) + " out of range");
  int32_t first = -1, uses = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (shape_.dofCodes[k] != code) continue;
    if (first < 0) first = k;
    ++uses;
  }
  if (first < 0) inconsistent(std::string(list) + ": DOF code " + std::to_string(code) + " of node " + std::to_string(node) + " is not in the DOF table");
  const size_t base = static_cast<size_t>(node - 1) * static_cast<size_t>(n);
  if (uses == 1) return first;
  // The code is shared: the next unreported variable with the code whose freedom matches, else
  // (a node in no element) the next unreported one.
  int32_t fallback = -1;
  for (int32_t k = first; k < n; ++k) {
    if (shape_.dofCodes[k] != code || reported[base + k]) continue;
    if ((map.inElement[base + k] != 0) == wantFree) {
      reported[base + k] = 1;
      return k;
    }
    if (fallback < 0) fallback = k;
  }
  if (fallback < 0 || map.inElement[base + fallback] != 0)
    inconsistent(std::string(list) + ": DOF code " + std::to_string(code) + " of node " + std::to_string(node) +
                 " cannot be placed: no variable with this code is left that is " + (wantFree ? "free" : "not free"));
  reported[base + fallback] = 1;
  return fallback;
}

void ProblemReader::readFixedValues(DofMap& map) const {
  const int64_t dofCount = shape_.dofCount();
  map.fixed.assign(static_cast<size_t>(dofCount), 0);
  map.fixedValue.assign(static_cast<size_t>(dofCount), 0.0);
  std::vector<uint8_t> reported(static_cast<size_t>(dofCount), 0);
  for (int64_t items = 0;; ++items) {
    int32_t node = 0, code = 0;
    double value = 0.0;
    int32_t end = callbacks_.fixedDof(&node, &code, &value);
    if (end == 1) break;
    if (end != 0) inconsistent("fixed values: the call-back returned " + std::to_string(end));
    if (items >= dofCount) inconsistent("fixed values: more items than DOFs");
    if (!std::isfinite(value)) inconsistent("fixed values: value is not a finite number");
    int32_t k = resolveDof(node, code, false, map, reported, "fixed values");
    size_t g = static_cast<size_t>(node - 1) * static_cast<size_t>(shape_.nDofPerNode) + static_cast<size_t>(k);
    map.fixed[g] = 1;
    map.fixedValue[g] = value;
  }
  map.equationOfDof.assign(static_cast<size_t>(dofCount), -1);
  map.dofOfEquation.clear();
  for (int64_t g = 0; g < dofCount; ++g) {
    if (map.inElement[g] && !map.fixed[g]) {
      map.equationOfDof[g] = static_cast<int32_t>(map.dofOfEquation.size());
      map.dofOfEquation.push_back(static_cast<int32_t>(g));
    }
  }
}

std::vector<double> ProblemReader::readLoads(const DofMap& map) const {
  const int64_t dofCount = shape_.dofCount();
  std::vector<double> rhs(static_cast<size_t>(map.equationCount()), 0.0);
  std::vector<uint8_t> reported(static_cast<size_t>(dofCount), 0);
  for (int64_t items = 0;; ++items) {
    int32_t node = 0, code = 0;
    double value = 0.0;
    int32_t end = callbacks_.nodalForce(&node, &code, &value);
    if (end == 1) break;
    if (end != 0) inconsistent("loads: the call-back returned " + std::to_string(end));
    if (items >= dofCount) inconsistent("loads: more items than DOFs");
    if (!std::isfinite(value)) inconsistent("loads: value is not a finite number");
    int32_t k = resolveDof(node, code, true, map, reported, "loads");
    size_t g = static_cast<size_t>(node - 1) * static_cast<size_t>(shape_.nDofPerNode) + static_cast<size_t>(k);
    int32_t eq = map.equationOfDof[g];
    if (eq >= 0) rhs[static_cast<size_t>(eq)] += value;
  }
  return rhs;
}

ReducedSystem reduceToEquations(std::vector<Triplet>&& triplets, const DofMap& map, const MemoryBudget& budget) {
  ReducedSystem system;
  size_t kept = 0;
  for (const Triplet& t : triplets) {
    int32_t ei = map.equationOfDof[static_cast<size_t>(t.row)];
    int32_t ej = map.equationOfDof[static_cast<size_t>(t.col)];
    if (ei >= 0 && ej >= 0) {
      triplets[kept++] = ei >= ej ? Triplet{ei, ej, t.value} : Triplet{ej, ei, t.value};
    } else if (ei >= 0 && map.fixed[static_cast<size_t>(t.col)]) {
      system.fixedCouplings.push_back({ei, t.col, t.value});
    } else if (ej >= 0 && map.fixed[static_cast<size_t>(t.row)]) {
      system.fixedCouplings.push_back({ej, t.row, t.value});
    }
  }
  triplets.resize(kept);
  system.matrix = compress(triplets, map.equationCount(), budget);
  return system;
}

LowerCsc reduceSecondMatrix(std::vector<Triplet>&& triplets, const DofMap& map, const MemoryBudget& budget) {
  size_t kept = 0;
  for (const Triplet& t : triplets) {
    int32_t ei = map.equationOfDof[static_cast<size_t>(t.row)];
    int32_t ej = map.equationOfDof[static_cast<size_t>(t.col)];
    if (ei >= 0 && ej >= 0) triplets[kept++] = ei >= ej ? Triplet{ei, ej, t.value} : Triplet{ej, ei, t.value};
  }
  triplets.resize(kept);
  return compress(triplets, map.equationCount(), budget);
}

void applyFixedValues(const ReducedSystem& system, const DofMap& map, std::vector<double>& rhs) {
  for (const Triplet& t : system.fixedCouplings) {
    rhs[static_cast<size_t>(t.row)] -= t.value * map.fixedValue[static_cast<size_t>(t.col)];
  }
}

}  // namespace pcglss
