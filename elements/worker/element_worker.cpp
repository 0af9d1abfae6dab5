#include "elements/worker/element_worker.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/rigid_body_lookup.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/tensor_helpers.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/constrained_transform.h"
#include "elements/common/pass_shape.h"
#include "elements/field/field_kernel.h"
#include "elements/simd/double_pair.h"
#include "elements/simd/point_values.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix {

namespace {

// Makes v at least size values long, all zero when it grows: a new array in place of the old
// (of the scratch allocator: fresh zero pages, none written here).
template <class T, class A>
void grow(std::vector<T, A>& v, int64_t size) {
  if (static_cast<int64_t>(v.size()) < size) std::vector<T, A>(static_cast<std::size_t>(size)).swap(v);
}

// Adds count doubles into sums, two at a time.
inline void addValues(const double* in, double* sums, int32_t count) {
  int32_t i = 0;
  for (; i + 1 < count; i += 2) storePair(sums + i, loadPair(sums + i) + loadPair(in + i));
  if (i < count) sums[i] += in[i];
}

// Whether value v of a point is interpolated from its nodes (else taken from the state record):
// the values of a solved variable or of a nodal group.
bool nodalValue(const ElementPassLayout& L, int32_t v) {
  const int32_t position = v - v % L.valuesPerVariable;
  const KeywordCode group = -L.valueGroup[position];
  return L.valueEquation[position] >= 0 || group == kGroupDisplacement || group == kGroupLeastSquaresStress ||
         group == kGroupMeshDisplacement || group == kGroupRotation;
}

// Bits of the values of a group: its first three variables (vectors of up to three components,
// as the kernels read them) and every value carrying its code.
uint64_t groupValues(const ElementPassLayout& L, KeywordCode code) {
  const int32_t V = L.valuesPerNode;
  const int32_t start = L.groupStart(code);
  if (start < 0) return 0;
  uint64_t bits = 0;
  for (int32_t v = start; v < std::min(V, start + 3 * L.valuesPerVariable); ++v) bits |= uint64_t{1} << v;
  for (int32_t v = 0; v < V; ++v) {
    if (-L.valueGroup[v] == code) bits |= uint64_t{1} << v;
  }
  return bits;
}

}  // namespace

GradientNeeds gradientNeeds(const ElementPassLayout& L) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t V = L.valuesPerNode;
  GradientNeeds needs;
  needs.every = V >= 64 ? ~uint64_t{0} : (uint64_t{1} << V) - 1;
  for (int32_t v = 0; v < V; ++v) {
    const bool fromRecord = v < L.variablesPerNode * L.valuesPerVariable && !nodalValue(L, v);
    if (!fromRecord) needs.nodal |= uint64_t{1} << v;
  }
  if (a.strainEnrichedFlag != 0) {
    needs.old = needs.flowOld = needs.current = needs.reference = needs.every;
    return needs;
  }
  const uint64_t displacement = groupValues(L, kGroupDisplacement);
  const uint64_t velocity = groupValues(L, kGroupVelocity);
  const uint64_t temperature = groupValues(L, kGroupTemperature);
  const uint64_t flow = velocity | groupValues(L, kGroupPressure) | groupValues(L, kGroupVorticity) | temperature;
  needs.old = displacement;
  needs.flowOld = flow;
  needs.current = displacement | flow | groupValues(L, kGroupVoltage);
  needs.reference = a.extendedValuesSwitch != 0 ? needs.every : 0;
  return needs;
}

void ElementWorker::prepare(const ElementPassLayout& passLayout, int32_t nodesAtMost, int32_t pointsAtMost) {
  layout = &passLayout;
  gradients = gradientNeeds(passLayout);
  maxNodes = nodesAtMost;
  maxPoints = pointsAtMost;
  const int64_t variablesPerNode = passLayout.variablesPerNode;
  const int64_t valuesPerNode = passLayout.valuesPerNode;
  const int64_t dimension = passLayout.dimension;
  const int64_t order = static_cast<int64_t>(maxNodes) * variablesPerNode;
  const int64_t square = order * order;
  const AnalysisLayout& analysis = analysisLayout();
  if (order > kMaxPackedOrder || square > INT32_MAX) {
    logIntValue("Error! Element matrix order exceeds the packed-matrix limit, order",
        static_cast<int32_t>(std::min<int64_t>(order, INT32_MAX)));
    fatalExit(99);
  }
  grow(nodes, maxNodes + 1);
  grow(nodeRecords, 4 * static_cast<int64_t>(maxNodes));
  // The point values of the solved and point variables: interpolated from the nodes (written
  // into the point's record) or taken from the record.
  fromNodes.clear();
  fromRecord.clear();
  nodalRuns.clear();
  recordRuns.clear();
  for (int32_t u = 0; u < variablesPerNode; ++u) {
    const auto position = static_cast<int32_t>(u * passLayout.valuesPerVariable);
    const bool nodal = ((gradients.nodal >> position) & 1u) != 0;
    std::vector<ValueRun>& runs = nodal ? nodalRuns : recordRuns;
    if (!runs.empty() && runs.back().first + runs.back().count == position) {
      runs.back().count += passLayout.valuesPerVariable;
    } else {
      runs.push_back({position, passLayout.valuesPerVariable});
    }
    for (int32_t k = position; k < position + passLayout.valuesPerVariable; ++k) {
      (nodal ? fromNodes : fromRecord).push_back(k);
    }
  }
  interpolatedPairs.clear();
  for (int32_t v = 0; v + 1 < valuesPerNode; v += 2) {
    if (((gradients.nodal >> v) & 3u) != 0) interpolatedPairs.push_back(v);
  }
  oddLastNodal = valuesPerNode % 2 != 0 && ((gradients.nodal >> (valuesPerNode - 1)) & 1u) != 0;
  grow(stiffness, square);
  if (analysis.geometricMatrixMode != 0 || analysis.massMatrixFlag != 0) grow(geometric, square);
  if (analysis.massMatrixFlag != 0) grow(mass, square);
  grow(residual, order);
  grow(initialStrainForces, static_cast<int64_t>(maxNodes) * (dimension + 3));
  grow(diagonal, order);
  grow(equationMatrix, square);
  grow(equationSecond, square);
  grow(equationStiffness, static_cast<int64_t>(maxNodes) * dimension * maxNodes * dimension);
  grow(recovery, maxNodes * valuesPerNode);
  grow(recoveryWeight, maxNodes);
  grow(nodalOld, maxNodes * valuesPerNode);
  grow(nodalCurrent, maxNodes * valuesPerNode);
  grow(coordinatesOld, maxNodes * dimension);
  grow(coordinatesCurrent, maxNodes * dimension);
  const int64_t stateLength = longestElementStateLength(maxPoints, static_cast<int32_t>(valuesPerNode), maxNodes);
  grow(stateOld, stateLength);
  grow(stateNew, stateLength);
  grow(pointOld, valuesPerNode);
  grow(pointCurrent, valuesPerNode);
  grow(gradientOld, 3 * valuesPerNode);
  grow(gradientCurrent, 3 * valuesPerNode);
  grow(gradientReference, 3 * valuesPerNode);
  grow(pointResults, variablesPerNode);
  grow(pointFluxes, static_cast<int64_t>(maxPoints) * 3);
  grow(extrapolation, static_cast<int64_t>(maxNodes) * maxPoints);
  grow(projectionN, maxNodes);
  const int64_t ndof = static_cast<int64_t>(maxNodes) * (dimension + 3);
  grow(kernelWork, kernelScratchSize(ndof, order));
  shell.prepare(maxNodes);
}

// Recovery-type error terms: the residual rows of the residual variable get the squared
// difference between the point's stress (heat flux) and its nodally smoothed value, the diagonal
// rows the squared norm; one-point elements take the point value itself.
void addErrorIndicatorTerms(ElementWorker& w, int32_t n, int32_t Q, double dt, bool gradientFlag,
                            int32_t heatFluxVariable) {
  const PassShape shape = passShape(*w.layout, n);
  const ElementPassLayout& layout = *w.layout;
  const int32_t r = layout.groupVariable(kGroupResidual);
  const int32_t stress = layout.groupStart(kGroupStress);
  const bool stressTerms = gradientFlag && stress >= 0;
  const bool fluxTerms = heatFluxVariable >= 0;
  const PointKinematics& kin = w.kinematics;
  double* R = w.residual.data();
  double* D = w.diagonal.data();
  if (Q == 1) {
    const double s = kin.weight[0] / dt;
    const double q = s / n;
    double e2 = 0.0;
    if (stressTerms) {
      const double S = equivalentStress(w.stateNew.data() + stress, shape.valuesPerVariable);
      e2 += S * S;
      if (const int32_t velocity = layout.groupStart(kGroupVelocity); velocity >= 0) {
        w.stateNew[static_cast<std::size_t>(velocity)] = q;
      }
    }
    if (fluxTerms) {
      for (int32_t j = 0; j < shape.dimension; ++j) {
        e2 += w.pointFluxes[static_cast<std::size_t>(j)] * w.pointFluxes[static_cast<std::size_t>(j)];
      }
      if (const int32_t temperature = layout.groupStart(kGroupTemperature); temperature >= 0) {
        w.stateNew[static_cast<std::size_t>(temperature)] = q;
      }
    }
    for (int32_t i = 0; i < n; ++i) D[i * shape.unknownsPerNode + r] += s * kin.shape(0)[i] * e2;
    return;
  }
  double meanS = 0.0, meanFlux[3] = {};
  for (int32_t p = 0; p < Q; ++p) {
    if (stressTerms) {
      double* point = w.stateNew.data() + static_cast<std::size_t>(p) * shape.valuesPerNode + stress;
      const double S = equivalentStress(point, shape.valuesPerVariable);
      point[6 * shape.valuesPerVariable] = S;
      meanS += S / Q;
    }
    if (fluxTerms) {
      for (int32_t j = 0; j < shape.dimension; ++j) {
        meanFlux[j] += w.pointFluxes[static_cast<std::size_t>(p) * 3 + j] / Q;
      }
    }
  }
  // The nodal value of the variable at position v (a variable index) that the points smooth.
  const auto nodalTerm = [&](int32_t i, int32_t v) {
    const double diagonal = D[i * shape.unknownsPerNode + v] <= 0.0 ? 1.0 : D[i * shape.unknownsPerNode + v];
    return R[i * shape.unknownsPerNode + v] / diagonal * dt +
        w.nodalCurrent[static_cast<std::size_t>(i) * shape.valuesPerNode + v * shape.valuesPerVariable];
  };
  const int32_t stressVariable = stressTerms ? stress / shape.valuesPerVariable : -1;
  // The nodal values of the smoothed variables, formed once for all points where the loop below
  // leaves their rows alone (the residual variable is none of them): slot c < 6 holds stress
  // component c, slot 6 + j heat flux component j.
  constexpr int32_t kTermNodes = 32;
  double terms[9][kTermNodes];
  const auto among = [r](int32_t first, int32_t count) { return first >= 0 && r >= first && r < first + count; };
  const bool termsFormed = n <= kTermNodes && !(stressTerms && among(stressVariable, 6)) &&
                           !(fluxTerms && among(heatFluxVariable, shape.dimension));
  if (termsFormed) {
    for (int32_t c = 0; c < 6 && stressTerms; ++c) {
      for (int32_t i = 0; i < n; ++i) terms[c][i] = nodalTerm(i, stressVariable + c);
    }
    for (int32_t j = 0; j < shape.dimension && fluxTerms; ++j) {
      for (int32_t i = 0; i < n; ++i) terms[6 + j][i] = nodalTerm(i, heatFluxVariable + j);
    }
  }
  // Nodally smoothed value at point p of the variable at position v, held in slot.
  const auto smoothed = [&](int32_t p, int32_t v, int32_t slot) {
    const double* N = kin.shape(p);
    double sum = 0.0;
    if (termsFormed) {
      for (int32_t i = 0; i < n; ++i) sum += N[i] * terms[slot][i];
    } else {
      for (int32_t i = 0; i < n; ++i) sum += N[i] * nodalTerm(i, v);
    }
    return sum;
  };
  const double a = 1.0 / Q, b = 1.0 - a;
  for (int32_t p = 0; p < Q; ++p) {
    double e2 = 0.0, m2 = 0.0;
    if (stressTerms) {
      double six[6];
      for (int32_t c = 0; c < 6; ++c) six[c] = smoothed(p, stressVariable + c, c);
      const double A = equivalentStress(six, 1);
      const double B = b * w.stateNew[static_cast<std::size_t>(p) * shape.valuesPerNode + stress +
          6 * shape.valuesPerVariable] + a * meanS;
      e2 = (A - B) * (A - B);
      m2 = std::max(A * A, B * B);
    }
    if (fluxTerms) {
      double sumB = 0.0, sumA = 0.0;
      for (int32_t j = 0; j < shape.dimension; ++j) {
        const double B = b * w.pointFluxes[static_cast<std::size_t>(p) * 3 + j] + a * meanFlux[j];
        const double A = smoothed(p, heatFluxVariable + j, 6 + j);
        e2 += (B - A) * (B - A);
        sumB += B * B;
        sumA += A * A;
      }
      m2 += std::max(sumB, sumA);
    }
    const double f = kin.weight[static_cast<std::size_t>(p)] / dt;
    for (int32_t i = 0; i < n; ++i) {
      R[i * shape.unknownsPerNode + r] += e2 * f * kin.shape(p)[i];
      D[i * shape.unknownsPerNode + r] += m2 * f * kin.shape(p)[i];
    }
  }
}

namespace {
constexpr std::size_t kMappedBlock = std::size_t{4} << 20;
constexpr std::size_t kPageBytes = 4096;
// From 16 pages on, a worker's scratch array is a mapping of its own (calloc may hand out heap
// memory that it must clear whole).
constexpr std::size_t kMappedScratchBlock = 16 * kPageBytes;
}  // namespace

void* allocateZeroedBlock(std::size_t bytes) {
  if (bytes < kMappedBlock) return std::calloc(bytes, 1);
  const std::size_t length = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Small pages: a fresh huge page costs far more to fault in than the 4 KB pages it replaces.
  return block == MAP_FAILED ? nullptr : block;
}

void* allocateScratchBlock(std::size_t bytes) {
  if (bytes < kMappedScratchBlock) return std::calloc(bytes == 0 ? 1 : bytes, 1);
  const std::size_t length = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void releaseScratchBlock(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kMappedScratchBlock) {
    std::free(block);
    return;
  }
  ::munmap(block, (bytes + kPageBytes - 1) / kPageBytes * kPageBytes);
}

void releaseZeroedBlock(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kMappedBlock) {
    std::free(block);
    return;
  }
  ::munmap(block, (bytes + kPageBytes - 1) / kPageBytes * kPageBytes);
}

void setWorkerContextArrays(ElementPointContext& c, ElementWorker& w) {
  const AnalysisLayout& a = analysisLayout();
  c.oldValues = w.pointOld.data();
  c.currentValues = w.pointCurrent.data();
  c.gradientOld = w.gradientOld.data();
  c.gradientCurrent = w.gradientCurrent.data();
  c.previousNodalValues = w.nodalOld.data();
  c.currentNodalValues = w.nodalCurrent.data();
  c.geometric = a.geometricMatrixMode != 0 ? w.geometric.data() : nullptr;
  c.mass = a.massMatrixFlag != 0 ? w.mass.data() : nullptr;
  c.residual = w.residual.data();
  c.diagonal = w.diagonal.data();
  c.initialStrainForces = w.initialStrainForces.data();
  c.pointResults = w.pointResults.data();
  c.work = w.kernelWork.data();
  c.lumpedInertiaTerms = &w.lumpedInertiaTerms;
}

void keepPointFluxes(ElementWorker& w, int32_t p, int32_t heatFluxVariable) {
  for (int32_t j = 0; j < w.layout->dimension; ++j) {
    w.pointFluxes[static_cast<std::size_t>(p) * 3 + j] = w.pointResults[static_cast<std::size_t>(heatFluxVariable + j)];
  }
}

void addPointRecovery(ElementWorker& w, int32_t n, const double* weights) {
  const PassShape shape = passShape(*w.layout, n);
  for (int32_t i = 0; i < n; ++i) {
    w.recoveryWeight[static_cast<std::size_t>(i)] += weights[i];
    for (int32_t j = 0; j < shape.unknownsPerNode; ++j) {
      for (int32_t cc = 0; cc < shape.dimension && 1 + cc < shape.valuesPerVariable; ++cc) {
        w.recovery[static_cast<std::size_t>(i) * shape.valuesPerNode + j * shape.valuesPerVariable + 1 + cc] +=
            weights[i] * w.gradientReference[static_cast<std::size_t>(cc) * shape.valuesPerNode +
                j * shape.valuesPerVariable];
      }
    }
  }
}

void finishRecovery(ElementWorker& w, int32_t n) {
  const int32_t V = w.layout->valuesPerNode;
  for (int32_t i = 0; i < n; ++i) {
    const double weight = w.recoveryWeight[static_cast<std::size_t>(i)];
    if (weight == 0.0) continue;
    for (int32_t v = 0; v < V; ++v) w.recovery[static_cast<std::size_t>(i) * V + v] /= weight;
  }
}

namespace {

// The element's nodal sums (residual, diagonal and, with the recovered gradients, the recovery
// sums of its own nodes) over sumNodes: into its own entry during the element loop (the entry's
// node list kept, a changed one marked), else added into the worker's slot.
void addElementNodalSums(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w, int32_t n,
                         const int32_t* sumNodes, int32_t sumCount) {
  const PassShape shape = passShape(*w.layout, n);
  const bool recoveryOn = analysisLayout().extendedValuesSwitch != 0;
  ElementPassAccumulators& acc = *w.accumulators;
  if (acc.perElementOn && e >= 0 && static_cast<std::size_t>(e) < acc.elementNodeCount.size()) {
    const auto at = static_cast<std::size_t>(e);
    const auto room = static_cast<std::size_t>(acc.elementRoomStart[at]);
    const auto nodeRoom = static_cast<std::size_t>(acc.elementRoomStart[at + 1]) - room;
    int32_t* words = acc.elementNodes.data() + 2 * room;
    double* values = acc.elementValues.data() + room * acc.valuesPerRoom;
    const std::size_t valuesEnd = (room + nodeRoom) * acc.valuesPerRoom;
    int32_t summed = 0;
    for (int32_t i = 0; i < sumCount; ++i) {
      if (sumNodes[i] < 0 || sumNodes[i] > lastNode) continue;
      const bool recovery = recoveryOn && i < n;
      const std::size_t needed = 2 * static_cast<std::size_t>(shape.unknownsPerNode) +
          (recovery ? static_cast<std::size_t>(shape.valuesPerNode) : 0);
      if (static_cast<std::size_t>(summed) >= nodeRoom ||
          static_cast<std::size_t>(values - acc.elementValues.data()) + needed > valuesEnd) {
        logIntValue("Error! Too many summed nodes for the element pass, element=", e);
        fatalExit(99);
      }
      if (acc.compareElementLists && (words[0] != sumNodes[i] || words[1] != (recovery ? 1 : 0))) {
        w.elementListsChanged = true;
      }
      *words++ = sumNodes[i];
      *words++ = recovery ? 1 : 0;
      const double* residual = w.residual.data() + static_cast<std::size_t>(i) * shape.unknownsPerNode;
      const double* diagonal = w.diagonal.data() + static_cast<std::size_t>(i) * shape.unknownsPerNode;
      values = std::copy_n(residual, shape.unknownsPerNode, values);
      values = std::copy_n(diagonal, shape.unknownsPerNode, values);
      if (recovery) {
        values = std::copy_n(w.recovery.data() + static_cast<std::size_t>(i) * shape.valuesPerNode,
            shape.valuesPerNode, values);
      }
      ++summed;
    }
    acc.elementNodeCount[at] = summed;
    return;
  }
  const int64_t base = static_cast<int64_t>(slot) * acc.nodes;
  for (int32_t i = 0; i < sumCount; ++i) {
    if (sumNodes[i] < 0 || sumNodes[i] > lastNode) continue;
    const int64_t node = base + sumNodes[i];
    if (acc.sumsClearedOnFirstAdd && acc.counts[static_cast<std::size_t>(node)] == 0) {
      clearDoubles(acc.residualSums.data() + node * shape.unknownsPerNode, shape.unknownsPerNode);
      clearDoubles(acc.diagonalSums.data() + node * shape.unknownsPerNode, shape.unknownsPerNode);
      if (recoveryOn) clearDoubles(acc.recoverySums.data() + node * shape.valuesPerNode, shape.valuesPerNode);
    }
    acc.counts[static_cast<std::size_t>(node)] += 1;
    addValues(w.residual.data() + static_cast<std::size_t>(i) * shape.unknownsPerNode, acc.residualSums.data() +
        node * shape.unknownsPerNode, shape.unknownsPerNode);
    addValues(w.diagonal.data() + static_cast<std::size_t>(i) * shape.unknownsPerNode, acc.diagonalSums.data() +
        node * shape.unknownsPerNode, shape.unknownsPerNode);
    if (recoveryOn && i < n) {
      addValues(w.recovery.data() + static_cast<std::size_t>(i) * shape.valuesPerNode, acc.recoverySums.data() +
          node * shape.valuesPerNode, shape.valuesPerNode);
    }
  }
}

}  // namespace

void clearElementMatrix(ScratchVector<double>& m, const ElementPassLayout& layout, int32_t n, bool whole) {
  const int32_t u = layout.variablesPerNode;
  const int32_t ord = n * u;
  const int32_t q = layout.equationCount;
  if (whole || q >= u) {
    std::fill_n(m.begin(), static_cast<int64_t>(ord) * ord, 0.0);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < q; ++k) {
      double* row = m.data() + (static_cast<int64_t>(i) * u + layout.equationVariable[k]) * ord;
      for (int32_t j = 0; j < n; ++j) {
        for (int32_t l = 0; l < q; ++l) row[j * u + layout.equationVariable[l]] = 0.0;
      }
    }
  }
}

bool elementMatricesReadWhole(int32_t e) {
  const AnalysisLayout& a = analysisLayout();
  const KeywordCode stageType = absInt(a.stageAnalysisType);
  return localNodalFrameCount() > 0 ||
         ((stageType == kKwModalStiffened || stageType == kKwModalInSitu) && a.geometricMatrixMode != 0) ||
         !mdbIntView(kDbElementExtendedNodes, e, 1).empty();
}

KeptLumpedInertia::KeptLumpedInertia(std::vector<std::unique_ptr<ElementWorker>>& workers) : workers_(workers) {
  for (const std::unique_ptr<ElementWorker>& w : workers_) {
    if (!w) continue;
    w->keptLumpedInertia.clear();
    w->keptLumpedInertiaElements.clear();
    w->keepLumpedInertia = true;
  }
}

KeptLumpedInertia::~KeptLumpedInertia() {
  for (const std::unique_ptr<ElementWorker>& w : workers_) {
    if (!w) continue;
    w->keepLumpedInertia = false;
    w->keptLumpedInertia.clear();
    w->keptLumpedInertiaElements.clear();
  }
}

void KeptLumpedInertia::add() {
  struct Kept {
    int32_t element;
    const LumpedInertiaTerm* terms;
    int32_t count;
  };
  std::vector<Kept> kept;
  for (const std::unique_ptr<ElementWorker>& w : workers_) {
    if (!w) continue;
    for (const ElementWorker::KeptElementTerms& k : w->keptLumpedInertiaElements) {
      kept.push_back({k.element, w->keptLumpedInertia.data() + k.first, k.count});
    }
  }
  // Each element is taken by one worker in a loop, so the order is fixed by the numbers alone.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.element < b.element; });
  for (const Kept& k : kept) addLumpedInertiaTerms(std::span<const LumpedInertiaTerm>(k.terms, static_cast<std::size_t>(k.count)));
  for (const std::unique_ptr<ElementWorker>& w : workers_) {
    if (!w) continue;
    w->keptLumpedInertia.clear();
    w->keptLumpedInertiaElements.clear();
  }
}

void keepElementLumpedInertia(int32_t e, ElementWorker& w) {
  const std::vector<LumpedInertiaTerm>& terms = w.lumpedInertiaTerms;
  if (terms.empty()) return;
  // The terms in the order the points made them, each added to the sum of its node entry (the
  // first term of an entry starts it); the points repeat the same entries in the same order, so
  // the entry after the last one found is looked at first.
  std::vector<LumpedInertiaTerm>& sums = w.lumpedInertiaSums;
  sums.clear();
  std::size_t next = 0;
  for (const LumpedInertiaTerm& term : terms) {
    std::size_t at = next < sums.size() ? next : 0;
    bool found = false;
    for (std::size_t looked = 0; looked < sums.size(); ++looked) {
      if (sums[at].node == term.node && sums[at].entry == term.entry) {
        found = true;
        break;
      }
      at = at + 1 < sums.size() ? at + 1 : 0;
    }
    if (found) {
      sums[at].value += term.value;
    } else {
      at = sums.size();
      sums.push_back(term);
    }
    next = at + 1;
  }
  std::sort(sums.begin(), sums.end(), [](const LumpedInertiaTerm& x, const LumpedInertiaTerm& y) {
    return x.node != y.node ? x.node < y.node : x.entry < y.entry;
  });
  const std::size_t first = w.keptLumpedInertia.size();
  w.keptLumpedInertia.insert(w.keptLumpedInertia.end(), sums.begin(), sums.end());
  w.keptLumpedInertiaElements.push_back({e, static_cast<int32_t>(sums.size()), first});
  w.lumpedInertiaTerms.clear();
}

void storeElementContributions(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w, int32_t n,
                               bool explicitSolver, double volume, double referenceVolume, double stiffnessDamping,
                               double massDamping, bool writeSummary) {
  if (w.keepLumpedInertia) {
    keepElementLumpedInertia(e, w);
  } else {
    addLumpedInertiaTerms(w.lumpedInertiaTerms);
  }
  const AnalysisLayout& a = analysisLayout();
  const PassShape shape = passShape(*w.layout, n);
  const ElementPassLayout& layout = *w.layout;
  const int32_t ord = n * shape.unknownsPerNode;
  const int64_t square = static_cast<int64_t>(ord) * ord;
  const int32_t* nodes = w.nodes.data();

  // 9. Matrices.
  const int32_t* sumNodes = nodes;
  int32_t sumCount = n;
  if (!explicitSolver) {
    double* second = nullptr;
    if (a.massMatrixFlag != 0) {
      second = w.mass.data();
    } else if (a.geometricMatrixMode != 0) {
      second = w.geometric.data();
    }
    // A prestressed modal stage (modal_stiffened, or the modal stage after a static one) solves
    // with the stiffness of its prestress: the geometric stiffness joins the stiffness. The stage
    // type is kept with either sign.
    const KeywordCode stageType = absInt(a.stageAnalysisType);
    if ((stageType == kKwModalStiffened || stageType == kKwModalInSitu) && a.geometricMatrixMode != 0) {
      for (int64_t k = 0; k < square; ++k) {
        w.stiffness[static_cast<std::size_t>(k)] += w.geometric[static_cast<std::size_t>(k)];
      }
    }
    const int32_t q = layout.equationCount;
    int32_t eqOrder = n * q;
    const std::span<int32_t> extended = mdbIntView(kDbElementExtendedNodes, e, 1);
    if (w.equationOrderStiffness) {
      // Filled in equation order by the continuum kernel (no second matrix, ties or frames).
    } else if (!extended.empty()) {
      // Condensed onto the extended node list: its nodes, then the masters of the tied nodes.
      const int32_t c = extended[0];
      if (c < n || c > w.maxNodes || static_cast<int32_t>(extended.size()) < 1 + c) {
        logIntValue("Error in Element ", e);
        mdbReportMissingDatabase(kDbElementExtendedNodes, e, 1);
      }
      ConstraintLayout constraints;
      constraints.dimension = shape.dimension;
      constraints.equationsPerNode = q;
      constraints.equationVariable = layout.equationVariable;
      constraints.variablesPerNode = shape.unknownsPerNode;
      constraints.valuesPerVariable = shape.valuesPerVariable;
      constraints.velocityVariable = layout.groupVariable(kGroupVelocity);
      constraints.rotationalVelocityVariable = layout.groupVariable(kGroupRotationalVelocity);
      constraints.rotationComponents = a.rotationComponents;
      if (a.rigidBodyCount > 0) {
        constraints.rigidBodyValuePosition = rigidBodyFlagPosition();
        constraints.rigidBodyCentre = constraintHooks().rigidBodyCentre;
      }
      if (localNodalFrameCount() > 0) constraints.rotateIntoNodeFrames = rotateEquationMatrixLocal;
      int32_t extendedCount = c;
      int32_t valueCount = 0;
      condenseConstrainedDofs(constraints, n, &extendedCount, ord, second != nullptr, nodes, extended.data() + 1,
                              static_cast<int32_t>(extended.size()) - 1, &valueCount, w.coordinatesCurrent.data(),
                              w.stiffness.data(), w.equationSecond.data(), w.equationMatrix.data(), second,
                              w.residual.data(), w.diagonal.data());
      sumNodes = extended.data() + 1;
      sumCount = extendedCount;
      eqOrder = extendedCount * q;
    } else if (a.stiffnessMatrixFlag == 0 && second == nullptr) {
      // Nothing of the matrices is stored.
    } else {
      // Rows and columns of framed nodes in their frames' axes, as their equations are.
      if (localNodalFrameCount() > 0) {
        rotateElementMatrixLocal(second != nullptr ? 1 : 0, n, nodes, w.stiffness.data(), second);
      }
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < q; ++k) {
          const int64_t row = static_cast<int64_t>(i) * shape.unknownsPerNode + layout.equationVariable[k];
          for (int32_t j = 0; j < n; ++j) {
            for (int32_t l = 0; l < q; ++l) {
              const int64_t col = static_cast<int64_t>(j) * shape.unknownsPerNode + layout.equationVariable[l];
              const int64_t target = (static_cast<int64_t>(i) * q + k) * eqOrder + j * q + l;
              w.equationMatrix[static_cast<std::size_t>(target)] = w.stiffness[static_cast<std::size_t>(row * ord +
                  col)];
              if (second) w.equationSecond[static_cast<std::size_t>(target)] = second[row * ord + col];
            }
          }
        }
      }
    }
    if (eqOrder > 0) {
      const int32_t values = eqOrder * eqOrder;
      if (a.stiffnessMatrixFlag != 0) {
        double* matrix = w.equationOrderStiffness ? w.equationStiffness.data() : w.equationMatrix.data();
        packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, e, 0, values, matrix, w.words);
      }
      if (second) {
        packElementMatrix(kSecondMatrixValueDatabase, kDbSecondMatrixIndex, e, 0, values,
                          w.equationSecond.data(), w.words);
      }
    }
  }

  // 10. Summary record.
  if (writeSummary) {
    double summary[4] = {volume, referenceVolume, stiffnessDamping, massDamping};
    int32_t count = 4;
    mdbAccessRecord(kDbElementSummary, e, nullptr, summary, &count, 0, kAccessWrite);
  }

  // 11. Nodal sums in the element's own entry during the element loop, else in the worker's slot.
  if (explicitSolver) return;
  addElementNodalSums(e, slot, lastNode, w, n, sumNodes, sumCount);
}

}  // namespace vorbix
