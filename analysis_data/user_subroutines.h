#pragma once
// The solver's side of the user-subroutine library: announcing and initialising the library, and
// the wrappers that translate between the program's data (nodal value layout, tensors of nine
// values, the point tangent, node flags) and the flat arguments of the user material, the user
// distributed load and the two user nodal conditions. The library's routines run on several
// worker threads at once; the wrappers keep all their arrays on the call's stack.

#include <cstdint>

namespace vorbix {

// Positions of the nodal-variable groups that the load wrappers use (variable positions; -1 when
// the group is absent), and the equation variables of the solver's numbering.
struct UserCallLayout {
  int32_t dimension = 3;
  int32_t rotationComponents = 0;
  int32_t variablesPerNode = 0;
  int32_t valuesPerVariable = 1;
  int32_t displacementVariable = -1;  // present when the displacement switch is on
  int32_t rotationVariable = -1;      // present when the rotation switch is on
  int32_t velocityVariable = -1;
  int32_t rotationalVelocityVariable = -1;
  int32_t doubledEquationVariable = -1;  // the doubled equation group of the arc-length control
  bool temperatureOn = false;
  const int32_t* equationVariables = nullptr;  // variable position of each equation variable
  int32_t equationCount = 0;
};

// The layout of the current run: switches and counts from the analysis layout, group positions
// from the result keywords of database 223, and the given equation variables.
UserCallLayout currentUserCallLayout(const int32_t* equationVariables, int32_t equationCount);

// Length of the user output vectors of the load wrappers: variablesPerNode once the library is
// initialised, 0 before.
int32_t userVectorLength();

// Asks the library for its name (logged the first time in a run) and for its history
// variable count, which becomes userVariableCount; returns it. A count outside 0 to 64 stops the
// run.
int32_t activateUserApplication();
// Forgets that the library's name was logged and its vector length: a run starts with this, so
// that every run announces the library again.
void resetUserApplicationState();
// Once per run before the stages: hands the library the interface version, the dimension, the
// analysis mode and the names of the nodal variables, and takes its history variable names.
void initUserApplication();
// The names of the library's history variables, one into each of the count buffers of capacity
// bytes, NUL-terminated. The library names as many variables as its own history size; names
// beyond count go to scratch buffers, never past the caller's, and a size outside 0 to 64
// leaves the buffers as they are.
void userHistoryVariableNames(char** names, int32_t count, int32_t capacity);

// The user continuum material at one point. Tensors are nine values row by row; tangent is the
// 6 x 6 point tangent with rows and columns in the order xx, xy, xz, yy, yz, zz. stressForm 1:
// stressOut becomes the user's stress; otherwise stressOut takes the user's change of stressIn.
void callUserMaterial(int32_t element, int32_t material, int32_t point, int32_t stressForm, int32_t parameterCount,
                      const double* parameters, const double* coordinates, const double* oldUserVariables,
                      double* currentUserVariables, const double* oldValues, const double* currentValues,
                      const double* totalStrainOld, const double* strainIncrement, const double* totalStrainNew,
                      double* thermalStrainIncrement, const double* stressIn, double* stressOut,
                      const double* oldDeformationGradient, const double* deformationGradient,
                      const double* rotation, double* tangent, double* heatGeneration, uint8_t rotationDofs,
                      const double* normal);

// One integration point and node j of a face carrying a user distributed load. residual is the
// node's block of the residual vector (variablesPerNode values), matrix the element matrix of
// order nodeCount variablesPerNode, diagonal its diagonal vector.
void callUserDistributedLoad(const UserCallLayout& layout, int32_t element, int32_t nodeCount, int32_t j, uint8_t mark,
                             int32_t arcLength, int32_t passThrough, int32_t valueCount, const double* values,
                             const double* coordinates, const double* nodalValues, const double* normal, double weight,
                             double loadFactor, double* residual, double* matrix, double* diagonal);

// One node carrying a user nodal load: current and old values are the node's value records
// (versions 1 and 0), loads its load vector, flags its fixed flags (database 253).
void callUserNodalLoad(const UserCallLayout& layout, int32_t node, int32_t arcLength, int32_t passThrough,
                       int32_t valueCount, const double* values, double* currentValues, const double* oldValues,
                       double loadFactor, double* loads, double* spare, int32_t* flags);
void callUserNodalLhs(const UserCallLayout& layout, int32_t node, int32_t arcLength, int32_t startOfStep,
                      int32_t flagValue, int32_t passThrough, int32_t valueCount, const double* values,
                      double* currentValues, const double* oldValues, double loadFactor, double* loads, double* spare,
                      int32_t* flags);

// Hands the seven arguments of usrprop_init on unchanged.
void callUserPropertyInit(int32_t element, int32_t point, int32_t material, const double* coordinates, double* state,
                          double* stress, double* strain);

}  // namespace vorbix
