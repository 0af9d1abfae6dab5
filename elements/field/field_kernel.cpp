#include "elements/field/field_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "core/run_state.h"
#include "core/spin_lock.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "elements/common/pass_shape.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/simd/double_pair.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {
constexpr double kTwoPi = 6.283185307179586;

// Serialises the additions to the shared lumped-inertia records of database 214. A spin lock: the
// section is a few additions, taken at every point of a dynamic pass, and a waiter that sleeps at
// once (as on a mutex) costs two system calls for each one on several threads.
SpinLock& lumpedInertiaLock() {
  static SpinLock lock;
  return lock;
}

// With the lock held.
void addLumpedInertiaLocked(int32_t node, int32_t entry, double value) {
  const int32_t width = std::max(runState().dimension, 1) + 1;
  double* record = mdbRealRecord(kDbNodeLumpedInertia, node, 0);
  if (record == nullptr || mdbRecordLength(kDbNodeLumpedInertia, node, 0) < width) {
    double zeros[4] = {};
    int32_t count = width;
    mdbAccessRecord(kDbNodeLumpedInertia, node, nullptr, zeros, &count, 0, kAccessWrite);
    record = mdbRealRecord(kDbNodeLumpedInertia, node, 0);
  }
  if (record != nullptr && entry >= 0 && entry < width) record[entry] += value;
}

// The lumped-inertia additions of a point's nodes: kept in the element's list when the context
// has one (added when the element ends), else made under one taking of the lock rather than one
// each. Made in the order given, so each record gets its terms in the same order as one by one.
class LumpedInertiaAdditions {
 public:
  explicit LumpedInertiaAdditions(std::vector<LumpedInertiaTerm>* elementTerms) : elementTerms_(elementTerms) {}
  LumpedInertiaAdditions(const LumpedInertiaAdditions&) = delete;
  LumpedInertiaAdditions& operator=(const LumpedInertiaAdditions&) = delete;
  ~LumpedInertiaAdditions() { flush(); }

  void add(int32_t node, int32_t entry, double value) {
    if (elementTerms_ != nullptr) {
      elementTerms_->push_back({node, entry, value});
      return;
    }
    if (count_ == kCapacity) flush();
    additions_[count_++] = {node, entry, value};
  }
  void flush() {
    if (count_ == 0) return;
    const SpinGuard guard(lumpedInertiaLock());
    for (int32_t k = 0; k < count_; ++k) addLumpedInertiaLocked(additions_[k].node, additions_[k].entry, additions_[k].value);
    count_ = 0;
  }

 private:
  struct Addition {
    int32_t node;
    int32_t entry;
    double value;
  };
  static constexpr int32_t kCapacity = 32;
  std::vector<LumpedInertiaTerm>* elementTerms_ = nullptr;
  Addition additions_[kCapacity];
  int32_t count_ = 0;
};

// Value of interpolation row k at node I, local position p (d = c, or 6 for shells).
double rowValue(int32_t k, int32_t I, int32_t p, int32_t c, const double* N, const double* directors, double thickness,
                bool shellFlag) {
  if (p < c) return p == k ? N[I] : 0.0;
  if (!shellFlag || p < 3) return 0.0;
  const double* v1 = directors + 6 * I;
  const double* v2 = v1 + 3;
  const double s = thickness * 0.5 * N[I];
  // C = A B, A = s [[-x2, x1], [-y2, y1], [-z2, z1]], B = [v1; v2]; row k, column p - 3.
  const int32_t col = p - 3;
  return s * (-v2[k] * v1[col] + v1[k] * v2[col]);
}

enum VariableKind : int8_t { kSkip, kProjected, kInertial, kVelocity, kNodeMass, kTemperature, kHeatFlux };

// What a nodal variable of the given group carries in the equations of a field (continuum or
// flow, or thermal) and whether its term is a rate.
struct VariableRole {
  VariableKind kind = kSkip;
  bool rate = false;
};

VariableRole variableRole(KeywordCode code, bool continuum, bool thermal, bool flowMaterial, bool lsThermalFlow) {
  if (continuum) {
    switch (code) {
      case kGroupUserVariables: case kGroupEnergy: case kGroupVoidRatio: case kGroupAcceleration: case kGroupStress: case kGroupTotalStrain:
      case kGroupCreepStrain: case kGroupPlasticStrain: case kGroupElasticStrain: case kGroupBackStress: case kGroupEquivalentPlasticStrain: case kGroupYield:
      case kGroupAdditionalTensors: case kGroupDamage:
        return {kProjected, false};
      case kGroupRotationalVelocity: case kGroupLeastSquaresStress:
        return {kInertial, true};
      case kGroupVelocity:
        return {kVelocity, !flowMaterial};
      case kGroupNodeMass:
        return {kNodeMass, false};
      default:
        return {};
    }
  }
  if (thermal && !(flowMaterial && lsThermalFlow)) {
    if (code == kGroupTemperature) return {kTemperature, true};
    if (code == kGroupHeatFlux) return {kHeatFlux, false};
  }
  return {};
}

// The roles of the nodal variables of one layout for one field: the projected point variables
// as a mask, the others that add terms in a list. Each thread keeps the plan of the last layout
// and field it met; the plan is taken again only for the same group codes and switches.
struct VariablePlan {
  bool valid = false;
  bool continuum = false, thermal = false, flowMaterial = false, lsThermalFlow = false, lumpedRate = false;
  int32_t variables = 0;
  int32_t codes[64] = {};  // the group code of each variable
  uint64_t projected = 0;
  uint64_t pointVariables = 0;  // the variables the nodal update forms from R / D
  // The first projected variable, one past the last, and whether every one between is projected.
  int32_t projectedFirst = 0, projectedEnd = 0;
  bool projectedContiguous = false;
  int32_t activeCount = 0;
  int8_t active[64] = {};
  VariableRole activeRole[64] = {};

  bool holds(const ElementPassLayout& layout, bool continuumField, bool thermalField, bool flow, bool lsFlow,
             bool lumped) const {
    if (!valid || continuum != continuumField || thermal != thermalField || flowMaterial != flow ||
        lsThermalFlow != lsFlow || lumpedRate != lumped || variables != layout.variablesPerNode) {
      return false;
    }
    const int32_t valuesPerVariable = layout.valuesPerVariable;
    if (valuesPerVariable == 1) {
      return std::memcmp(codes, layout.valueGroup, sizeof(int32_t) * static_cast<std::size_t>(variables)) == 0;
    }
    for (int32_t i = 0; i < variables; ++i) {
      if (codes[i] != layout.valueGroup[i * valuesPerVariable]) return false;
    }
    return true;
  }

  void build(const ElementPassLayout& L, bool continuumField, bool thermalField, bool flow, bool lsFlow, bool lumped) {
    continuum = continuumField;
    thermal = thermalField;
    flowMaterial = flow;
    lsThermalFlow = lsFlow;
    lumpedRate = lumped;
    variables = std::min(L.variablesPerNode, 64);
    projected = 0;
    pointVariables = 0;
    activeCount = 0;
    for (int32_t i = 0; i < variables; ++i) {
      codes[i] = L.valueGroup[i * L.valuesPerVariable];
      if (pointVariable(L, i)) pointVariables |= uint64_t{1} << i;
      const VariableRole role = variableRole(-codes[i], continuum, thermal, flowMaterial, lsThermalFlow);
      if (role.kind == kSkip) continue;
      // A rate term outside the lumped dynamic form adds nothing but the heat rows.
      if (role.rate && !lumpedRate && role.kind != kHeatFlux && role.kind != kTemperature) continue;
      // A projected point variable (H = 1): its rate over the step against the nodal values,
      // added node by node apart from the others (each variable has rows of its own).
      if (role.kind == kProjected && !role.rate) {
        projected |= uint64_t{1} << i;
        continue;
      }
      active[activeCount] = static_cast<int8_t>(i);
      activeRole[activeCount] = role;
      ++activeCount;
    }
    if (projected != 0) {
      projectedFirst = __builtin_ctzll(projected);
      projectedEnd = 64 - __builtin_clzll(projected);
      projectedContiguous = projectedEnd - projectedFirst == __builtin_popcountll(projected);
    }
    valid = true;
  }
};

const VariablePlan& variablePlan(const ElementPassLayout& L, bool continuum, bool thermal, bool flowMaterial,
                                 bool lsThermalFlow, bool lumpedRate) {
  thread_local VariablePlan plan;
  if (!plan.holds(L, continuum, thermal, flowMaterial, lsThermalFlow, lumpedRate)) {
    plan.build(L, continuum, thermal, flowMaterial, lsThermalFlow, lumpedRate);
  }
  return plan;
}

}  // namespace

void addConsistentMass(double* M, double f, int32_t n, int32_t U, int32_t c, int32_t a, int32_t b, const double* N,
                       const double* directors, double thickness, bool shellFlag) {
  const int32_t d = shellFlag ? 6 : c;
  const int64_t order = static_cast<int64_t>(n) * U;
  const auto variable = [&](int32_t p) { return p < c ? a + p : b + (p - 3); };
  for (int32_t I = 0; I < n; ++I) {
    for (int32_t p = 0; p < d; ++p) {
      const int64_t row = static_cast<int64_t>(I) * U + variable(p);
      for (int32_t J = 0; J < n; ++J) {
        for (int32_t q = 0; q < d; ++q) {
          double sum = 0.0;
          for (int32_t k = 0; k < c; ++k) {
            sum += rowValue(k, I, p, c, N, directors, thickness, shellFlag) *
                   rowValue(k, J, q, c, N, directors, thickness, shellFlag);
          }
          if (sum != 0.0) M[row * order + static_cast<int64_t>(J) * U + variable(q)] += f * sum;
        }
      }
    }
  }
}

void addLumpedMass(double* Dm, double f, int32_t n, int32_t U, int32_t c, int32_t a, int32_t b, const double* N,
                   const double* directors, double thickness, bool shellFlag) {
  const int32_t d = shellFlag ? 6 : c;
  const auto variable = [&](int32_t p) { return p < c ? a + p : b + (p - 3); };
  double S = 0.0;
  for (int32_t I = 0; I < n; ++I) {
    for (int32_t p = 0; p < d; ++p) {
      double sum = 0.0;
      for (int32_t k = 0; k < c; ++k) {
        const double r = rowValue(k, I, p, c, N, directors, thickness, shellFlag);
        sum += r * r;
      }
      Dm[I * U + variable(p)] = sum;
      if (p < c) S += sum;
    }
  }
  const double factor = c > 1 ? f * d : f;
  const double scale = S != 0.0 ? factor / S : 0.0;
  for (int32_t I = 0; I < n; ++I) {
    for (int32_t p = 0; p < d; ++p) Dm[I * U + variable(p)] *= scale;
  }
}

namespace {

// The nodes whose rate factor N_I / dt a point works out once.
constexpr int32_t kShapeRates = 64;

// The thermal material's conductivity (the matrix A of an anisotropic one), capacity and volume
// source; a continuum field's mass damping.
void fieldMaterialTerms(const ElementPointContext& ctx, const cmaterial* m, const double* state, bool thermal,
                        bool continuum, double (&A)[9], bool& anisotropic, double& k, double& capacity,
                        double& source, double& alphaM, bool& sourcePresent) {
  if (thermal && m) {
    const cmat_aniso_thermal* aniso = m->mat_aniso_thermal.get();
    if (aniso && aniso->prop_thermal_aniso_conductivity.get() && aniso->prop_anisotropic_axes.get()) {
      const auto* kp = aniso->prop_thermal_aniso_conductivity.get();
      double values[64];
      int32_t count = 0;
      double alpha[3] = {};
      if (evaluateMaterialProperty(kp, kp->prop_multiplier, ctx.element, state, values, &count) != 0) {
        for (int32_t q = 0; q < 3 && q < count; ++q) alpha[q] = values[q];
      }
      const cprop_anisotropic_axes* ax = aniso->prop_anisotropic_axes.get();
      const double axes[6] = {ax->ax, ax->ay, ax->az, ax->bx, ax->by, ax->bz};
      double frame[9];
      const double zNormal[3] = {0.0, 0.0, 1.0};
      materialFrameFromDirections(alpha, A, axes, frame, ctx.normal ? ctx.normal : zNormal, ctx.rotationDofs);
      anisotropic = true;
    } else {
      k = firstPropertyValue(m->prop_thermal_conductivity.get(), ctx.element, state, 0.0);
    }
    capacity = firstPropertyValue(m->prop_thermal_capacity.get(), ctx.element, state, 0.0);
    if (const auto* q = m->prop_thermal_volumeflux.get()) {
      double values[64];
      int32_t count = 0;
      if (evaluateMaterialProperty(q, q->prop_multiplier, ctx.element, state, values, &count) != 0 && count > 0) {
        sourcePresent = true;
        source = values[0];
      }
    }
  } else if (continuum && m) {
    alphaM = firstPropertyValue(m->prop_mass_damping.get(), ctx.element, state, 0.0);
  }
}

// The temperature row of node I: the volume source, the convection by the flow's velocity at the
// node (upwinded in a solid-in-flow model) and the conduction.
__attribute__((always_inline)) inline void addTemperatureNodeTerms(
    const ElementPointContext& ctx, int32_t I, int32_t i, int32_t row, int32_t node, const PassShape& shape,
    int32_t order, double w, double h, double E, bool anisotropic, const double* A,
    bool sourcePresent, double source, int32_t velocityStart, bool upwindLimit) {
  if (sourcePresent) ctx.residual[row] += w * ctx.N[I] * source;
  // Velocity at node I.
  double v[3] = {};
  double speed = 0.0;
  if (ctx.flowMaterial && velocityStart >= 0) {
    const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, node, 0);
    const std::span<int32_t> fixed = mdbIntView(kDbNodeFixedFlags, node, 0);
    const bool boundary = !flags.empty() && (flags[0] & 4) != 0;
    const bool free = fixed.size() <= static_cast<std::size_t>(velocityStart) ||
                      fixed[static_cast<std::size_t>(velocityStart)] <= 0;
    if (!boundary && free) {
      for (int32_t q = 0; q < shape.dimension; ++q) {
        v[q] = ctx.currentNodalValues[I * shape.valuesPerNode + velocityStart + q * shape.valuesPerVariable];
      }
      speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
  }
  const double* dN = ctx.dN;
  const int32_t stride = ctx.shapeStride;
  for (int32_t q = 0; q < shape.dimension; ++q) {
    const double gradient = ctx.gradientCurrent[q * shape.valuesPerNode + i * shape.valuesPerVariable];
    if (v[q] != 0.0) {
      double coefficient = h * v[q];
      if (upwindLimit) {
        const double exponent = 1.0 / shape.dimension;
        const double he = exponent < 1e-12 ? 1.0 : (w == 0.0 ? 0.0 : std::pow(std::fabs(w), exponent));
        const double P = h * v[q] * ctx.N[I] * he * 0.5;
        double xi = 0.0, alpha = 0.0;
        if (std::fabs(P) < 1e-10 || std::fabs(E) < 1e-10) {
          xi = alpha = 0.0;
        } else if (std::fabs(P) > 3.0 * std::fabs(E)) {
          alpha = 3.0;
          xi = 1.0;
        } else {
          alpha = std::fabs(P / E);
          xi = alpha < 1e-10 ? 0.0 : std::min(alpha / 3.0, 1.0 / std::tanh(alpha) - 1.0 / alpha);
        }
        double vGrad = 0.0;
        for (int32_t j = 0; j < shape.dimension; ++j) vGrad += v[j] * dN[j * stride + I];
        const double sUp = speed > 0.0 ? vGrad / speed * xi * alpha * E : 0.0;
        coefficient = std::fabs(h * v[q]) > std::fabs(sUp) ? sUp : h * v[q];
      }
      const double Z = w * ctx.N[I] * coefficient;
      ctx.residual[row] -= Z * gradient;
      for (int32_t mm = 0; mm < shape.nodeCount; ++mm) {
        ctx.stiffness[static_cast<std::size_t>(row) * order + mm * shape.unknownsPerNode + i] += Z * dN[q * stride +
            mm];
      }
    }
    double Z = 0.0;
    if (anisotropic) {
      double sum = 0.0;
      for (int32_t j = 0; j < shape.dimension; ++j) sum += dN[j * stride + I] * A[j * 3 + q];
      Z = w * sum;
    } else {
      Z = w * E * dN[q * stride + I];
    }
    if (Z != 0.0) {
      ctx.residual[row] -= Z * gradient;
      ctx.diagonal[row] += Z * dN[q * stride + I];
      for (int32_t mm = 0; mm < shape.nodeCount; ++mm) {
        ctx.stiffness[static_cast<std::size_t>(row) * order + mm * shape.unknownsPerNode + i] += Z * dN[q * stride +
            mm];
      }
    }
  }
}

// 8-9. The terms of the nodal variables that are not projected, variable by variable and node by
// node.
void addVariableTerms(const ElementPointContext& ctx, const VariablePlan& plan, const AnalysisLayout& lay,
                      const PassShape& shape, int32_t order, double dt, double w, double r,
                      double rho, double gc, double k, double capacity, const double* A, bool anisotropic,
                      const double* gT, const double* Lm, double alphaM, bool dynamic, bool incompressibleFlow,
                      bool lsThermalFlow, bool upwindLimit, bool sourcePresent, double source,
                      int32_t velocityVariable, int32_t heatFluxVariable, int32_t velocityStart,
                      const double* shapeRate) {
  const double* projection = projectionWeights(ctx);
  for (int32_t entry = 0; entry < plan.activeCount; ++entry) {
    const int32_t i = plan.active[entry];
    const VariableKind kind = plan.activeRole[entry].kind;
    const bool rate = plan.activeRole[entry].rate;
    double H = 0.0;
    double h = 0.0, E = 0.0;
    switch (kind) {
      case kInertial:
      case kVelocity:
        H = rho / gc;
        break;
      case kNodeMass:
        H = ctx.axisymmetric ? kTwoPi * r : 1.0;
        break;
      case kTemperature:
        H = rho * capacity;
        E = k;
        h = ctx.flowMaterial ? rho * capacity : 0.0;
        break;
      case kHeatFlux:
        H = 1.0;
        E = k;
        break;
      default:
        H = 1.0;
        break;
    }

    // The point's heat flux component of this variable, -k grad T (once for all its nodes).
    double flux = 0.0;
    if (kind == kHeatFlux) {
      const int32_t q = i - heatFluxVariable;
      if (anisotropic) {
        for (int32_t j = 0; j < shape.dimension; ++j) flux -= A[q * 3 + j] * gT[j];
      } else {
        flux = -E * gT[q];
      }
    }

    LumpedInertiaAdditions lumped(ctx.lumpedInertiaTerms);
    for (int32_t I = 0; I < shape.nodeCount; ++I) {
      const int32_t row = I * shape.unknownsPerNode + i;
      const int32_t p = I * shape.valuesPerNode + i * shape.valuesPerVariable;
      const int32_t node = ctx.nodes[I];
      const double current = ctx.currentNodalValues[p];
      const double previous = ctx.previousNodalValues[p];
      if (kind == kHeatFlux && incompressibleFlow && lsThermalFlow) {
        const std::span<int32_t> fixed = mdbIntView(kDbNodeFixedFlags, node, 0);
        if (fixed.size() <= static_cast<std::size_t>(i * shape.valuesPerVariable) ||
            fixed[static_cast<std::size_t>(i * shape.valuesPerVariable)] == 0) {
          continue;
        }
      }
      if (rate) {
        if (dynamic && lay.leastSquaresFlag == 0 && !(ctx.flowMaterial && lsThermalFlow) && Lm != nullptr) {
          double Hp = H * Lm[row];
          double X = Hp * (current - previous);
          if (kind == kVelocity) {
            lumped.add(node, i - velocityVariable, Hp);
            const double a = alphaM * Hp * dt;
            X += a * current;
            Hp += a;
            ctx.residual[row] -= X;
            ctx.stiffness[static_cast<std::size_t>(row) * order + row] += Hp;
          } else if (kind == kTemperature) {
            lumped.add(node, shape.dimension, Hp);
            ctx.residual[row] -= X;
            ctx.stiffness[static_cast<std::size_t>(row) * order + row] += Hp;
          }
        }
      } else {
        // A projected heat flux reaches the nodes with the projection weights.
        const double NI = kind == kHeatFlux && ((plan.pointVariables >> i) & 1u) != 0 ? projection[I] : ctx.N[I];
        double e = NI * H;
        if (kind == kNodeMass) {
          ctx.residual[row] += e * w * rho;
          ctx.diagonal[row] += e * w;
        } else {
          e = H == 1.0 && I < kShapeRates && NI == ctx.N[I] ? shapeRate[I] : e / dt;
          ctx.residual[row] -= w * e * (current - previous);
          ctx.diagonal[row] += e * w;
        }
        if (kind == kHeatFlux) ctx.residual[row] += w * NI * (flux - previous) / dt;
      }
      if (kind == kTemperature) {
        addTemperatureNodeTerms(ctx, I, i, row, node, shape, order, w, h, E, anisotropic, A, sourcePresent, source,
                                velocityStart, upwindLimit);
      }
    }
    if (kind == kHeatFlux && ctx.pointResults != nullptr) ctx.pointResults[i] = flux;
  }
}

// The projected variables, node by node: rows w e_I (current - previous) and diagonal e_I w,
// e_I = N_I / dt (rate: N_I / dt for each node, or the projection weights over dt), two
// neighbouring variables side by side (each lane as the single term). projected is the plan's
// mask or a part of it.
void addProjectedRates(const ElementPointContext& ctx, const VariablePlan& plan, uint64_t projected,
                       const PassShape& shape, double dt, double w, const double* shapeRate) {
  const bool whole = projected == plan.projected;
  if (projected != 0 && whole && shape.valuesPerVariable == 1 && plan.projectedContiguous &&
      shape.nodeCount <= kShapeRates) {
    // Every variable from first to end projected (the usual layout: the point groups together):
    // two pairs at a time, then a pair and a single value.
    const int32_t count = plan.projectedEnd - plan.projectedFirst;
    double* __restrict residual = ctx.residual + plan.projectedFirst;
    double* __restrict diagonal = ctx.diagonal + plan.projectedFirst;
    const double* current = ctx.currentNodalValues + plan.projectedFirst;
    const double* previous = ctx.previousNodalValues + plan.projectedFirst;
    for (int32_t I = 0; I < shape.nodeCount; ++I, residual += shape.unknownsPerNode, diagonal +=
        shape.unknownsPerNode, current += shape.valuesPerNode, previous += shape.valuesPerNode) {
      const double e = shapeRate[I];
      const double we = w * e;
      const double ew = e * w;
      const auto pair = [&](int32_t j) {
        storePair(residual + j, loadPair(residual + j) - we * (loadPair(current + j) - loadPair(previous + j)));
        storePair(diagonal + j, loadPair(diagonal + j) + ew);
      };
      int32_t j = 0;
      for (; j + 3 < count; j += 4) {
        pair(j);
        pair(j + 2);
      }
      if (j + 1 < count) {
        pair(j);
        j += 2;
      }
      if (j < count) {
        residual[j] -= we * (current[j] - previous[j]);
        diagonal[j] += ew;
      }
    }
  } else if (projected != 0) {
    const int32_t first = plan.projectedFirst;
    const int32_t end = plan.projectedEnd;
    const bool contiguous = whole && plan.projectedContiguous;
    for (int32_t I = 0; I < shape.nodeCount; ++I) {
      const double e = I < kShapeRates ? shapeRate[I] : ctx.N[I] * 1.0 / dt;
      const double we = w * e;
      const double ew = e * w;
      double* __restrict residual = ctx.residual + static_cast<std::size_t>(I) * shape.unknownsPerNode;
      double* __restrict diagonal = ctx.diagonal + static_cast<std::size_t>(I) * shape.unknownsPerNode;
      const double* current = ctx.currentNodalValues + static_cast<std::size_t>(I) * shape.valuesPerNode;
      const double* previous = ctx.previousNodalValues + static_cast<std::size_t>(I) * shape.valuesPerNode;
      int32_t i = first;
      if (shape.valuesPerVariable == 1 && contiguous) {
        for (; i + 1 < end; i += 2) {
          storePair(residual + i, loadPair(residual + i) - we * (loadPair(current + i) - loadPair(previous + i)));
          storePair(diagonal + i, loadPair(diagonal + i) + ew);
        }
      } else if (shape.valuesPerVariable == 1) {
        for (; i + 1 < end; i += 2) {
          const uint64_t bits = (projected >> i) & 3u;
          if (bits == 0) continue;
          if (bits == 3) {
            storePair(residual + i, loadPair(residual + i) - we * (loadPair(current + i) - loadPair(previous + i)));
            storePair(diagonal + i, loadPair(diagonal + i) + ew);
            continue;
          }
          const int32_t one = bits == 1 ? i : i + 1;
          residual[one] -= we * (current[one] - previous[one]);
          diagonal[one] += ew;
        }
      }
      for (; i < end; ++i) {
        if (((projected >> i) & 1u) == 0) continue;
        const int32_t p = i * shape.valuesPerVariable;
        residual[i] -= we * (current[p] - previous[p]);
        diagonal[i] += ew;
      }
    }
  }
}

}  // namespace

void addLumpedInertiaTerms(std::span<const LumpedInertiaTerm> terms) {
  if (terms.empty()) return;
  const SpinGuard guard(lumpedInertiaLock());
  for (const LumpedInertiaTerm& t : terms) addLumpedInertiaLocked(t.node, t.entry, t.value);
}

void addLumpedInertiaTerms(std::vector<LumpedInertiaTerm>& terms) {
  addLumpedInertiaTerms(std::span<const LumpedInertiaTerm>(terms));
  terms.clear();
}

void fieldPointKernel(const ElementPointContext& ctx, KeywordCode fieldCode) {
  const KeywordCode field = fieldCode < 0 ? -fieldCode : fieldCode;
  const AnalysisLayout& lay = analysisLayout();
  const PassShape shape = passShape(ctx);
  const ElementPassLayout& layout = *ctx.layout;
  const cmaterial* m = ctx.materialData;
  const int32_t order = shape.order();
  const double dt = ctx.stepIncrement;
  const double w = ctx.weight;
  const double* state = ctx.currentValues;
  const bool thermal = field == kKwThermalField;
  const bool continuum = field == kKwContinuumField || field == kKwFlowField;
  const bool dynamic = lay.dynamicSwitch == -kKwOn;
  const double gc = unitGc();

  // 4. Set-up.
  const double r = ctx.axisymmetric ? ctx.coordinates[0] : 0.0;
  const double rho = m ? firstPropertyValue(m->prop_mass_density.get(), ctx.element, state, 0.0) : 0.0;
  double A[9] = {};
  bool anisotropic = false;
  double k = 0.0, capacity = 0.0, source = 0.0, alphaM = 0.0;
  bool sourcePresent = false;
  fieldMaterialTerms(ctx, m, state, thermal, continuum, A, anisotropic, k, capacity, source, alphaM, sourcePresent);

  const int32_t velocityVariable = layout.groupVariable(kGroupVelocity);
  const int32_t rotationalVariable = layout.groupVariable(kGroupRotationalVelocity);
  const int32_t temperatureVariable = layout.groupVariable(kGroupTemperature);
  const int32_t heatFluxVariable = layout.groupVariable(kGroupHeatFlux);
  const int32_t velocityStart = layout.groupStart(kGroupVelocity);
  const int32_t temperatureStart = layout.groupStart(kGroupTemperature);

  // 5. Consistent mass.
  if (lay.massMatrixFlag != 0 && ctx.mass != nullptr) {
    if (thermal && temperatureVariable >= 0) {
      addConsistentMass(ctx.mass, dt * w * rho * capacity, shape.nodeCount, shape.unknownsPerNode, 1,
          temperatureVariable, temperatureVariable, ctx.N,
                        nullptr, ctx.thickness, false);
    } else if (continuum && velocityVariable >= 0) {
      addConsistentMass(ctx.mass, dt * w * rho / gc, shape.nodeCount, shape.unknownsPerNode, shape.dimension,
          velocityVariable,
                        rotationalVariable >= 0 ? rotationalVariable : velocityVariable, ctx.N, nullptr, ctx.thickness,
                        false);
    }
  }

  // 6. Temperature gradient.
  double gT[3] = {};
  if (ctx.thermalMaterial && temperatureStart >= 0) {
    for (int32_t q = 0; q < shape.dimension; ++q) {
      gT[q] = ctx.gradientCurrent[q * shape.valuesPerNode + temperatureStart];
    }
  }

  // 7. Lumped matrix of dynamic stages.
  double* Lm = nullptr;
  if (dynamic) {
    Lm = ctx.work;
    std::fill(Lm, Lm + order, 0.0);
    if (continuum && velocityVariable >= 0) {
      addLumpedMass(Lm, w / dt, shape.nodeCount, shape.unknownsPerNode, shape.dimension, velocityVariable,
                    rotationalVariable >= 0 ? rotationalVariable : velocityVariable, ctx.N, nullptr, ctx.thickness,
                    false);
    } else if (thermal && temperatureVariable >= 0) {
      addLumpedMass(Lm, w / dt, shape.nodeCount, shape.unknownsPerNode, 1, temperatureVariable, temperatureVariable,
          ctx.N, nullptr, ctx.thickness,
                    false);
    }
    if (m) alphaM = firstPropertyValue(m->prop_mass_damping.get(), ctx.element, state, 0.0);
  }

  const bool incompressibleFlow =
      lay.fieldActive[2] != 0 && lay.fieldActive[3] == 0;  // flow field without compressibility
  const bool lsThermalFlow = lay.lsThermalFlowFlag != 0;
  const bool upwindLimit = layout.solidInFlowModel && !lsThermalFlow;

  // N_I / dt, the rate factor of every variable whose H is 1 (N_I H / dt is then N_I / dt exactly):
  // one division per node instead of one per node and variable.
  double shapeRate[kShapeRates];
  for (int32_t I = 0; I < shape.nodeCount && I < kShapeRates; ++I) shapeRate[I] = ctx.N[I] / dt;

  // 8-9. Per nodal variable.
  const bool lumpedRate = dynamic && lay.leastSquaresFlag == 0 && !(ctx.flowMaterial && lsThermalFlow) && Lm != nullptr;
  const VariablePlan& plan = variablePlan(layout, continuum, thermal, ctx.flowMaterial, lsThermalFlow, lumpedRate);
  const uint64_t projected = plan.projected;
  addVariableTerms(ctx, plan, lay, shape, order, dt, w, r, rho, gc, k, capacity, A, anisotropic, gT, Lm, alphaM,
                   dynamic, incompressibleFlow, lsThermalFlow, upwindLimit, sourcePresent, source, velocityVariable,
                   heatFluxVariable, velocityStart, shapeRate);
  if (ctx.projectionN == nullptr) {
    addProjectedRates(ctx, plan, projected, shape, dt, w, shapeRate);
  } else {
    // An element that extrapolates to its nodes: its point variables take the projection weights.
    double projectionRate[kShapeRates];
    for (int32_t I = 0; I < shape.nodeCount && I < kShapeRates; ++I) projectionRate[I] = ctx.projectionN[I] / dt;
    const uint64_t onPoints = projected & plan.pointVariables;
    addProjectedRates(ctx, plan, onPoints, shape, dt, w, projectionRate);
    if (onPoints != projected) addProjectedRates(ctx, plan, projected & ~onPoints, shape, dt, w, shapeRate);
  }
}

}  // namespace vorbix
