#pragma once
// Recorded call-back problems for the PCGLSS library: element matrices, fixed values and loads
// handed out by cursor call-backs the way the solver program does, plus switches that make a
// call-back misbehave. One problem is current at a time (the call-backs are plain C functions).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libs/pcglss/pcglss_abi.h"

namespace vorbix::test {

struct FakeElement {
  std::vector<int32_t> nodes;
  std::vector<double> full;  // order x order, row major, order = max(nodes, 1) x DOFs per node
};

struct FakeItem {
  int32_t node;
  int32_t code;
  double value;
  int32_t variable = -1;  // which variable is meant, when the code alone does not tell
};

struct FakeProblem {
  int32_t nNodes = 0;
  int32_t dofPerNode = 1;
  std::vector<int32_t> codes;
  std::vector<FakeElement> elements;  // element e at e - 1
  std::vector<FakeElement> masses;    // same node lists; only full is used
  std::vector<FakeItem> fixed;
  std::vector<FakeItem> loads;
  bool zeroFixedInElements = true;  // fixed DOFs get number 0 in the element DOF lists

  // Options answered by the option call-backs.
  int32_t selector = PCGLSS_SELECT_DIRECT;
  int32_t indefinite = PCGLSS_MATRIX_SPD;
  int32_t parallel = 0;
  int32_t threads = 1;
  double memoryMB = 2000.0;
  std::string job;
  bool nullJob = false;
  int32_t eigenType = PCGLSS_EIGEN_MODAL;
  int32_t eigenModes = 1;

  // Misbehaviour.
  int32_t infoElemNoShift = 0;
  int32_t matrixElemNoShift = 0;
  int32_t dofPerNodeShift = 0;
  int32_t orderShift = 0;
  int32_t badDofAtElement = 0;  // element whose first DOF number is replaced by badDofValue
  int32_t badDofValue = 0;
  int32_t infoNodeShift = 0;    // the element information names the nodes this many further on (wrapping)
  bool nanInMatrix = false;
  int32_t fixedReturn = 1;      // the end value of the fixed-value list
  bool fixedNeverEnds = false;

  // Cursors and what the library asked.
  size_t infoCursor = 0, matrixCursor = 0, massCursor = 0, fixedCursor = 0, loadCursor = 0;
  int matrixCalls = 0;
  int loadPasses = 0;
  std::vector<int32_t> monitorIterations;
  double lastSquaredError = -1.0;

  int64_t dofCount() const { return static_cast<int64_t>(nNodes) * dofPerNode; }
  bool isFixed(int32_t node, int32_t k) const {
    for (const FakeItem& f : fixed)
      if (f.node == node && (f.variable >= 0 ? f.variable == k : f.code == codes[static_cast<size_t>(k)])) return true;
    return false;
  }
  // Node-based global DOF number of variable k of node v.
  int32_t dofNumber(int32_t node, int32_t k) const { return (node - 1) * dofPerNode + k + 1; }
};

inline FakeProblem* gFake = nullptr;

namespace fake {

inline void elementInfo(int32_t* elemNo, int32_t* elemType, int32_t* nNodesElem, int32_t* nDofPerNodeElem,
                        int32_t* doflist, int32_t* materialId, int32_t* nodesOnElem) {
  FakeProblem& p = *gFake;
  size_t e = p.infoCursor;
  p.infoCursor = (e + 1) % p.elements.size();
  const FakeElement& el = p.elements[e];
  *elemNo = static_cast<int32_t>(e) + 1 + p.infoElemNoShift;
  *elemType = 21;
  *nNodesElem = static_cast<int32_t>(el.nodes.size());
  *nDofPerNodeElem = p.dofPerNode + p.dofPerNodeShift;
  for (int32_t k = 0; k < p.dofPerNode; ++k) doflist[k] = p.codes[static_cast<size_t>(k)];
  *materialId = 1;
  for (size_t s = 0; s < el.nodes.size(); ++s)
    nodesOnElem[s] = p.infoNodeShift == 0 ? el.nodes[s] : (el.nodes[s] - 1 + p.infoNodeShift) % p.nNodes + 1;
}

inline void fillElement(const FakeProblem& p, const FakeElement& el, const std::vector<double>& full, int32_t* dofs,
                        double* packed, bool zeroFixed) {
  const int32_t n = p.dofPerNode;
  const int32_t order = static_cast<int32_t>(std::max<size_t>(el.nodes.size(), 1)) * n;
  for (int32_t r = 0; r < order; ++r) {
    int32_t node = el.nodes.empty() ? 1 : el.nodes[static_cast<size_t>(r / n)];
    int32_t k = r % n;
    dofs[r] = zeroFixed && p.isFixed(node, k) ? 0 : p.dofNumber(node, k);
    for (int32_t c = 0; c <= r; ++c) packed[r * (r + 1) / 2 + c] = full[static_cast<size_t>(r * order + c)];
  }
}

inline void elementMatrix(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packed, double* second) {
  FakeProblem& p = *gFake;
  ++p.matrixCalls;
  size_t e = p.matrixCursor;
  p.matrixCursor = (e + 1) % p.elements.size();
  const FakeElement& el = p.elements[e];
  const int32_t o = static_cast<int32_t>(std::max<size_t>(el.nodes.size(), 1)) * p.dofPerNode;
  *elemNo = static_cast<int32_t>(e) + 1 + p.matrixElemNoShift;
  *order = o + p.orderShift;
  fillElement(p, el, el.full, doflist, packed, p.zeroFixedInElements);
  for (int32_t r = 0; r < o; ++r) second[r] = 0.0;
  if (static_cast<int32_t>(e) + 1 == p.badDofAtElement) doflist[0] = p.badDofValue;
  if (p.nanInMatrix && e == 0) packed[0] = std::nan("");
}

inline void elementMass(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packed) {
  FakeProblem& p = *gFake;
  size_t e = p.massCursor;
  p.massCursor = (e + 1) % p.masses.size();
  const FakeElement& el = p.elements[e];
  *elemNo = static_cast<int32_t>(e) + 1;
  *order = static_cast<int32_t>(std::max<size_t>(el.nodes.size(), 1)) * p.dofPerNode;
  fillElement(p, el, p.masses[e].full, doflist, packed, false);
}

inline int32_t nextItem(const std::vector<FakeItem>& items, size_t& cursor, int32_t* node, int32_t* code, double* value,
                        int32_t endValue) {
  if (cursor >= items.size()) {
    cursor = 0;
    return endValue;
  }
  const FakeItem& item = items[cursor++];
  *node = item.node;
  *code = item.code;
  *value = item.value;
  return 0;
}

inline int32_t fixedDof(int32_t* node, int32_t* code, double* value) {
  FakeProblem& p = *gFake;
  if (p.fixedNeverEnds) {
    *node = 1;
    *code = p.codes[0];
    *value = 0.0;
    return 0;
  }
  return nextItem(p.fixed, p.fixedCursor, node, code, value, p.fixedReturn);
}

inline int32_t nodalForce(int32_t* node, int32_t* code, double* value) {
  FakeProblem& p = *gFake;
  if (p.loadCursor == 0) ++p.loadPasses;
  return nextItem(p.loads, p.loadCursor, node, code, value, 1);
}

inline void iterationPoll() {}
inline void iterationMonitor(int32_t* iterationCount, double* record) {
  gFake->monitorIterations.push_back(*iterationCount);
  gFake->lastSquaredError = record[PCGLSS_MONITOR_SQUARED_ERROR];
}
inline void speedupOptions(int32_t* reduceIO, int32_t* adaptPrecond) {
  *reduceIO = 1;
  *adaptPrecond = 0;
}
inline void noop() {}
inline double memoryLimit() { return gFake->memoryMB; }
inline void preconditionerSelector(int32_t* selector) { *selector = gFake->selector; }
inline void threadCount(int32_t* parallel, int32_t* threads) {
  *parallel = gFake->parallel;
  *threads = gFake->threads;
}
inline void matrixIndefinite(int32_t* flag) { *flag = gFake->indefinite; }
inline int32_t zeroCounts(int32_t* a, int32_t* b) {
  *a = 0;
  *b = 0;
  return 0;
}
inline int32_t zero() { return 0; }
inline const char* jobName() { return gFake->nullJob ? nullptr : gFake->job.c_str(); }
inline void dropMessage(const char*) {}
// The library's last error text (its caserr call-back), kept for the tests.
inline std::string& lastErrorText() {
  static std::string text;
  return text;
}
inline void keepErrorMessage(const char* text) { lastErrorText() = text != nullptr ? text : ""; }
inline double dummyValue(double* value) {
  *value = std::ldexp(1.0, 100);
  return *value;
}
inline double zeroPivot() { return 1e-30; }
inline int32_t multiplyMode() { return 3; }
inline int32_t materialCount() { return 1; }
inline void nextMaterial(int32_t* type, int32_t*, double*) { *type = -1; }
inline void eigenParameters(int32_t* block1, int32_t* block2, int32_t* block3) {
  std::memset(block1, 0, PCGLSS_EIGEN_BLOCK_WORDS * sizeof(int32_t));
  std::memset(block2, 0, PCGLSS_EIGEN_BLOCK_WORDS * sizeof(int32_t));
  block1[0] = 1;
  block1[1] = 1;
  block3[PCGLSS_EIGEN_PROBLEM_TYPE] = gFake->eigenType;
  block3[PCGLSS_EIGEN_MODE_COUNT] = gFake->eigenModes;
  if (gFake->eigenType == PCGLSS_EIGEN_BUCKLING) {
    block1[PCGLSS_EIGEN_BUCKLING_FLAG] = 1;
    block3[PCGLSS_EIGEN_BUCKLING_FLAG] = 1;
  }
}
inline void nextDensity(int32_t* number, double*) { *number = -1; }

}  // namespace fake

// Element stiffness of a two-node spring of stiffness k along one DOF per node.
inline FakeElement springElement(int32_t a, int32_t b, double k) { return {{a, b}, {k, -k, -k, k}}; }

// A bar along x of `elements` springs of stiffness k, node 1 fixed, a load at the tip.
inline FakeProblem barProblem(int32_t elements, double k, double tipLoad) {
  FakeProblem p;
  p.nNodes = elements + 1;
  p.dofPerNode = 1;
  p.codes = {1};
  for (int32_t e = 1; e <= elements; ++e) p.elements.push_back(springElement(e, e + 1, k));
  p.fixed = {{1, 1, 0.0}};
  for (int32_t v = 2; v <= p.nNodes; ++v) p.loads.push_back({v, 1, v == p.nNodes ? tipLoad : 0.0});
  return p;
}

// Bilinear elements of the Laplacian on a grid of m x m unit squares, one DOF per node (code 20),
// the boundary fixed at 0, a load at every inner node.
inline FakeProblem laplacianProblem(int32_t m) {
  FakeProblem p;
  const int32_t side = m + 1;
  p.nNodes = side * side;
  p.dofPerNode = 1;
  p.codes = {20};
  auto node = [&](int32_t i, int32_t j) { return j * side + i + 1; };
  const double s = 1.0 / 6.0;
  const std::vector<double> k = {4 * s, -s, -2 * s, -s, -s, 4 * s, -s, -2 * s,
                                 -2 * s, -s, 4 * s, -s, -s, -2 * s, -s, 4 * s};
  for (int32_t j = 0; j < m; ++j)
    for (int32_t i = 0; i < m; ++i)
      p.elements.push_back({{node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)}, k});
  for (int32_t j = 0; j < side; ++j) {
    for (int32_t i = 0; i < side; ++i) {
      bool boundary = i == 0 || j == 0 || i == m || j == m;
      if (boundary) {
        p.fixed.push_back({node(i, j), 20, 0.0});
      } else {
        p.loads.push_back({node(i, j), 20, 1.0 + 0.01 * static_cast<double>((i * 7 + j * 3) % 11)});
      }
    }
  }
  return p;
}

// A pin-jointed plane truss of `bays` square bays (bottom and top chords, verticals, diagonals),
// two DOFs per node (codes 1, 2), the left end pinned, loads down along the top chord.
inline FakeProblem trussProblem(int32_t bays) {
  FakeProblem p;
  p.dofPerNode = 2;
  p.codes = {1, 2};
  p.nNodes = 2 * (bays + 1);
  auto bottom = [](int32_t i) { return 2 * i + 1; };
  auto top = [](int32_t i) { return 2 * i + 2; };
  auto x = [&](int32_t v) { return static_cast<double>((v - 1) / 2); };
  auto y = [&](int32_t v) { return static_cast<double>((v - 1) % 2); };
  auto bar = [&](int32_t a, int32_t b, double ea) {
    double dx = x(b) - x(a), dy = y(b) - y(a), length = std::hypot(dx, dy);
    double c = dx / length, s = dy / length, k = ea / length;
    double t[4] = {c, s, -c, -s};
    FakeElement el{{a, b}, std::vector<double>(16)};
    for (int r = 0; r < 4; ++r)
      for (int q = 0; q < 4; ++q) el.full[static_cast<size_t>(r * 4 + q)] = k * t[r] * t[q];
    p.elements.push_back(el);
  };
  for (int32_t i = 0; i <= bays; ++i) bar(bottom(i), top(i), 100.0);
  for (int32_t i = 0; i < bays; ++i) {
    bar(bottom(i), bottom(i + 1), 200.0);
    bar(top(i), top(i + 1), 200.0);
    bar(bottom(i), top(i + 1), 150.0);
  }
  p.fixed = {{bottom(0), 1, 0.0}, {bottom(0), 2, 0.0}, {top(0), 1, 0.0}};
  for (int32_t v = 1; v <= p.nNodes; ++v) {
    for (int32_t k = 0; k < 2; ++k) {
      if (p.isFixed(v, k)) continue;
      p.loads.push_back({v, p.codes[static_cast<size_t>(k)], (k == 1 && y(v) == 1.0) ? -1.0 : 0.25});
    }
  }
  return p;
}

}  // namespace vorbix::test
