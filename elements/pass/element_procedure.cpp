#include "elements/pass/element_procedure.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/constraint_hooks.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/rigid_body_lookup.h"
#include "analysis_data/user_subroutines.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/tensor_helpers.h"
#include "core/run_state.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/constrained_transform.h"
#include "elements/common/element_material.h"
#include "elements/dravo/dravo_pass.h"
#include "elements/dravo/dravo_shell_patch.h"
#include "elements/field/field_kernel.h"
#include "elements/field/point_kernels.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/line/beam_element.h"
#include "elements/line/line_elements.h"
#include "elements/loads/face_loads.h"
#include "elements/materials/continuum_material.h"
#include "elements/pass/element_pass.h"
#include "elements/pass/packed_matrix.h"
#include "elements/simd/double_pair.h"
#include "elements/simd/point_values.h"
#include "elements/solid/solid_kernel.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {
template <class T>
void grow(std::vector<T>& v, int64_t size) {
  if (static_cast<int64_t>(v.size()) < size) v.assign(static_cast<std::size_t>(size), T{});
}

template <class T>
void zero(std::vector<T>& v, int64_t size) {
  std::fill(v.begin(), v.begin() + size, T{});
}

int32_t option(int32_t value) { return isUnset(value) ? 0 : value; }


[[noreturn]] void elementKindNotAvailable(const char* kind, int32_t element) {
  logFormat("Error! %s elements are not available in this build, element %d\n", kind, element);
  endRunForMissingCapability();
}

// Copies count doubles, two at a time.
inline void copyValues(const double* in, double* out, int32_t count) {
  int32_t i = 0;
  for (; i + 1 < count; i += 2) storePair(out + i, loadPair(in + i));
  if (i < count) out[i] = in[i];
}

// Adds count doubles into sums, two at a time.
inline void addValues(const double* in, double* sums, int32_t count) {
  int32_t i = 0;
  for (; i + 1 < count; i += 2) storePair(sums + i, loadPair(sums + i) + loadPair(in + i));
  if (i < count) sums[i] += in[i];
}

// The gradient sets of one element: bit v of a mask asks for the gradient rows of value v.
struct GradientMasks {
  uint64_t old = 0;
  uint64_t current = 0;
  uint64_t reference = 0;
};

// Rows j < D (V values each) of a point's gradients of the nodal values the masks ask for: the
// old and current values against the current derivatives dNdx, the current values against the
// reference ones dNdX (rows of S). Every sum starts at +0 and runs over the n nodes in order; the
// values go side by side in the pairs (0, 1), (2, 3), ..., a pair formed when either value is
// asked for, and an odd last value (every value when n passes 64 nodes) alone. NT > 0 fixes n.
template <int32_t D, int32_t NT = 0>
void pointGradients(int32_t nAtRunTime, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                    const double* nodalOld, const double* nodalCurrent, const GradientMasks& masks,
                    double* gradientOld, double* gradientCurrent, double* gradientReference) {
  const int32_t n = NT > 0 ? NT : nAtRunTime;
  constexpr int32_t kNodes = 64;
  const bool paired = n <= kNodes;
  // The derivatives of node i, each in both lanes.
  DoublePair current[kNodes][D], reference[kNodes][D];
  if (paired) {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = 0; j < D; ++j) current[i][j] = DoublePair{dNdx[j * S + i], dNdx[j * S + i]};
    }
    if (masks.reference != 0) {
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < D; ++j) reference[i][j] = DoublePair{dNdX[j * S + i], dNdX[j * S + i]};
      }
    }
  }
  const auto pairs = [&](uint64_t mask, const DoublePair (*derivatives)[D], const double* nodal, double* gradient) {
    if (mask == 0) return;
    for (int32_t v = 0; v + 1 < V; v += 2) {
      if (((mask >> v) & 3u) == 0) continue;
      if constexpr (D == 3) {
        DoublePair g0 = {0.0, 0.0}, g1 = {0.0, 0.0}, g2 = {0.0, 0.0};
        const double* x = nodal + v;
#pragma GCC unroll 8
        for (int32_t i = 0; i < n; ++i) {
          const DoublePair xi = loadPair(x + static_cast<std::size_t>(i) * V);
          g0 += derivatives[i][0] * xi;
          g1 += derivatives[i][1] * xi;
          g2 += derivatives[i][2] * xi;
        }
        storePair(gradient + v, g0);
        storePair(gradient + V + v, g1);
        storePair(gradient + 2 * static_cast<std::size_t>(V) + v, g2);
        continue;
      }
      DoublePair g[D];
      for (int32_t j = 0; j < D; ++j) g[j] = DoublePair{0.0, 0.0};
      for (int32_t i = 0; i < n; ++i) {
        const DoublePair x = loadPair(nodal + static_cast<std::size_t>(i) * V + v);
        for (int32_t j = 0; j < D; ++j) g[j] += derivatives[i][j] * x;
      }
      for (int32_t j = 0; j < D; ++j) storePair(gradient + static_cast<std::size_t>(j) * V + v, g[j]);
    }
  };
  const auto single = [&](uint64_t mask, int32_t from, const double* derivatives, const double* nodal,
                          double* gradient) {
    if (mask == 0) return;
    for (int32_t v = from; v < V; ++v) {
      if (((mask >> v) & 1u) == 0) continue;
      for (int32_t j = 0; j < D; ++j) {
        double g = 0.0;
        for (int32_t i = 0; i < n; ++i) g += derivatives[j * S + i] * nodal[static_cast<std::size_t>(i) * V + v];
        gradient[static_cast<std::size_t>(j) * V + v] = g;
      }
    }
  };
  int32_t from = 0;
  if (paired) {
    pairs(masks.old, current, nodalOld, gradientOld);
    pairs(masks.current, current, nodalCurrent, gradientCurrent);
    pairs(masks.reference, reference, nodalCurrent, gradientReference);
    from = V - V % 2;
  }
  single(masks.old, from, dNdx, nodalOld, gradientOld);
  single(masks.current, from, dNdx, nodalCurrent, gradientCurrent);
  single(masks.reference, from, dNdX, nodalCurrent, gradientReference);
}

// sets: the masks' values as pairs (valuePairs), old, current and reference.
void pointGradients(int32_t d, int32_t n, int32_t V, int32_t S, const double* dNdx, const double* dNdX,
                    const double* nodalOld, const double* nodalCurrent, const GradientMasks& masks,
                    const ValuePairs* sets, double* gradientOld, double* gradientCurrent, double* gradientReference) {
  switch (d) {
    case 1: pointGradients<1>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, masks, gradientOld, gradientCurrent, gradientReference); break;
    case 2: pointGradients<2>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, masks, gradientOld, gradientCurrent, gradientReference); break;
    default:
      if (n <= 64) {
        gradientsOfValuePairs(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, sets, gradientOld, gradientCurrent,
                              gradientReference);
      } else {
        pointGradients<3>(n, V, S, dNdx, dNdX, nodalOld, nodalCurrent, masks, gradientOld, gradientCurrent,
                          gradientReference);
      }
      break;
  }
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
  const int64_t U = passLayout.variablesPerNode;
  const int64_t V = passLayout.valuesPerNode;
  const int64_t d = passLayout.dimension;
  const int64_t order = static_cast<int64_t>(maxNodes) * U;
  const int64_t square = order * order;
  const AnalysisLayout& a = analysisLayout();
  if (order > kMaxPackedOrder || square > INT32_MAX) {
    logIntValue("Error! Element matrix order exceeds the packed-matrix limit, order", static_cast<int32_t>(std::min<int64_t>(order, INT32_MAX)));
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
  for (int32_t u = 0; u < U; ++u) {
    const auto position = static_cast<int32_t>(u * passLayout.valuesPerVariable);
    const bool nodal = ((gradients.nodal >> position) & 1u) != 0;
    std::vector<ValueRun>& runs = nodal ? nodalRuns : recordRuns;
    if (!runs.empty() && runs.back().first + runs.back().count == position) {
      runs.back().count += passLayout.valuesPerVariable;
    } else {
      runs.push_back({position, passLayout.valuesPerVariable});
    }
    for (int32_t k = position; k < position + passLayout.valuesPerVariable; ++k) (nodal ? fromNodes : fromRecord).push_back(k);
  }
  interpolatedPairs.clear();
  for (int32_t v = 0; v + 1 < V; v += 2) {
    if (((gradients.nodal >> v) & 3u) != 0) interpolatedPairs.push_back(v);
  }
  oddLastNodal = V % 2 != 0 && ((gradients.nodal >> (V - 1)) & 1u) != 0;
  grow(stiffness, square);
  if (a.geometricMatrixMode != 0 || a.massMatrixFlag != 0) grow(geometric, square);
  if (a.massMatrixFlag != 0) grow(mass, square);
  grow(residual, order);
  grow(diagonal, order);
  grow(equationMatrix, square);
  grow(equationSecond, square);
  grow(equationStiffness, static_cast<int64_t>(maxNodes) * d * maxNodes * d);
  grow(recovery, maxNodes * V);
  grow(recoveryWeight, maxNodes);
  grow(nodalOld, maxNodes * V);
  grow(nodalCurrent, maxNodes * V);
  grow(coordinatesOld, maxNodes * d);
  grow(coordinatesCurrent, maxNodes * d);
  const int64_t stateLength = longestElementStateLength(maxPoints, static_cast<int32_t>(V), maxNodes);
  grow(stateOld, stateLength);
  grow(stateNew, stateLength);
  grow(pointOld, V);
  grow(pointCurrent, V);
  grow(gradientOld, 3 * V);
  grow(gradientCurrent, 3 * V);
  grow(gradientReference, 3 * V);
  grow(pointResults, U);
  grow(pointFluxes, static_cast<int64_t>(maxPoints) * 3);
  const int64_t ndof = static_cast<int64_t>(maxNodes) * (d + 3);
  grow(kernelWork, kernelScratchSize(ndof, order));
  shell.prepare(maxNodes);
}

// Recovery-type error terms: the residual rows of the residual variable get the squared
// difference between the point's stress (heat flux) and its nodally smoothed value, the diagonal
// rows the squared norm; one-point elements take the point value itself.
void addErrorIndicatorTerms(ElementWorker& w, int32_t n, int32_t Q, double dt, bool gradientFlag,
                            int32_t heatFluxVariable) {
  const ElementPassLayout& L = *w.layout;
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t d = L.dimension;
  const int32_t r = L.groupVariable(kGroupResidual);
  const int32_t stress = L.groupStart(kGroupStress);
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
      const double S = equivalentStress(w.stateNew.data() + stress, t);
      e2 += S * S;
      if (const int32_t velocity = L.groupStart(kGroupVelocity); velocity >= 0) w.stateNew[static_cast<std::size_t>(velocity)] = q;
    }
    if (fluxTerms) {
      for (int32_t j = 0; j < d; ++j) e2 += w.pointFluxes[static_cast<std::size_t>(j)] * w.pointFluxes[static_cast<std::size_t>(j)];
      if (const int32_t temperature = L.groupStart(kGroupTemperature); temperature >= 0) {
        w.stateNew[static_cast<std::size_t>(temperature)] = q;
      }
    }
    for (int32_t i = 0; i < n; ++i) D[i * U + r] += s * kin.shape(0)[i] * e2;
    return;
  }
  double meanS = 0.0, meanFlux[3] = {};
  for (int32_t p = 0; p < Q; ++p) {
    if (stressTerms) {
      double* point = w.stateNew.data() + static_cast<std::size_t>(p) * V + stress;
      const double S = equivalentStress(point, t);
      point[6 * t] = S;
      meanS += S / Q;
    }
    if (fluxTerms) {
      for (int32_t j = 0; j < d; ++j) meanFlux[j] += w.pointFluxes[static_cast<std::size_t>(p) * 3 + j] / Q;
    }
  }
  // The nodal value of the variable at position v (a variable index) that the points smooth.
  const auto nodalTerm = [&](int32_t i, int32_t v) {
    const double diagonal = D[i * U + v] <= 0.0 ? 1.0 : D[i * U + v];
    return R[i * U + v] / diagonal * dt + w.nodalCurrent[static_cast<std::size_t>(i) * V + v * t];
  };
  const int32_t stressVariable = stressTerms ? stress / t : -1;
  // The nodal values of the smoothed variables, formed once for all points where the loop below
  // leaves their rows alone (the residual variable is none of them): slot c < 6 holds stress
  // component c, slot 6 + j heat flux component j.
  constexpr int32_t kTermNodes = 32;
  double terms[9][kTermNodes];
  const auto among = [r](int32_t first, int32_t count) { return first >= 0 && r >= first && r < first + count; };
  const bool termsFormed = n <= kTermNodes && !(stressTerms && among(stressVariable, 6)) &&
                           !(fluxTerms && among(heatFluxVariable, d));
  if (termsFormed) {
    for (int32_t c = 0; c < 6 && stressTerms; ++c) {
      for (int32_t i = 0; i < n; ++i) terms[c][i] = nodalTerm(i, stressVariable + c);
    }
    for (int32_t j = 0; j < d && fluxTerms; ++j) {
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
      const double B = b * w.stateNew[static_cast<std::size_t>(p) * V + stress + 6 * t] + a * meanS;
      e2 = (A - B) * (A - B);
      m2 = std::max(A * A, B * B);
    }
    if (fluxTerms) {
      double sumB = 0.0, sumA = 0.0;
      for (int32_t j = 0; j < d; ++j) {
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
      R[i * U + r] += e2 * f * kin.shape(p)[i];
      D[i * U + r] += m2 * f * kin.shape(p)[i];
    }
  }
}

namespace {

// Whether a continuum element whose only field is the continuum may have its stiffness formed
// straight in equation order: the node's equations are its d velocity components in order, the
// stage is static and in the standard form (the continuum field then adds no variable-order
// stiffness of its own), and no step needs the variable-order matrix: stored stiffness only (no
// second matrix), no face loads, no ties, no local nodal frames, no multigrid hand-over.
std::atomic<bool> equationOrderAllowed{true};

bool equationOrderApplies(const ElementPassLayout& L, int32_t e) {
  if (!equationOrderAllowed.load(std::memory_order_relaxed)) return false;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = L.dimension;
  const int32_t velocity = L.groupVariable(kGroupVelocity);
  if (a.stiffnessMatrixFlag == 0 || a.geometricMatrixMode != 0 || a.massMatrixFlag != 0 || a.leastSquaresFlag != 0 ||
      a.dynamicSwitch == -kKwOn || a.strainEnrichedFlag != 0 || velocity < 0 || L.equationCount != d) {
    return false;
  }
  for (int32_t k = 0; k < d; ++k) {
    if (L.equationVariable[k] != velocity + k) return false;
  }
  return mdbIntView(kDbElementLoadSets, e, 0).empty() && mdbIntView(kDbElementExtendedNodes, e, 1).empty() &&
         localNodalFrameCount() == 0 && !directAmgAssemblyInstalled();
}

}  // namespace

void setEquationOrderStiffnessAllowed(bool allowed) { equationOrderAllowed.store(allowed); }


namespace {
constexpr std::size_t kMappedBlock = std::size_t{4} << 20;
constexpr std::size_t kPageBytes = 4096;
}  // namespace

void* allocateZeroedBlock(std::size_t bytes) {
  if (bytes < kMappedBlock) return std::calloc(bytes, 1);
  const std::size_t length = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Small pages: a fresh huge page costs far more to fault in than the 4 KB pages it replaces.
  return block == MAP_FAILED ? nullptr : block;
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
  c.pointResults = w.pointResults.data();
  c.work = w.kernelWork.data();
}

void keepPointFluxes(ElementWorker& w, int32_t p, int32_t heatFluxVariable) {
  for (int32_t j = 0; j < w.layout->dimension; ++j) {
    w.pointFluxes[static_cast<std::size_t>(p) * 3 + j] = w.pointResults[static_cast<std::size_t>(heatFluxVariable + j)];
  }
}

void addPointRecovery(ElementWorker& w, int32_t n, const double* weights) {
  const ElementPassLayout& L = *w.layout;
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t d = L.dimension;
  for (int32_t i = 0; i < n; ++i) {
    w.recoveryWeight[static_cast<std::size_t>(i)] += weights[i];
    for (int32_t j = 0; j < U; ++j) {
      for (int32_t cc = 0; cc < d && 1 + cc < t; ++cc) {
        w.recovery[static_cast<std::size_t>(i) * V + j * t + 1 + cc] +=
            weights[i] * w.gradientReference[static_cast<std::size_t>(cc) * V + j * t];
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

// The beam or rod of the element pass on the worker's gathered nodal data and element arrays;
// fields: continuum, thermal, flow, electric, magnetic. Returns the element's volume.
double lineElement(int32_t element, ElementTypeCode type, int32_t material, const cmaterial* materialData,
                   KeywordCode formulation, const bool (&fields)[5], double dt, ElementWorker& w) {
  const AnalysisLayout& a = analysisLayout();
  LineElementCall call;
  call.element = element;
  call.material = material;
  call.materialData = materialData;
  call.layout = w.layout;
  call.reference = w.coordinatesOld.data();
  call.committed = w.nodalOld.data();
  call.current = w.nodalCurrent.data();
  call.formulation = formulation;
  call.continuum = fields[0];
  call.thermal = fields[1];
  call.flow = fields[2];
  call.electric = fields[3];
  call.stepIncrement = dt;
  call.stiffness = w.stiffness.data();
  call.geometric = a.geometricMatrixMode != 0 ? w.geometric.data() : nullptr;
  call.mass = a.massMatrixFlag != 0 ? w.mass.data() : nullptr;
  call.residual = w.residual.data();
  call.diagonal = w.diagonal.data();
  return type == kElementBeam ? beamElement(call) : rodElement(call);
}

// One element's pass of elementProcedure: its records, material and setting, then its nodal data,
// kinematics, state, integration points and stored contributions. Each part reads and sets the
// members named after what they hold.
struct ElementProcedure {
  ElementProcedure(int32_t element, int32_t workerSlot, int32_t highestNode, ElementWorker& worker)
      : e(element), slot(workerSlot), lastNode(highestNode), w(worker) {}

  const int32_t e;
  const int32_t slot;
  const int32_t lastNode;
  ElementWorker& w;
  const ElementPassLayout& L = *w.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const int32_t t = L.valuesPerVariable;

  // 1. The element's records, material, fields and kind.
  std::span<int32_t> mesh;
  ElementTypeCode type = 0;
  int32_t n = 0;
  const ElementTypeInfo* info = nullptr;
  const int32_t* nodes = nullptr;
  int32_t material = 0;
  const cfeamodel* model = nullptr;
  const cmaterial* mat = nullptr;
  bool fields[5] = {};
  KeywordCode order[5] = {};
  int32_t fieldCount = 0;
  int32_t hyperelasticKind = 0;
  bool continuum = false, thermal = false, flow = false;
  ShellElementKind shellKind;
  bool directorShell = false;
  int32_t planeStressOption = 0;
  bool axisymmetric = false;
  KeywordCode formulation = 0;
  bool compressibleFlow = false;
  bool smallRotation = false;
  double thickness = 1.0;
  int64_t square = 0;
  double dt = 0.0;
  bool explicitSolver = false;
  bool equationBlocks = false;
  double poisson = 0.0, massDamping = 0.0, stiffnessDamping = 0.0;

  // 6. Kinematics and the element state.
  int32_t displacement = -1;
  ElementKinematicsInput in;
  PointKinematics& kin = w.kinematics;
  int32_t Q = 0;
  int64_t length = 0;
  double* shellValues = nullptr;
  bool firstPass = false;

  // 7. What the integration points share.
  int32_t S = 0;
  bool gradientFlag = false;
  bool smoothed = false;
  const double* centreN = nullptr;
  const double* centreDN = nullptr;
  int32_t dof = 0;
  double* quaternions = nullptr;
  double volumeSums[2] = {};
  const double zNormal[3] = {0.0, 0.0, 1.0};
  const double planeAxes[6] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  SmoothedStrainGroups smoothGroups;
  const double* oldNodePointers[64];
  const double* currentNodePointers[64];
  bool gatheredSmoothing = false;
  SmoothedStrainValues smoothedOld, smoothedCurrent;
  bool recoveryOn = false;
  int32_t heatFluxVariable = -1;
  GradientMasks gradientMasks;
  ValuePairs gradientSets[3];
  const int32_t* interpolatedPairs = nullptr;
  int32_t interpolatedPairCount = 0;
  bool firstEightValues = false;
  alignas(32) double firstEightOld[64], firstEightCurrent[64];
  bool displacementAndVelocityGradients = false;
  // The kernels' view of the element; its point members are set point by point.
  ElementPointContext c;
  FieldKernelSetting kernelSetting;
  double coordinates[3] = {};
  double director[3] = {};

  // 1.1 and 1.2: false for a rigid-body material, which the pass leaves alone.
  bool readRecordsAndMaterial() {
    // 1.1 Records of the element.
    mesh = mdbIntView(kDbElement, e, 0);
    if (mesh.empty()) mdbReportMissingDatabase(kDbElement, e, 1);
    type = mesh[0];
    const std::span<int32_t> solver = mdbIntView(kDbSolverElement, e, 0);
    if (solver.size() < 2) mdbReportMissingDatabase(kDbSolverElement, e, 1);
    n = static_cast<int32_t>(solver.size()) - 1;
    info = elementTypeInfo(type);
    if (n > w.maxNodes || info == nullptr) {
      logIntValue("Error in element", e);
      fatalExit(99);
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t node = solver[static_cast<std::size_t>(i) + 1];
      if (node < 0 || node > lastNode) {
        logIntValue("Error in Element ", e);
        logIntValue("The specified node does not exist, node no=", node);
        fatalExit(99);
      }
      w.nodes[static_cast<std::size_t>(i)] = node;
    }
    nodes = w.nodes.data();

    // 1.2 Material.
    model = a.model;
    mat = elementMaterial(model, e, material);
    return mat->prop_rigidbody.get() == nullptr;
  }

  void readFieldsAndKind() {
    // 1.3 Fields and their weights.
    std::fill(w.fieldWeights, w.fieldWeights + 5, 1.0);
    for (const int32_t raw : mat->resolvedFieldCodes) {
      const KeywordCode code = raw < 0 ? -raw : raw;
      const int32_t slotOfField = code - kKwContinuumField;
      if (slotOfField < 0 || slotOfField > 4) mdbReportMissingDatabase(kDbMaterialType, material, 1);
      if (code == kKwContinuumField) hyperelasticKind = hyperelasticKindOf(*mat);
      if (!fields[slotOfField] && fieldCount < 5) order[fieldCount++] = code;
      fields[slotOfField] = true;
    }
    continuum = fields[0];
    thermal = fields[1];
    flow = fields[2];
    if (a.strainEnrichedFlag != 0) setOrdinaryDravoShares(type, n, nodes, w.fieldWeights);

    // 1.4 Kind flags, formulation, thickness.
    shellKind = shellElementKind(type);
    // A shell with rotations that is not flat takes the director form: shell6, shell9 and shell16,
    // and shell3 and shell4 in the strain-enriched mode.
    directorShell = shellKind.rotations && !shellKind.flat;
    const csystem* system = model ? model->system.get() : nullptr;
    planeStressOption = system ? option(system->opt_planestress) : 0;
    axisymmetric = system && option(system->opt_axisymmetric) >= 1;
    compressibleFlow = a.fieldActive[3] != 0;
    formulation = elementFormulation(a, hyperelasticKind, flow && compressibleFlow);
    smallRotation =
        formulation == -kKwUpdatedLagrangian && system && option(system->geometry_smallrotation) > 0;
    if ((planeStressOption >= 1 || shellKind.shell) && mat->prop_thickness.get() && !isUnset(mat->prop_thickness->value)) {
      thickness = mat->prop_thickness->value;
    }
  }

  void prepareArrays() {
    // 1.5 Element arrays (the stiffness after 1.6, where its order is chosen).
    const int32_t ord = n * U;
    square = static_cast<int64_t>(ord) * ord;
    const bool secondArrays = a.geometricMatrixMode != 0 || a.massMatrixFlag != 0;
    if (secondArrays) zero(w.geometric, square);
    if (a.massMatrixFlag != 0) zero(w.mass, square);
    clearDoubles(w.residual.data(), ord);
    clearDoubles(w.diagonal.data(), ord);
    if (a.extendedValuesSwitch != 0) {  // read only when the recovered gradients are kept
      zero(w.recovery, static_cast<int64_t>(n) * V);
      zero(w.recoveryWeight, n);
    }

    // 1.6 Step increment and solver setting.
    const std::span<double> increment = mdbRealView(kDbTimeIncrement, 0, 1);
    if (increment.empty()) mdbReportMissingDatabase(kDbTimeIncrement, 0, 1);
    dt = increment[0];
    const std::span<int32_t> solverSetting = mdbIntView(kDbSolverOption, 0, 0);
    if (solverSetting.empty()) mdbReportMissingDatabase(kDbSolverOption, 0, 1);
    explicitSolver = solverSetting[0] == -kKwExplicit;
    w.equationOrderStiffness = !explicitSolver && type != kElementBeam && type != kElementRod && !shellKind.shell &&
                               fieldCount == 1 && continuum && equationOrderApplies(L, e);
    // A 3-D element's points add their equation-order stiffness in node blocks (in the
    // variable-order array, unused on this path), turned into rows after the last point.
    equationBlocks = w.equationOrderStiffness && equationBlocksApply(d, d, n);
    if (w.equationOrderStiffness) {
      clearDoubles((equationBlocks ? w.equationMatrix : w.equationStiffness).data(), static_cast<int64_t>(n) * d * n * d);
    } else {
      zero(w.stiffness, square);
    }
  }

  void readNodalData() {
    // 2. Nodal data, the records of the nodes looked up together.
    {
      std::span<double>* views = w.nodeRecords.data();
      mdbRealViews(kDbNodeValues, 0, nodes, n, views);
      mdbRealViews(kDbNodeValues, 1, nodes, n, views + n);
      mdbRealViews(kDbNode, 0, nodes, n, views + 2 * n);
      mdbRealViews(kDbNode, 1, nodes, n, views + 3 * n);
      const int32_t missing = copyNodeRecords(n, V, d, views, w.nodalOld.data(), w.nodalCurrent.data(),
                                              w.coordinatesOld.data(), w.coordinatesCurrent.data());
      if (missing >= 0) mdbReportMissingDatabase(kDbNode, nodes[missing], 1);
    }

    // 3. Axisymmetric guard.
    if (axisymmetric) {
      const int32_t m = std::min<int32_t>(static_cast<int32_t>(mesh.size()) - 1, n);
      int32_t onAxis = 0;
      double sum = 0.0;
      for (int32_t i = 0; i < m; ++i) {
        const double radius = w.coordinatesOld[static_cast<std::size_t>(i) * d];
        if (radius < 1e-9) ++onAxis;
        sum += radius;
      }
      if (onAxis > 0 && m > 0) {
        const double shift = 0.05 * (sum / m);
        for (int32_t i = 0; i < m; ++i) {
          w.coordinatesOld[static_cast<std::size_t>(i) * d] += shift;
          w.coordinatesCurrent[static_cast<std::size_t>(i) * d] += shift;
        }
      }
    }
  }

  void evaluateKinematics() {
    // 6.2 Current configuration.
    displacement = L.groupStart(kGroupDisplacement);
    if (formulation != -kKwLinear && displacement >= 0) {
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < d; ++j) {
          w.coordinatesCurrent[static_cast<std::size_t>(i) * d + j] += w.nodalCurrent[static_cast<std::size_t>(i) * V + displacement + j * t];
          if (formulation == -kKwUpdatedLagrangian) {
            w.coordinatesOld[static_cast<std::size_t>(i) * d + j] += w.nodalOld[static_cast<std::size_t>(i) * V + displacement + j * t];
          }
        }
      }
    }

    // 6.3/6.6 Kinematics (the evaluation gives the rule and every point's data).
    in.element = e;
    in.material = material;
    in.type = type;
    in.solverNodeCount = n;
    in.meshNodeCount = std::min<int32_t>(info->nodeCount > 0 ? info->nodeCount : n, n);
    in.nodes = nodes;
    in.referenceCoordinates = w.coordinatesOld.data();
    in.currentCoordinates = w.coordinatesCurrent.data();
    applyRunSettings(in);
    in.formulation = formulation;
    in.poissonRatio = poisson;
    in.shellFlag = shellKind.shell;
    in.shellRotationFlag = shellKind.rotations;
    in.flatShellFlag = shellKind.flat;
    in.referenceOperators = w.gradients.reference != 0 || shellKind.shell || directorShell;
    if (shellKind.flat) prepareFlatShell(e, w, in, n, thickness, dt, formulation);
    if (directorShell && !prepareDirectorShell(e, w, in, n, thickness, formulation)) {
      elementKindNotAvailable((std::string("Director shell (") + info->name + ")").c_str(), e);
    }
    if (shellKind.fixedDirectors && !prepareShellWithoutRotations(w, in, n, thickness)) {
      elementKindNotAvailable((std::string("Director shell (") + info->name + ")").c_str(), e);
    }
    elementKinematics(in, kin);
    Q = kin.pointCount;
    if (Q > w.maxPoints) {
      logIntValue("Error! Integration order too large!", e);
      fatalExit(99);
    }
  }

  void readElementState() {
    // 6.4 Element state.
    length = shellKind.shell ? shellElementStateLength(Q, V, n) : elementStateLength(Q, V);
    shellValues = w.stateNew.data() + static_cast<std::size_t>(Q) * V;
    {
      // The record is read only when it has this element's length (a record of another layout is
      // made afresh), so the copy never passes the buffer.
      int32_t count = 0;
      const bool present = fdbRecordLength(kElementStateDatabase, e, 0) == length &&
                           fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateOld.data(), &count, 0,
                                           kAccessReadIfPresent) != 0 &&
                           count == length;
      if (present) {
        count = 0;
        if (fdbRecordLength(kElementStateDatabase, e, 1) != length ||
            fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 1, kAccessReadIfPresent) == 0 ||
            count != length) {
          std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
        }
      } else {
        firstPass = true;
        std::fill_n(w.stateOld.begin(), length, 0.0);
        double* trailer = w.stateOld.data() + length - kElementStateTrailer;
        std::fill(trailer, trailer + 5, 1.0);
        for (int32_t k = 0; k < 5; ++k) trailer[k] = w.fieldWeights[k];
        trailer[5] = type;
        trailer[6] = kin.counts[0];
        trailer[7] = kin.counts[1];
        trailer[8] = kin.counts[2];
        trailer[9] = Q;
        if (const cprop_user_initdata* init = mat->prop_user_initdata.get()) {
          const int32_t stress = L.groupStart(kGroupStress);
          const int32_t strain = L.groupStart(kGroupTotalStrain);
          const double s6[6] = {init->sig_xx, init->sig_xy, init->sig_xz, init->sig_yy, init->sig_yz, init->sig_zz};
          const double e6[6] = {init->eps_xx, init->eps_xy, init->eps_xz, init->eps_yy, init->eps_yz, init->eps_zz};
          for (int32_t p = 0; p < Q; ++p) {
            double* point = w.stateOld.data() + static_cast<std::size_t>(p) * V;
            for (int32_t k = 0; k < 6; ++k) {
              if (stress >= 0) point[stress + k * t] = isUnset(s6[k]) ? 0.0 : s6[k];
              if (strain >= 0) point[strain + k * t] = isUnset(e6[k]) ? 0.0 : e6[k];
            }
            if (option(init->use_userapp) != 0) {
              double s9[9] = {}, e9[9] = {};
              callUserPropertyInit(e, p, material, kin.pointCoordinates(p), point, s9, e9);
            }
          }
        }
        if (shellKind.shell) storeShellDirectors(w, n, w.stateOld.data() + static_cast<std::size_t>(Q) * V, true);
        int32_t count2 = static_cast<int32_t>(length);
        fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateOld.data(), &count2, 0, kAccessWrite);
        std::copy_n(w.stateOld.begin(), length, w.stateNew.begin());
      }
    }
    if (shellKind.shell) storeShellDirectors(w, n, shellValues);
  }

  void preparePoints() {
    // 7. Integration points.
    S = kin.nodeCount;
    gradientFlag = L.hasGroup(kGroupVelocity) && (continuum || flow);
    smoothed = kin.extraPointCount > 0 && gradientFlag && kin.operators.dofPerNode() > 0;
    centreN = kin.extraPointCount > 0 ? kin.shape(Q) : nullptr;
    centreDN = kin.extraPointCount > 0 ? kin.currentDerivatives(Q) : nullptr;
    dof = kin.operators.dofPerNode() > 0 ? kin.operators.dofPerNode() : d;
    if (w.equationOrderStiffness && dof != d) {
      w.equationOrderStiffness = false;
      equationBlocks = false;
      zero(w.stiffness, square);
    }
    quaternions = w.stateNew.data() + static_cast<std::size_t>(Q) * V;
    volumeSums[0] = kin.volume;
    volumeSums[1] = kin.referenceVolume;
    smoothGroups.dimension = d;
    smoothGroups.velocityStart = L.groupStart(kGroupVelocity);
    smoothGroups.displacementStart = displacement;
    smoothGroups.valuesPerVariable = t;
    for (int32_t i = 0; i < n && i < 64; ++i) {
      oldNodePointers[i] = &w.nodalOld[static_cast<std::size_t>(i) * V];
      currentNodePointers[i] = &w.nodalCurrent[static_cast<std::size_t>(i) * V];
    }
    // The node values of the smoothed strains, gathered once for the element's points.
    gatheredSmoothing = smoothed && S == n && n <= SmoothedStrainValues::kNodes;
    if (gatheredSmoothing) {
      gatherSmoothedStrainValues(oldNodePointers, n, smoothGroups, smoothedOld);
      gatherSmoothedStrainValues(currentNodePointers, n, smoothGroups, smoothedCurrent);
    }
    recoveryOn = a.extendedValuesSwitch != 0;
    const bool thermalOutput = thermal && L.hasGroup(kGroupTemperature);
    heatFluxVariable = thermalOutput ? L.groupVariable(kGroupHeatFlux) : -1;
    clearDoubles(w.pointFluxes.data(), static_cast<int64_t>(Q) * 3);
    // The gradients this element's kernels read (every one for a shell).
    gradientMasks = {w.gradients.old | (flow ? w.gradients.flowOld : 0), w.gradients.current,
                     w.gradients.reference};
    if (shellKind.shell || directorShell) gradientMasks = {w.gradients.every, w.gradients.every, w.gradients.every};
    gradientSets[0] = valuePairs(gradientMasks.old, V);
    gradientSets[1] = valuePairs(gradientMasks.current, V);
    gradientSets[2] = valuePairs(gradientMasks.reference, V);

    interpolatedPairs = w.interpolatedPairs.data();
    interpolatedPairCount = static_cast<int32_t>(w.interpolatedPairs.size());
    // A 3-D element of 8 nodes whose interpolated values and gradients all lie among the first 8
    // values of a longer layout: those values of its nodes gathered 8 to a node, so that the points
    // read them at fixed places (the same sums, term by term).
    firstEightValues = d == 3 && n == 8 && V > 8 && instructionSetUsable(InstructionSet::Avx) && !w.oddLastNodal;
    for (int32_t q = 0; q < interpolatedPairCount && firstEightValues; ++q) firstEightValues = interpolatedPairs[q] + 1 < 8;
    for (const ValuePairs& set : gradientSets) {
      firstEightValues = firstEightValues && !set.oddLast && (set.count == 0 || set.first[set.count - 1] + 1 < 8);
    }
    // The usual structural sets among them: four old values (the displacements) and six current
    // ones (the displacements and velocities), formed in one pass over the nodes.
    displacementAndVelocityGradients =
        firstEightValues && gradientSets[0].count == 2 && gradientSets[0].first[1] == gradientSets[0].first[0] + 2 &&
        gradientSets[1].count == 3 && gradientSets[1].first[1] == gradientSets[1].first[0] + 2 &&
        gradientSets[1].first[2] == gradientSets[1].first[0] + 4 && gradientSets[2].count == 0;
    if (firstEightValues) {
      for (int32_t i = 0; i < 8; ++i) {
        std::copy_n(w.nodalOld.data() + static_cast<std::size_t>(i) * V, 8, firstEightOld + 8 * i);
        std::copy_n(w.nodalCurrent.data() + static_cast<std::size_t>(i) * V, 8, firstEightCurrent + 8 * i);
      }
    }

    // The kernels' view of the element; its point members are set point by point.
    c.layout = &L;
    c.element = e;
    c.type = type;
    c.material = material;
    c.materialData = mat;
    c.nodeCount = n;
    c.nodes = nodes;
    c.formulation = formulation;
    c.smallRotation = smallRotation;
    c.rotationDofs = shellKind.rotations;
    c.centrePoint = kin.extraPointCount > 0;
    c.hyperelasticKind = hyperelasticKind;
    c.firstPass = firstPass;
    c.stepIncrement = dt;
    c.thickness = thickness;
    c.planeStress = planeStressOption >= 1;
    c.axisymmetric = axisymmetric;
    c.thermalMaterial = thermal;
    c.flowMaterial = flow;
    c.coordinates = coordinates;
    c.shapeStride = S;
    c.centreN = centreN;
    c.centreDN = centreDN;
    c.dofPerNode = dof;
    c.volumeSums = volumeSums;
    setWorkerContextArrays(c, w);
    c.normal = directorShell ? director : shellKind.shell ? w.shell.normal : zNormal;
    c.shellAxes = shellKind.flat ? w.shell.frames.data() : planeAxes;
    c.stiffness = w.equationOrderStiffness ? nullptr : w.stiffness.data();
    c.equationStiffness = !w.equationOrderStiffness ? nullptr
                          : equationBlocks           ? w.equationMatrix.data()
                                                     : w.equationStiffness.data();
    c.equationBlocks = equationBlocks;
    kernelSetting = {compressibleFlow, thermal};
  }

  // 7.1 to 7.7: integration point p.
  void integratePoint(int32_t p) {
    const double* N = kin.shape(p);
    // 7.1 Interpolation of the nodal values, two values side by side (every sum runs over the
    // nodes in order); the others come in 7.2, so every value of the point is written.
    if (firstEightValues) {
      interpolateFirstEight(V, N, firstEightOld, firstEightCurrent, interpolatedPairs, interpolatedPairCount,
                            w.pointOld.data(), w.pointCurrent.data());
    } else {
      interpolateNodalValues(n, V, N, w.nodalOld.data(), w.nodalCurrent.data(), interpolatedPairs,
                             interpolatedPairCount, w.oddLastNodal, w.pointOld.data(), w.pointCurrent.data());
    }
    // 7.2 Nodal or point variable.
    double* recordOld = w.stateOld.data() + static_cast<std::size_t>(p) * V;
    double* recordNew = w.stateNew.data() + static_cast<std::size_t>(p) * V;
    for (const ElementWorker::ValueRun& run : w.nodalRuns) {
      copyValues(w.pointOld.data() + run.first, recordOld + run.first, run.count);
      copyValues(w.pointCurrent.data() + run.first, recordNew + run.first, run.count);
    }
    for (const ElementWorker::ValueRun& run : w.recordRuns) {
      copyValues(recordOld + run.first, w.pointOld.data() + run.first, run.count);
      copyValues(recordNew + run.first, w.pointCurrent.data() + run.first, run.count);
    }
    // 7.3 Gradients.
    const double* dNdx = kin.currentDerivatives(p);
    const double* dNdX = kin.referenceDerivatives(p);
    if (displacementAndVelocityGradients) {
      gradientsOfFourAndSix(gradientSets[0].first[0], gradientSets[1].first[0], V, S, dNdx, firstEightOld,
                            firstEightCurrent, w.gradientOld.data(), w.gradientCurrent.data());
    } else if (firstEightValues) {
      if (gradientSets[0].count > 0) gradientSetOfFirstEight(gradientSets[0], V, S, dNdx, firstEightOld, w.gradientOld.data());
      if (gradientSets[1].count > 0) {
        gradientSetOfFirstEight(gradientSets[1], V, S, dNdx, firstEightCurrent, w.gradientCurrent.data());
      }
      if (gradientSets[2].count > 0) {
        gradientSetOfFirstEight(gradientSets[2], V, S, dNdX, firstEightCurrent, w.gradientReference.data());
      }
    } else {
      pointGradients(d, n, V, S, dNdx, dNdX, w.nodalOld.data(), w.nodalCurrent.data(), gradientMasks, gradientSets,
                     w.gradientOld.data(), w.gradientCurrent.data(), w.gradientReference.data());
    }
    if (directorShell && gradientFlag && dof >= d + 3) addDirectorGradients(w, p, n, thickness);
    if (smoothed && gatheredSmoothing) {
      smoothedStrainOperator(smoothedOld, w.gradientOld.data(), kin.operators.B(p), dof, V, smoothGroups);
      smoothedStrainOperator(smoothedCurrent, w.gradientCurrent.data(), kin.operators.B(p), dof, V, smoothGroups);
      if (gradientMasks.reference != 0) {
        smoothedStrainOperator(smoothedCurrent, w.gradientReference.data(), kin.operators.B0(p), dof, V, smoothGroups);
      }
    } else if (smoothed) {
      smoothedStrainOperator(oldNodePointers, w.gradientOld.data(), kin.operators.B(p), S, dof, V, smoothGroups);
      smoothedStrainOperator(currentNodePointers, w.gradientCurrent.data(), kin.operators.B(p), S, dof, V,
                             smoothGroups);
      if (gradientMasks.reference != 0) {
        smoothedStrainOperator(currentNodePointers, w.gradientReference.data(), kin.operators.B0(p), S, dof, V,
                               smoothGroups);
      }
    }
    // 7.5 Weight factor.
    double W = (planeStressOption >= 1 && !shellKind.shell ? thickness : 1.0) * kin.weight[static_cast<std::size_t>(p)];
    const int32_t totalStrain = L.groupStart(kGroupTotalStrain);
    if (formulation != -kKwLinear && planeStressOption >= 1 && totalStrain >= 0) {
      const double ezz = w.pointCurrent[static_cast<std::size_t>(totalStrain + 5 * t)];
      const double eyy = w.pointCurrent[static_cast<std::size_t>(totalStrain + 3 * t)];
      W *= d == 2 ? (1.0 + ezz) : (1.0 + eyy) * (1.0 + ezz);
    }
    // 7.6 Kernels per field.
    c.point = p;
    for (int32_t j = 0; j < d; ++j) coordinates[j] = kin.pointCoordinates(p)[j];
    c.N = N;
    c.dN = dNdx;
    c.B = kin.operators.dofPerNode() > 0 ? kin.operators.B(p) : nullptr;
    c.G = kin.operators.hasGradients() ? kin.operators.G(p) : nullptr;
    c.oldRecord = recordOld;
    c.newRecord = recordNew;
    c.rotationState = shellKind.shell ? nullptr : quaternions + static_cast<std::size_t>(p) * kQuaternionValues;
    if (directorShell) pointDirector(w, p, n, formulation, director);
    c.directorShell = directorShell ? directorShellPoint(w, p) : nullptr;
    for (int32_t f = 0; f < fieldCount; ++f) {
      const KeywordCode field = order[f];
      const double Wf = W * w.fieldWeights[field - kKwContinuumField];
      if (std::fabs(Wf) < 1e-20) continue;
      c.weight = Wf;
      if (field == kKwContinuumField && shellKind.flat) {
        // A flat shell's thickness point takes the shell's material point for the continuum's.
        if (c.B == nullptr) continue;
        fieldPointKernel(c, -field);
        flatShellPoint(c, w, kin);
        continue;
      }
      fieldPointKernels(field)(c, kernelSetting);
    }
    if (heatFluxVariable >= 0) keepPointFluxes(w, p, heatFluxVariable);
    // 7.7 Recovery of the gradients.
    if (recoveryOn) addPointRecovery(w, n, N);
  }

  void finishElement() {
    // 8. After the loop.
    if (equationBlocks) equationBlocksToRows(w.equationMatrix.data(), n, w.equationStiffness.data());
    if (recoveryOn) finishRecovery(w, n);
    // Face and edge loads of the element's sets (database 235) add to its loads, matrix and
    // diagonal (a shell's surface loads over its mid-surface).
    if (const std::span<int32_t> sets = mdbIntView(kDbElementLoadSets, e, 0); !sets.empty()) {
      integrateBoundaryLoads(e, type, n, in.meshNodeCount, nodes, material, sets.data(), static_cast<int32_t>(sets.size()),
                             w.coordinatesCurrent.data(), w.nodalCurrent.data(), w.diagonal.data(), w.stiffness.data(),
                             w.residual.data(), nullptr, planeStressOption >= 1 || shellKind.shell ? thickness : 1.0,
                             shellKind.shell ? 1 : 0);
    }
    if (shellKind.rotations) finishShellElement(w, n, shellKind.flat, dt, shellValues);
    const int32_t residualVariable = L.groupVariable(kGroupResidual);
    if (a.switchOn(kGroupResidual) != 0 && a.newtonIteration > 1 && residualVariable >= 0 && Q > 0) {
      addErrorIndicatorTerms(w, n, Q, dt, gradientFlag, heatFluxVariable);
    }
    {
      int32_t count = static_cast<int32_t>(length);
      fdbAccessRecord(kElementStateDatabase, e, nullptr, w.stateNew.data(), &count, 1, kAccessWrite);
    }

    // 9.1 The drilling penalty of shells with rotations, before the matrices are stored.
    if (shellKind.rotations && !explicitSolver) addShellDrilling(w, n, formulation);
    storeElementContributions(e, slot, lastNode, w, n, explicitSolver, kin.volume, kin.referenceVolume, stiffnessDamping,
                              massDamping);
    if (a.strainEnrichedFlag != 0 && directorShell) {
      writeDravoShellSummary(e, type, w, in.meshNodeCount, thickness, formulation, stiffnessDamping, massDamping);
    } else if (a.strainEnrichedFlag != 0) {
      writeDravoElementSummary(e, type, kin, in.meshNodeCount, stiffnessDamping, massDamping);
    }
  }

  void run() {
    if (!readRecordsAndMaterial()) return;
    readFieldsAndKind();
    prepareArrays();
    readNodalData();

    // 4. Damping and Poisson data.
    const double* pointState = w.nodalCurrent.data();
    poisson = firstPropertyValue(mat->prop_poisson_ratio.get(), e, pointState, 0.0);
    massDamping = firstPropertyValue(mat->prop_mass_damping.get(), e, pointState, 0.0);
    stiffnessDamping = firstPropertyValue(mat->prop_stiffness_damping.get(), e, pointState, 0.0);

    // 5. Beams and rods take their own routines, then the matrices.
    if (type == kElementBeam || type == kElementRod) {
      const double volume = lineElement(e, type, material, mat, formulation, fields, dt, w);
      storeElementContributions(e, slot, lastNode, w, n, explicitSolver, volume, volume, stiffnessDamping, massDamping);
      return;
    }

    evaluateKinematics();
    readElementState();
    preparePoints();
    for (int32_t p = 0; p < Q; ++p) integratePoint(p);
    finishElement();
  }
};

}  // namespace

void elementProcedure(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w) {
  ElementProcedure procedure(e, slot, lastNode, w);
  procedure.run();
}

namespace {

// The element's nodal sums (residual, diagonal and, with the recovered gradients, the recovery
// sums of its own nodes) over sumNodes: into its own entry during the element loop (the entry's
// node list kept, a changed one marked), else added into the worker's slot.
void addElementNodalSums(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w, int32_t n,
                         const int32_t* sumNodes, int32_t sumCount) {
  const ElementPassLayout& L = *w.layout;
  const int32_t U = L.variablesPerNode;
  const int32_t V = L.valuesPerNode;
  const bool recoveryOn = analysisLayout().extendedValuesSwitch != 0;
  ElementPassAccumulators& acc = *w.accumulators;
  if (acc.perElementOn && e >= 0 && static_cast<std::size_t>(e) < acc.elementNodeCount.size()) {
    const auto at = static_cast<std::size_t>(e);
    int32_t* words = acc.elementNodes.data() + at * acc.nodeStride;
    double* values = acc.elementValues.data() + at * acc.valueStride;
    const std::size_t nodeRoom = acc.nodeStride / 2;
    int32_t summed = 0;
    for (int32_t i = 0; i < sumCount; ++i) {
      if (sumNodes[i] < 0 || sumNodes[i] > lastNode) continue;
      const bool recovery = recoveryOn && i < n;
      const std::size_t needed = 2 * static_cast<std::size_t>(U) + (recovery ? static_cast<std::size_t>(V) : 0);
      if (static_cast<std::size_t>(summed) >= nodeRoom ||
          static_cast<std::size_t>(values - acc.elementValues.data()) + needed > (at + 1) * acc.valueStride) {
        logIntValue("Error! Too many summed nodes for the element pass, element=", e);
        fatalExit(99);
      }
      if (words[0] != sumNodes[i] || words[1] != (recovery ? 1 : 0)) w.elementListsChanged = true;
      *words++ = sumNodes[i];
      *words++ = recovery ? 1 : 0;
      const double* residual = w.residual.data() + static_cast<std::size_t>(i) * U;
      const double* diagonal = w.diagonal.data() + static_cast<std::size_t>(i) * U;
      values = std::copy_n(residual, U, values);
      values = std::copy_n(diagonal, U, values);
      if (recovery) values = std::copy_n(w.recovery.data() + static_cast<std::size_t>(i) * V, V, values);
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
      clearDoubles(acc.residualSums.data() + node * U, U);
      clearDoubles(acc.diagonalSums.data() + node * U, U);
      if (recoveryOn) clearDoubles(acc.recoverySums.data() + node * V, V);
    }
    acc.counts[static_cast<std::size_t>(node)] += 1;
    addValues(w.residual.data() + static_cast<std::size_t>(i) * U, acc.residualSums.data() + node * U, U);
    addValues(w.diagonal.data() + static_cast<std::size_t>(i) * U, acc.diagonalSums.data() + node * U, U);
    if (recoveryOn && i < n) {
      addValues(w.recovery.data() + static_cast<std::size_t>(i) * V, acc.recoverySums.data() + node * V, V);
    }
  }
}

}  // namespace

void storeElementContributions(int32_t e, int32_t slot, int32_t lastNode, ElementWorker& w, int32_t n,
                               bool explicitSolver, double volume, double referenceVolume, double stiffnessDamping,
                               double massDamping, bool writeSummary) {
  const ElementPassLayout& L = *w.layout;
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = L.dimension;
  const int32_t U = L.variablesPerNode;
  const int32_t t = L.valuesPerVariable;
  const int32_t ord = n * U;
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
      for (int64_t k = 0; k < square; ++k) w.stiffness[static_cast<std::size_t>(k)] += w.geometric[static_cast<std::size_t>(k)];
    }
    const int32_t q = L.equationCount;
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
      constraints.dimension = d;
      constraints.equationsPerNode = q;
      constraints.equationVariable = L.equationVariable;
      constraints.variablesPerNode = U;
      constraints.valuesPerVariable = t;
      constraints.velocityVariable = L.groupVariable(kGroupVelocity);
      constraints.rotationalVelocityVariable = L.groupVariable(kGroupRotationalVelocity);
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
    } else {
      // Rows and columns of framed nodes in their frames' axes, as their equations are.
      if (localNodalFrameCount() > 0) {
        rotateElementMatrixLocal(second != nullptr ? 1 : 0, n, nodes, w.stiffness.data(), second);
      }
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < q; ++k) {
          const int64_t row = static_cast<int64_t>(i) * U + L.equationVariable[k];
          for (int32_t j = 0; j < n; ++j) {
            for (int32_t l = 0; l < q; ++l) {
              const int64_t col = static_cast<int64_t>(j) * U + L.equationVariable[l];
              const int64_t target = (static_cast<int64_t>(i) * q + k) * eqOrder + j * q + l;
              w.equationMatrix[static_cast<std::size_t>(target)] = w.stiffness[static_cast<std::size_t>(row * ord + col)];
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
