// Bad input to contact, ties, rigid bodies and radiation through the program itself: every case
// of bad_input_constraints.h ends with a non-zero status at the set-up, its message and place in
// a complete log, the job's files as they were, no results and no scratch files; and a kept
// view-factor file with entries that are no numbers is taken for damaged and computed again,
// after which the plates exchange the heat of grey parallel plates.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bad_input_constraints.h"
#include "refusal_checks.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

TEST(BadInputConstraintsRun, RigidJointsThatWouldNotHoldAndLostBodiesStopTheSetUp) {
  for (const BadInput& c : badRigidBodyInputs()) expectRefused(c, {.onlyTheLog = true});
}

TEST(BadInputConstraintsRun, ContactSetsWithoutAPartAPartnerOrASurfaceNormalStopTheSetUp) {
  for (const BadInput& c : badContactInputs()) expectRefused(c, {.onlyTheLog = true});
}

TEST(BadInputConstraintsRun, ConstraintEquationsThatReadOrOverwriteEachOtherStopTheSetUp) {
  for (const BadInput& c : badConstraintEquationInputs()) expectRefused(c, {.onlyTheLog = true});
}

TEST(BadInputConstraintsRun, RadiationValuesAndFacesTheExchangeCannotUseStopTheSetUp) {
  for (const BadInput& c : badRadiationInputs()) expectRefused(c, {.onlyTheLog = true});
}

// ---- A kept view-factor file with entries that are no numbers ---------------------------------

struct PlatesResults {
  std::optional<int> status;
  std::string log;
  std::vector<double> values;  // temp and sum_t of nodes 1 to 16
  double given = NAN;          // heat sum of the hot layer (nodes 1 to 4)
};

PlatesResults runPlates(const TempDir& dir, const std::string& model) {
  PlatesResults r;
  r.status = runProgram(dir, model, true);
  r.log = readFile(dir.file("plates.log"));
  if (r.status != 0) return r;
  const oub::File file = oub::readOubFile(dir.file("plates.oub"));
  EXPECT_TRUE(file.sound()) << file.report();
  if (file.steps.empty()) return r;
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  const std::vector<std::vector<float>>& rows = file.steps.back().rows;
  r.given = 0.0;
  for (std::size_t node = 1; node <= 16 && node < rows.size(); ++node) {
    r.values.push_back(rows[node].at(column.at("temp")));
    r.values.push_back(rows[node].at(column.at("sum_t")));
    if (node <= 4) r.given += rows[node].at(column.at("sum_t"));
  }
  return r;
}

// The kept file's entry k of row `row` (from 1) of the four-facet enclosure replaced.
std::string withEntry(const std::string& kept, int row, int k, float value) {
  std::size_t at = 0;
  for (int i = 1; i < row; ++i) at += 4 + 4 * static_cast<std::size_t>(5 - i);
  std::string damaged = kept;
  std::memcpy(damaged.data() + at + 4 + 4 * static_cast<std::size_t>(k), &value, sizeof value);
  return damaged;
}

// Plates held at 1000 and 500 with emissivities 0.8 and 0.5, the reuse bit set: the first run
// computes and keeps the matrix, and gives the heat of grey parallel plates, sigma (T1^4 - T2^4)
// / (1/e1 + 1/e2 - 1) per unit area (their view factor of 0.996 leaves it 0.5 % lower). A kept
// file with a NaN or an infinite entry is damaged: the next run says so, computes the matrix
// again and gives the same results, and keeps the sound matrix.
TEST(BadInputRadiationRun, AKeptMatrixWithEntriesThatAreNoNumbersIsComputedAgain) {
  constraint_inputs::Plates plates;
  plates.lower[0] = plates.upper[0] = 1 + 8;
  TempDir dir;
  const std::string model = plates.write(dir.path());
  const PlatesResults first = runPlates(dir, model);
  ASSERT_EQ(first.status, 0) << first.log;
  const double q = 5.67e-8 * (std::pow(1000.0, 4) - std::pow(500.0, 4)) / (1 / 0.8 + 1 / 0.5 - 1);
  EXPECT_NEAR(std::abs(first.given), q, 0.02 * q);
  const std::string kept = readFile(dir.file("plates.rvf"));
  ASSERT_EQ(kept.size(), 4u * 4 + 2u * 4 * 5);

  for (const std::string& damaged : {withEntry(kept, 1, 1, std::numeric_limits<float>::quiet_NaN()),
                                     withEntry(kept, 4, 0, std::numeric_limits<float>::infinity())}) {
    writeFile(dir.file("plates.rvf"), damaged);
    const PlatesResults again = runPlates(dir, model);
    ASSERT_EQ(again.status, 0) << again.log;
    expectInOrder(again.log, {"Warning! The existing radiation view factor matrix is damaged or not for this model; it "
                              "is computed again.\n",
                              "Computing Radiation View factor group 1 ...View factor computing done!\n"});
    EXPECT_EQ(again.values, first.values);
    EXPECT_EQ(readFile(dir.file("plates.rvf")), kept);
  }
}

}  // namespace
}  // namespace vorbix::test
