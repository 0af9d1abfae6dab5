#pragma once
// The records of an element's isoparametric kinematics: what an element hands in (its nodes,
// coordinates, shell data and the run's settings) and what comes out at its integration points
// (shape values, derivatives, Jacobians, weights, coordinates and the strain-displacement
// operators).
//
// Array layouts (point-major; S the solver node count, d the dimension, points P + E with the
// extra centre points last): N[p S + k], dN[(p d + a) S + k], coordinates[p d + i].

#include <cstdint>
#include <vector>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"
#include "elements/kinematics/strain_operators.h"

namespace vorbix {

// Shell data of an element: thickness, three director sets (3 doubles per node: reference,
// current, committed) and the director frames (6 per node: a, then b).
struct ShellGeometry {
  double thickness = 0.0;
  const double* referenceDirectors = nullptr;
  const double* currentDirectors = nullptr;
  const double* committedDirectors = nullptr;
  const double* directorFrames = nullptr;
  // Director shells under the finite-rotation formulations: per node the map M (3 x 3 row by
  // row) from a change of the node's rotation increment to the spin of its director (the
  // director's change is (M delta theta) x d); null: the identity.
  const double* rotationMaps = nullptr;
  // Dravo shell patches: per point and node the smoothed d(zeta N_k)/dx and d(zeta N_k)/dX
  // (3 values each), which take the place of those from the point's inverse Jacobians, and per
  // point the thickness of its layer (null: thickness).
  const double* smoothedGradients = nullptr;
  const double* pointThicknesses = nullptr;
};

struct ElementKinematicsInput {
  int32_t element = 0;
  int32_t material = 0;
  ElementTypeCode type = 0;
  int32_t solverNodeCount = 0;  // S, entries of nodes
  int32_t meshNodeCount = 0;    // n, the nodes of the type
  const int32_t* nodes = nullptr;
  const double* referenceCoordinates = nullptr;  // X, n x d
  const double* currentCoordinates = nullptr;    // x, n x d
  KeywordCode formulation = -kKwLinear;          // negated
  bool countOnly = false;
  bool shellFlag = false;
  bool shellRotationFlag = false;
  bool flatShellFlag = false;
  ShellGeometry shell;
  double poissonRatio = 0.0;
  // Settings of the material, the system and the layout.
  KeywordCode integrationKeyword = kKwDefault;
  int32_t dimension = 3;
  bool axisymmetric = false;
  bool planeStress = false;  // a two-dimensional model in plane stress (else plane strain)
  bool strainEnriched = false;
  bool velocitySwitch = false;
  // The blended reference rows B0 are formed (only the reference gradients of the smoothed
  // strains read them).
  bool referenceOperators = true;
  int32_t geometricMatrixMode = 0;
  // The displacement-gradient operators G are formed also without the geometric matrix (the
  // initial-stress stiffness of director shells under finite rotations).
  bool gradientOperators = false;
  bool dynamicStage = false;
  // The fixed-size loops of the common hexahedron (three dimensions, eight nodes, no shell) may
  // be taken; false keeps every element on the general loops, which give the same bits.
  bool fixedSizePaths = true;
};

class PointKinematics {
 public:
  int32_t pointCount = 0;        // P
  int32_t counts[3] = {1, 1, 1};
  int32_t extraPointCount = 0;   // E
  KeywordCode keyword = kKwDefault;
  int32_t dimension = 0;
  int32_t nodeCount = 0;         // S
  double volume = 0.0;           // V
  double referenceVolume = 0.0;  // V0
  bool distorted = false;        // this element was found distorted or inverted

  std::vector<double> N;
  std::vector<double> dNdxi;
  std::vector<double> dNdX;
  std::vector<double> dNdx;
  std::vector<double> weight;
  std::vector<double> coordinates;
  std::vector<double> natural;  // 3 per point
  std::vector<double> det;      // current determinant after repair
  std::vector<double> det0;     // reference determinant after repair
  std::vector<double> inverseJacobian;   // 9 per point (d x d used), current
  std::vector<double> inverseJacobian0;  // reference
  StrainOperatorSet operators;

  int32_t evaluatedPoints() const { return pointCount + extraPointCount; }
  const double* shape(int32_t p) const { return N.data() + p * nodeCount; }
  const double* naturalDerivatives(int32_t p) const { return dNdxi.data() + p * dimension * nodeCount; }
  const double* referenceDerivatives(int32_t p) const { return dNdX.data() + p * dimension * nodeCount; }
  const double* currentDerivatives(int32_t p) const { return dNdx.data() + p * dimension * nodeCount; }
  const double* pointCoordinates(int32_t p) const { return coordinates.data() + p * dimension; }

  // Sizes the arrays for points and nodes; grows only.
  void prepare(int32_t points, int32_t nodes, int32_t dim);
  // The same; without clear the arrays keep what they hold (the caller writes every entry).
  void prepare(int32_t points, int32_t nodes, int32_t dim, bool clear);
};

}  // namespace vorbix
