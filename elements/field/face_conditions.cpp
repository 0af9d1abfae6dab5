/*
 * Builds, for an element's own area or volume rule, the shape values, natural and global
 * derivatives, positions and weights at each point (faceQuadratureRule). integrateFaceLoad then
 * turns a far-field or inflow/outflow condition into a few linear equation rows at every rule
 * point. It scales those rows and adds their normal equations and residual, taken about the
 * current nodal values, into the element matrix and residual. Per call the order is: rule, value
 * positions, fixed-side check, interface positions, flow material values, gathering u, then
 * conditionRows followed by addPointEquations at each point. The rows and targets buffers are
 * reused from point to point.
 */
#include "elements/field/face_conditions.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/quadrature_1d.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "elements/materials/continuum_material.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {
// Bit in a node's first physics flag. When both the continuum and flow fields are active, the
// velocity columns of nodes carrying it are zeroed in addPointEquations.
constexpr int32_t kFlowBoundaryFlag = 4;
// Bit in a node's first physics flag marking an interface node; in a magnetic condition such a
// node of another material is redirected to its doubled node.
constexpr int32_t kInterfaceNodeFlag = 8;
// Cap on tensor-rule points: 3 x 3 x 3 = 27 passes, while a 4 x 4 x 4 = 64 rule stops the run.
constexpr int32_t kMaxTensorPoints = 28;
// Multiplies each weight by the circumference factor 2 pi |x0| in axisymmetric runs.
constexpr double kTwoPi = 6.283185307179586;

// Area coordinates (1 - xi - eta, xi, eta) of the triangle, volume coordinates of the
// tetrahedron: the quadratic shape functions of the 6- and 10-node elements, nodes numbered
// row by row (corners 0, 2, 5 and, for the tetrahedron, 9).
void quadraticSimplex(int32_t d, const double* xi, double* N, double* natural, int32_t stride) {
  // L starts at (1, 0, 0, 0) and ends as (1 - sum xi, xi...). For d == 2, L[3] stays 0 and is
  // never read by the triangle table.
  double L[4] = {1.0, 0.0, 0.0, 0.0};
  for (int32_t k = 0; k < d; ++k) {
    L[k + 1] = xi[k];
    L[0] -= xi[k];
  }
  // dL_a / dxi_k.
  const auto dL = [](int32_t a, int32_t k) { return a == 0 ? -1.0 : (a == k + 1 ? 1.0 : 0.0); };
  // A corner entry gives N = L(2L - 1) with derivative (4L - 1) dL. An edge entry gives 4 La Lb.
  // Example at xi = (0.5, 0) on the triangle: L = (0.5, 0.5, 0), so edge node 1 gets 1 and corner
  // nodes 0 and 2 get 0.
  struct Entry {
    int32_t node, a, b;  // a == b: corner L(2L - 1); else 4 L_a L_b
  };
  static constexpr Entry kTri[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 1}, {3, 0, 2}, {4, 1, 2}, {5, 2, 2}};
  static constexpr Entry kTet[] = {{0, 0, 0}, {1, 0, 1}, {2, 1, 1}, {3, 0, 2}, {4, 1, 2},
                                   {5, 2, 2}, {6, 0, 3}, {7, 1, 3}, {8, 2, 3}, {9, 3, 3}};
  // Any d other than 2 selects the tetrahedron table; callers pass 2 or 3.
  const Entry* table = d == 2 ? kTri : kTet;
  const int32_t count = d == 2 ? 6 : 10;
  for (int32_t q = 0; q < count; ++q) {
    const Entry& e = table[q];
    if (e.a == e.b) {
      N[e.node] = L[e.a] * (2.0 * L[e.a] - 1.0);
      // Derivatives are stored row by row: row k of the natural derivatives starts at k * stride,
      // and stride is the node count.
      for (int32_t k = 0; k < d; ++k) natural[k * stride + e.node] = (4.0 * L[e.a] - 1.0) * dL(e.a, k);
    } else {
      N[e.node] = 4.0 * L[e.a] * L[e.b];
      for (int32_t k = 0; k < d; ++k) natural[k * stride + e.node] = 4.0 * (dL(e.a, k) * L[e.b] + L[e.a] * dL(e.b, k));
    }
  }
}

// N0 = 1 - sum xi and N(k+1) = xi_k, with constant derivatives (-1 for node 0, identity for the
// rest). Example for d = 2 at xi = (0.2, 0.3): N = (0.5, 0.2, 0.3).
void linearSimplex(int32_t d, const double* xi, double* N, double* natural, int32_t stride) {
  N[0] = 1.0;
  for (int32_t k = 0; k < d; ++k) {
    N[k + 1] = xi[k];
    N[0] -= xi[k];
    natural[k * stride + 0] = -1.0;
    for (int32_t a = 0; a < d; ++a) natural[k * stride + a + 1] = a == k ? 1.0 : 0.0;
  }
}

// The Gauss points of a tensor-product rule of perDirection points a direction (total in all),
// x_p = (g_i, g_j, g_k), with their weights w_p = w_i w_j w_k.
void tensorRulePoints(int32_t d, int32_t perDirection, int32_t total, std::vector<std::vector<double>>& points,
                      std::vector<double>& ruleWeights) {
  // perDirection must not exceed kMaxRulePoints, the size of these buffers.
  double g[kMaxRulePoints], gw[kMaxRulePoints];
  gaussPoints(perDirection, g, gw);
  for (int32_t p = 0; p < total; ++p) {
    std::vector<double> xi(static_cast<std::size_t>(d));
    double weight = 1.0;
    // Point p is decoded in base perDirection, first direction fastest. With perDirection 2 and d
    // = 2, p = 1 gives indices (1, 0) and p = 3 gives (1, 1).
    int32_t rest = p;
    for (int32_t k = 0; k < d; ++k) {
      xi[static_cast<std::size_t>(k)] = g[rest % perDirection];
      weight *= gw[rest % perDirection];
      rest /= perDirection;
    }
    points.push_back(xi);
    ruleWeights.push_back(weight);
  }
}

// The shape values N_a = prod_k l_(a_k)(xi_k) of a tensor-product element of n nodes and their
// natural derivatives (d rows of n), from the one-dimensional Lagrange polynomials l.
void tensorShapes(int32_t d, int32_t perDirection, int32_t n, const double* xi, double* N, double* natural) {
  // Node a uses the same base-perDirection decoding as the rule points, so the element's
  // coordinates must follow that node numbering, first direction fastest.
  double values[3][kMaxRulePoints], slopes[3][kMaxRulePoints];
  for (int32_t k = 0; k < d; ++k) lagrangeShapeDerivatives(xi[k], perDirection, values[k], slopes[k]);
  for (int32_t a = 0; a < n; ++a) {
    int32_t index[3] = {};
    int32_t rest = a;
    for (int32_t k = 0; k < d; ++k) {
      index[k] = rest % perDirection;
      rest /= perDirection;
    }
    double value = 1.0;
    for (int32_t k = 0; k < d; ++k) value *= values[k][index[k]];
    N[a] = value;
    for (int32_t k = 0; k < d; ++k) {
      double slope = 1.0;
      // The derivative along xi_k swaps the 1D value for its slope in direction k only; the other
      // factors keep their values.
      for (int32_t j = 0; j < d; ++j) slope *= j == k ? slopes[j][index[j]] : values[j][index[j]];
      natural[k * n + a] = slope;
    }
  }
}

// std::call_once logs the warning only for the first shell element of the process; later shells
// are skipped silently.
void shellWarningOnce(int32_t element) {
  static std::once_flag once;
  std::call_once(once, [element] {
    logIntValue("Warning! least-squares face condition ignored on shell element", element);
  });
}

}  // namespace

// The rule depends on the element type, the run dimension and, for the linear simplices, the
// loaded side. The element coordinates shape each point's Jacobian, weight and position.
bool faceQuadratureRule(int32_t element, int32_t type, int32_t d, const double* coordinates, int32_t side,
                        bool axisymmetric, FaceConditionRule& rule) {
  // Shells return false before the rule is touched, so its previous contents remain.
  if (isShellType(type)) {
    shellWarningOnce(element);
    return false;
  }
  // A perDirection of 0 marks the simplex types.
  int32_t perDirection = 0;
  switch (type) {
    case kDbQuad4: case kDbHexa8: perDirection = 2; break;
    case kDbQuad9: case kDbHexa27: perDirection = 3; break;
    case kDbQuad16: case kDbHexa64: perDirection = 4; break;
    case kDbTri3: case kDbTri6: case kDbTetra4: case kDbTetra10: break;
    default:
      // Rods and beams have no area rule of their own dimension; other types none at all.
      logIntValue("Error! No face-condition rule for element", element);
      mdbReportMissingDatabase(kDbElement, element, 1);
      fatalExit(0);
  }
  const bool simplex = perDirection == 0;
  // Simplex node counts are fixed; tensor types have perDirection^d nodes, for example Quad9 gives
  // 9 and Hexa27 gives 27.
  const int32_t own = simplex ? (type == kDbTri3 ? 3 : type == kDbTri6 ? 6 : type == kDbTetra4 ? 4 : 10)
                              : (d == 2 ? perDirection * perDirection : perDirection * perDirection * perDirection);
  const int32_t n = own;
  // Triangles and quadrilaterals need a 2D run, the rest a 3D run. A mismatch with d stops the
  // run, so a triangle in a 3D run is fatal.
  const int32_t ruleDimension = (type == kDbTri3 || type == kDbTri6 || type == kDbQuad4 ||
                                 type == kDbQuad9 || type == kDbQuad16)
                                    ? 2
                                    : 3;
  if (ruleDimension != d) {
    logIntValue("Error! Face-condition rule does not fit the dimension, element", element);
    fatalExit(0);
  }
  // Resetting clears any earlier point data held by the caller's rule object.
  rule = FaceConditionRule{};
  rule.dimension = d;
  rule.nodeCount = n;
  std::vector<std::vector<double>> points;  // natural coordinates
  std::vector<double> ruleWeights;
  double measure = 1.0;
  if (!simplex) {
    int32_t total = 1;
    for (int32_t k = 0; k < d; ++k) total *= perDirection;
    if (total > kMaxTensorPoints) {
      logMessage("Error! Integration order too large!\n");
      fatalExit(0);
    }
    tensorRulePoints(d, perDirection, total, points, ruleWeights);
    // Each rule weight is multiplied by this measure. The simplex rules' weights sum to one, so
    // for them the measure supplies the reference area 1/2 or volume 1/6.
    measure = d == 2 ? 4.0 : 8.0;
  } else if (type == kDbTri3 || type == kDbTetra4) {
    // The linear simplices use a single point at the loaded side's centroid, not the element's. A
    // side index outside the element's side table stops the run.
    const ElementSideTable sides = getElementSides(type, 0);
    if (side < 0 || side >= sides.sideCount) {
      logIntValue("Error! Face condition on a side the element does not have, element", element);
      fatalExit(0);
    }
    // The loaded side's midpoint (centroid): equal shares of its corner nodes. Node a of the
    // linear simplex sits at natural position e_(a-1) (node 0 at the origin).
    const std::span<const int32_t> corners = sides.side(side);
    std::vector<double> xi(static_cast<std::size_t>(d), 0.0);
    for (const int32_t c : corners) {
      // Node 0 sits at the origin and adds nothing. Example for a Tri3 side with corners 1 and 2:
      // xi = (0.5, 0.5); for corners 0 and 1: xi = (0.5, 0).
      if (c > 0) xi[static_cast<std::size_t>(c - 1)] += 1.0 / static_cast<double>(corners.size());
    }
    points.push_back(xi);
    ruleWeights.push_back(1.0);
    measure = d == 2 ? 0.5 : 1.0 / 6.0;
  } else if (type == kDbTri6) {
    // Three corners and three edge midpoints of the reference triangle, each weighted 1/6, so the
    // weights sum to 1.
    const double at[6][2] = {{1, 0}, {0, 1}, {0, 0}, {0.5, 0.5}, {0, 0.5}, {0.5, 0}};
    for (const auto& a : at) {
      points.push_back({a[0], a[1]});
      ruleWeights.push_back(1.0 / 6.0);
    }
    measure = 0.5;
  } else {
    // Four points, each the permutation of (a, a, a) with at most one b, with equal weights 0.25.
    const double a = 0.13819660112501, b = 0.585410196624968;
    const double at[4][3] = {{a, a, a}, {b, a, a}, {a, b, a}, {a, a, b}};
    for (const auto& p : at) {
      points.push_back({p[0], p[1], p[2]});
      ruleWeights.push_back(0.25);
    }
    measure = 1.0 / 6.0;
  }

  rule.pointCount = static_cast<int32_t>(points.size());
  rule.pointsPerDirection = perDirection;
  // Each point keeps three position slots even in 2D; the third stays 0.
  rule.N.assign(static_cast<std::size_t>(rule.pointCount) * n, 0.0);
  rule.natural.assign(static_cast<std::size_t>(rule.pointCount) * d * n, 0.0);
  rule.dN.assign(rule.natural.size(), 0.0);
  rule.weight.assign(static_cast<std::size_t>(rule.pointCount), 0.0);
  rule.x.assign(static_cast<std::size_t>(rule.pointCount) * 3, 0.0);
  for (int32_t p = 0; p < rule.pointCount; ++p) {
    double* N = &rule.N[static_cast<std::size_t>(p) * n];
    double* natural = &rule.natural[static_cast<std::size_t>(p) * d * n];
    const double* xi = points[static_cast<std::size_t>(p)].data();
    if (!simplex) {
      tensorShapes(d, perDirection, n, xi, N, natural);
    } else if (type == kDbTri3 || type == kDbTetra4) {
      linearSimplex(d, xi, N, natural, n);
    } else {
      quadraticSimplex(d, xi, N, natural, n);
    }
    // Jacobian, global derivatives, position and weight.
    double J[9] = {}, inverse[9] = {}, det = 0.0;
    // J[k][j] = sum over a of dN_a/dxi_k times x_a,j, where coordinates hold d values per node.
    for (int32_t k = 0; k < d; ++k)
      for (int32_t j = 0; j < d; ++j)
        for (int32_t a = 0; a < n; ++a) J[k * d + j] += natural[k * n + a] * coordinates[a * d + j];
    invertMatrix(J, inverse, &det, d);
    double* dN = &rule.dN[static_cast<std::size_t>(p) * d * n];
    for (int32_t j = 0; j < d; ++j)
      for (int32_t a = 0; a < n; ++a) {
        double sum = 0.0;
        // Global derivatives follow the chain rule dN/dx_j = sum over k of inverse[j][k] dN/dxi_k.
        for (int32_t k = 0; k < d; ++k) sum += inverse[j * d + k] * natural[k * n + a];
        dN[j * n + a] = sum;
      }
    double* x = &rule.x[static_cast<std::size_t>(p) * 3];
    for (int32_t a = 0; a < n; ++a)
      for (int32_t j = 0; j < d; ++j) x[j] += N[a] * coordinates[a * d + j];
    // The absolute determinant keeps the weight positive whatever the node orientation.
    double weight = std::fabs(det) * ruleWeights[static_cast<std::size_t>(p)] * measure;
    // Takes the radius as the first coordinate of the point's interpolated position.
    if (axisymmetric) weight *= kTwoPi * std::fabs(x[0]);
    rule.weight[static_cast<std::size_t>(p)] = weight;
  }
  return true;
}

namespace {

// Degrees of freedom per node: value positions in the node's value record (the magnetic or
// electric intensity of a magnet condition; the velocity and the pressure of a flow condition).
// False where the run has no such unknowns.
bool faceValuePositions(const AnalysisLayout& a, int32_t d, int32_t t, bool magnetic, std::vector<int32_t>& values) {
  // Magnetic conditions use the electric-intensity group in a 2D transverse-electric run and the
  // magnetic group otherwise, with 3 components in 3D and 2 otherwise. Components sit t values
  // apart: start 4 with t = 2 gives 4 and 6, which become variables 2 and 3 after division by t.
  if (magnetic) {
    const bool transverse = a.model != nullptr && a.model->system &&
                            !isUnset(a.model->system->opt_magnetics_transverseelectric) &&
                            a.model->system->opt_magnetics_transverseelectric >= 1;
    const int32_t start = d == 2 && transverse ? a.groupStart[kStartElectricIntensity] : a.groupStart[kStartMagnetic];
    // A negative group start means the run lacks these unknowns, and the caller then adds nothing.
    if (start < 0) return false;
    for (int32_t c = 0; c < (d == 3 ? 3 : 2); ++c) values.push_back(start + c * t);
  } else {
    // Flow uses d velocity components followed by the pressure, so w = d + 1 and the pressure is
    // the last column of each node.
    const int32_t velocity = a.groupStart[kStartVelocity];
    const int32_t pressure = a.groupStart[kStartPressure];
    if (velocity < 0 || pressure < 0) return false;
    for (int32_t c = 0; c < d; ++c) values.push_back(velocity + c * t);
    values.push_back(pressure);
  }
  return true;
}

// Whether every node of a side holds a fixed magnetic value.
bool magnetSideFixed(const AnalysisLayout& a, int32_t t, int32_t nodeCount, const int32_t* nodes,
                     int32_t sideNodeCount, const int32_t* sideNodes) {
  // Starts false when there are no side nodes or no magnetic group. Each side node needs at least
  // one fixed magnetic component. A local index outside the element, or a node with nothing fixed,
  // ends the loop with false.
  const int32_t start = a.groupStart[kStartMagnetic];
  bool allFixed = sideNodeCount > 0 && start >= 0;
  for (int32_t k = 0; k < sideNodeCount && allFixed; ++k) {
    const int32_t local = sideNodes[k];
    if (local < 0 || local >= nodeCount) {
      allFixed = false;
      break;
    }
    const std::span<int32_t> fixed = mdbIntView(kDbNodeFixedFlags, nodes[local], 0);
    bool any = false;
    for (int32_t c = 0; c < a.magneticComponents; ++c) {
      // Fixed flags are indexed by variable (start / t + c); an index past the flag record counts
      // as not fixed.
      const std::size_t at = static_cast<std::size_t>(start / t + c);
      if (at < fixed.size() && fixed[at] != 0) any = true;
    }
    allFixed = any;
  }
  return allFixed;
}

// The position of each node's values: its own, or for an interface node of another material (a
// magnet condition) its doubled node's.
void interfacePositions(int32_t element, int32_t material, int32_t n, int32_t nodeCount, const int32_t* nodes,
                        bool magnetic, std::vector<int32_t>& position) {
  // Each node defaults to its own position; only magnetic conditions redirect.
  for (int32_t k = 0; k < n; ++k) {
    position[static_cast<std::size_t>(k)] = k;
    if (!magnetic) continue;
    const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, nodes[k], 0);
    // Redirecting needs at least three flags, the interface bit, and a last flag naming a
    // different material. The second-to-last flag is the partner node.
    if (flags.size() < 3 || (flags[0] & kInterfaceNodeFlag) == 0 || flags.back() == material) continue;
    const int32_t partner = flags[flags.size() - 2];
    int32_t found = -1;
    // Only nodes past the element's own n are searched; if the partner appears more than once, the
    // last match wins.
    for (int32_t e = n; e < nodeCount; ++e) {
      if (nodes[e] == partner) found = e;
    }
    if (found < 0) {
      logIntValue("Error! Doubled interface node not found, element", element);
      fatalExit(999);
    }
    position[static_cast<std::size_t>(k)] = found;
  }
}

// The flow material's viscosity and density, and the flow-boundary nodes whose velocities take no
// terms.
void flowMaterialValues(const AnalysisLayout& a, int32_t element, int32_t material, int32_t n, const int32_t* nodes,
                        double& mu, double& rho, std::vector<char>& freeOfTerms) {
  // With no model or a material index out of range, mu and rho keep the caller's values.
  const cmaterial* m = nullptr;
  if (a.model != nullptr && material >= 0 && static_cast<std::size_t>(material) < a.model->material.size()) {
    m = a.model->material[static_cast<std::size_t>(material)];
  }
  if (m != nullptr) {
    mu = firstPropertyValue(m->prop_viscosity.get(), element, nullptr, 0.0);
    rho = firstPropertyValue(m->prop_mass_density.get(), element, nullptr, 0.0);
  }
  // Flow-boundary marking happens only when both the continuum and flow fields are active;
  // otherwise every entry stays 0.
  if (a.fieldActive[kFieldContinuum] != 0 && a.fieldActive[kFieldFlow] != 0) {
    for (int32_t k = 0; k < n; ++k) {
      const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, nodes[k], 0);
      freeOfTerms[static_cast<std::size_t>(k)] = !flags.empty() && (flags[0] & kFlowBoundaryFlag) != 0 ? 1 : 0;
    }
  }
}

// The condition's equation rows at point i of the rule (over the element's columns, n nodes of w
// values each) and their targets.
void conditionRows(const double* N, const double* normalDerivative, KeywordCode conditionType, int32_t n, int32_t w,
                   int32_t d, int32_t columns, double r, bool axisymmetric, double twoR, double loadFactor,
                   const double* f, const double* normal, const std::vector<double>& u, double mu, double rho,
                   std::vector<double>& rows, std::vector<double>& targets) {
  // a. The equation rows and their targets.
  rows.clear();
  // Rows are stored flat, columns entries each, with one target per row. addRow appends a zeroed
  // row and returns its index, and at(row, k, c) addresses column k * w + c.
  targets.clear();
  const auto addRow = [&]() {
    rows.resize(rows.size() + static_cast<std::size_t>(columns), 0.0);
    targets.push_back(0.0);
    return rows.size() / static_cast<std::size_t>(columns) - 1;
  };
  const auto at = [&](std::size_t row, int32_t k, int32_t c) -> double& {
    return rows[row * static_cast<std::size_t>(columns) + static_cast<std::size_t>(k * w + c)];
  };
  // Far field: one row per component j, with coefficient dN/dn + N/(2R), plus N/r when
  // axisymmetric, and target 0. With w = 2 this adds 2 rows.
  if (conditionType == kKwBcEmFarfield) {
    for (int32_t j = 0; j < w; ++j) {
      const std::size_t row = addRow();
      for (int32_t k = 0; k < n; ++k) {
        at(row, k, j) = normalDerivative[k] + N[k] / twoR + (axisymmetric ? N[k] / r : 0.0);
      }
    }
  } else {
    // Velocity at the point is interpolated from u; vn is its normal component.
    double v[3] = {}, speed2 = 0.0, vn = 0.0;
    for (int32_t c = 0; c < d; ++c) {
      for (int32_t k = 0; k < n; ++k) v[c] += N[k] * u[static_cast<std::size_t>(k * w + c)];
      speed2 += v[c] * v[c];
      vn += v[c] * normal[c];
    }
    // The dynamic term q applies only when vn < 0, that is, flow against the normal; otherwise it
    // is 0.
    const double q = vn < 0.0 ? rho * speed2 / 2.0 / unitGc() : 0.0;
    // The condition vector holds the pressure p0 first and the speed V0 second.
    const double p0 = f[0], V0 = f[1];
    // One row per direction c: mu dv_c/dn in column c minus normal_c N in the pressure column d,
    // set equal to normal_c (q - loadFactor p0).
    for (int32_t c = 0; c < d; ++c) {
      const std::size_t row = addRow();
      for (int32_t k = 0; k < n; ++k) {
        at(row, k, c) = mu * normalDerivative[k];
        at(row, k, d) = -normal[c] * N[k];
      }
      targets[row] = normal[c] * (q - loadFactor * p0);
    }
    // The speed row is added only for V0 > 1e-10, and its sign is negative for inflow. With
    // loadFactor 0 the row stays zero and adds nothing.
    if (V0 > 1e-10) {
      const double target = (conditionType == kKwBcInflow ? -1.0 : 1.0) * loadFactor * V0;
      const std::size_t row = addRow();
      if (target != 0.0) {
        for (int32_t k = 0; k < n; ++k)
          for (int32_t c = 0; c < d; ++c) at(row, k, c) = normal[c] * N[k];
        targets[row] = target;
      }
    }
  }
}

// The point's rows scaled, their normal equations and residual about the current values u, into
// the element arrays at the nodes' positions.
void addPointEquations(std::vector<double>& rows, std::vector<double>& targets, bool flow, double ai, int32_t columns,
                       const std::vector<double>& u, int32_t n, int32_t d, int32_t w,
                       const std::vector<char>& freeOfTerms, const std::vector<int32_t>& position,
                       const std::vector<int32_t>& values, int32_t U, int32_t t, int32_t order, double* residual,
                       double* matrix) {
  // d. Scaling.
  const std::size_t rowCount = targets.size();
  // The flow branch uses 1 when ai is 0, but the caller already skips zero weights.
  const double root = flow ? (ai != 0.0 ? std::sqrt(std::fabs(ai)) : 1.0) : std::sqrt(std::fabs(ai));
  for (std::size_t row = 0; row < rowCount; ++row) {
    double largest = 0.0;
    for (int32_t c = 0; c < columns; ++c) largest = std::max(largest, std::fabs(rows[row * columns + c]));
    if (largest == 0.0 || root == 0.0) continue;
    // Each row is divided by its largest coefficient times sqrt|ai|, and the later multiplication
    // by ai undoes the weight's size. Example: largest 2 and ai = 0.25 give s = 1, so D gains 4 *
    // 0.25 = 1 for that coefficient. All-zero rows are left as they are.
    const double s = 1.0 / (largest * root);
    for (int32_t c = 0; c < columns; ++c) rows[row * columns + c] *= s;
    targets[row] *= s;
  }
  // e. Normal equations and residual.
  std::vector<double> D(static_cast<std::size_t>(columns) * columns, 0.0), E(static_cast<std::size_t>(columns), 0.0);
  for (std::size_t row = 0; row < rowCount; ++row) {
    const double* J = &rows[row * columns];
    for (int32_t p = 0; p < columns; ++p) {
      if (J[p] == 0.0) continue;
      E[static_cast<std::size_t>(p)] += J[p] * targets[row];
      for (int32_t q = 0; q < columns; ++q) D[static_cast<std::size_t>(p) * columns + q] += J[p] * J[q];
    }
  }
  for (int32_t p = 0; p < columns; ++p)
    for (int32_t q = 0; q < columns; ++q) {
      E[static_cast<std::size_t>(p)] -= D[static_cast<std::size_t>(p) * columns + q] * u[static_cast<std::size_t>(q)];
    }
  // f. Velocities of flow-boundary nodes take no terms.
  for (int32_t k = 0; k < n; ++k) {
    if (freeOfTerms[static_cast<std::size_t>(k)] == 0) continue;
    for (int32_t c = 0; c < d; ++c) {
      const int32_t p = k * w + c;
      E[static_cast<std::size_t>(p)] = 0.0;
      for (int32_t q = 0; q < columns; ++q) {
        D[static_cast<std::size_t>(p) * columns + q] = 0.0;
        D[static_cast<std::size_t>(q) * columns + p] = 0.0;
      }
    }
  }
  // g. Into the element arrays.
  const auto index = [&](int32_t p) {
    // Column p maps to node k and component c. Its element row is the node's position times U plus
    // the variable index values[c] / t, and matrix is stored row-major with order columns.
    const int32_t k = p / w, c = p % w;
    return static_cast<int64_t>(position[static_cast<std::size_t>(k)]) * U + values[static_cast<std::size_t>(c)] / t;
  };
  for (int32_t p = 0; p < columns; ++p) {
    const int64_t row = index(p);
    // Matrix entries are added only where D is nonzero.
    residual[row] += ai * E[static_cast<std::size_t>(p)];
    for (int32_t q = 0; q < columns; ++q) {
      const double value = D[static_cast<std::size_t>(p) * columns + q];
      if (value != 0.0) matrix[row * order + index(q)] += ai * value;
    }
  }
}

}  // namespace

void integrateFaceLoad(int32_t element, int32_t type, int32_t material, int32_t nodeCount, int32_t ownNodeCount,
                       const int32_t* nodes, const double* coordinates, const double* nodalValues, double* matrix,
                       double* residual, double*, KeywordCode conditionType, KeywordCode axisymmetricWord, int32_t side,
                       int32_t sideNodeCount, const int32_t* sideNodes, const double* sidePoint,
                       const double* conditionVector, double, double loadFactor, const double* normal, double,
                       double) {
  const AnalysisLayout& a = analysisLayout();
  // The run dimension is clamped to 1..3. A dimension other than the type's rule dimension stops
  // the run in faceQuadratureRule.
  const int32_t d = std::clamp(runState().dimension, 1, 3);
  const int32_t U = a.variablesPerNode;
  const int32_t V = a.valuesPerNode;
  // t is kept at least 1, so the divisions by t never divide by zero.
  const int32_t t = std::max(a.valuesPerVariable, 1);
  // The element matrix spans all nodeCount nodes, including doubled interface nodes beyond the
  // element's own.
  const int32_t order = nodeCount * U;
  const bool axisymmetric = axisymmetricWord == -kKwOn;
  // The magnet condition adds no rows here: the magnet's sheet current enters the curl rows of
  // its elements as the curl of the interpolated magnetisation (magnet_layers.h), a current
  // density that has no out-of-plane factor.
  if (conditionType == kKwBcEmMagnethc) return;
  // Only far-field and inflow/outflow conditions go on; any other type returns without adding
  // anything.
  const bool magnetic = conditionType == kKwBcEmFarfield;
  const bool flow = conditionType == kKwBcInflow || conditionType == kKwBcOutflow;
  if (!magnetic && !flow) return;

  // 1. The radius of an axisymmetric model.
  const double r = axisymmetric ? (sidePoint[0] > 0.0 ? sidePoint[0] : 1e-10) : 0.0;

  // 2. The element rule.
  FaceConditionRule rule;
  // Shells, for which the rule returns false, add nothing.
  if (!faceQuadratureRule(element, type, d, coordinates, side, axisymmetric, rule)) return;
  // Nodes past the element's own count are reached only through position, as doubled interface
  // nodes.
  const int32_t n = std::min(ownNodeCount, rule.nodeCount);

  // Degrees of freedom per node: value positions in the node's value record.
  std::vector<int32_t> values;
  if (!faceValuePositions(a, d, t, magnetic, values)) return;
  const int32_t w = static_cast<int32_t>(values.size());

  // b. A side whose nodes all hold a fixed magnetic value takes nothing.
  if (magnetic && magnetSideFixed(a, t, nodeCount, nodes, sideNodeCount, sideNodes)) return;

  // c. Node positions: an interface node of another material stands at its doubled node.
  std::vector<int32_t> position(static_cast<std::size_t>(n));
  interfacePositions(element, material, n, nodeCount, nodes, magnetic, position);

  // Flow material values and the flow-boundary nodes whose velocities take no terms.
  double mu = 0.0, rho = 0.0;
  std::vector<char> freeOfTerms(static_cast<std::size_t>(n), 0);
  if (flow) flowMaterialValues(a, element, material, n, nodes, mu, rho, freeOfTerms);

  // Current values are gathered at each node's position, doubled for interface nodes, using the
  // value offsets within a record of V values.
  const int32_t columns = n * w;
  std::vector<double> u(static_cast<std::size_t>(columns), 0.0);
  for (int32_t k = 0; k < n; ++k)
    for (int32_t c = 0; c < w; ++c)
      u[static_cast<std::size_t>(k * w + c)] =
          nodalValues[static_cast<std::size_t>(position[static_cast<std::size_t>(k)]) * V +
              values[static_cast<std::size_t>(c)]];
  // R is the side point's distance from the origin, floored at 1e-10 through twoR.
  const double R = std::sqrt(sidePoint[0] * sidePoint[0] + sidePoint[1] * sidePoint[1] +
                             (d == 3 ? sidePoint[2] * sidePoint[2] : 0.0));
  const double twoR = R > 0.0 ? 2.0 * R : 1e-10;
  const double f[3] = {conditionVector[0], conditionVector[1], conditionVector[2]};

  std::vector<double> rows, targets;
  for (int32_t i = 0; i < rule.pointCount; ++i) {
    const double ai = rule.weight[static_cast<std::size_t>(i)];
    // Zero-weight points are skipped, which also keeps the scaling from dividing by zero.
    if (ai == 0.0) continue;
    const double* N = rule.shape(i);
    // Rule node counts that get past faceQuadratureRule reach at most 27, so the 64-entry buffer
    // covers every node.
    double normalDerivative[64] = {};
    for (int32_t k = 0; k < n && k < 64; ++k)
      for (int32_t c = 0; c < d; ++c) normalDerivative[k] += rule.derivative(i, c)[k] * normal[c];
    // rows and targets are rebuilt at each point by conditionRows and consumed by
    // addPointEquations before the next point.
    conditionRows(N, normalDerivative, conditionType, n, w, d, columns, r, axisymmetric, twoR, loadFactor, f, normal, u, mu,
                  rho, rows, targets);
    addPointEquations(rows, targets, flow, ai, columns, u, n, d, w, freeOfTerms, position, values, U, t, order, residual,
                      matrix);
  }
}

}  // namespace vorbix
