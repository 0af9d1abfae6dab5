/*
 * Tests the body-load pass: time functions taken at the end of a step, the messages that name a
 * malformed time function, the acceleration load, the rotating frame's speed and its centrifugal
 * and Coriolis terms, and the cylindrical split of a vector. Each test writes the step time to the
 * record store with setTime and fills the run's model document with acceleration or rotating-frame
 * settings. It then calls setupBodyLoads before the add functions, because those work from the
 * state that set-up leaves in bodyLoadState. Set-up meets malformed settings by logging a message
 * and throwing ProcessError.
 */
#include "analysis_data/body_loads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analysis_fixture.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

// Used for the expected angular speeds: a frame speed of 60 gives ω = 2π, and 30/π gives ω = 1.
constexpr double kPi = 3.141592653589793;

// Owns the model document whose system the tests fill; the run layout points at it only for the
// length of each test.
class BodyLoads : public AnalysisRun {
 protected:
  void SetUp() override {
    AnalysisRun::SetUp();
    // The document gets an empty system, and the layout is pointed at it before prepare(3), so
    // that set-up finds the settings the tests add later.
    model_.system.reset(std::make_unique<csystem>());
    analysisLayout().model = &model_;
    prepare(3);
  }
  void TearDown() override {
    // The pointer is cleared before the base tear-down because model_ is a member and must not
    // stay reachable through the layout once the test ends.
    analysisLayout().model = nullptr;
    AnalysisRun::TearDown();
  }
  // Time of the step start and its increment.
  static void setTime(double time, double increment) {
    mdbWriteRealRecord(kDbCurrentTime, 0, &time, 1);
    int32_t one = 1;
    mdbAccessRecord(kDbTimeIncrement, 0, nullptr, &increment, &one, 1, kAccessWrite);
  }
  // A time function of the given type and raw values, returned for the reset calls of the settings
  // that take ownership of it.
  static std::unique_ptr<ctime_function> table(int32_t type, std::vector<double> values) {
    auto function = std::make_unique<ctime_function>();
    function->type = type;
    function->time_values = std::move(values);
    return function;
  }
  // Replaces any frame with a new one about the axis (0, 0, 2), which is not of unit length, so a
  // test can see set-up normalise it; the returned reference lets a test change further fields.
  csys_opt_rotationframe& frame(double speed) {
    model_.system->sys_opt_rotationframe.reset(std::make_unique<csys_opt_rotationframe>());
    csys_opt_rotationframe& f = *model_.system->sys_opt_rotationframe;
    f.xaxis = 0.0;
    f.yaxis = 0.0;
    f.zaxis = 2.0;
    f.rot_speed = speed;
    return f;
  }

  cfeamodel model_;
};

// With the last argument 1 each case is taken at the step end, start + 0.05. The table 0→10 over
// times 0 to 1 gives 2.5 at 0.25, its end value 10 at 2.0 and its first value 0 at −0.95. The step
// table keeps 5 from 1.0 to 1.999, gives 1 at 0 and 7 at 3.05. The sine {2, 4, 90} at 0 is 2·sin
// 90° = 2; with a fifth value 1 it is 3 at 0 and 2·sin 180° + 1 = 1 at 1.0.
TEST_F(BodyLoads, TimeFunctionsAtTheEndOfTheStep) {
  // result is the return of evaluateTimeFunction (0 for {−4, {0}} and for type 9), and expected is
  // the factor written to out, 1 where there is nothing to evaluate.
  struct Case {
    int32_t type;
    std::vector<double> values;
    double time;  // start of the step; the increment is 0.05
    int32_t result;
    double expected;
  };
  const std::vector<Case> cases = {
      {0, {0, 2.5}, 0.2, 1, 2.5},
      {0, {}, 0.2, 1, 1.0},
      {1, {0, 0, 1, 10}, 0.2, 1, 2.5},
      {1, {0, 0, 1, 10}, 1.95, 1, 10.0},
      {1, {0, 0, 1, 10}, -1.0, 1, 0.0},
      {1, {}, 0.2, 1, 1.0},
      {-4, {0, 0, 1, 10}, 0.2, 1, 2.5},
      {-4, {0}, 0.2, 0, 1.0},
      {2, {0, 1, 1, 5, 2, 7}, 0.95, 1, 5.0},
      {2, {0, 1, 1, 5, 2, 7}, 1.949, 1, 5.0},
      {2, {0, 1, 1, 5, 2, 7}, -0.05, 1, 1.0},
      {2, {0, 1, 1, 5, 2, 7}, 3.0, 1, 7.0},
      {3, {2, 4, 90}, -0.05, 1, 2.0},
      {3, {2, 4, 90, 0, 1}, -0.05, 1, 3.0},
      {3, {2, 4, 90, 0, 1}, 0.95, 1, 1.0},
      {3, {2, 4, 0, 7}, 0.95, 1, 2.0},
      {9, {1, 2}, 0.2, 0, 1.0},
  };
  for (const Case& c : cases) {
    setTime(c.time, 0.05);
    // Seeded with −99, so any case that left out unwritten would fail.
    double out = -99.0;
    EXPECT_EQ(evaluateTimeFunction(c.type, static_cast<int32_t>(c.values.size()), c.values.data(), &out, 1), c.result)
        << "type " << c.type << " at " << c.time;
    EXPECT_NEAR(out, c.expected, 1e-12) << "type " << c.type << " at " << c.time;
  }
  // With the last argument 0 the table is taken at the step start 0.25, giving 2.5, and not at
  // 0.25 + 0.75 = 1.0, where it would give 10.
  setTime(0.25, 0.75);
  double out = 0.0;
  const double linear[4] = {0, 0, 1, 10};
  evaluateTimeFunction(1, 4, linear, &out, 0);
  EXPECT_DOUBLE_EQ(out, 2.5) << "without the increment";
}

TEST_F(BodyLoads, SineWithPeriodZeroIsAnError) {
  setTime(0.0, 0.1);
  const double sine[3] = {2.0, 0.0, 90.0};
  double out = 0.0;
  // A period of 0 is not turned into a factor: the evaluation logs an error and throws.
  EXPECT_THROW(evaluateTimeFunction(3, 3, sine, &out, 1), ProcessError);
  EXPECT_TRUE(logged("Error! Sine time function with period 0"));
}

TEST_F(BodyLoads, MalformedTimeFunctionsAreNamed) {
  struct Case {
    int32_t type;
    std::vector<double> values;
    const char* problem;  // "" for a sound function
  };
  const std::vector<Case> cases = {
      {1, {0, 0, 1, 10}, ""},
      {0, {}, ""},  // a constant without values is 1
      {0, {0, 2.5}, ""},
      {2, {0, 1, 1, 5, 1, 7}, ""},  // a step at one time
      {3, {2, 4, 90, 0, 1}, ""},
      {-1, {0, 0, 1, 10}, ""},  // a negative type with values is a table
      {1, {}, "is a table without values; a table holds (time, value) pairs"},
      {2, {}, "is a table without values; a table holds (time, value) pairs"},
      // Types the evaluation does not know would give the factor 1.
      {7, {1}, "is of no known type; the types are 0 (start values), 1 (table), 2 (step table) and 3 (sine)"},
      {99, {0, 0, 1, 1}, "is of no known type;"},
      {kUnsetInt, {}, "is of no known type;"},
      {1, {0, 0, 1}, "has 3 values; a table holds (time, value) pairs"},
      {0, {2.5}, "has 1 values; a table holds (time, value) pairs"},
      {-1, {0, 1, 2}, "has 3 values; a table holds (time, value) pairs"},
      {1, {0, 0, 2, 1, 1, 2}, "has the time 1 after the time 2 (pair 2); the times must not decrease"},
      {1, {0, NAN, 1, 1}, "holds the value nan at position 1; values must be finite and at most 1e30"},
      {2, {0, 1, INFINITY, 1}, "holds the value inf at position 2; values must be finite and at most 1e30"},
      {1, {0, 0, 1, -2e30}, "holds the value -2e+30 at position 3; values must be finite and at most 1e30"},
      {3, {2, 0}, "is a sine without a period (its second value must not be 0)"},
      {3, {2}, "is a sine without a period (its second value must not be 0)"},
  };
  for (const Case& c : cases) {
    // The result is empty for a sound function and a message otherwise. Positions count from 0, so
    // −2e30 in {0, 0, 1, −2e30} is reported at position 3.
    const std::string problem = timeFunctionProblem(c.type, static_cast<int32_t>(c.values.size()), c.values.data());
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << "type " << c.type << ", " << c.values.size() << " values";
    } else {
      // rfind from 0 checks only the start, so the longer messages may carry more text after the
      // part listed.
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << "type " << c.type << ", " << c.values.size() << " values: " << problem;
    }
  }
}

TEST_F(BodyLoads, AMalformedSettingsTimeTableStopsTheRun) {
  setTime(0.0, 1.0);
  model_.system->sys_opt_acceleration.reset(std::make_unique<csys_opt_acceleration>());
  // Set-up checks the settings' time table itself: three values cannot form (time, value) pairs,
  // so it logs the problem with the settings name and throws.
  model_.system->sys_opt_acceleration->timetable.reset(table(1, {0, 0, 1}));
  EXPECT_THROW(setupBodyLoads(), ProcessError);
  EXPECT_TRUE(logged("Error! The time table of opt_acceleration_timetable has 3 values")) << window_.text();
}

TEST_F(BodyLoads, AccelerationWithItsTimeTable) {
  setTime(0.0, 1.0);
  model_.system->sys_opt_acceleration.reset(std::make_unique<csys_opt_acceleration>());
  csys_opt_acceleration& a = *model_.system->sys_opt_acceleration;
  a.xacel = 1.0;
  a.yacel = -2.0;
  a.zacel = 9.81;
  // The table {0, 0, 2, 4} gives 2 at the step end 0 + 1.0, and unitGc is 2, so the two cancel and
  // out equals the acceleration that was set.
  a.timetable.reset(table(1, {0, 0, 2, 4}));
  unitGc() = 2.0;
  setupBodyLoads();
  const double point[3] = {5, 5, 5};
  double out[3];
  EXPECT_EQ(addAccelerationLoad(out, point), 1);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  EXPECT_DOUBLE_EQ(out[1], -2.0);
  EXPECT_DOUBLE_EQ(out[2], 9.81);

  // Once set-up sees the acceleration disabled, the call returns 0 and leaves out at zero.
  a.disabled = 1;
  setupBodyLoads();
  EXPECT_EQ(addAccelerationLoad(out, point), 0);
  EXPECT_EQ(out[0] + out[1] + out[2], 0.0);
}

TEST_F(BodyLoads, RotatingFrameSpeedAndCentrifugalLoad) {
  setTime(0.0, 0.5);
  frame(60.0);
  setupBodyLoads();
  // A speed of 60 gives ω = 2π, and the axis (0, 0, 2) is scaled to unit length in the settings
  // themselves.
  EXPECT_NEAR(bodyLoadState().omega, 2 * kPi, 1e-12);
  EXPECT_NEAR(bodyLoadState().omegaSquared, 4 * kPi * kPi, 1e-12);
  EXPECT_DOUBLE_EQ(model_.system->sys_opt_rotationframe->zaxis, 1.0) << "the axis is normalised in place";

  // A constant table of 0.5 halves ω to π but scales ω² only once: 4π²·0.5 = 2π², not π².
  model_.system->sys_opt_rotationframe->timetable.reset(table(0, {0, 0.5}));
  setupBodyLoads();
  EXPECT_NEAR(bodyLoadState().omega, kPi, 1e-12);
  EXPECT_NEAR(bodyLoadState().omegaSquared, 2 * kPi * kPi, 1e-12) << "the table scales omega squared once";

  // A 2-D point at distance R = 5 from the centre (1, 2): omega squared times R outwards.
  runState().dimension = 2;
  csys_opt_rotationframe& f = *model_.system->sys_opt_rotationframe;
  // The centre's z is set, but in dimension 2 only x and y count: (4, 6) − (1, 2) = (3, 4), so R =
  // 5.
  f.xcenter = 1.0;
  f.ycenter = 2.0;
  f.zcenter = 4.0;
  // Without the table, ω² is back to 4π².
  f.timetable.reset();
  setupBodyLoads();
  // unitGc is changed after set-up and still divides the result: out = 4π²·(3, 4)/4.
  unitGc() = 4.0;
  const double point[2] = {4.0, 6.0};
  double out[2];
  EXPECT_EQ(addAccelerationLoad(out, point), 2);
  const double w2 = 4 * kPi * kPi;
  EXPECT_NEAR(out[0], w2 * 3.0 / 4.0, 1e-10);
  EXPECT_NEAR(out[1], w2 * 4.0 / 4.0, 1e-10);

  // With Centrifugal 0, the same point gets no load and the call returns 0.
  f.Centrifugal = 0;
  setupBodyLoads();
  EXPECT_EQ(addAccelerationLoad(out, point), 0);
}

TEST_F(BodyLoads, CoriolisTerm) {
  double v[3] = {0, 0, 0};
  const double u[3] = {1, 0, 0};
  setupBodyLoads();
  // Without a frame the call returns 0 and adds nothing.
  EXPECT_EQ(addCoriolisTerm(v, u), 0) << "no rotating frame";

  // ω = 1 about z and u = (1, 0, 0) give ω × u = (0, 1, 0); with unitGc 2, both dimensions expect
  // exactly that vector in w.
  frame(30.0 / kPi);  // omega 1
  unitGc() = 2.0;
  for (int32_t d : {3, 2}) {
    runState().dimension = d;
    setupBodyLoads();
    double w[3] = {0, 0, 0};
    EXPECT_EQ(addCoriolisTerm(w, u), 4);
    EXPECT_NEAR(w[0], 0.0, 1e-14) << d;
    EXPECT_NEAR(w[1], 1.0, 1e-14) << d;
    EXPECT_NEAR(w[2], 0.0, 1e-14) << d;
  }
  // With Coriolis 0 the call still returns 4 but leaves v unchanged.
  model_.system->sys_opt_rotationframe->Coriolis = 0;
  setupBodyLoads();
  EXPECT_EQ(addCoriolisTerm(v, u), 4);
  EXPECT_EQ(v[1], 0.0);
}

TEST_F(BodyLoads, MissingSettingsStopTheRun) {
  struct Case {
    int32_t database;
    const char* name;
  };
  // Each case leaves one setting unusable: the acceleration table with one value (169), a frame
  // with a zero axis (170), or a frame table of type 1 without values (171). Set-up logs the
  // database number and name, each after two spaces, and throws.
  for (const Case& c : std::vector<Case>{{169, "opt_acceleration_timetable"},
                                         {170, "opt_rotatingframe"},
                                         {171, "opt_rotatingframe_timetable"}}) {
    // The window is cleared so that each case's messages are checked on their own.
    window_.clear();
    model_.system->sys_opt_acceleration.reset();
    model_.system->sys_opt_rotationframe.reset();
    if (c.database == 169) {
      model_.system->sys_opt_acceleration.reset(std::make_unique<csys_opt_acceleration>());
      model_.system->sys_opt_acceleration->timetable.reset(table(1, {1.0}));
    } else {
      csys_opt_rotationframe& f = frame(10.0);
      if (c.database == 170) f.zaxis = 0.0;
      if (c.database == 171) f.timetable.reset(table(1, {}));
    }
    EXPECT_THROW(setupBodyLoads(), ProcessError) << c.name;
    EXPECT_TRUE(logged("Error! Missing or undefined MDB database number  " + std::to_string(c.database) + "\n"));
    EXPECT_TRUE(logged(std::string("The database name is  ") + c.name + "\n"));
  }
}

TEST_F(BodyLoads, CylindricalComponents) {
  double radial = -1;
  double tangential = -1;
  double axial = -1;
  const double w[3] = {1, 1, 0};
  const double point[3] = {1, 0, 0};
  setupBodyLoads();
  cylindricalComponents(w, point, &radial, &tangential, &axial);
  // Without a frame, none of the three outputs is written.
  EXPECT_EQ(radial, -1) << "no rotating frame: outputs untouched";
  EXPECT_EQ(cylindricalOutputOn(), 0);

  frame(10.0).disabled = 1;
  EXPECT_EQ(cylindricalOutputOn(), 0) << "a disabled frame";
  frame(10.0);
  // cylindricalOutputOn reads the frame settings directly, so an enabled frame turns it on before
  // any set-up.
  EXPECT_EQ(cylindricalOutputOn(), 1) << "on before the step set-up activates the frame";
  setupBodyLoads();
  cylindricalComponents(w, point, &radial, &tangential, &axial);
  // At (1, 0, 0) about z, w = (1, 1, 0) splits into radial 1, tangential 1 and axial 0.
  EXPECT_NEAR(radial, 1.0, 1e-14);
  EXPECT_NEAR(tangential, 1.0, 1e-14);
  EXPECT_NEAR(axial, 0.0, 1e-14);

  const double onAxis[3] = {0, 0, 3};
  const double w2[3] = {3, 0, 4};
  cylindricalComponents(w2, onAxis, &radial, &tangential, &axial);
  // On the axis there is no radial direction: radial is 0, axial takes w's z part 4, and
  // tangential takes the length of the rest, |(3, 0)| = 3.
  EXPECT_EQ(radial, 0.0) << "no radial direction on the axis";
  EXPECT_NEAR(axial, 4.0, 1e-14);
  EXPECT_NEAR(tangential, 3.0, 1e-14);
}

}  // namespace
}  // namespace vorbix::test
