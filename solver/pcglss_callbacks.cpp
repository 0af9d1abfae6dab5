#include "solver/pcglss_callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/bc_element_lists.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_flags.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/node_topology.h"
#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "constraints/contact/pass/contact_pass.h"
#include "constraints/ties/tie_state.h"
#include "constraints/ties/ties.h"
#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "elements/materials/continuum_material.h"
#include "elements/worker/packed_matrix.h"
#include "libs/pcglss/pcglss_abi.h"
#include "model/model_classes.h"
#include "solver/equation_numbering.h"
#include "solver/pcglss_binding.h"
#include "solver/solution_memory.h"
#include "solver/solver_state.h"

namespace vorbix {

namespace {

// Version of the packed element matrices the element pass stores.
constexpr int32_t kElementMatrixVersion = 0;

struct Cursors {
  int32_t elementInfo = 1;
  int32_t elementMatrix = 1;
  int32_t elementMass = 1;
  int32_t fixedNode = 1;
  int32_t fixedVariable = 0;
  int32_t fixedSlot = 0;
  int32_t loadSlot = 0;
  int32_t material = 1;
  int32_t density = 1;
};

struct ProblemState {
  Cursors cursors;
  std::vector<int32_t> pendingNodes;
  int32_t nearZeroCount = 0;
  int64_t nodeLimit = 0;
  int32_t elementLimit = 0;
  bool stiffnessReadOnce = false;
};

ProblemState& problem() {
  static ProblemState state;
  return state;
}

int32_t dofsPerNode() { return equationDofMap().equationsPerNode; }

// Global DOF number of variable k of node v (v >= 1).
int32_t globalDof(int32_t node, int32_t k) { return (node - 1) * dofsPerNode() + k + 1; }

int64_t slotOf(int32_t node, int32_t k) {
  return static_cast<int64_t>(node - equationNumbering().firstNode) * dofsPerNode() + k;
}

// The node that stands for an element without nodes: the first node, but never node 0.
int32_t placeholderNode() { return std::max(equationNumbering().firstNode, 1); }

int32_t elementNodeCount(int32_t element) {
  const EquationNumbering& map = equationNumbering();
  if (element < 0 || element >= map.elementCount) return 0;
  return map.elementNodeCounts[static_cast<size_t>(element)];
}

void copyDofTable(int32_t* doflist) {
  const std::vector<int32_t>& table = pcglssOptions().dofTable;
  const size_t count = std::min<size_t>(table.size(), PCGLSS_MAX_DOF_PER_NODE);
  std::copy_n(table.data(), count, doflist);
}

int32_t dofCode(int32_t k) {
  const std::vector<int32_t>& table = pcglssOptions().dofTable;
  return static_cast<size_t>(k) < table.size() ? table[static_cast<size_t>(k)] : kKwNone;
}

bool axisymmetric() {
  const cfeamodel* model = analysisLayout().model;
  return model != nullptr && model->system && model->system->opt_axisymmetric > 0;
}

// Order of the packed matrix stored for an element; 0 when none is stored.
int32_t storedOrder(int32_t indexDatabase, int32_t element) {
  std::span<int32_t> words = mdbIntView(indexDatabase, element, kElementMatrixVersion);
  if (words.empty()) return 0;
  return std::max(packedRow(words.back()), 0);
}

// Reads an element's packed matrix into the library's buffer of order `order`. When a matrix of
// another order is stored, nothing is written and its order is returned, so that the library
// sees the inconsistency; else `order`.
int32_t readPackedMatrix(int32_t valueDatabase, int32_t indexDatabase, int32_t element, int32_t order, double* packed) {
  const int64_t size = static_cast<int64_t>(order) * (order + 1) / 2;
  const int32_t stored = storedOrder(indexDatabase, element);
  if (stored != 0 && stored != order) return stored;
  // A stored matrix is unpacked over the whole buffer (zeros included): the buffer is cleared
  // here only where nothing fills it.
  int32_t count = 0;
  if (stored != 0)
    unpackElementMatrix(valueDatabase, indexDatabase, element, kElementMatrixVersion, &count, packed, 1);
  if (count != size) std::fill(packed, packed + size, 0.0);
  return order;
}

double& packedEntry(double* packed, int32_t row, int32_t column) {
  if (column > row) std::swap(row, column);
  return packed[static_cast<int64_t>(row) * (row + 1) / 2 + column];
}

// Nodal diagonal terms, near-zero diagonals and contact couplings at a node's last appearance.
void addNodalTerms(int32_t element, int32_t node, int32_t position, double* packed) {
  ProblemState& state = problem();
  const EquationDofMap& dofs = equationDofMap();
  const AnalysisLayout& a = analysisLayout();
  const int32_t n = dofs.equationsPerNode;
  const int32_t dimension = runState().dimension;
  const int32_t unknowns = a.variablesPerNode;
  if (static_cast<size_t>(node) < state.pendingNodes.size()) state.pendingNodes[static_cast<size_t>(node)] = 0;
  std::span<double> record = mdbRealView(kDbNodeDiagonal, node, 0);
  auto at = [&](int64_t index) { return index >= 0 && index < static_cast<int64_t>(record.size()) ? record[static_cast<size_t>(index)] : 0.0; };
  for (int32_t j = 0; j < n; ++j) {
    if (!equationNumbering().slotFree(slotOf(node, j))) continue;
    const int32_t r = position * n + j;
    double& diagonal = packedEntry(packed, r, r);
    double d = diagonal + at(dofs.variablePosition[static_cast<size_t>(j)]);
    const double elementDiagonal = at(static_cast<int64_t>(unknowns) * dimension + j);
    if (std::fabs(d) <= 1e-20 && node <= state.nodeLimit && elementDiagonal <= 1e-20 && element < state.elementLimit) {
      d = elementDiagonal == 0.0 ? d + 1e-15 : std::fabs(d) + 1e-15;
      ++state.nearZeroCount;
    }
    diagonal = d;
  }
  // Contact couplings between the node's velocity components.
  ContactCoupling couplings[3];
  const int32_t couplingCount = contactCouplings(node, record, couplings);
  for (int32_t c = 0; c < couplingCount; ++c) {
    const int32_t kp = couplings[c].first;
    const int32_t kq = couplings[c].second;
    if (!equationNumbering().slotFree(slotOf(node, kp)) || !equationNumbering().slotFree(slotOf(node, kq))) continue;
    packedEntry(packed, position * n + kp, position * n + kq) += couplings[c].value;
  }
}

void advance(int32_t& cursor) {
  ++cursor;
  if (cursor >= equationNumbering().elementCount) cursor = 1;
}

}  // namespace

void beginPcglssProblem() {
  ProblemState& state = problem();
  state.cursors = Cursors{};
  state.nearZeroCount = 0;
  state.stiffnessReadOnce = false;
  state.pendingNodes.assign(static_cast<size_t>(std::max(equationNumbering().pastLastNode, 0)), 1);
}

void setStiffnessReadOnce(bool once) { problem().stiffnessReadOnce = once; }

void endPcglssProblem() {
  ProblemState& state = problem();
  state.pendingNodes.clear();
  state.pendingNodes.shrink_to_fit();
}

bool pcglssElementType(int32_t typeCode, int32_t* elementType) {
  const bool three = runState().dimension == 3;
  const bool axi = axisymmetric();
  int32_t type = 0;
  switch (typeCode) {
    case 2: type = three ? 8 : 1; break;
    case 3: type = three ? 4 : 3; break;
    case 6: type = axi ? 25 : 42; break;
    case 7:
    case 8: type = axi ? 25 : 82; break;
    case 9:
    case 10: type = axi ? 25 : 2; break;
    case 12: type = 94; break;
    case 13: type = 92; break;
    case 15: type = 45; break;
    case 16:
    case 17: type = 95; break;
    case 18:
    case 21: type = 63; break;
    case 19:
    case 22:
    case 23: type = 93; break;
    case 24: type = three ? 95 : 82; break;
    case kDbRigidBodyElements:
    case kContactElementType: type = three ? 48 : 49; break;
    case kDbRigidBodyNodes: type = 21; break;
    default: return false;
  }
  *elementType = type;
  return true;
}

namespace {

// The node count the element information gives element e, and its nodes into `nodes` (at most
// PCGLSS_MAX_ELEMENT_NODES of them): an element number without a solver element record
// (`present` false) stands as one node, the placeholder.
int32_t elementInfoNodes(int32_t e, bool present, int32_t* nodes) {
  if (!present) {
    nodes[0] = placeholderNode();
    return 1;
  }
  const int32_t count = elementNodeCount(e);
  if (count > 0) {
    const int32_t* row = equationNumbering().elementRow(e);
    const int32_t written = std::min(count, PCGLSS_MAX_ELEMENT_NODES);
    for (int32_t s = 0; s < written; ++s) nodes[s] = row[s] < 0 ? -row[s] : row[s];
  }
  return count;
}

}  // namespace

bool pcglssProblemStructure(int32_t nNodes, int32_t nElems, PcglssProblemStructure& out) {
  const EquationNumbering& map = equationNumbering();
  const int32_t n = dofsPerNode();
  if (n < 1 || nNodes < 1 || nElems < 0) return false;
  // A fixed value is placed by its DOF code alone only where no two variables share one.
  std::vector<int32_t> codes(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) codes[static_cast<size_t>(k)] = dofCode(k);
  std::sort(codes.begin(), codes.end());
  if (std::adjacent_find(codes.begin(), codes.end()) != codes.end()) return false;
  // Without ties an element with nodes has its solver element record (its nodes come from it).
  const bool ties = modelHasTies();
  out.elementStart.assign(1, 0);
  out.elementStart.reserve(static_cast<size_t>(nElems) + 1);
  out.elementNodes.clear();
  out.elementNodes.reserve(static_cast<size_t>(nElems) * static_cast<size_t>(std::max(map.tableWidth, 1)));
  for (int32_t e = 1; e <= nElems; ++e) {
    const int32_t count = elementNodeCount(e);
    if (count > PCGLSS_MAX_ELEMENT_NODES) return false;
    const bool present = (count > 0 && !ties) || !mdbIntView(kDbSolverElement, e, 0).empty();
    const size_t at = out.elementNodes.size();
    out.elementNodes.resize(at + static_cast<size_t>(present ? count : 1));
    elementInfoNodes(e, present, out.elementNodes.data() + at);
    out.elementStart.push_back(static_cast<int64_t>(out.elementNodes.size()));
  }
  // The nodes below the first node are reported fixed in every variable; from it on, every slot
  // that is not free.
  out.fixedDofs.assign(static_cast<size_t>(nNodes) * static_cast<size_t>(n), 0);
  for (int32_t v = 1; v <= nNodes; ++v) {
    for (int32_t k = 0; k < n; ++k) {
      const bool fixed = v < map.firstNode || !map.slotFree(slotOf(v, k));
      out.fixedDofs[static_cast<size_t>(v - 1) * static_cast<size_t>(n) + static_cast<size_t>(k)] = fixed ? 1 : 0;
    }
  }
  return true;
}

void pcglssElementInfo(int32_t* elemNo, int32_t* elemType, int32_t* nNodesElem, int32_t* nDofPerNodeElem,
                       int32_t* doflist, int32_t* materialId, int32_t* nodesOnElem) {
  ProblemState& state = problem();
  const int32_t e = state.cursors.elementInfo;
  *elemNo = e;
  advance(state.cursors.elementInfo);
  *nDofPerNodeElem = dofsPerNode();
  copyDofTable(doflist);
  std::span<int32_t> record = mdbIntView(kDbSolverElement, e, 0);
  *nNodesElem = elementInfoNodes(e, !record.empty(), nodesOnElem);
  if (record.empty()) {
    *elemType = 21;
    *materialId = 1;
    return;
  }
  if (!pcglssElementType(record[0], elemType)) {
    logIntValue("warning - element type unknow in pcglss, element no =", e);
  }
  std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, e, 0);
  *materialId = (material.empty() ? 0 : material[0]) + 1;
}

void pcglssElementMatrix(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packedStiffness, double* second) {
  ProblemState& state = problem();
  const EquationNumbering& map = equationNumbering();
  const AnalysisLayout& a = analysisLayout();
  const int32_t n = dofsPerNode();
  const int32_t e = state.cursors.elementMatrix;
  *elemNo = e;
  stepProgress();
  if (e == 1) {
    awaitStorePagesForSolution();
    state.nodeLimit = static_cast<int64_t>(a.highestNode) + a.rigidBodyCount + mlsTyingNodeCount();
    state.elementLimit = map.elementCount - contactElementCount();
    // The matrices are read in element order, which runs through the store's pages many times
    // over (the workers of the element pass wrote them side by side): the pages on the scratch
    // file come in once, now, rather than each time the read comes back to them.
    fdbBringSavedPagesIn(kStiffnessValueDatabase, kElementMatrixVersion);
  }
  ++state.cursors.elementMatrix;
  const int32_t count = elementNodeCount(e);
  if (count == 0) {
    const int32_t node = placeholderNode();
    *order = n;
    std::fill(packedStiffness, packedStiffness + static_cast<int64_t>(n) * (n + 1) / 2, 0.0);
    for (int32_t i = 0; i < n; ++i) {
      doflist[i] = map.slotFree(slotOf(node, i)) ? globalDof(node, i) : 0;
      second[i] = 0.0;
    }
  } else {
    const int32_t expected = count * n;
    *order = readPackedMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, e, expected, packedStiffness);
    if (*order == expected) {
      const int32_t* row = map.elementRow(e);
      for (int32_t s = 0; s < count; ++s) {
        const int32_t node = row[s] < 0 ? -row[s] : row[s];
        for (int32_t j = 0; j < n; ++j) {
          const int32_t r = s * n + j;
          doflist[r] = map.slotFree(slotOf(node, j)) ? globalDof(node, j) : 0;
          second[r] = 0.0;
        }
        if (row[s] < 0) addNodalTerms(e, node, s, packedStiffness);
      }
    }
  }
  if (state.cursors.elementMatrix >= map.elementCount) {
    state.cursors.elementMatrix = 1;
    // The library has the matrix: the window names what it does now, for as long as it takes.
    showRunStage(pcglssOptions().kind == kSolverPcglssIterative ? "solving" : "factorising");
    // The library has every matrix now: the store's pages leave memory while it factorises.
    if (runMemoryWantedForSolution(pcglssOptions().memoryLimit)) releaseStorePagesForSolution(state.stiffnessReadOnce);
    if (state.nearZeroCount > 0) {
      logFormat("Warning! Near zero matrix diagonal found, total count=%d\n", state.nearZeroCount);
      state.nearZeroCount = 0;
    }
  }
}

namespace {

void readElementMass(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packedMass) {
  ProblemState& state = problem();
  const EquationNumbering& map = equationNumbering();
  const int32_t n = dofsPerNode();
  const int32_t dimension = runState().dimension;
  const int32_t e = state.cursors.elementMass;
  *elemNo = e;
  if (e == 1) {
    // The stiffness read may have sent the store's pages out; they must be out before the store
    // is used again.
    awaitStorePagesForSolution();
    fdbBringSavedPagesIn(kSecondMatrixValueDatabase, kElementMatrixVersion);
  }
  advance(state.cursors.elementMass);
  const int32_t count = elementNodeCount(e);
  // An element number without an element (a gap in the numbering) stands as one node without
  // mass: the same order as its stiffness and as the element information says, all zeros.
  if (count == 0) {
    const int32_t node = placeholderNode();
    *order = n;
    std::fill(packedMass, packedMass + static_cast<int64_t>(n) * (n + 1) / 2, 0.0);
    for (int32_t i = 0; i < n; ++i) doflist[i] = globalDof(node, i);
    return;
  }
  const int32_t expected = count * n;
  *order = readPackedMatrix(kSecondMatrixValueDatabase, kDbSecondMatrixIndex, e, expected, packedMass);
  if (*order != expected) return;
  const int32_t* row = map.elementRow(e);
  for (int32_t s = 0; s < count; ++s) {
    const int32_t node = row[s] < 0 ? -row[s] : row[s];
    for (int32_t j = 0; j < n; ++j) doflist[s * n + j] = globalDof(node, j);
    if (row[s] >= 0) continue;
    std::span<double> mass = mdbRealView(kDbNodeLumpedInertia, node, 0);
    for (int32_t j = 0; j < std::min({dimension, n, static_cast<int32_t>(mass.size())}); ++j) {
      packedEntry(packedMass, s * n + j, s * n + j) += mass[static_cast<size_t>(j)];
    }
  }
}

}  // namespace

void pcglssElementMass(int32_t* elemNo, int32_t* order, int32_t* doflist, double* packedMass) {
  readElementMass(elemNo, order, doflist, packedMass);
  // After the last mass matrix the store's pages may leave memory while the library solves.
  if (problem().cursors.elementMass == 1 && runMemoryWantedForSolution(pcglssOptions().memoryLimit)) {
    releaseStorePagesForSolution();
  }
}

int32_t pcglssFixedDof(int32_t* bcNode, int32_t* bcDof, double* bcValue) {
  Cursors& c = problem().cursors;
  const EquationNumbering& map = equationNumbering();
  const int32_t n = dofsPerNode();
  if (n > 0 && c.fixedNode < map.firstNode) {
    *bcNode = c.fixedNode;
    *bcDof = dofCode(c.fixedVariable);
    *bcValue = 0.0;
    if (++c.fixedVariable >= n) {
      c.fixedVariable = 0;
      ++c.fixedNode;
    }
    return 0;
  }
  const int64_t end = static_cast<int64_t>(map.pastLastNode - map.firstNode) * n;
  for (int64_t slot = c.fixedSlot; slot < end; ++slot) {
    const int32_t node = map.firstNode + static_cast<int32_t>(slot / n);
    if (map.equationStatus[static_cast<size_t>(slot)] == kSlotFree || node < 1) continue;
    *bcNode = node;
    *bcDof = dofCode(static_cast<int32_t>(slot % n));
    *bcValue = 0.0;
    c.fixedSlot = static_cast<int32_t>(slot + 1);
    return 0;
  }
  c.fixedSlot = 0;
  c.fixedNode = 1;
  c.fixedVariable = 0;
  return 1;
}

int32_t pcglssNodalForce(int32_t* rhsNode, int32_t* rhsDof, double* rhsValue) {
  Cursors& c = problem().cursors;
  const EquationNumbering& map = equationNumbering();
  const SolverState& solver = solverState();
  const int32_t n = dofsPerNode();
  const int64_t end = static_cast<int64_t>(map.pastLastNode - map.firstNode) * n;
  const int64_t columns = std::max(solver.rightHandSideCount, 1);
  for (int64_t slot = c.loadSlot; slot < end; ++slot) {
    const int32_t node = map.firstNode + static_cast<int32_t>(slot / n);
    if (map.equationStatus[static_cast<size_t>(slot)] != kSlotFree || node < 1) continue;
    *rhsNode = node;
    *rhsDof = dofCode(static_cast<int32_t>(slot % n));
    *rhsValue = solver.rightHandSide != nullptr ? solver.rightHandSide[slot * columns] : 0.0;
    c.loadSlot = static_cast<int32_t>(slot + 1);
    return 0;
  }
  c.loadSlot = 0;
  return 1;
}

void pcglssNextMaterial(int32_t* materialType, int32_t* materialNumber, double* constants) {
  Cursors& c = problem().cursors;
  if (c.material > modelMaterialCount()) {
    *materialType = -1;
    c.material = 1;
    return;
  }
  std::span<double> stepRecord = mdbRealView(kDbTimeIncrement, 0, 1);
  const double s = stepRecord.empty() ? 0.0 : stepRecord[0];
  *materialNumber = c.material;
  cmaterial* material = modelMaterial(c.material - 1);
  ++c.material;
  *materialType = 1;
  constants[0] = 0.0;
  constants[1] = 0.0;
  if (material == nullptr) return;
  if (materialHas(*material, L"mat_aniso_stress")) {
    double tensor[81] = {};
    orthotropicElasticMatrix(*material, tensor);
    // Tensor index pairs 11, 22, 33, 12, 23, 13 in the 9 x 9 numbering (i - 1) x 3 + (j - 1).
    constexpr int32_t kPairs[6] = {0, 4, 8, 1, 5, 2};
    int32_t next = 0;
    for (int32_t r = 0; r < 6; ++r)
      for (int32_t q = 0; q <= r; ++q) constants[next++] = tensor[kPairs[r] * 9 + kPairs[q]] * s;
    *materialType = 3;
    return;
  }
  for (const wchar_t* excluded : {L"prop_mooney_rivlin", L"prop_blatz_ko", L"prop_user_hyperelasticity",
                                  L"prop_user_matlaw", L"prop_user_plasticity"}) {
    if (materialHas(*material, excluded)) return;
  }
  if (!material->prop_young_modulus) return;
  constants[0] = material->prop_young_modulus->value * s;
  constants[1] = material->prop_poisson_ratio ? material->prop_poisson_ratio->value : 0.0;
}

void pcglssNextMaterialDensity(int32_t* materialNumber, double* density) {
  Cursors& c = problem().cursors;
  if (c.density > modelMaterialCount()) {
    *materialNumber = -1;
    c.density = 1;
    return;
  }
  *materialNumber = c.density;
  const cmaterial* material = modelMaterial(c.density - 1);
  *density = material != nullptr && material->prop_mass_density ? material->prop_mass_density->value : 0.0;
  ++c.density;
}

void pcglssEigenParameters(int32_t* block1, int32_t* block2, int32_t* block3) {
  std::memset(block1, 0, PCGLSS_EIGEN_BLOCK_WORDS * sizeof(int32_t));
  std::memset(block2, 0, PCGLSS_EIGEN_BLOCK_WORDS * sizeof(int32_t));
  block1[0] = 1;
  block1[1] = 1;
  const KeywordCode type = absInt(analysisLayout().stageAnalysisType);
  const bool modal = type == kKwModal || type == kKwModalStiffened || type == kKwModalInSitu;
  block3[PCGLSS_EIGEN_PROBLEM_TYPE] = modal ? PCGLSS_EIGEN_MODAL : PCGLSS_EIGEN_BUCKLING;
  if (!modal) {
    block1[PCGLSS_EIGEN_BUCKLING_FLAG] = 1;
    block3[PCGLSS_EIGEN_BUCKLING_FLAG] = 1;
  }
  block3[PCGLSS_EIGEN_MODE_COUNT] = solverState().requestedModeCount;
}

}  // namespace vorbix
