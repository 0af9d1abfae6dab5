#pragma once
// Nodal boundary conditions per pass: prescribed values with their fixed flags, nodal loads,
// nodal stiffness, mass and damping terms, rigid rotations, user nodal routines and rigid
// joints, from the model's boundary-condition sets with their time factors; imported nodal
// values; and the phases of a frequency-domain stage.
//
// Displacements and rotations are carried by velocity unknowns: a prescribed displacement also
// fixes the matching velocity, and nodal forces and matrix terms act at the velocity positions.
// Fixed flags (database 253) are written 0 or 1 here; a flag 2 (held by a constraint) is left.
//
// Analysis thread only, between passes.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct cboundary_condition;
struct ctime_function;

// Pass modes.
inline constexpr int32_t kIterationPass = 0;
inline constexpr int32_t kInitialPass = 1;
inline constexpr int32_t kRestartPass = 2;

// Applies every set. The initial passes (1, and 2 after a restart initialisation) take only the
// sets whose time function has type 0, as start values; the iteration pass (0) takes the
// others. The initial passes first check the sets (checkConditionSets): a bad set is reported
// and the run ends (fatal exit).
void applyNodalBoundaryConditions(int32_t mode);
// Checks every enabled set before it is applied: its geometry items (checkGeometryItems), its
// type values (finite, at most 1e30 in magnitude) and its time and activation functions
// (timeFunctionProblem). Each bad set is reported with its position, its name and the value;
// result 0 then, else 1. Sets that the model check disabled (unknown type or variable) are
// passed over, as they are when applied.
int32_t checkConditionSets();
// Warns, naming each, of the enabled sets whose time function of type 0 makes them do nothing:
// a force or pressure of type 0 is never applied, and a support of type 0 whose values are all 0
// holds nothing (its start values change nothing). The initial passes call it once.
void warnOfIdleStartValueSets();
// True when the caller skips the set: mode 0 and a type-0 function, or another mode and a
// function of any other type.
bool bcFlagMatches(const ctime_function* time, const int32_t* mode);

// One set at one node.
struct NodeConditionArgs {
  int32_t node = 0;
  int32_t first = 0;  // variable indices, first to last
  int32_t last = -1;
  const int32_t* codes = nullptr;
  int32_t valueCount = 0;
  const double* values = nullptr;
  double endFactor = 0.0;
  double startFactor = 0.0;
  KeywordCode type = 0;
  int32_t active = 1;
  int32_t hasArcLength = 0;
  int32_t useLocal = 0;
  int32_t mode = 0;
  double increment = 0.0;
  int32_t passThrough = 0;  // handed to the user nodal routines: the set's position
};
void applyConditionAtNode(const NodeConditionArgs& args);

// Prescribes the rigid rotation of a bc_rigid_rotation set at one node (values: axis point,
// axis direction, rate; radians with exactly seven values, degrees with more). fluid: the
// vorticity form (velocities only); displacementKind: the angle follows f1 - f0.
void applyRigidRotation(int32_t node, int32_t mode, int32_t active, int32_t valueCount, const double* values,
                        double increment, double endFactor, double startFactor, double* target, int32_t* flags,
                        int32_t displacementKind, int32_t fluid);
// Radial distance of the point from the axis and the unit direction of the rotation (axis cross
// the radial vector, over the dimension); 0 when the tangent has no length.
int32_t rigidRotationTangent(const double* point, const double* axisPoint, const double* axis, double* radius,
                             double* tangent);

// The imported nodal table (temperatures as prescribed values, displacement columns as loads).
void applyImportedNodalValues(double endFactor);
// Phase angles of a frequency-domain stage into database 261.
void applyFrequencyDomainBoundaryConditions();

}  // namespace vorbix
