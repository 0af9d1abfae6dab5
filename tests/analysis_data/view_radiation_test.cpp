// The radiation facets, the files of the view-factor library and the exchange, on one unit-cube
// hexa8. The library is replaced here by a recorder that keeps the input it is given and writes
// the result file the test asks for.

#include "analysis_data/view_radiation.h"
#include "analysis_data/view_radiation_exchange.h"
#include "analysis_data/view_radiation_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bc_fixture.h"
#include "core/fatal.h"
#include "libs/kivovf64/kivovf64.h"

namespace {

// What the recording library saw and what it answers.
struct Recorder {
  int32_t calls = 0;
  std::string input;
  std::vector<std::string> names;
  int32_t status = 1;
  std::string result;  // bytes of the result file
};
Recorder& recorder() {
  static Recorder r;
  return r;
}

}  // namespace

extern "C" int32_t viewfactor(const char* input, const char* report, const char* result, const char* extra) {
  Recorder& r = recorder();
  ++r.calls;
  r.input = vorbix::test::readFile(input);
  r.names = {input, report, result, extra};
  if (r.status > 0) vorbix::test::writeFile(result, r.result);
  return r.status;
}

namespace vorbix::test {
namespace {

void putInt(std::string& out, int32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * k)) & 0xFF));
}
void putFloat(std::string& out, float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  putInt(out, static_cast<int32_t>(u));
}
// Rows of a symmetric n x n matrix as the library writes them (row number, upper triangle).
std::string rows(const std::vector<std::vector<float>>& m) {
  std::string out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    putInt(out, static_cast<int32_t>(i + 1));
    for (std::size_t j = i; j < m.size(); ++j) putFloat(out, m[i][j]);
  }
  return out;
}
std::string resultFile(int32_t headerSize, const std::vector<std::vector<float>>& m) {
  std::string out(32, '\0');
  const std::string header = "TSVF 1 3 8 " + std::to_string(headerSize);
  std::memcpy(out.data(), header.data(), header.size());
  for (std::size_t i = 0; i < m.size(); ++i) putFloat(out, 1.0f);
  return out + rows(m);
}

class ViewRadiation : public BcRun {
 protected:
  void SetUp() override {
    BcRun::SetUp();
    recorder() = Recorder{};
    resetViewRadiation();
    layoutOf(3, kFamilyHexa8, {kKwThermalField});
    // Nodes 1-8 are the cube's local nodes 0-7.
    Ints nodes;
    for (int32_t n = 1; n <= 8; ++n) {
      const int32_t l = n - 1;
      node(n, l & 1, (l >> 1) & 1, (l >> 2) & 1);
      nodeRecords(n);
      nodes.push_back(n);
    }
    element(1, kDbHexa8, nodes);
    stepTime(0.0, 1.0);
  }
  void TearDown() override {
    closeRadiationFiles();
    resetViewRadiation();
    BcRun::TearDown();
  }
  static std::vector<std::vector<float>> zeros(std::size_t n) { return std::vector<std::vector<float>>(n, std::vector<float>(n, 0.0f)); }
  std::string rvf() const { return jobBase() + ".rvf"; }
};

// Option bits 5 (side mode 1, facets turned towards the reference point), every face of the
// cube, the reference point at its centre: twelve facets seen from inside.
TEST_F(ViewRadiation, TheCubesFacesBecomeTwelveFacetsFacingItsCentre) {
  addSet(kKwBcViewRadiation, {1, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1, 3, 1, 1, 4, 1, 1, 5},
         {}, {5, 1, 5.67e-8, 0.8, 0, 1, 0.5, 0.5, 0.5});
  // A face chosen again by a second set is recorded once.
  addSet(kKwBcViewRadiation, {1, 1, 0}, {}, {5, 1, 5.67e-8, 0.8, 0, 1, 0.5, 0.5, 0.5});
  recorder().result = resultFile(12, zeros(12));
  collectRadiationFacets();
  ASSERT_EQ(recorder().calls, 1);
  const std::string& in = recorder().input;
  EXPECT_EQ(in.rfind("T View factor calculation data\nC encl=0 emit=0 out=1 list=2\nF 3\nv 1 0 0 0\nv 2 1 0 0\n", 0), 0u)
      << in;
  EXPECT_NE(in.find("v 8 1 1 1\ns 1 3 7 1 0 0 0 0.8 1\ns 2 5 1 7 0 0 0 0.8 1\n"), std::string::npos) << in;
  EXPECT_NE(in.find("s 12 "), std::string::npos) << in;
  EXPECT_EQ(in.find("s 13 "), std::string::npos) << in;
  EXPECT_TRUE(in.ends_with("end of ata\n"));
  EXPECT_EQ(viewRadiationState().facetCount, 12);
  EXPECT_EQ(viewRadiationState().vertexCount, 8);
  // Face 0 was turned over: its number carries the face count.
  EXPECT_EQ(realRecord(kDbRadiationFacet, 0)[1], 6.0);
  EXPECT_NEAR(realRecord(kDbRadiationFacet, 0)[9], 0.5, 1e-15);
  // The library's files were named in a private folder, which is gone.
  const std::filesystem::path folder = std::filesystem::path(recorder().names[0]).parent_path();
  EXPECT_EQ(std::filesystem::path(recorder().names[0]).filename(), "tsvf001.tvf");
  EXPECT_EQ(std::filesystem::path(recorder().names[1]).filename(), "tsvf001.to");
  EXPECT_EQ(std::filesystem::path(recorder().names[2]).filename(), "tsvf001.tf");
  EXPECT_EQ(std::filesystem::path(recorder().names[3]).filename(), "tsvf001.tro");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(logged("Computing Radiation View factor group 1 ...View factor computing done!\n"));
  EXPECT_EQ(std::filesystem::file_size(rvf()), 360u);
}

TEST_F(ViewRadiation, ABadResultStopsTheRunWithItsMessage) {
  struct Case {
    const char* what;
    int32_t status;
    std::string result;
    std::vector<std::string> lines;
  } cases[] = {
      {"library failed", 0, "", {"\nView factor computing failed, please submit this case to KIVO support group!"}},
      {"wrong size", 1, resultFile(7, zeros(2)), {"Error!, Radiation matrix is bad or not for this model... size= 7\n"}},
      {"short row", 1, resultFile(2, zeros(2)).substr(0, 32 + 8 + 12 + 6),
       {"Error!, Radiation matrix is bad or not for this model... row= 1\n",
        "Try not to re-use the existing radiation view factor matrix!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.clear();
    recorder() = Recorder{};
    recorder().status = c.status;
    recorder().result = c.result;
    model_.boundary_condition.clear();
    addSet(kKwBcViewRadiation, {1, 1, 4}, {}, {1, 1, 1, 1, 0, 1});
    EXPECT_THROW(collectRadiationFacets(), ProcessError);
    for (const std::string& line : c.lines) EXPECT_TRUE(logged(line)) << window_.text();
  }
}

// A kept matrix (option bit 3) between the bottom face (facets 1, 2, at temperature 2) and the
// top face (facets 3, 4, at 1): sigma 1, theta 1, no offset. Facet k gains
// q_k = sigma sum_u S_ku (T_u^4 - T_k^4), a third of it at each corner; the left-hand side
// gets 4 sigma A_k e_k T_k^3 / 3 per corner.
TEST_F(ViewRadiation, TheExchangeAddsTheNetPowerOfAKeptMatrix) {
  addSet(kKwBcViewRadiation, {1, 1, 4}, {}, {9, 1, 1, 0.5, 0, 1});
  addSet(kKwBcViewRadiation, {1, 1, 5}, {}, {9, 1, 1, 0.5, 0, 1});
  std::vector<std::vector<float>> m = zeros(4);
  m[0][2] = m[2][0] = 0.125f;
  m[0][3] = m[3][0] = 0.0625f;
  m[1][3] = m[3][1] = 0.25f;
  writeFile(rvf(), rows(m));
  collectRadiationFacets();
  EXPECT_EQ(recorder().calls, 0);
  EXPECT_TRUE(logged("Using the existing radiation viw factor matrix generated previously!\n"));
  const int32_t T = start(kStartTemperature);
  for (int32_t n = 1; n <= 8; ++n) {
    for (int32_t v : {0, 1}) mdbRealRecord(kDbNodeValues, n, v)[T] = n <= 4 ? 2.0 : 1.0;
  }
  applyRadiationExchange();
  // Facet order: bottom face (corners 3 4 1 2 in the table's order) gives (3 4 1) and (2 1 4);
  // the top gives (5 6 7) and (8 7 6).
  const double q[4] = {(0.125 + 0.0625) * (1 - 16), 0.25 * (1 - 16), 0.125 * (16 - 1), (0.0625 + 0.25) * (16 - 1)};
  const std::vector<std::vector<int32_t>> corners = {{3, 4, 1}, {2, 1, 4}, {5, 6, 7}, {8, 7, 6}};
  std::vector<double> rhs(9, 0.0), lhs(9, 0.0);
  for (std::size_t k = 0; k < 4; ++k) {
    const double Tk = k < 2 ? 2.0 : 1.0;
    for (const int32_t n : corners[k]) {
      rhs[static_cast<std::size_t>(n)] += q[k] / 3;
      lhs[static_cast<std::size_t>(n)] += 4 * 0.5 * 0.5 * Tk * Tk * Tk / 3;
    }
  }
  for (int32_t n = 1; n <= 8; ++n) {
    EXPECT_NEAR(realRecord(kDbNodeResidual, n)[static_cast<std::size_t>(T)], rhs[static_cast<std::size_t>(n)], 1e-6) << n;
    EXPECT_NEAR(realRecord(kDbNodeDiagonal, n)[static_cast<std::size_t>(T)], lhs[static_cast<std::size_t>(n)], 1e-12) << n;
  }
  // The facet records of the iteration: mean temperature and net power.
  int32_t length = 0;
  const double* facet = mdbRealRecordWithLength(kDbRadiationFacet, 0, &length, 1);
  ASSERT_NE(facet, nullptr);
  EXPECT_EQ(facet[10], 2.0);
  EXPECT_NEAR(facet[11], q[0], 1e-6);
  // A kept matrix cut short is computed again, with a warning, never read past its end.
  closeRadiationFiles();
  resetViewRadiation();
  writeFile(rvf(), rows(m).substr(0, 20));
  recorder().result = resultFile(4, m);
  collectRadiationFacets();
  EXPECT_EQ(recorder().calls, 1);
  EXPECT_TRUE(logged("Warning! The existing radiation view factor matrix is damaged or not for this model; it is computed "
                     "again.\n"));
  EXPECT_EQ(readFile(rvf()), rows(m));
}

// A view-radiation set in a two-dimensional run stops it, whatever its items.
class ViewRadiationPlane : public BcRun {};

TEST_F(ViewRadiationPlane, AnyTakenSetStopsATwoDimensionalRun) {
  recorder() = Recorder{};
  resetViewRadiation();
  layoutOf(2, kFamilyQuad4, {kKwThermalField});
  node(1, 0, 0);
  node(2, 1, 0);
  node(3, 0, 1);
  node(4, 1, 1);
  element(1, kDbQuad4, {1, 2, 3, 4});
  // A set without a side mode would radiate nothing: it stops the run with its own message.
  cboundary_condition& none = addSet(kKwBcViewRadiation, {1, 1, 0}, {}, {0, 1, 1, 1, 0, 1});
  EXPECT_THROW(collectRadiationFacets(), ProcessError);
  EXPECT_TRUE(logged("of the model file: its option bits value (type_values 0) is 0; bit 0 or bit 1 must give the "
                     "faces' side mode"));
  none.disabled = 1;
  addSet(kKwBcViewRadiation, {1, 1, 0}, {}, {1, 1, 1, 1, 0, 1});
  EXPECT_THROW(collectRadiationFacets(), ProcessError);
  EXPECT_TRUE(logged("Radiation view heat transfer is not available for 2-D problem in this version!"));
  EXPECT_EQ(recorder().calls, 0);
  resetViewRadiation();
}

}  // namespace
}  // namespace vorbix::test
