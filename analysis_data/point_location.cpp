/*
 * Decides whether a point lies in one element and, when it does, fills that element's
 * shape-function values at the point. locatePointInElement checks the element type and node count
 * first. It then sends triangles and tetrahedra to closed-form coordinate tests, tensor-product
 * shells (by isShellType) to a single check at the mapped centre, and the other tensor-product
 * types to a damped Gauss-Newton search. The tensor-product paths share TensorElement, which forms
 * shape values as products of one-dimensional Lagrange values. They also share centreAndRadius,
 * whose radius r sets both the 2r rejection sphere and the t_n x 2r x 0.001 convergence distance.
 */
#include "analysis_data/point_location.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/element_types.h"
#include "analysis_data/geometric_predicates.h"
#include "analysis_data/quadrature_1d.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"

namespace vorbix {
namespace {

// The limit is checked after each move, so the last step is still applied to xi before the search
// gives up.
constexpr int32_t kMaxPasses = 500;  // the search leaves after pass 501
// A pass in which every coordinate moves by at most this much (factor times step) counts as
// stalled, and a stalled search can still be accepted by the final checks.
constexpr double kMovingStep = 2.5e-4;
// Sizes the per-direction value and derivative arrays, one entry per node along a direction;
// tensorOrders never returns an order above 4.
constexpr int32_t kMaxOrder = 4;

// Orders (n_xi, n_eta, n_zeta) of a tensor-product element type; false for any other type.
bool tensorOrders(int32_t type, int32_t* orders) {
  auto set = [orders](int32_t a, int32_t b, int32_t c) {
    orders[0] = a;
    orders[1] = b;
    orders[2] = c;
    return true;
  };
  // The node count is the product of the orders, e.g. hexa27 gives 3 x 3 x 3 = 27.
  switch (type) {
    case kElementRod:
    case kElementBeam:
      return set(2, 1, 1);
    case kElementQuad4:
    case kElementShell4:
      return set(2, 2, 1);
    case kElementQuad9:
    case kElementShell9:
      return set(3, 3, 1);
    case kElementQuad16:
    case kElementShell16:
      return set(4, 4, 1);
    case kElementHexa8:
      return set(2, 2, 2);
    case kElementHexa27:
      return set(3, 3, 3);
    case kElementHexa64:
      return set(4, 4, 4);
    default:
      return false;
  }
}

// Returns the node count of a type: the product of the orders for tensor-product types, the fixed
// simplex counts otherwise, and -1 for any other type, which locatePointInElement turns into the
// fatal exit.
int32_t requiredNodes(int32_t type) {
  int32_t orders[3];
  if (tensorOrders(type, orders)) return orders[0] * orders[1] * orders[2];
  switch (type) {
    case kElementTri3:
    case kElementShell3:
      return 3;
    case kElementTri6:
    case kElementShell6:
      return 6;
    case kElementTetra4:
      return 4;
    case kElementTetra10:
      return 10;
    default:
      return -1;
  }
}

// One tensor-product element seen by the search.
struct TensorElement {
  // Holds d coordinates per node, with nodes in the (k n_eta + j) n_xi + i order.
  const double* nodes;
  int32_t dimension;
  // Nodes along xi, eta and zeta; a direction of order 1 does not vary, such as eta and zeta of a
  // rod or zeta of a quad.
  int32_t orders[3];

  void shapeValues(const double* xi, double* values) const {
    double directional[3][kMaxOrder];
    // values needs orders[0] x orders[1] x orders[2] entries, each the product of the
    // one-dimensional values of its node's i, j and k; e.g. quad4 node (1, 0, 0) sits at index 1.
    for (int32_t c = 0; c < 3; ++c) lagrangeShapeValues(xi[c], orders[c], directional[c]);
    for (int32_t k = 0; k < orders[2]; ++k) {
      for (int32_t j = 0; j < orders[1]; ++j) {
        for (int32_t i = 0; i < orders[0]; ++i) {
          values[(k * orders[1] + j) * orders[0] + i] = directional[0][i] * directional[1][j] * directional[2][k];
        }
      }
    }
  }

  // |x(xi) - point|, with the shape values at xi left in values.
  double distanceAt(const double* xi, const double* point, double* values) const {
    shapeValues(xi, values);
    const int32_t count = orders[0] * orders[1] * orders[2];
    double squared = 0.0;
    for (int32_t c = 0; c < dimension; ++c) {
      double x = 0.0;
      // x(xi) is the shape-weighted sum of the node coordinates, taken one component at a time.
      for (int32_t n = 0; n < count; ++n) x += values[n] * nodes[n * dimension + c];
      squared += (x - point[c]) * (x - point[c]);
    }
    return std::sqrt(squared);
  }
};

// Centre (given, or the mean of the nodes) and radius (the largest centre-node distance).
void centreAndRadius(const double* nodes, int32_t count, int32_t dimension, const double* given, double* centre,
                     double* radius) {
  for (int32_t c = 0; c < dimension; ++c) {
    // A given centre is copied, and the radius is then measured from it, so r is the farthest node
    // from that centre rather than from the node mean.
    if (given != nullptr) {
      centre[c] = given[c];
      continue;
    }
    double sum = 0.0;
    for (int32_t n = 0; n < count; ++n) sum += nodes[n * dimension + c];
    centre[c] = sum / count;
  }
  double largest = 0.0;
  for (int32_t n = 0; n < count; ++n) {
    double squared = 0.0;
    for (int32_t c = 0; c < dimension; ++c) {
      const double e = nodes[n * dimension + c] - centre[c];
      squared += e * e;
    }
    largest = std::max(largest, squared);
  }
  *radius = std::sqrt(largest);
}

double pointDistance(const double* a, const double* b, int32_t dimension) {
  double squared = 0.0;
  for (int32_t c = 0; c < dimension; ++c) squared += (a[c] - b[c]) * (a[c] - b[c]);
  return std::sqrt(squared);
}

int32_t locateInTriangle(const double* point, const double* nodes, double* shapeValues, int32_t type, int32_t dimension,
                         double tolerance) {
  // Six-node triangles keep their corners at 0, 2 and 5, so only those nodes feed the barycentric
  // test and the mid-side nodes do not bend it.
  const bool quadratic = type == kElementTri6 || type == kElementShell6;
  const double* A = nodes;
  const double* B = nodes + (quadratic ? 2 : 1) * dimension;
  const double* C = nodes + (quadratic ? 5 : 2) * dimension;
  double L[3];
  if (triangleBarycentric(point, A, B, C, L) == 0) return 0;
  // Each coordinate may overshoot [0, 1] by t_t; e.g. with 0.001, L = (-0.0005, 0.5, 0.5005) is
  // accepted.
  for (double l : L) {
    if (l < -tolerance || l > 1.0 + tolerance) return 0;
  }
  if (!quadratic) {
    std::copy(L, L + 3, shapeValues);
    return 1;
  }
  // The quadratic values are (2L-1)L at corners and 4 L_a L_b at mid-sides. At the centroid (each
  // L = 1/3), the corners get -1/9 and the mid-sides 4/9, which sum to 1.
  shapeValues[0] = (2.0 * L[0] - 1.0) * L[0];
  shapeValues[1] = 4.0 * L[0] * L[1];
  shapeValues[2] = (2.0 * L[1] - 1.0) * L[1];
  shapeValues[3] = 4.0 * L[2] * L[0];
  shapeValues[4] = 4.0 * L[1] * L[2];
  shapeValues[5] = (2.0 * L[2] - 1.0) * L[2];
  return 1;
}

int32_t locateInTetrahedron(const double* point, const double* nodes, double* shapeValues, int32_t type,
                            int32_t dimension, double naturalTolerance, double volumeTolerance) {
  // Volume coordinates exist only in three dimensions, so any other run dimension gives 0.
  if (dimension != 3) return 0;
  const bool quadratic = type == kElementTetra10;
  // The offsets count doubles: 6, 15 and 27 pick nodes 2, 5 and 9 of a tetra10, while 3, 6 and 9
  // pick nodes 1, 2 and 3 of a tetra4.
  const double* C[4] = {nodes, nodes + (quadratic ? 6 : 3), nodes + (quadratic ? 15 : 6), nodes + (quadratic ? 27 : 9)};
  const double volume = tetrahedronVolume(C[0], C[1], C[2], C[3]);
  // Volumes below t_v cubed (1e-18 with the default) count as degenerate, which also keeps the
  // divisions below away from zero.
  if (volume < volumeTolerance * volumeTolerance * volumeTolerance) return 0;
  // Volume coordinate i: the volume with corner i replaced by the point, in corner order.
  double L[4];
  for (int32_t i = 0; i < 4; ++i) {
    const double* corners[4] = {C[0], C[1], C[2], C[3]};
    corners[i] = point;
    L[i] = tetrahedronVolume(corners[0], corners[1], corners[2], corners[3]) / volume;
    // Returns at the first coordinate outside [-t_n, 1 + t_n], before anything is written to
    // shapeValues.
    if (L[i] < -naturalTolerance || L[i] > 1.0 + naturalTolerance) return 0;
  }
  if (!quadratic) {
    std::copy(L, L + 4, shapeValues);
    return 1;
  }
  // M, Lc, K and J are the volume coordinates of corners 0, 2, 5 and 9; the ten values follow the
  // same corner and mid-edge rule as the six-node triangle.
  const double M = L[0], Lc = L[1], K = L[2], J = L[3];
  shapeValues[0] = (2.0 * M - 1.0) * M;
  shapeValues[1] = 4.0 * M * Lc;
  shapeValues[2] = (2.0 * Lc - 1.0) * Lc;
  shapeValues[3] = 4.0 * K * M;
  shapeValues[4] = 4.0 * Lc * K;
  shapeValues[5] = (2.0 * K - 1.0) * K;
  shapeValues[6] = 4.0 * M * J;
  shapeValues[7] = 4.0 * Lc * J;
  shapeValues[8] = 4.0 * K * J;
  shapeValues[9] = (2.0 * J - 1.0) * J;
  return 1;
}

// Tests only the natural centre. The point must lie within 2r of the centre and within t_n x 2r x
// 0.001 of x(0, 0, 0), e.g. 2e-6 for r = 1 and t_n = 0.001. shapeValues is written even when the
// result is 0.
int32_t locateByCentre(const double* point, const double* nodes, double* shapeValues, const int32_t* orders,
                       int32_t count, int32_t dimension, const double* givenCentre, double naturalTolerance) {
  double centre[3], radius = 0.0;
  centreAndRadius(nodes, count, dimension, givenCentre, centre, &radius);
  if (pointDistance(point, centre, dimension) > 2.0 * radius) return 0;
  const TensorElement element{nodes, dimension, {orders[0], orders[1], orders[2]}};
  const double xi[3] = {0.0, 0.0, 0.0};
  const double P = element.distanceAt(xi, point, shapeValues);
  return P < naturalTolerance * 2.0 * radius * 0.001 ? 1 : 0;
}

// The search step: the Gauss-Newton correction of the natural coordinates that move (the
// directions below the dimension in which the element has order 2 or more), solving
// (J^T J) dxi = J^T (point - x(xi)) with J = dx/dxi. False when J^T J is singular.
bool searchStep(const TensorElement& element, const double* xi, const double* point, double* step) {
  double directional[3][kMaxOrder], derivative[3][kMaxOrder];
  // Values and derivatives are taken in all three directions, because a direction that does not
  // move still weights the products with its values.
  for (int32_t c = 0; c < 3; ++c) lagrangeShapeDerivatives(xi[c], element.orders[c], directional[c], derivative[c]);
  int32_t moving[3];
  int32_t m = 0;
  // Only directions below the run's dimension move. A hexa8 in two dimensions therefore searches
  // xi and eta only, and a quad4 in three dimensions gets a 3 x 2 J, whose normal equations give
  // the nearest projection.
  for (int32_t j = 0; j < element.dimension; ++j) {
    if (element.orders[j] > 1) moving[m++] = j;
  }
  // Directions that do not move get a zero step; with no moving direction at all, the step stays
  // zero and the call reports success.
  step[0] = step[1] = step[2] = 0.0;
  if (m == 0) return true;
  // x(xi) and its derivatives along the moving directions.
  double x[3] = {0.0, 0.0, 0.0};
  double J[3][3] = {};  // J[c][a]: dx_c / dxi_moving[a]
  const int32_t* n = element.orders;
  for (int32_t k = 0; k < n[2]; ++k) {
    for (int32_t j = 0; j < n[1]; ++j) {
      for (int32_t i = 0; i < n[0]; ++i) {
        const int32_t index[3] = {i, j, k};
        const double* node = element.nodes + ((k * n[1] + j) * n[0] + i) * element.dimension;
        double value = 1.0;
        for (int32_t c = 0; c < 3; ++c) value *= directional[c][index[c]];
        for (int32_t c = 0; c < element.dimension; ++c) x[c] += value * node[c];
        for (int32_t a = 0; a < m; ++a) {
          double slope = 1.0;
          // The slope for moving direction a replaces that direction's value with its derivative
          // in the product.
          for (int32_t c = 0; c < 3; ++c) slope *= c == moving[a] ? derivative[c][index[c]] : directional[c][index[c]];
          for (int32_t c = 0; c < element.dimension; ++c) J[c][a] += slope * node[c];
        }
      }
    }
  }
  // normal holds J^T J packed m x m with row stride m, and rhs holds J^T (point - x).
  double normal[9] = {}, rhs[3] = {};
  for (int32_t a = 0; a < m; ++a) {
    for (int32_t c = 0; c < element.dimension; ++c) rhs[a] += J[c][a] * (point[c] - x[c]);
    for (int32_t b = 0; b < m; ++b) {
      for (int32_t c = 0; c < element.dimension; ++c) normal[a * m + b] += J[c][a] * J[c][b];
    }
  }
  double inverse[9], det = 0.0;
  // A single moving direction is inverted as a scalar; two or three go through invertMatrix, whose
  // zero return marks a singular system.
  if (m == 1) {
    if (normal[0] == 0.0) return false;
    inverse[0] = 1.0 / normal[0];
  } else if (invertMatrix(normal, inverse, &det, m) == 0) {
    return false;
  }
  // Corrections go back to their real directions through moving, e.g. a quad4 in 3D gets step =
  // (dxi, deta, 0).
  for (int32_t a = 0; a < m; ++a) {
    double correction = 0.0;
    for (int32_t b = 0; b < m; ++b) correction += inverse[a * m + b] * rhs[b];
    step[moving[a]] = correction;
  }
  return true;
}

// The damped search on the natural coordinates: from xi = 0, each pass maps xi, stops when the
// mapped point lies within t_n x 2r x 0.001 of the target, goes back to the previous xi with a
// halved step factor when the distance grew, and otherwise moves xi by the factor times the
// search step. Located when the search converged or stalled (no coordinate moved by more than
// 2.5e-4) with every natural coordinate within 1 + t_n and the distance within 2r.
int32_t locateBySearch(const double* point, const double* nodes, double* shapeValues, const int32_t* orders,
                       int32_t count, int32_t dimension, const double* givenCentre, double naturalTolerance) {
  double centre[3], radius = 0.0;
  centreAndRadius(nodes, count, dimension, givenCentre, centre, &radius);
  if (pointDistance(point, centre, dimension) > 2.0 * radius) return 0;
  const TensorElement element{nodes, dimension, {orders[0], orders[1], orders[2]}};
  // The convergence distance; e.g. r = 0.5 and t_n = 0.001 give 1e-6.
  const double converged = naturalTolerance * 2.0 * radius * 0.001;
  double xi[3] = {0.0, 0.0, 0.0};
  double previous[3] = {0.0, 0.0, 0.0};
  double best = 0.0;
  double factor = 1.0;
  double P = 0.0;
  bool located = false;
  bool stalled = false;
  for (int32_t pass = 0;; ++pass) {
    P = element.distanceAt(xi, point, shapeValues);
    if (P < converged) {
      located = true;
      break;
    }
    // A pass whose distance grew undoes the last move: xi returns to previous, P becomes the best
    // distance, and the factor halves. Repeated growth keeps halving (1, 0.5, 0.25, ...) from the
    // same xi, and any pass without growth resets the factor to 1.
    if (pass > 0 && P > best) {
      std::copy(previous, previous + 3, xi);
      factor *= 0.5;
      P = best;
    } else {
      best = P;
      factor = 1.0;
    }
    // A stall is possible only after the first pass, and any move larger than kMovingStep clears
    // it below.
    stalled = pass > 0;
    double step[3];
    // A singular J^T J ends the search neither located nor stalled, so the result is 0. The shape
    // values are rebuilt because xi may just have been reset to previous.
    if (!searchStep(element, xi, point, step)) {
      stalled = false;
      element.shapeValues(xi, shapeValues);
      break;
    }
    // previous keeps the xi from before this move, so a growing distance on the next pass can undo
    // it.
    std::copy(xi, xi + 3, previous);
    for (int32_t j = 0; j < 3; ++j) {
      xi[j] += factor * step[j];
      if (std::fabs(factor * step[j]) > kMovingStep) stalled = false;
    }
    // At the pass limit, the best distance stands in for P and the shape values are those at the
    // moved xi; acceptance then rests on the stalled flag of this last pass.
    if (pass + 1 > kMaxPasses) {
      P = best;
      element.shapeValues(xi, shapeValues);
      break;
    }
  }
  // The final checks: every natural coordinate within ±(1 + t_n), the distance within 2r, and
  // either convergence or a stall.
  const double limit = 1.0 + naturalTolerance;
  for (double x : xi) {
    if (x < -limit || x > limit) return 0;
  }
  if (P > 2.0 * radius) return 0;
  return (located || stalled) ? 1 : 0;
}

}  // namespace

int32_t locatePointInElement(const double* point, const double* nodes, double* shapeValues, int32_t elementType,
                             int32_t nodeCount, const double* centre, double naturalTolerance, double volumeTolerance,
                             double triangleTolerance) {
  // Tolerances at or below zero take their defaults here, before any path uses them.
  if (naturalTolerance <= 0.0) naturalTolerance = kDefaultNaturalTolerance;
  if (volumeTolerance <= 0.0) volumeTolerance = kDefaultVolumeTolerance;
  if (triangleTolerance <= 0.0) triangleTolerance = kDefaultTriangleTolerance;
  const int32_t dimension = predicateDimension();
  const int32_t required = requiredNodes(elementType);
  // Unknown types and short node lists both stop the run. Only the first required nodes are read,
  // so extra nodes are ignored and shapeValues receives that many values.
  if (required < 0) {
    logMessage("point element relationship is not available");
    fatalExit(0);
  }
  if (nodeCount < required) {
    logFormat("locatePointInElement: %d nodes given for element type %d, which has %d\n", nodeCount, elementType,
              required);
    fatalExit(0);
  }
  switch (elementType) {
    case kElementTri3:
    case kElementTri6:
    case kElementShell3:
    case kElementShell6:
      return locateInTriangle(point, nodes, shapeValues, elementType, dimension, triangleTolerance);
    case kElementTetra4:
    case kElementTetra10:
      return locateInTetrahedron(point, nodes, shapeValues, elementType, dimension, naturalTolerance, volumeTolerance);
    default:
      break;
  }
  int32_t orders[3];
  // Every type that reaches this point is a tensor-product type, so tensorOrders always fills
  // orders.
  tensorOrders(elementType, orders);
  // Rods and beams in three dimensions are not located: the result is 0 and shapeValues is
  // untouched.
  if ((elementType == kElementRod || elementType == kElementBeam) && dimension == 3) return 0;
  // Tensor-product shells get only the centre check; the simplex shells were already handled by
  // the switch.
  if (isShellType(elementType)) {
    return locateByCentre(point, nodes, shapeValues, orders, required, dimension, centre, naturalTolerance);
  }
  return locateBySearch(point, nodes, shapeValues, orders, required, dimension, centre, naturalTolerance);
}

}  // namespace vorbix
