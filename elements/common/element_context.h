#pragma once
// What the per-element procedure hands its integration-point kernels: the settings of the pass
// (ElementPassLayout, built once per pass from the analysis layout and the nodal value layout)
// and the element and point data of one call (ElementPointContext). The kernels add into the
// element arrays the context points to; every array belongs to the calling worker.
//
// Element vectors and matrices are indexed by nodal variable: row j U + u for node j and
// variable position u (U = variablesPerNode); square matrices are row-major of order n U.
// Value vectors (nodal or point) are in the nodal value layout: V = valuesPerNode values, the
// component c of a group whose start is s at s + c t (t = valuesPerVariable).

#include <cstdint>
#include <vector>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"

namespace vorbix {

struct cmaterial;

inline constexpr int32_t kGroupCodeCount = kLastFeatureSwitch - kFirstFeatureSwitch + 1;

struct ElementPassLayout {
  int32_t dimension = 3;
  int32_t variablesPerNode = 0;   // U
  int32_t valuesPerNode = 0;      // V
  int32_t valuesPerVariable = 1;  // t
  // Value position of the first value of each group (-1 when absent), by code.
  int32_t groupStartByCode[kGroupCodeCount] = {};
  // Equation variables of a node: variable position of equation k.
  int32_t equationCount = 0;
  int32_t equationVariable[64] = {};
  // Per value: the equation flag (database 224) and the negated group code (database 225).
  int32_t valueEquation[64] = {};
  int32_t valueGroup[64] = {};
  // The model has a solid material in a flow model (the material validation's mark): the heat
  // equation's convection takes the upwind limit.
  bool solidInFlowModel = false;

  int32_t groupStart(KeywordCode code) const {
    if (code < kFirstFeatureSwitch || code > kLastFeatureSwitch) return -1;
    return groupStartByCode[code - kFirstFeatureSwitch];
  }
  bool hasGroup(KeywordCode code) const { return groupStart(code) >= 0; }
  // Variable position (value position / t) of a group, -1 when absent.
  int32_t groupVariable(KeywordCode code) const {
    const int32_t s = groupStart(code);
    return s < 0 ? -1 : s / valuesPerVariable;
  }
};

// The layout of the current run: sizes from the analysis layout, group starts and equation
// variables from the nodal value layout records 224 and 225 (index 0). Sizes outside 0..64 or a
// record shorter than the values per node stop the run.
ElementPassLayout currentElementPassLayout();

// A point of a director shell under the finite-rotation formulations, for the initial-stress
// stiffness of its directors' turn: the iteration's directors (3 per node), the point's
// gradients d(zeta N_k)/dx in the current configuration (3 per node, gradientStride apart), the
// maps from a change of each node's rotation increment to the spin of its director (3 x 3 row
// by row per node; null: the identity) and half the thickness.
struct DirectorShellPoint {
  const double* directors = nullptr;
  const double* gradients = nullptr;
  int32_t gradientStride = 3;
  const double* rotationMaps = nullptr;
  double halfThickness = 0.0;
  // A shell with assumed strains: the point's correction rows and their second derivatives
  // (shellAssumedStrains, from the initial configuration), the element's rotation R that turns
  // them (3 x 3 row by row), the directors' frames (6 per node) and the node count; null rows
  // without them.
  const double* assumedRows = nullptr;
  const double* assumedHessian = nullptr;
  const double* assumedRotation = nullptr;
  // Under total_lagrangian the inverse of the point's deformation gradient without the assumed
  // strains (3 x 3 row by row), which carries their rows to the current configuration; or null.
  const double* assumedInverseGradient = nullptr;
  const double* frames = nullptr;
  int32_t nodeCount = 0;
};

// The element and one integration point, as the kernels see them.
// One term to the lumped-inertia record of a node (database 214): value added to entry.
struct LumpedInertiaTerm {
  int32_t node = 0;
  int32_t entry = 0;
  double value = 0.0;
};

struct ElementPointContext {
  const ElementPassLayout* layout = nullptr;
  int32_t element = 0;
  ElementTypeCode type = 0;
  int32_t material = 0;
  const cmaterial* materialData = nullptr;  // null: no properties
  int32_t nodeCount = 0;                    // n
  const int32_t* nodes = nullptr;
  KeywordCode formulation = -kKwLinear;  // negated
  bool smallRotation = false;
  bool rotationDofs = false;
  bool centrePoint = false;  // the rule has an extra centre point
  int32_t hyperelasticKind = 0;
  bool firstPass = false;
  double stepIncrement = 1.0;  // dt
  double thickness = 1.0;
  bool planeStress = false;
  bool axisymmetric = false;     // the system's opt_axisymmetric > 0
  bool thermalMaterial = false;  // the material carries thermal_field
  bool flowMaterial = false;     // the material carries flow_field
  // A smoothed patch (Dravo) element: no mesh record of its own, and its pass has already put
  // each interface node of another material at that node's doubled partner.
  bool patchElement = false;

  // The point.
  int32_t point = 0;
  const double* coordinates = nullptr;  // 3 values (unused ones 0)
  const double* N = nullptr;            // n shape values
  // The n weights with which the point's projected values (the point variables the nodal update
  // solves by R / D: stresses, strains, heat fluxes, ...) reach the nodes, in place of N: null
  // for the lumped projection (N itself); for an element that extrapolates to its nodes
  // (elements/kinematics/nodal_extrapolation.h) (V / n) E[node][p] / W, W the point's weight
  // factor before the field weight, so that weight x projectionN[node] is the node's share.
  const double* projectionN = nullptr;
  const double* dN = nullptr;           // d rows of the node stride (current configuration)
  int32_t shapeStride = 0;              // row length of dN
  const double* centreN = nullptr;      // the first extra centre point (or null)
  const double* centreDN = nullptr;
  const double* centreCoordinates = nullptr;  // its current coordinates (d values), or null
  const double* B = nullptr;  // 6 rows (xx, xy, xz, yy, yz, zz) x (n dof), engineering shear
  const double* G = nullptr;  // 9 rows x (n dof), or null
  int32_t dofPerNode = 3;     // columns of B per node
  double weight = 0.0;        // integration weight x thickness x field weight
  const double* volumeSums = nullptr;  // V, V0
  const double* oldValues = nullptr;       // V values, version 0
  const double* currentValues = nullptr;   // V values, version 1
  const double* gradientOld = nullptr;     // d rows of V
  const double* gradientCurrent = nullptr;
  const double* previousNodalValues = nullptr;  // n x V, version 0
  const double* currentNodalValues = nullptr;   // n x V, version 1
  const double* oldRecord = nullptr;  // the point's V values of the state record, version 0
  double* newRecord = nullptr;        // version 1
  double* rotationState = nullptr;    // the point's quaternion (x, y, z, w) in the version-1 record
  const double* normal = nullptr;     // 3 values
  const double* shellAxes = nullptr;  // 6 values
  // A director shell under the finite-rotation formulations outside the geometric-matrix stages:
  // its tangent takes the initial-stress stiffness (G^T sigma G and the directors' turn).
  const DirectorShellPoint* directorShell = nullptr;

  // Element arrays (order n U).
  double* stiffness = nullptr;  // null on the equation-order path (below)
  // The equation-order path of plain continuum elements (ElementWorker::equationOrderStiffness):
  // the stiffness goes straight into the n d equation-order matrix (row-major, lower triangle
  // only), whose equations are the d velocity components of each node. Null otherwise.
  double* equationStiffness = nullptr;
  // The equation-order matrix of a 3-D element with three dofs per node is kept in node blocks
  // while the points add to it (equationBlockIndex); the element procedure turns it into rows
  // after the last point (equationBlocksToRows).
  bool equationBlocks = false;
  // The pass stores no stiffness (the stiffness flag is off) and nothing reads the element's
  // matrix: on the equation-order path it is then neither cleared nor written out as rows, and a
  // plain solid's variable-order matrix is left as cleared. A point adds its loads and its
  // stiffness's diagonal (the nodal diagonal takes it) and forms no more of the stiffness where
  // nothing else needs it.
  bool stiffnessUnread = false;
  double* geometric = nullptr;  // null unless geometricMatrixMode != 0
  double* mass = nullptr;       // null unless massMatrixFlag
  double* residual = nullptr;
  double* diagonal = nullptr;
  // The forces the points' thermal strains give the element before it deforms, in the points' dof
  // order (n dofPerNode), summed over the points (initial_strain_loads.h); null: not measured.
  double* initialStrainForces = nullptr;
  double* pointResults = nullptr;  // U values of the point (heat-flux entries), or null
  // The worker's kernel scratch: at least kernelScratchSize(n dofPerNode, n U) doubles.
  double* work = nullptr;
  // The element's terms to the nodal lumped-inertia records of a dynamic pass, kept in the
  // order the points make them and added to the records once, when the element ends
  // (addLumpedInertiaTerms); null: each point adds its own terms.
  std::vector<LumpedInertiaTerm>* lumpedInertiaTerms = nullptr;
};

// The weights of the point's projected values at its nodes (ElementPointContext::projectionN).
inline const double* projectionWeights(const ElementPointContext& c) { return c.projectionN != nullptr ? c.projectionN : c.N; }

// Whether the variable (its position u) is a point variable of the layout, whose nodal value the
// nodal update forms from R / D rather than an equation.
inline bool pointVariable(const ElementPassLayout& layout, int32_t u) {
  const int32_t at = u * layout.valuesPerVariable;
  return at >= 0 && at < 64 && layout.valueEquation[at] < 0;
}

// Doubles of kernel scratch for ndof strain columns and an element vector of length L.
inline int64_t kernelScratchSize(int64_t ndof, int64_t L) { return 2 * ndof * ndof + L * L + 16 * ndof + 12 * L + 64; }

}  // namespace vorbix
