/*
 * Builds, at one integration point of a flow element, a Newton-linearised first-order operator for
 * incompressible flow and optionally heat, then assembles its least-squares normal equations into
 * the element arrays of the context. flowPointKernel drives the path: material values, current and
 * previous point values, the 2-D or 3-D operator, a map from operator columns to element
 * variables, and the fluid-structure interface nodes read from the node flag records. Each
 * operator row becomes one scaled row over all nodes and columns, and
 * addLeastSquaresNormalEquations turns the rows into M and r. Velocity couplings at interface
 * nodes are left out. The stress projection runs only when no node of the element is an interface
 * node.
 */
#include "elements/field/flow_kernel.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "core/store/mdb.h"
#include "elements/common/pass_shape.h"
#include "elements/materials/continuum_material.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {
// Bits of the first node physics-flag word; isInterfaceNode needs both bits set.
constexpr int32_t kFlowBoundaryFlag = 4;
constexpr int32_t kContinuumNodeFlag = 64;

// Short names of the operator's parts.
struct OperatorView {
  // x, y and z are the coefficients of d/dx, d/dy and d/dz (A[0..2]); zero is the zeroth-order
  // matrix A[3].
  FlowOperator& op;
  double& x(int32_t r, int32_t c) { return op.A[0][r][c]; }
  double& y(int32_t r, int32_t c) { return op.A[1][r][c]; }
  double& z(int32_t r, int32_t c) { return op.A[2][r][c]; }
  double& d(int32_t k, int32_t r, int32_t c) { return op.A[k][r][c]; }
  double& zero(int32_t r, int32_t c) { return op.A[3][r][c]; }
};

}  // namespace

void flowOperator2d(FlowOperator& op, bool heat, const FlowMaterialValues& m, const FlowPointValues& cur,
                    const FlowPointValues& prev, bool dynamic, double dt, bool axisymmetric, double radius) {
  // Resets every coefficient and right side, so any entry not set below stays zero.
  op = FlowOperator{};
  // 2-D rows: continuity, x and y momentum, the vorticity definition; heat adds energy, two
  // Fourier rows and the curl of the flux. Columns follow the enum below.
  op.rows = heat ? 8 : 4;
  op.columns = heat ? 7 : 4;
  OperatorView a{op};
  enum { u = 0, v = 1, p = 2, w = 3, T = 4, qx = 5, qy = 6 };
  const double rp = m.density / m.gc;  // rho'
  const double mu = m.viscosity;
  const double U = cur.velocity[0], V = cur.velocity[1];
  const double(&g)[3][3] = cur.velocityGradient;
  // In dynamic stages continuity is scaled by 1/dt; dt = 0.01 gives mc = 100.
  const double mc = dynamic ? 1.0 / dt : 1.0;
  const double r = radius;
  // Continuity.
  a.x(0, u) = mc;
  a.y(0, v) = mc;
  if (axisymmetric) a.zero(0, u) = mc / r;
  // x-momentum.
  a.x(1, u) = rp * U;
  a.y(1, u) = rp * V;
  a.x(1, p) = 1.0;
  a.y(1, w) = 2.0 * mu;
  // Newton terms of the convection. At the current values the operator gives rho' u·grad u twice,
  // so F carries it once: the row residual becomes rho' u·grad u + dp/dx + 2 mu d omega/dy - rho'
  // b.
  a.zero(1, u) = rp * g[0][0];
  a.zero(1, v) = rp * g[0][1];
  op.F[1] = rp * (U * g[0][0] + V * g[0][1]) + rp * m.bodyForce[0];
  // y-momentum.
  a.x(2, v) = rp * U;
  a.y(2, v) = rp * V;
  a.y(2, p) = 1.0;
  a.x(2, w) = -2.0 * mu;
  a.zero(2, u) = rp * g[1][0];
  a.zero(2, v) = rp * g[1][1];
  op.F[2] = rp * (U * g[1][0] + V * g[1][1]) + rp * m.bodyForce[1];
  if (axisymmetric) a.zero(2, w) = -2.0 * mu / r;
  // Vorticity.
  a.zero(3, w) = 1.0;
  a.x(3, v) = -0.5;
  a.y(3, u) = 0.5;
  // h = rho'/(dt/2) weights the velocity change. The previous step's convection, pressure gradient
  // and viscous term go to the right side. rho' = 1000 and dt = 0.1 give h = 20000.
  if (dynamic) {
    const double h = rp / (dt / 2.0);
    const double Un = prev.velocity[0], Vn = prev.velocity[1];
    const double(&gn)[3][3] = prev.velocityGradient;
    a.zero(1, u) += h;
    a.zero(2, v) += h;
    op.F[1] += h * Un - rp * (Un * gn[0][0] + Vn * gn[0][1]) - prev.pressureGradient[0] -
               2.0 * mu * prev.vorticityGradient[0][1];
    op.F[2] += h * Vn - rp * (Un * gn[1][0] + Vn * gn[1][1]) - prev.pressureGradient[1] +
               2.0 * mu * prev.vorticityGradient[0][0];
  }
  // Without heat rows the temperature is a known point value. Its buoyancy -rho' beta (T - Tref) b
  // goes only to the right side.
  if (m.buoyancy && !heat) {
    const double s = -rp * m.expansion * (cur.temperature - m.expansionReference);
    op.F[1] += s * m.bodyForce[0];
    op.F[2] += s * m.bodyForce[1];
  }
  if (!heat) return;
  const double rc = m.density * m.capacity;
  // Energy.
  a.x(4, T) = rc * U;
  a.y(4, T) = rc * V;
  a.x(4, qx) = 1.0;
  a.y(4, qy) = 1.0;
  a.zero(4, u) = rc * cur.temperatureGradient[0];
  a.zero(4, v) = rc * cur.temperatureGradient[1];
  op.F[4] = rc * (U * cur.temperatureGradient[0] + V * cur.temperatureGradient[1]);
  // Fourier's law and the curl of the flux.
  a.x(5, T) = m.conductivity;
  a.zero(5, qx) = 1.0;
  a.y(6, T) = m.conductivity;
  a.zero(6, qy) = 1.0;
  a.x(7, qy) = -1.0;
  a.y(7, qx) = 1.0;
  // Buoyancy.
  const double rb = rp * m.expansion;
  // With heat rows, buoyancy becomes a coefficient of the unknown T, with its reference part on
  // the right. The residual term rho' beta (T - Tref) b matches the form without heat.
  a.zero(1, T) = rb * m.bodyForce[0];
  a.zero(2, T) = rb * m.bodyForce[1];
  op.F[1] += rb * m.expansionReference * m.bodyForce[0];
  op.F[2] += rb * m.expansionReference * m.bodyForce[1];
  if (dynamic) {
    const double h = rp * m.capacity / (dt / 2.0);
    a.zero(4, T) += h;
    op.F[4] += h * prev.temperature - rp * m.capacity *
                                          (prev.velocity[0] * prev.temperatureGradient[0] +
                                           prev.velocity[1] * prev.temperatureGradient[1]);
  }
  // Axisymmetric divergence of the flux adds qx/r. The radius is kept above zero by the caller.
  if (axisymmetric) a.zero(4, qx) = 1.0 / r;
}

// 3-D columns: 0-2 velocity, 3 p, 4-6 omega, 7 T, 8-10 q. Rows: 0 continuity, 1-3 momentum, 4-6
// vorticity definition, 7 div omega, 8 energy, 9-11 curl q, 12-14 Fourier. Fifteen rows fit
// kFlowOperatorColumns.
void flowOperator3d(FlowOperator& op, bool heat, const FlowMaterialValues& m, const FlowPointValues& cur,
                    const FlowPointValues& prev, bool dynamic, double dt) {
  op = FlowOperator{};
  op.rows = heat ? 15 : 8;
  op.columns = heat ? 11 : 7;
  OperatorView a{op};
  constexpr int32_t p = 3, w0 = 4, T = 7, q0 = 8;
  const double rp = m.density / m.gc;
  const double mu = m.viscosity;
  const double* Uk = cur.velocity;
  const double(&g)[3][3] = cur.velocityGradient;
  const double mc = dynamic ? 1.0 / dt : 1.0;
  for (int32_t k = 0; k < 3; ++k) a.d(k, 0, k) = mc;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t row = 1 + i;
    double convection = 0.0;
    for (int32_t k = 0; k < 3; ++k) {
      a.d(k, row, i) = rp * Uk[k];
      // A_k(row, i) = rho' U_k holds the convection. The zeroth-order rho' g[i][k] is its Newton
      // term, and F gets one copy of the convection, as in 2-D.
      a.zero(row, k) = rp * g[i][k];
      convection += Uk[k] * g[i][k];
    }
    a.d(i, row, p) = 1.0;
    op.F[row] = rp * convection + rp * m.bodyForce[i];
  }
  // 2 mu curl omega.
  a.y(1, w0 + 2) = 2.0 * mu;
  a.z(1, w0 + 1) = -2.0 * mu;
  a.x(2, w0 + 2) = -2.0 * mu;
  a.z(2, w0 + 0) = 2.0 * mu;
  a.x(3, w0 + 1) = 2.0 * mu;
  a.y(3, w0 + 0) = -2.0 * mu;
  // omega - curl(u) / 2.
  for (int32_t i = 0; i < 3; ++i) a.zero(4 + i, w0 + i) = 1.0;
  a.y(4, 2) = -0.5;
  a.z(4, 1) = 0.5;
  a.z(5, 0) = -0.5;
  a.x(5, 2) = 0.5;
  a.x(6, 1) = -0.5;
  a.y(6, 0) = 0.5;
  // div omega.
  for (int32_t k = 0; k < 3; ++k) a.d(k, 7, w0 + k) = 1.0;
  if (dynamic) {
    const double h = rp / (dt / 2.0);
    const double(&gn)[3][3] = prev.velocityGradient;
    const double(&wn)[3][3] = prev.vorticityGradient;
    // Curl of the previous vorticity from wn[i][j] = d omega_i/dx_j. For example curl_x = wn[2][1]
    // - wn[1][2].
    const double curl[3] = {wn[2][1] - wn[1][2], wn[0][2] - wn[2][0], wn[1][0] - wn[0][1]};
    for (int32_t i = 0; i < 3; ++i) {
      double convection = 0.0;
      for (int32_t k = 0; k < 3; ++k) convection += prev.velocity[k] * gn[i][k];
      a.zero(1 + i, i) += h;
      op.F[1 + i] += h * prev.velocity[i] - rp * convection - prev.pressureGradient[i] - 2.0 * mu * curl[i];
    }
  }
  if (m.buoyancy && !heat) {
    const double s = -rp * m.expansion * (cur.temperature - m.expansionReference);
    for (int32_t i = 0; i < 3; ++i) op.F[1 + i] += s * m.bodyForce[i];
  }
  if (!heat) return;
  const double rc = m.density * m.capacity;
  double convection = 0.0;
  for (int32_t k = 0; k < 3; ++k) {
    a.d(k, 8, T) = rc * Uk[k];
    a.d(k, 8, q0 + k) = 1.0;
    a.zero(8, k) = rc * cur.temperatureGradient[k];
    convection += Uk[k] * cur.temperatureGradient[k];
  }
  op.F[8] = rc * convection;
  // Rows 9-11 set the curl of the heat flux to zero.
  a.y(9, q0 + 2) = 1.0;
  a.z(9, q0 + 1) = -1.0;
  a.z(10, q0 + 0) = 1.0;
  a.x(10, q0 + 2) = -1.0;
  a.x(11, q0 + 1) = 1.0;
  a.y(11, q0 + 0) = -1.0;
  // Rows 12-14: q_k + k dT/dx_k = 0.
  for (int32_t k = 0; k < 3; ++k) {
    a.d(k, 12 + k, T) = m.conductivity;
    a.zero(12 + k, q0 + k) = 1.0;
  }
  const double rb = rp * m.expansion;
  for (int32_t i = 0; i < 3; ++i) {
    a.zero(1 + i, T) = rb * m.bodyForce[i];
    op.F[1 + i] += rb * m.expansionReference * m.bodyForce[i];
  }
  if (dynamic) {
    const double h = rp * m.capacity / (dt / 2.0);
    double previousConvection = 0.0;
    for (int32_t k = 0; k < 3; ++k) previousConvection += prev.velocity[k] * prev.temperatureGradient[k];
    a.zero(8, T) += h;
    op.F[8] += h * prev.temperature - rp * m.capacity * previousConvection;
  }
}

namespace {

// The point values of the flow groups from the point values and gradients (V values per row).
FlowPointValues pointValues(const ElementPassLayout& layout, const double* values, const double* gradient) {
  // Variable i of a group sits at start + i*valuesPerVariable. Its derivative in direction j sits
  // a further j*valuesPerNode into the gradient array. A negative groupStart marks an absent
  // group, whose values stay zero. Example: start 0, valuesPerVariable 2, valuesPerNode 10 puts v
  // at 2 and dv/dy at 12.
  FlowPointValues out;
  const int32_t dimension = layout.dimension;
  const int32_t valuesPerNode = layout.valuesPerNode;
  const int32_t valuesPerVariable = layout.valuesPerVariable;
  const int32_t velocity = layout.groupStart(kGroupVelocity);
  const int32_t pressure = layout.groupStart(kGroupPressure);
  const int32_t vorticity = layout.groupStart(kGroupVorticity);
  const int32_t temperature = layout.groupStart(kGroupTemperature);
  const int32_t vorticityCount = dimension == 3 ? 3 : 1;
  for (int32_t i = 0; i < dimension && velocity >= 0; ++i) {
    out.velocity[i] = values[velocity + i * valuesPerVariable];
    for (int32_t j = 0; j < dimension; ++j) {
      out.velocityGradient[i][j] = gradient[j * valuesPerNode + velocity + i * valuesPerVariable];
    }
  }
  if (pressure >= 0) {
    out.pressure = values[pressure];
    for (int32_t j = 0; j < dimension; ++j) out.pressureGradient[j] = gradient[j * valuesPerNode + pressure];
  }
  for (int32_t i = 0; i < vorticityCount && vorticity >= 0; ++i) {
    out.vorticity[i] = values[vorticity + i * valuesPerVariable];
    for (int32_t j = 0; j < dimension; ++j) {
      out.vorticityGradient[i][j] = gradient[j * valuesPerNode + vorticity + i * valuesPerVariable];
    }
  }
  if (temperature >= 0) {
    out.temperature = values[temperature];
    for (int32_t j = 0; j < dimension; ++j) out.temperatureGradient[j] = gradient[j * valuesPerNode + temperature];
  }
  return out;
}

bool isInterfaceNode(int32_t node) {
  // An empty flag record counts as no interface.
  const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, node, 0);
  return !flags.empty() && (flags[0] & kFlowBoundaryFlag) != 0 && (flags[0] & kContinuumNodeFlag) != 0;
}

}  // namespace

void addLeastSquaresNormalEquations(const double* B, const double* F, const double* x, int32_t rows, int32_t columns,
                                    double* M, double* r) {
  // Zero entries are skipped because they add nothing to M row a or r. After all rows r = -B^T F +
  // M x, which needs M and r zeroed on entry. Example: B = [2, 0], F = [4], x = [1, 5] gives M =
  // [[4,0],[0,0]] and r = [-4, 0], i.e. B^T (Bx - F).
  for (int32_t i = 0; i < rows; ++i) {
    const double* row = B + static_cast<std::size_t>(i) * columns;
    for (int32_t a = 0; a < columns; ++a) {
      if (row[a] == 0.0) continue;
      r[a] -= row[a] * F[i];
      for (int32_t b = 0; b < columns; ++b) M[static_cast<std::size_t>(a) * columns + b] += row[a] * row[b];
    }
  }
  for (int32_t a = 0; a < columns; ++a) {
    double sum = 0.0;
    for (int32_t b = 0; b < columns; ++b) sum += M[static_cast<std::size_t>(a) * columns + b] * x[b];
    r[a] += sum;
  }
}

namespace {

// The flow material's values at the point (viscosity, density, expansion, capacity, conductivity)
// and its body force b = gc (a + a_Coriolis), a the acceleration load at the point.
FlowMaterialValues flowMaterialValues(const ElementPointContext& ctx, bool heat, bool dynamic, bool lsThermalFlow) {
  const AnalysisLayout& lay = analysisLayout();
  const PassShape shape = passShape(ctx);
  const ElementPassLayout& layout = *ctx.layout;
  const cmaterial* mat = ctx.materialData;
  const double* state = ctx.currentValues;
  FlowMaterialValues m;
  m.gc = unitGc();
  // Without material data every property stays zero. Expansion is read only when field 0 is
  // active; capacity only with heat and either a dynamic stage or a thermal material.
  if (mat != nullptr) {
    m.viscosity = firstPropertyValue(mat->prop_viscosity.get(), ctx.element, state, 0.0);
    m.density = firstPropertyValue(mat->prop_mass_density.get(), ctx.element, state, 0.0);
    if (lay.fieldActive[0] != 0) {
      m.expansion = firstPropertyValue(mat->prop_thermal_expansion.get(), ctx.element, state, 0.0);
      m.expansionReference = firstPropertyValue(mat->prop_thermal_expansion_ref.get(), ctx.element, state, 0.0);
    }
    if (heat && (dynamic || ctx.thermalMaterial)) {
      m.capacity = firstPropertyValue(mat->prop_thermal_capacity.get(), ctx.element, state, 0.0);
    }
    m.conductivity = firstPropertyValue(mat->prop_thermal_conductivity.get(), ctx.element, state, 0.0);
  }
  // Buoyancy uses the right-side-only form, so it is off when the least-squares heat rows are in
  // use.
  m.buoyancy = ctx.thermalMaterial && !lsThermalFlow;
  {
    double acceleration[3] = {};
    // Body force: the acceleration load plus the Coriolis term of the current point velocity,
    // times gc.
    addAccelerationLoad(acceleration, ctx.coordinates);
    const int32_t velocityStart = layout.groupStart(kGroupVelocity);
    double velocity[3] = {};
    for (int32_t k = 0; k < shape.dimension && velocityStart >= 0; ++k) {
      velocity[k] = state[velocityStart + k * shape.valuesPerVariable];
    }
    addCoriolisTerm(acceleration, velocity);
    for (int32_t k = 0; k < 3; ++k) m.bodyForce[k] = acceleration[k] * m.gc;
  }
  return m;
}

// The element variable of each column of the flow operator (-1 where the layout lacks it) and
// whether the column is a velocity: velocity, pressure, vorticity, then with heat the
// temperature and the heat flux.
void flowColumnVariables(const ElementPassLayout& layout, bool heat, int32_t* variable, bool* velocityColumn) {
  const int32_t dimension = layout.dimension;
  int32_t column = 0;
  // The column counter advances even for an absent group, so columns keep the operator's order.
  // Absent variables get -1.
  const auto group = [&](KeywordCode code, int32_t count, bool velocity) {
    const int32_t start = layout.groupVariable(code);
    for (int32_t k = 0; k < count; ++k, ++column) {
      variable[column] = start < 0 ? -1 : start + k;
      velocityColumn[column] = velocity;
    }
  };
  group(kGroupVelocity, dimension, true);
  group(kGroupPressure, 1, false);
  group(kGroupVorticity, dimension == 3 ? 3 : 1, false);
  if (heat) {
    group(kGroupTemperature, 1, false);
    group(kGroupHeatFlux, dimension, false);
  }
}

// The current nodal values of the least-squares variables, node by node in column order; at an
// interface node the velocity is the structure's, v = (u - u_previous) / dt.
void flowVariableValues(const ElementPointContext& ctx, int32_t nv, const int32_t* variable, const bool* velocityColumn,
                        const char* interfaceNode, double* x) {
  const PassShape shape = passShape(ctx);
  const ElementPassLayout& layout = *ctx.layout;
  const double dt = ctx.stepIncrement;
  const int32_t displacement = layout.groupStart(kGroupDisplacement);
  // x is node-major: x[I*nv + j]. Absent variables stay zero.
  for (int32_t I = 0; I < shape.nodeCount; ++I) {
    for (int32_t j = 0; j < nv; ++j) {
      if (variable[j] < 0) continue;
      const int32_t position = I * shape.valuesPerNode + variable[j] * shape.valuesPerVariable;
      double value = ctx.currentNodalValues[position];
      if (interfaceNode[I] != 0 && velocityColumn[j] && displacement >= 0) {
        // k = j gives the direction only because the velocity columns are the first dimension
        // columns.
        const int32_t k = j;  // velocity columns come first, in direction order
        const int32_t at = I * shape.valuesPerNode + displacement + k * shape.valuesPerVariable;
        value = (ctx.currentNodalValues[at] - ctx.previousNodalValues[at]) / dt;
      }
      x[I * nv + j] = value;
    }
  }
}

// The point's stress, sigma = mu (grad v + grad v^T) - p I, projected on its nodal variables
// (their change over the step, as every projected group) and kept in the point's new record.
void addFlowPointStress(const ElementPointContext& ctx, const FlowMaterialValues& m, const FlowPointValues& current,
                        double radius) {
  // Stress in the order xx, xy, xz, yy, yz, zz. In plain 2-D every component with index 2 is zero.
  // Axisymmetric runs set the hoop term 2 mu u/r - p.
  const PassShape shape = passShape(ctx);
  const ElementPassLayout& layout = *ctx.layout;
  const double dt = ctx.stepIncrement;
  const double w = ctx.weight;
  const int32_t stress = layout.groupStart(kGroupStress);
  if (stress < 0) return;
  double sigma[3][3] = {};
  for (int32_t i = 0; i < shape.dimension; ++i) {
    for (int32_t j = 0; j < shape.dimension; ++j) {
      sigma[i][j] = m.viscosity * (current.velocityGradient[i][j] + current.velocityGradient[j][i]);
    }
    sigma[i][i] -= current.pressure;
  }
  if (shape.dimension == 2 && ctx.axisymmetric) {
    sigma[2][2] = 2.0 * m.viscosity * current.velocity[0] / radius - current.pressure;
  }
  constexpr int32_t kRow[6] = {0, 0, 0, 1, 1, 2};
  constexpr int32_t kColumn[6] = {0, 1, 2, 1, 2, 2};
  const int32_t stressVariable = stress / shape.valuesPerVariable;
  for (int32_t c = 0; c < 6; ++c) {
    const double value = sigma[kRow[c]][kColumn[c]];
    const double before = ctx.oldValues[stress + c * shape.valuesPerVariable];
    // Point variables use the projection weights, others the shape functions. Nodes with weight at
    // most 1e-10 are skipped.
    const double* P = pointVariable(*ctx.layout, stressVariable + c) ? projectionWeights(ctx) : ctx.N;
    for (int32_t I = 0; I < shape.nodeCount; ++I) {
      if (std::fabs(P[I]) <= 1e-10) continue;
      const int32_t rowL = I * shape.unknownsPerNode + stressVariable + c;
      // As every projected group: the nodal change of the step leaves the residual, so that
      // the Newton iterations of a step do not add their projections up.
      const int32_t p = I * shape.valuesPerNode + stress + c * shape.valuesPerVariable;
      ctx.residual[rowL] -= w * P[I] * (ctx.currentNodalValues[p] - ctx.previousNodalValues[p]) / dt;
      // The residual gets the point's change over the step minus the node's change, both over dt.
      // The diagonal gets w P/dt, so the nodal change follows the point change.
      ctx.residual[rowL] += w * P[I] * (value - before) / dt;
      ctx.diagonal[rowL] += w * P[I] / dt;
    }
    if (ctx.newRecord != nullptr) ctx.newRecord[stress + c * shape.valuesPerVariable] = value;
  }
}

}  // namespace

void flowPointKernel(const ElementPointContext& ctx) {
  const AnalysisLayout& lay = analysisLayout();
  const PassShape shape = passShape(ctx);
  const ElementPassLayout& layout = *ctx.layout;
  const int32_t order = shape.order();
  const double dt = ctx.stepIncrement;
  const double w = ctx.weight;
  // Keywords can be stored negated; only the negated on value counts as dynamic.
  const bool dynamic = lay.dynamicSwitch == -kKwOn;
  const bool lsThermalFlow = lay.lsThermalFlowFlag != 0;
  // Heat rows join only for a thermal material with the least-squares thermal flow flag. Otherwise
  // a thermal material gives the buoyancy-only form.
  const bool heat = ctx.thermalMaterial && lsThermalFlow;

  const FlowMaterialValues m = flowMaterialValues(ctx, heat, dynamic, lsThermalFlow);

  // The operator.
  const FlowPointValues current = pointValues(layout, ctx.currentValues, ctx.gradientCurrent);
  const FlowPointValues previous = pointValues(layout, ctx.oldValues, ctx.gradientOld);
  // The radius is held at least 1e-10 so the 1/r terms stay finite on the axis.
  const double radius = ctx.axisymmetric ? std::max(ctx.coordinates[0], 1e-10) : 0.0;
  FlowOperator op;
  if (shape.dimension == 3) {
    flowOperator3d(op, heat, m, current, previous, dynamic, dt);
  } else {
    flowOperator2d(op, heat, m, current, previous, dynamic, dt, ctx.axisymmetric, radius);
  }

  // Least-squares variables: element variable index and kind per operator column.
  const int32_t nv = op.columns;
  int32_t variable[kFlowOperatorColumns] = {};
  bool velocityColumn[kFlowOperatorColumns] = {};
  flowColumnVariables(layout, heat, variable, velocityColumn);

  // Interface nodes of fluid and structure.
  const bool interfaces = lay.fieldActive[1] != 0 && lay.fieldActive[2] != 0;
  std::vector<char> interfaceNode(static_cast<std::size_t>(shape.nodeCount), 0);
  bool anyInterface = false;
  if (interfaces) {
    for (int32_t I = 0; I < shape.nodeCount; ++I) {
      interfaceNode[static_cast<std::size_t>(I)] = isInterfaceNode(ctx.nodes[I]) ? 1 : 0;
      anyInterface = anyInterface || interfaceNode[static_cast<std::size_t>(I)] != 0;
    }
  }

  // Weights.
  double continuityWeight = ctx.thermalMaterial && lsThermalFlow ? 100.0 : 50.0;
  if (dynamic) continuityWeight *= 0.2;
  // The second shape set blends point and centre values, N = theta N + (1 - theta) N_centre, with
  // theta per column kind. Example: theta 0.5, N 0.2, N_centre 0.25 gives 0.225. It is not used
  // for 3-D dynamic stages.
  const bool secondSet = ctx.centreN != nullptr && ctx.centreDN != nullptr && !(shape.dimension == 3 && dynamic);
  const double velocityBlend = lsThermalFlow ? 0.005 : 0.5;
  const double otherBlend = lsThermalFlow ? 0.05 : 1e-5;
  // Each row is scaled so its largest entry is 1/sqrt(w). Assembly multiplies by w, so that entry
  // adds 1 to M whatever the weight: w = 0.25 gives s0 = 2, and 0.25 × 4 = 1.
  const double s0 = w > 0.0 ? 1.0 / std::sqrt(w) : 1.0;
  // This row keeps scale 1. In 2-D without heat there is no row 4, so every row is normalised.
  const int32_t unscaledRow = shape.dimension == 3 && secondSet ? 7 : 4;

  // Rows.
  const int32_t columns = shape.nodeCount * nv;
  std::vector<double> B(static_cast<std::size_t>(op.rows) * columns, 0.0);
  double F[kFlowOperatorColumns] = {};
  const int32_t stride = ctx.shapeStride;
  for (int32_t i = 0; i < op.rows; ++i) {
    double* row = &B[static_cast<std::size_t>(i) * columns];
    for (int32_t I = 0; I < shape.nodeCount; ++I) {
      for (int32_t j = 0; j < nv; ++j) {
        double N = ctx.N[I];
        double dN[3] = {};
        for (int32_t k = 0; k < shape.dimension; ++k) dN[k] = ctx.dN[k * stride + I];
        if (secondSet) {
          const double theta = velocityColumn[j] ? velocityBlend : otherBlend;
          N = theta * N + (1.0 - theta) * ctx.centreN[I];
          for (int32_t k = 0; k < shape.dimension; ++k) {
            dN[k] = theta * dN[k] + (1.0 - theta) * ctx.centreDN[k * stride + I];
          }
        }
        double value = op.A[3][i][j] * N;
        for (int32_t k = 0; k < shape.dimension; ++k) value += op.A[k][i][j] * dN[k];
        row[I * nv + j] = value;
      }
    }
    double largest = 0.0;
    for (int32_t c = 0; c < columns; ++c) largest = std::max(largest, std::fabs(row[c]));
    // An all-zero row keeps s0 as its scale.
    double scale = largest > 0.0 ? s0 / largest : s0;
    if (i == 0) scale *= continuityWeight;
    if (i == unscaledRow) scale = 1.0;
    for (int32_t c = 0; c < columns; ++c) row[c] *= scale;
    F[i] = op.F[i] * scale;
  }

  // Current values of the least-squares variables.
  std::vector<double> x(static_cast<std::size_t>(columns), 0.0);
  flowVariableValues(ctx, nv, variable, velocityColumn, interfaceNode.data(), x.data());

  // Normal equations and assembly.
  std::vector<double> M(static_cast<std::size_t>(columns) * columns, 0.0);
  std::vector<double> r(static_cast<std::size_t>(columns), 0.0);
  addLeastSquaresNormalEquations(B.data(), F, x.data(), op.rows, columns, M.data(), r.data());
  for (int32_t I = 0; I < shape.nodeCount; ++I) {
    const bool interfaceI = interfaceNode[static_cast<std::size_t>(I)] != 0;
    for (int32_t j = 0; j < nv; ++j) {
      if (variable[j] < 0) continue;
      const int32_t a = I * nv + j;
      const int32_t rowL = I * shape.unknownsPerNode + variable[j];
      // Velocity rows of interface nodes get no residual, since their values come from the
      // structure's displacement. Their diagonal term is still added.
      if (!(interfaceI && velocityColumn[j])) ctx.residual[rowL] -= w * r[static_cast<std::size_t>(a)];
      // Lumped diagonal is 0.5 × nodeCount × w × M_aa, e.g. 2 w M_aa for four nodes.
      ctx.diagonal[rowL] += 0.5 * shape.nodeCount * w * M[static_cast<std::size_t>(a) * columns + a];
      for (int32_t J = 0; J < shape.nodeCount; ++J) {
        const bool interfaceJ = interfaceNode[static_cast<std::size_t>(J)] != 0;
        for (int32_t l = 0; l < nv; ++l) {
          if (variable[l] < 0) continue;
          // Leaves out every coupling where either node is an interface node and either column is
          // a velocity.
          if ((interfaceI || interfaceJ) && (velocityColumn[j] || velocityColumn[l])) continue;
          const int32_t b = J * nv + l;
          // Row-major order × order tangent: row rowL, column J*unknownsPerNode + variable[l].
          ctx.stiffness[static_cast<std::size_t>(rowL) * order + J * shape.unknownsPerNode + variable[l]] +=
              w * M[static_cast<std::size_t>(a) * columns + b];
        }
      }
    }
  }

  // Point stress and its projection.
  if (anyInterface) return;
  addFlowPointStress(ctx, m, current, radius);
}

}  // namespace vorbix
