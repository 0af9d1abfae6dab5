// Curved director shells in real runs of the program, headless with one worker thread, read back
// with the independent reader: the Scordelis-Lo roof and the pinched cylinder of shell9 against
// their reference values on meshes that grow finer (the error must not grow with them), and thin
// plates of shell6 and shell9 against the series solution of the thin plate.
//
// The references: the roof's vertical displacement at the middle of its free edge, 0.3024 (a
// peer's eight-node shell gives 0.3020 on the same nodes); the pinched cylinder's displacement
// under the load, 1.8248e-5; the plate's centre deflection 0.00406 q a^4 / D (series solution).

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"

namespace vorbix::test {
namespace {

double relativeError(double value, double reference) { return std::fabs(value - reference) / std::fabs(reference); }

// The roof (nu = 0, as the benchmark defines it) of shell9 on 8 x 8, 16 x 16 and 32 x 32: every mesh
// within 1.5 %, and each finer mesh no farther off than the one before (with the directors of the
// element's corners at every node the error grew to 5.5 % on 32 x 32; with the full integration
// and no assumed strains 8 x 8 was 1.9 % off).
TEST(CurvedShellRun, ScordelisLoRoofOfShell9ConvergesUnderRefinement) {
  examples::ShellRoofData data;
  data.element = "shell9";
  const double reference = examples::ShellRoofData::kReference;
  double previous = INFINITY;
  for (const int32_t n : {8, 16, 32}) {
    SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(n));
    data.divisions = n;
    const ShellRun run = runJob(examples::cylindricalRoof(data));
    const double displacement = -run.value("dispz", data.midsideNode());
    const double error = relativeError(displacement, reference);
    EXPECT_LT(error, 0.015) << displacement << " against " << reference;
    EXPECT_LE(error, previous) << displacement;
    previous = error;
  }
}

// The pinched cylinder (nu = 0.3, radius over thickness 100, bending dominated: a fully integrated
// shell9 reached 0.90 of the reference here) of shell9 on 16 x 16: within 3 %.
TEST(CurvedShellRun, PinchedCylinderOfShell9MeetsItsReference) {
  examples::PinchedCylinderData data;
  data.element = "shell9";
  data.divisions = 16;
  ASSERT_EQ(data.poisson, 0.3);
  const ShellRun run = runJob(examples::pinchedCylinder(data));
  const double displacement = -run.value("dispz", data.loadNode());
  EXPECT_NEAR(displacement, examples::PinchedCylinderData::kReference, 0.03 * examples::PinchedCylinderData::kReference);
}

// Thin simply supported plates (nu = 0.3) against the thin plate's series solution. shell6 at
// a/t = 100 on 16 x 16 (it had 64 % on 8 x 8 and 96 % on 16 x 16 while its transverse shear
// locked) and at a/t = 1000 on 8 x 8 (21 % before); shell9 at a/t = 1000 on 4 x 4.
TEST(CurvedShellRun, ThinPlatesMeetTheSeriesSolution) {
  struct Case {
    const char* element;
    double thickness;  // side 10
    int32_t divisions;
    double tolerance;
  };
  const Case cases[] = {
      {"shell6", 0.1, 16, 0.05},
      {"shell6", 0.01, 8, 0.02},
      {"shell9", 0.01, 4, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.element) + " t = " + std::to_string(c.thickness));
    examples::ShellPlateData data;
    data.element = c.element;
    data.thickness = c.thickness;
    data.divisions = c.divisions;
    ASSERT_EQ(data.poisson, 0.3);
    const ShellRun run = runJob(examples::shellPlate(data));
    const double deflection = run.value("dispz", data.centreNode());
    EXPECT_NEAR(deflection, data.centreDeflection(), c.tolerance * data.centreDeflection());
  }
}

}  // namespace
}  // namespace vorbix::test
