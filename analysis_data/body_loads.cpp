/*
 * Evaluates load time functions and keeps the body loads of the current step in one file-level
 * BodyLoadState. setupBodyLoads fills that state from the model's acceleration and rotating-frame
 * settings, scaling each by its time table at the current time plus the step increment.
 * addAccelerationLoad, addCoriolisTerm and cylindricalComponents only read the state, so they give
 * the loads of the last set-up and must follow it. timeFunctionProblem checks a table before it is
 * evaluated, and evaluateTimeFunction turns a table into the factor at the current time.
 */
#include "analysis_data/body_loads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Largest magnitude of a time or factor in a time function.
constexpr double kLargestTimeValue = 1e30;

// Written only by setupBodyLoads and resetBodyLoadState. While frameActive is 0 the frame fields
// keep their last values, so readers test the flag first.
BodyLoadState state;

int32_t spatialDimension() { return std::clamp(runState().dimension, 1, 3); }

// The first real of record 0 of the database in the given version, or 0 when the record is absent
// or empty.
double firstValue(int32_t database, int32_t version) {
  int32_t length = 0;
  const double* record = mdbRealRecordWithLength(database, 0, &length, version);
  return record != nullptr && length > 0 ? record[0] : 0.0;
}

// The value of a settings time table; a table of fewer than two values is reported as the
// database it stands for (which ends the run).
bool timeTableValue(const ctime_function* table, int32_t database, double* value) {
  const int32_t n = static_cast<int32_t>(table->time_values.size());
  if (n < 2) mdbReportMissingDatabase(database, 0, 1);
  if (const std::string problem = timeFunctionProblem(table->type, n, table->time_values.data()); !problem.empty()) {
    logFormat("Error! The time table of %s %s\n", nameOfCode(database), problem.c_str());
    fatalExit(0);
  }
  // Evaluated at the current time plus the increment, the time the step being set up reaches.
  return evaluateTimeFunction(table->type, n, table->time_values.data(), value, 1) != 0;
}

}  // namespace

// Checks in a fixed order and returns the first problem: value ranges, then the sine case, then
// the type, then the table shape. A value that is not finite is therefore reported even in a sine.
std::string timeFunctionProblem(int32_t type, int32_t n, const double* values) {
  char text[200];
  for (int32_t k = 0; k < n; ++k) {
    if (!std::isfinite(values[k]) || std::fabs(values[k]) > kLargestTimeValue) {
      std::snprintf(text, sizeof text, "holds the value %g at position %d; values must be finite and at most 1e30",
                    values[k], k);
      return text;
    }
  }
  // A sine's values are parameters, not (time, value) pairs, so the pair-count and order checks do
  // not apply to it.
  if (type == 3) {
    if (n < 2 || values[1] == 0.0) return "is a sine without a period (its second value must not be 0)";
    return {};
  }
  // A type the evaluation does not know gives no value, and the owner would go on with 1.
  if (type > 3 || (type < 0 && n == 0)) {
    return "is of no known type; the types are 0 (start values), 1 (table), 2 (step table) and 3 (sine)";
  }
  // An empty table would give the factor 1 at every time.
  if ((type == 1 || type == 2) && n == 0) return "is a table without values; a table holds (time, value) pairs";
  // Holds for type 0 and negative types as well. For example, 5 values are rejected, while a type
  // 0 with no values passes and evaluates to 1.
  if (n % 2 != 0) {
    std::snprintf(text, sizeof text, "has %d values; a table holds (time, value) pairs", n);
    return text;
  }
  // Compares each pair's time with the previous pair's. For {0,1, 2,3, 1,5} the step k=4 finds 1
  // after 2 and names pair 2; equal times pass.
  for (int32_t k = 2; k + 1 < n; k += 2) {
    if (values[k] < values[k - 2]) {
      std::snprintf(text, sizeof text, "has the time %g after the time %g (pair %d); the times must not decrease",
                    values[k], values[k - 2], k / 2);
      return text;
    }
  }
  return {};
}

const BodyLoadState& bodyLoadState() { return state; }

void resetBodyLoadState() { state = BodyLoadState{}; }

int32_t evaluateTimeFunction(int32_t type, int32_t n, const double* values, double* out, int32_t addIncrement) {
  // The current time comes from version 0 of its record and the increment from version 1; a
  // missing record counts as 0.
  double t = firstValue(kDbCurrentTime, 0);
  if (addIncrement) t += firstValue(kDbTimeIncrement, 1);
  *out = 1.0;
  // A null table is treated as empty, so the table types below keep the preset factor 1.
  if (values == nullptr) n = 0;
  if (type == 0) {
    if (n >= 2) *out = values[1];
    return 1;
  }
  // A negative type with fewer than two values falls through to the final return 0.
  if (type == 1 || (type < 0 && n >= 2)) {
    if (n >= 2) interpolateTable(values, n, t, out);
    return 1;
  }
  if (type == 2) {
    if (n >= 2) stepTableValue(values, n, t, out);
    return 1;
  }
  if (type == 3) {
    const double amplitude = n > 0 ? values[0] : 0.0;
    const double period = n > 1 ? values[1] : 0.0;
    const double phase = n > 2 ? values[2] : 0.0;
    // A period of 0 has no sine; it would hand infinite or undefined loads to the solver.
    if (!(std::fabs(period) > 1e-300)) {
      logFormat("Error! Sine time function with period %g; the period must not be 0\n", period);
      fatalExit(0);
    }
    *out = amplitude * std::sin(phase / kDegreesPerRadian + t / period * kTwoPi);
    if (n >= 5) *out += values[4];
    return 1;
  }
  return 0;
}

void setupBodyLoads() {
  const cfeamodel* model = analysisLayout().model;
  csystem* system = model ? model->system.get() : nullptr;
  const int32_t d = spatialDimension();

  csys_opt_acceleration* acceleration = system ? system->sys_opt_acceleration.get() : nullptr;
  if (acceleration != nullptr && acceleration->disabled <= 0) {
    state.acceleration[0] = acceleration->xacel;
    state.acceleration[1] = acceleration->yacel;
    state.acceleration[2] = acceleration->zacel;
    state.accelerationActive = 1;
    if (acceleration->timetable) {
      double value = 1.0;
      if (timeTableValue(acceleration->timetable.get(), kDbOptAccelerationTimetable, &value)) {
        for (int32_t k = 0; k < d; ++k) state.acceleration[k] *= value;
      }
    }
  } else {
    for (double& a : state.acceleration) a = 0.0;
    state.accelerationActive = 0;
  }

  csys_opt_rotationframe* frame = system ? system->sys_opt_rotationframe.get() : nullptr;
  if (frame != nullptr && frame->disabled <= 0) {
    // The axis is normalised in place in the model's own setting, so a later set-up finds a unit
    // axis already. A length below 1e-50, or NaN, ends the run first through the missing-record
    // report.
    const double length = std::sqrt(frame->xaxis * frame->xaxis + frame->yaxis * frame->yaxis +
                                    frame->zaxis * frame->zaxis);
    if (!(length >= 1e-50)) mdbReportMissingDatabase(kDbOptRotatingframe, 0, 1);
    frame->xaxis /= length;
    frame->yaxis /= length;
    frame->zaxis /= length;
    state.axis[0] = frame->xaxis;
    state.axis[1] = frame->yaxis;
    state.axis[2] = frame->zaxis;
    state.centre[0] = frame->xcenter;
    state.centre[1] = frame->ycenter;
    state.centre[2] = frame->zcenter;
    state.frameActive = 1;
    state.centrifugal = frame->Centrifugal != 0 ? 1 : 0;
    state.coriolis = frame->Coriolis != 0 ? 1 : 0;
    // The factor π/30 equals 2π/60: a rot_speed of 300 gives omega = 10π ≈ 31.42 rad/s.
    state.omega = frame->rot_speed * kPi / 30.0;
    state.omegaSquared = state.omega * state.omega;
    if (frame->timetable) {
      double value = 1.0;
      if (timeTableValue(frame->timetable.get(), kDbOptRotatingframeTimetable, &value)) {
        state.omega *= value;
        state.omegaSquared *= value;
      }
    }
  } else {
    state.frameActive = 0;
  }
}

// Starts from the base acceleration, or zeros, and adds ω²·r, where r is the point's offset from
// the axis with its axial part removed. For axis z through the origin and point (2, 0, 0) the term
// is (2ω², 0, 0). The sum is then divided by unitGc.
int32_t addAccelerationLoad(double* out, const double* point) {
  const int32_t d = spatialDimension();
  int32_t flags = 0;
  if (state.accelerationActive) {
    for (int32_t k = 0; k < d; ++k) out[k] = state.acceleration[k];
    flags = 1;
  } else {
    for (int32_t k = 0; k < d; ++k) out[k] = 0.0;
  }
  if (state.frameActive && state.centrifugal) {
    double r[3];
    double h = 0.0;
    for (int32_t k = 0; k < 3; ++k) {
      // Coordinates past the dimension count as 0, so a 2D point uses the same 3D projection.
      r[k] = (k < d ? point[k] : 0.0) - state.centre[k];
      h += r[k] * state.axis[k];
    }
    for (int32_t k = 0; k < 3; ++k) r[k] -= h * state.axis[k];
    for (int32_t k = 0; k < d; ++k) out[k] += state.omegaSquared * r[k];
    flags += 2;
  }
  for (int32_t k = 0; k < d; ++k) out[k] /= unitGc();
  return flags;
}

// Returns 4 whenever the frame is active, even with Coriolis off; otherwise b·(a × u) is added,
// with b = 2ω/unitGc.
int32_t addCoriolisTerm(double* v, const double* u) {
  if (!state.frameActive) return 0;
  if (!state.coriolis) return 4;
  const double b = 2.0 * state.omega / unitGc();
  const double* a = state.axis;
  if (spatialDimension() == 3) {
    v[0] += b * (a[1] * u[2] - a[2] * u[1]);
    v[1] += b * (a[2] * u[0] - a[0] * u[2]);
    v[2] += b * (a[0] * u[1] - a[1] * u[0]);
  } else {
    // The 3D cross product with u[2] taken as 0, so u needs only two entries while v still needs
    // three.
    v[0] -= b * a[2] * u[1];
    v[1] += b * a[2] * u[0];
    v[2] += b * (a[0] * u[1] - a[1] * u[0]);
  }
  return 4;
}

int32_t cylindricalOutputOn() {
  const cfeamodel* model = analysisLayout().model;
  const csys_opt_rotationframe* frame =
      model != nullptr && model->system ? model->system->sys_opt_rotationframe.get() : nullptr;
  return frame != nullptr && frame->disabled <= 0 ? 1 : 0;
}

// Splits w into its part along the unit radius, its part along the axis, and the length of what
// remains. Axis z through the origin, point (1, 0, 0) and w = (3, 4, 5) give 3, 4 and 5 for
// radial, tangential and axial. The tangential value is a length, never negative.
void cylindricalComponents(const double* w, const double* point, double* radial, double* tangential, double* axial) {
  if (!state.frameActive) return;
  const int32_t d = spatialDimension();
  double r[3] = {};
  double h = 0.0;
  for (int32_t k = 0; k < d; ++k) {
    r[k] = point[k] - state.centre[k];
    h += r[k] * state.axis[k];
  }
  double squared = 0.0;
  for (int32_t k = 0; k < d; ++k) {
    r[k] -= h * state.axis[k];
    squared += r[k] * r[k];
  }
  double e[3] = {};
  // On the axis the radius has no direction, so e stays zero, the radial part is 0 and the
  // tangential value takes the rest.
  if (squared >= 1e-30) {
    const double length = std::sqrt(squared);
    for (int32_t k = 0; k < d; ++k) e[k] = r[k] / length;
  }
  double radialPart = 0.0;
  double axialPart = 0.0;
  for (int32_t k = 0; k < d; ++k) {
    radialPart += w[k] * e[k];
    axialPart += w[k] * state.axis[k];
  }
  double rest = 0.0;
  for (int32_t k = 0; k < d; ++k) {
    const double c = w[k] - radialPart * e[k] - axialPart * state.axis[k];
    rest += c * c;
  }
  *radial = radialPart;
  *axial = axialPart;
  *tangential = std::sqrt(rest);
}

}  // namespace vorbix
