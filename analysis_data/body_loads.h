#pragma once
// Load time functions and body loads: the base acceleration of the model and the rotating
// frame with its centrifugal and Coriolis terms.
//
// Threads: setupBodyLoads runs on the analysis thread between passes; the other routines only
// read the state and may run on the workers of the element and nodal passes.

#include <cstdint>
#include <string>

namespace vorbix {

struct BodyLoadState {
  int32_t accelerationActive = 0;
  double acceleration[3] = {};  // times the acceleration time function's value
  int32_t frameActive = 0;
  double omega = 0.0;         // rad/s, times the frame time function's value
  double omegaSquared = 0.0;  // omega of the speed squared, times the value once
  int32_t centrifugal = 0;
  int32_t coriolis = 0;
  double centre[3] = {};  // a point on the frame's axis
  double axis[3] = {};    // unit axis direction
};

// The state of the current step (rewritten by setupBodyLoads).
const BodyLoadState& bodyLoadState();
// Inactive state; a run starts with it.
void resetBodyLoadState();

// Time function of the type over n values, at the current time (plus the step increment when
// addIncrement is set). Non-zero on success; 0 for a type it does not know (out is then 1.0).
// Types: 0 constant, 1 linear table, 2 step table, 3 sine (amplitude, period, phase in degrees,
// -, offset); a negative type with two or more values is a linear table.
int32_t evaluateTimeFunction(int32_t type, int32_t n, const double* values, double* out, int32_t addIncrement);
// Why a time function cannot be evaluated as written, or "" when it can: a value that is not
// finite or beyond 1e30 in magnitude; a type above 3, or a negative (unset) type without values,
// which the evaluation does not know; a table (type 1 or 2) without values; a table (type 0, 1,
// 2 or negative) with an odd number of values, or whose times decrease; a sine with fewer than
// two values or a period of 0. A constant (type 0) without values is 1.
std::string timeFunctionProblem(int32_t type, int32_t n, const double* values);
// Fills the state from the model's acceleration and rotating-frame settings; a time table
// with fewer than two values or a zero axis stops the run with the missing-record report.
void setupBodyLoads();
// The body acceleration at a point (dimension components, divided by unitGc). Returns 1 when
// the base acceleration is active, plus 2 when the centrifugal term was added.
int32_t addAccelerationLoad(double* out, const double* point);
// Adds the Coriolis term of velocity u to the three components of v. 0 without an active
// rotating frame, else 4.
int32_t addCoriolisTerm(double* v, const double* u);
// Radial, tangential and axial components of w at a point about the frame's axis; leaves the
// outputs untouched without an active rotating frame.
void cylindricalComponents(const double* w, const double* point, double* radial, double* tangential, double* axial);
// Cylindrical output of the results: 1 when the model has a rotating frame that is not
// disabled. It holds for the whole run (the result columns are fixed when the first step is
// written, before the step set-up activates the frame).
int32_t cylindricalOutputOn();

}  // namespace vorbix
