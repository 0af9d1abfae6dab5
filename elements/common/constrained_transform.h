#pragma once
// Constrained-node transformation of element matrices: an element touching tied, overset,
// moving-least-squares or rigid-body nodes contributes to the equations of their masters too.
// condenseConstrainedDofs maps the element's matrices and vectors, computed on its own nodes in
// variable order, onto its extended node list (its nodes, then the masters of its constrained
// nodes) in equation order.
//
// Records read (version 1 unless said):
//   271 (integers, per node): masters m1..mk, one further word, the kind last (-2 rigid-body node,
//       -1 overset receiver, 0 moving-least-squares tying, positive constraint equations).
//   272 (doubles): coefficients a1..ak, then the scale s (taken as 1 for kind -1).
//   273 (integers): one flag per value of the node's value layout (-on marks a constrained
//       value); for positive kinds one further block per master.
//   253 (integers, version 0): at the rigid-body extra value, the node's body number plus 1.

#include <cstdint>

namespace vorbix {

inline constexpr int32_t kKindRigidBody = -2;
inline constexpr int32_t kKindOverset = -1;

// What the transformation needs of the nodal value layout, the equation numbering and the rigid
// bodies.
struct ConstraintLayout {
  int32_t dimension = 3;
  int32_t equationsPerNode = 0;             // q
  const int32_t* equationVariable = nullptr;  // q entries: the variable position of equation l
  int32_t variablesPerNode = 0;             // V
  int32_t valuesPerVariable = 1;
  int32_t velocityVariable = -1;            // variable position of the first velocity component
  int32_t rotationalVelocityVariable = -1;  // of the first rotational velocity component
  int32_t rotationComponents = 0;           // 1 in 2-D, 3 in 3-D
  int32_t rigidBodyValuePosition = -1;      // value position of the rigid-body extra value
  // Current mass centre (3 doubles) of a rigid body numbered from 0; null when there is none.
  const double* (*rigidBodyCentre)(int32_t body) = nullptr;
  // Rotation of the output matrices into the frames of the extended nodes; null when no node
  // has a local frame.
  void (*rotateIntoNodeFrames)(double* matrix, int32_t order, const int32_t* extendedNodes, int32_t nodeCount,
                               int32_t equationsPerNode) = nullptr;
};

// nodeCount n element nodes (nodes), the extended record after its first word (extendedRecord,
// extendedRecordLength words: the c nodes, then the master positions), coordinates the current
// coordinates of the n nodes (n x dimension). stiffness and second are n V x n V in variable
// order; the outputs are c q x c q in equation order (row i q + l for equation l of extended
// node i). residual and diagonal hold c V values and are changed in place. extendedCount
// receives c and valueCount (c q)^2. Inconsistent constraint records take the fatal exit with
// the node named.
void condenseConstrainedDofs(const ConstraintLayout& layout, int32_t nodeCount, int32_t* extendedCount,
                             int32_t matrixOrder, bool secondMatrix, const int32_t* nodes,
                             const int32_t* extendedRecord, int32_t extendedRecordLength, int32_t* valueCount,
                             const double* coordinates, const double* stiffness, double* secondOut,
                             double* stiffnessOut, const double* second, double* residual, double* diagonal);

}  // namespace vorbix
