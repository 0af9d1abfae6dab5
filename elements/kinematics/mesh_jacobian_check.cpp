#include "elements/kinematics/mesh_jacobian_check.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "analysis_data/element_hooks.h"
#include "core/numerics/small_dense.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/store/shared_work.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/kinematics/element_rules.h"
#include "elements/kinematics/shape_functions.h"

namespace vorbix {

namespace {

bool meshGeometryChecked(ElementTypeCode type, int32_t dimension) {
  switch (type) {
    case kElementTri3: case kElementTri6: case kElementQuad4: case kElementQuad9: case kElementQuad16:
      return dimension == 2;
    case kElementTetra4: case kElementTetra10: case kElementHexa8: case kElementHexa27: case kElementHexa64:
      return dimension == 3;
    default:
      return false;
  }
}

// The first fault of an element: kind 1 an element with no usable point (points, value at the
// first), kind 2 a folded element (place, value).
struct MeshJacobianFault {
  int32_t element = -1;
  int32_t kind = 0;
  int32_t points = 0;
  double value = 0.0;
  std::string place;
};

// One worker's scratch: the element's node places (d per node), shape values and their
// derivatives by the natural coordinates.
struct MeshJacobianScratch {
  std::vector<double> X, N, dNdxi;
};

bool unusableElement(MeshJacobianFault& fault, int32_t e, int32_t points, double first) {
  fault = MeshJacobianFault{e, 1, points, first, {}};
  return false;
}

bool foldedElement(MeshJacobianFault& fault, int32_t e, std::string place, double det) {
  fault = MeshJacobianFault{e, 2, 0, det, std::move(place)};
  return false;
}

// J_ai = sum_k dN_k/dxi_a X_k,i: the Jacobian of the mesh's map at a point xi of the element's
// natural space.
void meshJacobianAt(ElementTypeCode type, int32_t d, int32_t n, const double* xi, MeshJacobianScratch& scratch,
                    double* J) {
  elementShapeFunctions(type, false, d, xi, n, scratch.N.data(), scratch.dNdxi.data());
  for (int32_t a = 0; a < d; ++a) {
    for (int32_t i = 0; i < d; ++i) {
      double sum = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        sum += scratch.dNdxi[static_cast<std::size_t>(a * n + k)] * scratch.X[static_cast<std::size_t>(k * d + i)];
      }
      J[a * d + i] = sum;
    }
  }
}

// det J at the element's integration points and, for elements with mid-side nodes, at its nodes:
// false, with its fault written, for an element with no usable point or a folded one.
bool checkElementPoints(const ElementKinematicsInput& in, const IntegrationRule& rule, const int32_t* record,
                        int32_t n, int32_t d, MeshJacobianScratch& scratch, MeshJacobianFault& fault) {
  const int32_t e = in.element;
  const int32_t total = rule.pointCount + rule.extraPointCount;
  scratch.N.assign(static_cast<std::size_t>(n), 0.0);
  scratch.dNdxi.assign(static_cast<std::size_t>(d * n), 0.0);
  double first = 0.0;
  double largest = 0.0;
  int32_t foldedPoint = -1;  // the first integration point inverted while others are not
  double foldedDet = 0.0;
  bool usable = false;
  for (int32_t p = 0; p < total; ++p) {
    double J[9] = {}, inverse[9] = {}, det = 0.0;
    meshJacobianAt(in.type, d, n, rule.points[p].xi, scratch, J);
    if (invertMatrix(J, inverse, &det, d) == 0) det = 0.0;
    if (p == 0) first = det;
    usable = usable || (d == 3 ? det > 0.0 : det != 0.0);
    largest = std::max(largest, std::fabs(det));
    if (foldedPoint < 0 && det < 0.0) foldedPoint = p, foldedDet = det;
    // In the plane the sign is the node order's (clockwise elements run): only one sign is judged there.
    if (d != 3 && usable) break;
  }
  if (!usable) return unusableElement(fault, e, total, first);
  if (d != 3) return true;
  // A solid whose map turns inside out in a part of it is folded, though some of its
  // integration points see a positive volume: its stiffness would be that of no body. An
  // integration point below 0 shows it in any solid; a mid-side node on a corner or beyond its
  // edge's middle folds the element at its nodes while every point stays above 0. A
  // determinant of 0 at a node is allowed (the quarter-point tetrahedron at a crack tip). The
  // eight-node hexahedron is judged at its points only: a corner pushed in (the distorted
  // meshes a smoothing of the mesh repairs) keeps its volume there.
  const double tolerance = 1e-10 * largest;
  if (foldedPoint >= 0 && foldedDet < -tolerance) {
    return foldedElement(fault, e, "integration point " + std::to_string(foldedPoint + 1), foldedDet);
  }
  const bool midSideNodes = in.type == kElementTetra10 || in.type == kElementHexa27 || in.type == kElementHexa64;
  for (int32_t k = 0; k < n && midSideNodes; ++k) {
    double xi[3] = {};
    if (!elementNodeNaturalCoordinates(in.type, k, xi)) continue;
    // Not inverted: at a collapsed corner the Jacobian is singular, as it may be.
    double J[9] = {};
    meshJacobianAt(in.type, d, n, xi, scratch, J);
    const double det = J[0] * (J[4] * J[8] - J[5] * J[7]) - J[1] * (J[3] * J[8] - J[5] * J[6]) +
                       J[2] * (J[3] * J[7] - J[4] * J[6]);
    if (det < -tolerance) {
      const std::string place =
          "node " + std::to_string(k + 1) + " (node " + std::to_string(record[1 + k]) + " of the mesh)";
      return foldedElement(fault, e, place, det);
    }
  }
  return true;
}

// Checks element e of a mesh of dimension d; false, with its fault written, when it fails.
bool checkElementJacobians(int32_t e, int32_t d, MeshJacobianScratch& scratch, MeshJacobianFault& fault) {
  int32_t length = 0;
  const int32_t* record = mdbIntRecordWithLength(kDbElement, e, &length, 0);
  if (record == nullptr || length < 2 || !meshGeometryChecked(record[0], d)) return true;
  const ElementTypeInfo* info = elementTypeInfo(record[0]);
  const int32_t n = info != nullptr ? info->nodeCount : 0;
  if (n <= 0 || length - 1 < n) return true;
  std::vector<double>& X = scratch.X;
  X.assign(static_cast<std::size_t>(n * d), 0.0);
  bool placed = true;
  for (int32_t k = 0; k < n && placed; ++k) {
    int32_t count = 0;
    const double* x = mdbRealRecordWithLength(kDbNode, record[1 + k], &count, 0);
    placed = x != nullptr && count >= d;
    if (placed) std::copy(x, x + d, X.begin() + k * d);
  }
  if (!placed) return true;  // a node without coordinates is reported where the mesh is read

  ElementKinematicsInput in;
  in.element = e;
  const std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, e, 0);
  in.material = material.empty() ? -1 : material[0];
  in.type = record[0];
  in.meshNodeCount = in.solverNodeCount = n;
  in.nodes = record + 1;
  in.referenceCoordinates = in.currentCoordinates = X.data();
  applyRunSettings(in);
  in.dimension = d;
  IntegrationRule rule;
  selectIntegrationRule(integrationSettingsOf(in), false, rule);
  if (rule.onePointSimplex) {
    if (in.type == kElementTri3) {
      double X0[3], X1[3], X2[3], area = 0.0, normals[9], lengths[3];
      point3(X.data(), 0, d, X0);
      point3(X.data(), 1, d, X1);
      point3(X.data(), 2, d, X2);
      triangleEdgeGeometry(X0, X1, X2, &area, normals, lengths);
      if (!(area > 0.0)) return unusableElement(fault, e, 1, area);
    } else {
      const double volume = referenceTetrahedronVolume(in);
      if (!(volume > 0.0)) return unusableElement(fault, e, 1, volume);
    }
    return true;
  }
  return checkElementPoints(in, rule, record, n, d, scratch, fault);
}

}  // namespace

void checkMeshJacobians() {
  const int32_t d = runState().dimension;
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  // Runs of elements checked on the worker pool, each to its first fault; the run's error is the
  // fault of the lowest element, as a check in element order would stop at.
  constexpr int32_t kCheckedRun = 1024;
  const int32_t runs = last < 0 ? 0 : last / kCheckedRun + 1;
  std::vector<MeshJacobianFault> faults(static_cast<std::size_t>(runs));
  forEachStoreItem(runs, [&](int32_t r) {
    MeshJacobianScratch scratch;
    const int32_t end = std::min(last, (r + 1) * kCheckedRun - 1);
    for (int32_t e = r * kCheckedRun; e <= end; ++e) {
      if (!checkElementJacobians(e, d, scratch, faults[static_cast<std::size_t>(r)])) return;
    }
  });
  for (const MeshJacobianFault& fault : faults) {
    if (fault.kind == 1) unusableMeshElement(fault.element, fault.points, fault.value);
    if (fault.kind == 2) foldedMeshElement(fault.element, fault.place, fault.value);
  }
}

void installElementHooks() { elementHooks().checkMeshGeometry = checkMeshJacobians; }

}  // namespace vorbix