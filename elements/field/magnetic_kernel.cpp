/*
 * Assembles, at one integration point, the least-squares residual, stiffness and lumped diagonal
 * of the first-order Maxwell system, then the projections of mu H and eps E and the magnetic force
 * on the velocity rows. magneticFieldKernel reads the material into mu, eps, sigma, J and K and
 * builds the 2-D or 3-D operator. It adds the permanent magnet's layer current to the operator's
 * right side and maps each mesh node to its own or its doubled interface position. Both the
 * least-squares assembly and the projections then work through those positions. The operator must
 * be built before the magnet current is added, because building it resets every row.
 */
#include "elements/field/magnetic_kernel.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"
#include "elements/common/pass_shape.h"
#include "elements/field/flow_kernel.h"
#include "elements/field/magnet_layers.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr int32_t kInterfaceNodeFlag = 8;
constexpr double kTwoPi = 6.283185307179586;

// Up to three values of a property through the evaluator (0 where it gives none).
template <class Property>
void vectorProperty(const Property* property, int32_t element, const double* state, double* out) {
  // Zeroing first means that a missing property, a failed evaluation or fewer than three values
  // leave the remaining components at 0.
  std::fill(out, out + 3, 0.0);
  if (property == nullptr) return;
  double values[64];
  int32_t count = 0;
  if (evaluateMaterialProperty(property, property->prop_multiplier, element, state, values, &count) == 0) return;
  for (int32_t k = 0; k < 3 && k < count; ++k) out[k] = values[k];
}

// The material's permeability, permittivity and conductivity (each times the system's constant,
// where one is given), the applied current densities J (less the conduction current of the
// voltage's gradient) and K, and the magnetic force density.
void magneticProperties(const ElementPointContext& ctx, const ElementPassLayout& L, const cmaterial* m, int32_t d,
                        int32_t V, const double* state, double mu0, double eps0, double& mu, double& eps,
                        double& sigma, double* J, double* K, double& forceDensity) {
  // A is used as the 3x3 conductivity matrix in global axes, but only when the anisotropic
  // evaluation below succeeds; otherwise the scalar sigma is used.
  double A[9] = {};
  bool anisotropic = false;
  if (m != nullptr) {
    mu = firstPropertyValue(m->prop_magnetic_permeability.get(), ctx.element, state, 0.0);
    // A zero or unset system constant leaves the material value unscaled.
    if (mu0 != 0.0) mu *= mu0;
    eps = firstPropertyValue(m->prop_electric_permittivity.get(), ctx.element, state, 0.0);
    if (eps0 != 0.0) eps *= eps0;
    sigma = firstPropertyValue(m->prop_electric_conductivity.get(), ctx.element, state, 0.0);
    vectorProperty(m->prop_magnetic_japplied.get(), ctx.element, state, J);
    vectorProperty(m->prop_magnetic_kapplied.get(), ctx.element, state, K);
    // forceDensity keeps the caller's value (1) when the material leaves it unset.
    if (!isUnset(m->prop_magnetic_forcedensity)) forceDensity = m->prop_magnetic_forcedensity;
    const int32_t voltage = L.groupStart(kGroupVoltage);
    // Only with a voltage group is the conduction current of its gradient taken off J: J_k -=
    // sigma g_k, or J_k -= sum_j A_kj g_j when anisotropic. For example, sigma 2 and g = (3, 0, 0)
    // turn J_x from 10 into 4.
    if (voltage >= 0) {
      const cmat_aniso_electric* aniso = m->mat_aniso_electric.get();
      if (aniso && aniso->prop_electric_aniso_conductivity.get() && aniso->prop_anisotropic_axes.get()) {
        const auto* kp = aniso->prop_electric_aniso_conductivity.get();
        double values[64];
        int32_t count = 0;
        if (evaluateMaterialProperty(kp, kp->prop_multiplier, ctx.element, state, values, &count) != 0) {
          double alpha[3] = {}, frame[9];
          for (int32_t q = 0; q < 3 && q < count; ++q) alpha[q] = values[q];
          const cprop_anisotropic_axes* ax = aniso->prop_anisotropic_axes.get();
          const double axes[6] = {ax->ax, ax->ay, ax->az, ax->bx, ax->by, ax->bz};
          const double zNormal[3] = {0.0, 0.0, 1.0};
          materialFrameFromDirections(alpha, A, axes, frame, zNormal, false);
          anisotropic = true;
        }
      }
      double g[3] = {};
      // The voltage gradient is read from d rows of V values; components beyond d stay 0.
      for (int32_t k = 0; k < d; ++k) g[k] = ctx.gradientCurrent[k * V + voltage];
      for (int32_t k = 0; k < 3; ++k) {
        if (anisotropic) {
          for (int32_t j = 0; j < 3; ++j) J[k] -= A[k * 3 + j] * g[j];
        } else {
          J[k] -= sigma * g[k];
        }
      }
    }
  }
}

// A permanent magnet's current: the curl of its magnetisation interpolated on the element's nodes,
// f sum_I g_I N_I, which falls from the coercive field f to 0 across the first layer of elements
// along each side whose sheet current f x n is not zero. With sum_I grad N_I = 0 this is
// -(sum_I (1 - g_I) grad N_I) x f, non-zero only in that layer; it joins the applied current
// density J of the curl rows (in 2-D the row of the in-plane pair's curl).
void addMagnetCurrent(const ElementPointContext& ctx, const cmaterial* m, int32_t n, int32_t d, const double* state,
                      const double* dN, int32_t stride, MagneticOperator& op) {
  // Nothing is added without a material, a magnet property, or any node share below 1.
  if (m == nullptr || !m->prop_magnetic_magnet || !anyMagnetLayer()) return;
  double drop[3] = {};
  bool any = false;
  // drop collects sum_I (1 - g_I) grad N_I over the nodes inside a layer. For example, one node on
  // the side (g = 0) with grad N = (0.5, 0) and all other nodes at 1 give drop = (0.5, 0, 0).
  for (int32_t I = 0; I < n; ++I) {
    const double g = magnetLayerShare(ctx.material, ctx.nodes[I]);
    if (g >= 1.0) continue;
    any = true;
    for (int32_t k = 0; k < d; ++k) drop[k] += (1.0 - g) * dN[k * stride + I];
  }
  // An element whose nodes all have share 1 lies outside the layers and gets no current.
  if (!any) return;
  double f[3];
  vectorProperty(m->prop_magnetic_magnet.get(), ctx.element, state, f);
  // Unset components of the coercive field count as 0.
  for (double& value : f) value = isUnset(value) ? 0.0 : value;
  // curl = -(drop x f): with drop = (0.5, 0, 0) and f = (0, 2, 0), the z component is -(0.5 * 2 -
  // 0) = -1.
  const double curl[3] = {-(drop[1] * f[2] - drop[2] * f[1]), -(drop[2] * f[0] - drop[0] * f[2]),
                          -(drop[0] * f[1] - drop[1] * f[0])};
  // In 3-D the current goes to rows 2 to 4, whose right sides hold J; in 2-D only its z component
  // goes to row 0.
  if (d == 3) {
    for (int32_t k = 0; k < 3; ++k) op.F[2 + k] += curl[k];
  } else {
    op.F[0] += curl[2];
  }
}

// Where each mesh node's rows go: its own position, or its doubled node's for an interface node
// of another material.
void interfaceTargets(const ElementPointContext& ctx, int32_t n, int32_t total, std::vector<int32_t>& target) {
  // A node is redirected only when all of these hold: the record carries positions past the n mesh
  // nodes, the node's flags have at least three entries with the interface bit set, and the last
  // entry names another material. The entry before the last names the partner node.
  for (int32_t I = 0; I < n; ++I) {
    target[static_cast<std::size_t>(I)] = I;
    if (total <= n) continue;
    const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, ctx.nodes[I], 0);
    if (flags.size() < 3 || (flags[0] & kInterfaceNodeFlag) == 0 || flags.back() == ctx.material) continue;
    const int32_t partner = flags[flags.size() - 2];
    int32_t found = -1;
    // The scan covers every doubled position and keeps the last match.
    for (int32_t X = n; X < total; ++X) {
      if (ctx.nodes[X] == partner) found = X;
    }
    // A redirected node whose partner is not in the record ends the run with code 999.
    if (found < 0) {
      logIntValue("Error! Doubled interface node not found, element", ctx.element);
      fatalExit(999);
    }
    target[static_cast<std::size_t>(I)] = found;
  }
}

// The operator's rows over the mesh nodes, scaled, and their normal equations about the current
// values, into the element arrays.
void addMagneticLeastSquares(const ElementPointContext& ctx, const MagneticOperator& op, const int32_t* variable,
                             const std::vector<int32_t>& target, int32_t n, int32_t nv,
                             const PassShape& shape, int32_t order, double w, const double* dN,
                             int32_t stride) {
  // Rows over the mesh nodes, scaled.
  const int32_t columns = n * nv;
  // B has op.rows rows of n*nv columns, and column I*nv + j is variable j of node I. Each entry is
  // A0 times N_I plus each derivative matrix times dN_I.
  std::vector<double> B(static_cast<std::size_t>(op.rows) * columns, 0.0);
  double F[kMagneticOperatorColumns] = {};
  for (int32_t i = 0; i < op.rows; ++i) {
    double* row = &B[static_cast<std::size_t>(i) * columns];
    double largest = 0.0;
    for (int32_t I = 0; I < n; ++I) {
      for (int32_t j = 0; j < nv; ++j) {
        double value = op.A[3][i][j] * ctx.N[I];
        for (int32_t k = 0; k < shape.dimension; ++k) value += op.A[k][i][j] * dN[k * stride + I];
        row[I * nv + j] = value;
        largest = std::max(largest, std::fabs(value));
      }
    }
    // Each row is divided by its largest coefficient times sqrt(w), so the weight cancels once the
    // normal equations are multiplied by w. For example, largest 4 and w 0.25 give scale 0.5;
    // squared that is 0.25, and times w it is 1/16 = 1/4^2. A zero row or a non-positive weight
    // keeps scale 1.
    double scale = 1.0;
    if (largest > 0.0 && w > 0.0) scale = 1.0 / (largest * std::sqrt(w));
    for (int32_t c = 0; c < columns; ++c) row[c] *= scale;
    F[i] = op.F[i] * scale;
  }

  // Current values, normal equations and assembly.
  const auto nodalValue = [&](int32_t I, int32_t j) {
    if (variable[j] < 0) return 0.0;
    return ctx.currentNodalValues[target[static_cast<std::size_t>(I)] * shape.valuesPerNode +
        variable[j] * shape.valuesPerVariable];
  };
  std::vector<double> x(static_cast<std::size_t>(columns), 0.0);
  for (int32_t I = 0; I < n; ++I)
    for (int32_t j = 0; j < nv; ++j) x[static_cast<std::size_t>(I * nv + j)] = nodalValue(I, j);
  std::vector<double> M(static_cast<std::size_t>(columns) * columns, 0.0);
  std::vector<double> r(static_cast<std::size_t>(columns), 0.0);
  // M and r are formed from the scaled rows, their scaled right sides and the current values x.
  addLeastSquaresNormalEquations(B.data(), F, x.data(), op.rows, columns, M.data(), r.data());
  // Rows and columns go to the target positions, so an interface node's terms land on its doubled
  // node. Columns without a variable are skipped.
  for (int32_t I = 0; I < n; ++I) {
    const int32_t TI = target[static_cast<std::size_t>(I)];
    for (int32_t j = 0; j < nv; ++j) {
      if (variable[j] < 0) continue;
      const int32_t a = I * nv + j;
      const int32_t rowL = TI * shape.unknownsPerNode + variable[j];
      ctx.residual[rowL] -= w * r[static_cast<std::size_t>(a)];
      // The diagonal gets each column's own entry scaled by half the node count, e.g. 2 w M_aa for
      // four nodes.
      ctx.diagonal[rowL] += 0.5 * shape.nodeCount * w * M[static_cast<std::size_t>(a) * columns + a];
      for (int32_t J2 = 0; J2 < n; ++J2) {
        const int32_t TJ = target[static_cast<std::size_t>(J2)];
        for (int32_t l = 0; l < nv; ++l) {
          if (variable[l] < 0) continue;
          ctx.stiffness[static_cast<std::size_t>(rowL) * order + TJ * shape.unknownsPerNode + variable[l]] +=
              w * M[static_cast<std::size_t>(a) * columns + J2 * nv + l];
        }
      }
    }
  }
}

// Projections and the force density.
void addMagneticProjections(const ElementPointContext& ctx, const ElementPassLayout& L, const AnalysisLayout& lay,
                            const std::vector<int32_t>& target, int32_t n, const PassShape& shape,
                            double dt, double w, double radius, bool transverse, double mu, double mu0, double eps,
                            const double* K, double forceDensity, const double* dN, int32_t stride) {
  const int32_t magneticStart = L.groupStart(kGroupMagneticIntensity);
  const int32_t electricStart = L.groupStart(kGroupElectricIntensity);
  const int32_t fluxVariable = L.groupVariable(kGroupMagneticFluxDensity);
  const int32_t displacementVariable = L.groupVariable(kGroupCurrentDensity);
  // Negative component counts are treated as none.
  const int32_t magneticCount = std::max(lay.magneticComponents, 0);
  const int32_t electricCount = std::max(lay.electricComponents, 0);
  const int32_t velocity = L.groupVariable(kGroupVelocity);
  // a is w / dt, times 2 pi r at an axisymmetric point; for example, w 0.5 and dt 0.1 give 5.
  const double a = (ctx.axisymmetric ? kTwoPi * radius : 1.0) * w / dt;
  double Hpoint[3] = {};
  // H at the point is interpolated from the target positions: two components in 2-D, three in 3-D.
  // Under transverse electric it stays 0.
  if (magneticStart >= 0 && !transverse) {
    const int32_t count = shape.dimension == 3 ? 3 : 2;
    for (int32_t k = 0; k < count && k < magneticCount; ++k)
      for (int32_t I = 0; I < n; ++I)
        Hpoint[k] += ctx.N[I] * ctx.currentNodalValues[target[static_cast<std::size_t>(I)] * shape.valuesPerNode +
            magneticStart + k * shape.valuesPerVariable];
  }
  double phi = 0.0;
  // The force needs a velocity group, a positive force density and the second field flag set. It
  // uses phi = mu |K + H|^2 / mu0, dividing by 1 when mu0 is 0.
  if (velocity >= 0 && forceDensity > 0.0 && lay.fieldActive[1] != 0) {
    double sum = 0.0;
    for (int32_t k = 0; k < 3; ++k) sum += (K[k] + Hpoint[k]) * (K[k] + Hpoint[k]);
    phi = mu * sum / (mu0 != 0.0 ? mu0 : 1.0);
  }
  for (int32_t I = 0; I < n; ++I) {
    // Nodes whose shape value here is at most 1e-10 get no projection or force terms.
    if (std::fabs(ctx.N[I]) <= 1e-10) continue;
    const int32_t TI = target[static_cast<std::size_t>(I)];
    // The projected groups reach mu H and eps E of the node (the nodal update adds R/D).
    if (fluxVariable >= 0 && magneticStart >= 0 && mu != 0.0) {
      for (int32_t k = 0; k < magneticCount; ++k) {
        const int32_t rowL = TI * shape.unknownsPerNode + fluxVariable + k;
        const double H = ctx.currentNodalValues[TI * shape.valuesPerNode + magneticStart + k * shape.valuesPerVariable];
        const double now = ctx.currentNodalValues[TI * shape.valuesPerNode + (fluxVariable +
            k) * shape.valuesPerVariable];
        // Each flux component row gets a on the diagonal and a(mu H - B) on the residual, both
        // taken from the node's own values.
        ctx.diagonal[rowL] += a;
        ctx.residual[rowL] += a * (mu * H - now);
      }
    }
    if (displacementVariable >= 0 && electricStart >= 0 && eps != 0.0) {
      for (int32_t k = 0; k < electricCount; ++k) {
        const int32_t rowL = TI * shape.unknownsPerNode + displacementVariable + k;
        const double E = ctx.currentNodalValues[TI * shape.valuesPerNode + electricStart + k * shape.valuesPerVariable];
        const double now = ctx.currentNodalValues[TI * shape.valuesPerNode + (displacementVariable +
            k) * shape.valuesPerVariable];
        ctx.diagonal[rowL] += a;
        ctx.residual[rowL] += a * (eps * E - now);
      }
    }
    // The force adds w N_I forceDensity dN_I phi to each velocity component of the node.
    if (phi != 0.0) {
      for (int32_t k = 0; k < shape.dimension; ++k) {
        ctx.residual[TI * shape.unknownsPerNode + velocity + k] += w * ctx.N[I] * forceDensity * dN[k * stride +
            I] * phi;
      }
    }
  }
}

}  // namespace

// mu and eps are not used here.
void magneticOperator2d(MagneticOperator& op, double, double, double sigma, const double* J, const double* K,
                        bool transverseElectric, bool axisymmetric, double radius) {
  op = MagneticOperator{};
  op.rows = 4;
  op.columns = 3;
  auto& Ax = op.A[0];
  auto& Ay = op.A[1];
  auto& A0 = op.A[3];
  // Columns: 0 the out-of-plane variable, 1 and 2 the in-plane pair.
  Ax[0][2] = 1.0;
  Ay[0][1] = -1.0;
  Ay[1][0] = 1.0;
  Ax[2][0] = -1.0;
  Ax[3][1] = 1.0;
  Ay[3][2] = 1.0;
  // Without transverse electric, row 0 is Ampere's law with J_z, and rows 1 and 2 are Faraday's
  // law with -K_x and -K_y. With it, row 0 is Faraday's law with -K_z, and rows 1 and 2 are
  // Ampere's law with -sigma on the pair and J_x, J_y on the right.
  if (!transverseElectric) {
    A0[0][0] = -sigma;
    op.F[0] = J[2];
    op.F[1] = -K[0];
    op.F[2] = -K[1];
  } else {
    A0[1][1] = -sigma;
    A0[2][2] = -sigma;
    op.F[0] = -K[2];
    op.F[1] = J[0];
    op.F[2] = J[1];
  }
  // In the axisymmetric case, with x the radius, the divergence row gains col1 / r and row 2
  // becomes -(1/r) d(r col0)/dr. The caller keeps radius at least 1e-10.
  if (axisymmetric) {
    A0[3][1] = 1.0 / radius;
    A0[2][0] = -1.0 / radius;
  }
}

void magneticOperator3d(MagneticOperator& op, double, double, double sigma, const double* J, const double* K) {
  op = MagneticOperator{};
  // Rows: 0 div E, 1 div H, 2 to 4 curl H - sigma E = J, 5 to 7 curl E = -K.
  op.rows = 8;
  op.columns = 6;
  auto& Ax = op.A[0];
  auto& Ay = op.A[1];
  auto& Az = op.A[2];
  auto& A0 = op.A[3];
  enum { Ex = 0, Ey, Ez, Hx, Hy, Hz };
  Ax[0][Ex] = Ay[0][Ey] = Az[0][Ez] = 1.0;
  Ax[1][Hx] = Ay[1][Hy] = Az[1][Hz] = 1.0;
  Ay[2][Hz] = 1.0;
  Az[2][Hy] = -1.0;
  Az[3][Hx] = 1.0;
  Ax[3][Hz] = -1.0;
  Ax[4][Hy] = 1.0;
  Ay[4][Hx] = -1.0;
  Ay[5][Ez] = 1.0;
  Az[5][Ey] = -1.0;
  Az[6][Ex] = 1.0;
  Ax[6][Ez] = -1.0;
  Ax[7][Ey] = 1.0;
  Ay[7][Ex] = -1.0;
  for (int32_t k = 0; k < 3; ++k) {
    A0[2 + k][Ex + k] = -sigma;
    op.F[2 + k] = J[k];
    op.F[5 + k] = -K[k];
  }
}

void magneticFieldKernel(const ElementPointContext& ctx) {
  const AnalysisLayout& lay = analysisLayout();
  const PassShape shape = passShape(ctx);
  const ElementPassLayout& layout = *ctx.layout;
  const cmaterial* m = ctx.materialData;
  const int32_t order = shape.order();
  const double dt = ctx.stepIncrement;
  const double w = ctx.weight;
  const double* state = ctx.currentValues;
  const double* dN = ctx.dN;
  const int32_t stride = ctx.shapeStride;
  const csystem* system = lay.model != nullptr ? lay.model->system.get() : nullptr;
  // Transverse electric needs the system option at 1 or more. mu0 and eps0 fall back to 0, which
  // leaves the material values unscaled.
  const bool transverse = system != nullptr && !isUnset(system->opt_magnetics_transverseelectric) &&
                          system->opt_magnetics_transverseelectric >= 1;
  const double mu0 = system != nullptr && !isUnset(system->const_permeability0) ? system->const_permeability0 : 0.0;
  const double eps0 = system != nullptr && !isUnset(system->const_permittivity0) ? system->const_permittivity0 : 0.0;

  // Mesh nodes of the element; the solver record may carry the doubled interface nodes after them.
  // Every node of a patch element takes part, each already at its own position.
  int32_t n = shape.nodeCount;
  // n is the element record's length less one, clamped to 0 to nodeCount. For example, a record of
  // 5 entries with nodeCount 6 gives n = 4, leaving positions 4 and 5 for doubled nodes.
  if (!ctx.patchElement) {
    const std::span<int32_t> mesh = mdbIntView(kDbElement, ctx.element, 0);
    n = std::clamp(static_cast<int32_t>(mesh.size()) - 1, 0, shape.nodeCount);
  }

  // Properties.
  double mu = 0.0, eps = 0.0, sigma = 0.0, J[3] = {}, K[3] = {}, forceDensity = 1.0;
  magneticProperties(ctx, layout, m, shape.dimension, shape.valuesPerNode, state, mu0, eps0, mu, eps, sigma, J, K,
      forceDensity);

  // Operator and its variables.
  const double radius = ctx.axisymmetric ? std::max(ctx.coordinates[0], 1e-10) : 1.0;
  MagneticOperator op;
  const int32_t electric = layout.groupVariable(kGroupElectricIntensity);
  const int32_t magnetic = layout.groupVariable(kGroupMagneticIntensity);
  int32_t variable[kMagneticOperatorColumns] = {};
  // A negative variable marks a column whose group is absent: it reads 0 and is not assembled.
  if (shape.dimension == 3) {
    magneticOperator3d(op, mu, eps, sigma, J, K);
    for (int32_t k = 0; k < 3; ++k) {
      variable[k] = electric < 0 ? -1 : electric + k;
      variable[3 + k] = magnetic < 0 ? -1 : magnetic + k;
    }
  } else {
    magneticOperator2d(op, mu, eps, sigma, J, K, transverse, ctx.axisymmetric, radius);
    // In 2-D, column 0 is the out-of-plane variable (H under transverse electric, E otherwise),
    // and columns 1 and 2 are the other group's first two components.
    const int32_t single = transverse ? magnetic : electric;
    const int32_t pair = transverse ? electric : magnetic;
    variable[0] = single;
    variable[1] = pair < 0 ? -1 : pair;
    variable[2] = pair < 0 ? -1 : pair + 1;
  }
  const int32_t nv = op.columns;
  // This call must follow the operator's construction, which resets op and would erase the magnet
  // current.
  addMagnetCurrent(ctx, m, n, shape.dimension, state, dN, stride, op);

  // Target node positions: an interface node of another material stands at its doubled node.
  std::vector<int32_t> target(static_cast<std::size_t>(n));
  // shape.nodeCount is the total, so positions beyond n are searched for doubled nodes.
  interfaceTargets(ctx, n, shape.nodeCount, target);

  addMagneticLeastSquares(ctx, op, variable, target, n, nv, shape, order, w, dN, stride);

  addMagneticProjections(ctx, layout, lay, target, n, shape, dt, w, radius, transverse, mu, mu0, eps, K, forceDensity,
                         dN, stride);
}

}  // namespace vorbix
