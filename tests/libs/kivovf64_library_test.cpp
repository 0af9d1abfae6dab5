// The view-factor library through its one entry point: enclosures written as the solver
// writes them, the result file read back with a reader of its own, and the exchange areas
// compared with the closed forms of view factors between rectangles.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/kivovf64/kivovf64.h"
#include "support/temp_dir.h"

namespace {

using vorbix::test::readFile;
using vorbix::test::TempDir;
using vorbix::test::writeFile;
using Point = std::array<double, 3>;

// An enclosure as the solver's input file holds it.
struct Enclosure {
  std::vector<Point> vertices;
  struct Facet {
    int32_t v[3];
    double emissivity;
    int32_t mode;
  };
  std::vector<Facet> facets;

  int32_t vertex(const Point& p) {
    vertices.push_back(p);
    return static_cast<int32_t>(vertices.size());
  }
  // A rectangle from corner o along u and v, cut into nu x nv quadrilaterals of two facets
  // each; the front is u x v. Returns the index of its first facet.
  int32_t rectangle(const Point& o, const Point& u, const Point& v, int32_t nu, int32_t nv, double emissivity = 1.0,
                    int32_t mode = 1) {
    const int32_t first = static_cast<int32_t>(facets.size());
    std::vector<int32_t> grid;
    for (int32_t j = 0; j <= nv; ++j) {
      for (int32_t i = 0; i <= nu; ++i) {
        const double a = static_cast<double>(i) / nu, b = static_cast<double>(j) / nv;
        grid.push_back(vertex({o[0] + a * u[0] + b * v[0], o[1] + a * u[1] + b * v[1], o[2] + a * u[2] + b * v[2]}));
      }
    }
    const auto at = [&](int32_t i, int32_t j) { return grid[static_cast<std::size_t>(j * (nu + 1) + i)]; };
    for (int32_t j = 0; j < nv; ++j) {
      for (int32_t i = 0; i < nu; ++i) {
        facets.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, emissivity, mode});
        facets.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}, emissivity, mode});
      }
    }
    return first;
  }
  std::string text() const {
    std::string t = "T View factor calculation data\nC encl=0 emit=0 out=1 list=2\nF 3\n";
    char line[256];
    for (std::size_t k = 0; k < vertices.size(); ++k) {
      std::snprintf(line, sizeof line, "v %d %.17g %.17g %.17g\n", static_cast<int>(k + 1), vertices[k][0],
                    vertices[k][1], vertices[k][2]);
      t += line;
    }
    for (std::size_t k = 0; k < facets.size(); ++k) {
      const Facet& f = facets[k];
      std::snprintf(line, sizeof line, "s %d %d %d %d %d 0 0 %g %d\n", static_cast<int>(k + 1), f.v[0], f.v[1], f.v[2], 0,
                    f.emissivity, f.mode);
      t += line;
    }
    return t + "end of ata\n";
  }
};

// The result file read independently: header, areas, full symmetric matrix.
struct Result {
  std::string header;
  std::vector<double> areas;
  std::vector<std::vector<double>> m;
  std::size_t bytes = 0;

  double block(int32_t a0, int32_t a1, int32_t b0, int32_t b1) const {
    double sum = 0.0;
    for (int32_t i = a0; i < a1; ++i) {
      for (int32_t j = b0; j < b1; ++j) sum += m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
    return sum;
  }
  double area(int32_t a0, int32_t a1) const {
    double sum = 0.0;
    for (int32_t i = a0; i < a1; ++i) sum += areas[static_cast<std::size_t>(i)];
    return sum;
  }
};

int32_t readInt(const std::string& bytes, std::size_t at) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
  return static_cast<int32_t>(u);
}
double readFloat(const std::string& bytes, std::size_t at) {
  const uint32_t u = static_cast<uint32_t>(readInt(bytes, at));
  float f = 0.0f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Runs the library on the enclosure; the result is read when the call succeeded.
int32_t compute(const TempDir& dir, const Enclosure& e, Result* result) {
  writeFile(dir.file("tsvf001.tvf"), e.text());
  std::filesystem::remove(dir.file("tsvf001.tf"));
  std::filesystem::remove(dir.file("tsvf001.to"));
  const int32_t status = viewfactor(dir.file("tsvf001.tvf").c_str(), dir.file("tsvf001.to").c_str(),
                                    dir.file("tsvf001.tf").c_str(), dir.file("tsvf001.tro").c_str());
  if (status <= 0 || result == nullptr) return status;
  const std::string bytes = readFile(dir.file("tsvf001.tf"));
  const std::size_t n = e.facets.size();
  result->bytes = bytes.size();
  EXPECT_EQ(bytes.size(), 32 + 8 * n + 2 * n * (n + 1));
  if (bytes.size() != 32 + 8 * n + 2 * n * (n + 1)) return 0;
  result->header = std::string(bytes.data(), std::strlen(bytes.substr(0, 32).c_str()));
  std::size_t at = 32;
  for (std::size_t i = 0; i < n; ++i, at += 4) result->areas.push_back(readFloat(bytes, at));
  result->m.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(readInt(bytes, at), static_cast<int32_t>(i + 1));
    at += 4;
    for (std::size_t j = i; j < n; ++j, at += 4) {
      result->m[i][j] = readFloat(bytes, at);
      result->m[j][i] = result->m[i][j];
    }
  }
  return status;
}

// Parallel coaxial unit squares a distance h apart, the lower one facing up; n x n cells each.
Enclosure parallelSquares(double h, int32_t n, double e1 = 1.0, double e2 = 1.0) {
  Enclosure e;
  e.rectangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, n, n, e1);
  e.rectangle({0, 0, h}, {0, 1, 0}, {1, 0, 0}, n, n, e2);
  return e;
}

// The closed form for directly opposed parallel rectangles a x b a distance c apart.
double parallelRectangles(double a, double b, double c) {
  const double X = a / c, Y = b / c, pi = std::acos(-1.0);
  const double x1 = std::sqrt(1 + X * X), y1 = std::sqrt(1 + Y * Y);
  return 2.0 / (pi * X * Y) *
         (std::log(std::sqrt((1 + X * X) * (1 + Y * Y) / (1 + X * X + Y * Y))) + X * y1 * std::atan(X / y1) +
          Y * x1 * std::atan(Y / x1) - X * std::atan(X) - Y * std::atan(Y));
}

TEST(ViewFactorLibrary, ParallelCoaxialSquaresMatchTheClosedForm) {
  struct Case {
    double h;
    double exact;
  } cases[] = {{1.0, 0.199825}, {2.0, 0.068590}, {0.5, 0.415253}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    EXPECT_NEAR(parallelRectangles(1, 1, c.h), c.exact, 1e-6);
    TempDir dir;
    const Enclosure e = parallelSquares(c.h, 8);
    Result r;
    ASSERT_EQ(compute(dir, e, &r), 1);
    const int32_t half = static_cast<int32_t>(e.facets.size() / 2);
    EXPECT_NEAR(r.area(0, half), 1.0, 1e-6);
    EXPECT_NEAR(r.block(0, half, half, 2 * half) / r.area(0, half), c.exact, 0.01 * c.exact);
    // Facets of one plane do not see each other.
    EXPECT_EQ(r.block(0, half, 0, half), 0.0);
  }
}

TEST(ViewFactorLibrary, PerpendicularPlatesWithACommonEdgeMatchTheClosedForm) {
  // Emitter 1 x 1 in the plane z = 0, receiver 1 wide and H high in the plane x = 0, common
  // edge along y.
  struct Case {
    double height;
    double f12, f21;
  } cases[] = {{1.0, 0.200044, 0.200044}, {2.0, 0.232853, 0.116426}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    TempDir dir;
    Enclosure e;
    const int32_t n = 8;
    e.rectangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, n, n);
    const int32_t half = static_cast<int32_t>(e.facets.size());
    e.rectangle({0, 0, 0}, {0, 1, 0}, {0, 0, c.height}, n, n);
    Result r;
    ASSERT_EQ(compute(dir, e, &r), 1);
    const int32_t all = static_cast<int32_t>(e.facets.size());
    const double exchange = r.block(0, half, half, all);
    EXPECT_NEAR(exchange / r.area(0, half), c.f12, 0.01 * c.f12);
    EXPECT_NEAR(exchange / r.area(half, all), c.f21, 0.01 * c.f21);
  }
}

// The six inner faces of a unit cube, each cut into 3 x 3 cells, all facing inwards.
Enclosure unitCube(int32_t n) {
  Enclosure e;
  e.rectangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, n, n);  // z = 0, normal +z
  e.rectangle({0, 0, 1}, {0, 1, 0}, {1, 0, 0}, n, n);  // z = 1, normal -z
  e.rectangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, n, n);  // y = 0, normal +y
  e.rectangle({0, 1, 0}, {1, 0, 0}, {0, 0, 1}, n, n);  // y = 1, normal -y
  e.rectangle({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, n, n);  // x = 0, normal +x
  e.rectangle({1, 0, 0}, {0, 0, 1}, {0, 1, 0}, n, n);  // x = 1, normal -x
  return e;
}

TEST(ViewFactorLibrary, ACubeEnclosureKeepsTheSumRuleAndReciprocity) {
  TempDir dir;
  const int32_t n = 3;
  const Enclosure e = unitCube(n);
  Result r;
  ASSERT_EQ(compute(dir, e, &r), 1);
  EXPECT_EQ(r.header, "TSVF 1 3 96 108");
  const int32_t f = 2 * n * n;
  // Every facet sees the whole enclosure and nothing else.
  for (int32_t i = 0; i < 6 * f; ++i) {
    EXPECT_NEAR(r.block(i, i + 1, 0, 6 * f) / r.areas[static_cast<std::size_t>(i)], 1.0, 2e-3) << "facet " << i + 1;
  }
  // Face to face: opposite and adjacent, both directions.
  for (int32_t a = 0; a < 6; ++a) {
    for (int32_t b = 0; b < 6; ++b) {
      if (a == b) continue;
      const double exact = a / 2 == b / 2 ? 0.199825 : 0.200044;
      const double ab = r.block(a * f, (a + 1) * f, b * f, (b + 1) * f) / r.area(a * f, (a + 1) * f);
      const double ba = r.block(b * f, (b + 1) * f, a * f, (a + 1) * f) / r.area(b * f, (b + 1) * f);
      EXPECT_NEAR(ab, exact, 0.01 * exact) << a << " -> " << b;
      EXPECT_NEAR(ab * r.area(a * f, (a + 1) * f), ba * r.area(b * f, (b + 1) * f), 1e-6) << a << " <-> " << b;
    }
  }
  // The report lists every facet with its row sum.
  const std::string report = readFile(dir.file("tsvf001.to"));
  EXPECT_NE(report.find("facets: 108\n"), std::string::npos) << report;
  EXPECT_FALSE(std::filesystem::exists(dir.file("tsvf001.tro")));
}

TEST(ViewFactorLibrary, SideModesAndShadowsDecideWhatFacetsSee) {
  const double facing = parallelRectangles(1, 1, 1);
  struct Case {
    const char* what;
    int32_t lowerMode;
    bool blocker;
    double expected;
  } cases[] = {
      {"front towards the other plate", 1, false, facing},
      {"back towards the other plate", 2, false, 0.0},
      {"both sides", 3, false, facing},
      {"an opaque square between them", 1, true, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Enclosure e;
    e.rectangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 2, 1.0, c.lowerMode);
    e.rectangle({0, 0, 1}, {0, 1, 0}, {1, 0, 0}, 2, 2);
    if (c.blocker) e.rectangle({-0.5, -0.5, 0.5}, {2, 0, 0}, {0, 2, 0}, 1, 1, 1.0, 3);
    Result r;
    ASSERT_EQ(compute(dir, e, &r), 1);
    EXPECT_NEAR(r.block(0, 8, 8, 16), c.expected, 2e-3 * facing);
  }
  // Half the upper plate hidden: the shadowed exchange lies between nothing and all of it.
  TempDir dir;
  Enclosure e;
  e.rectangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 2, 2);
  e.rectangle({0, 0, 1}, {0, 1, 0}, {1, 0, 0}, 2, 2);
  e.rectangle({-0.5, -0.5, 0.5}, {1.0, 0, 0}, {0, 2, 0}, 1, 1, 1.0, 3);
  Result r;
  ASSERT_EQ(compute(dir, e, &r), 1);
  EXPECT_GT(r.block(0, 8, 8, 16), 0.2 * facing);
  EXPECT_LT(r.block(0, 8, 8, 16), 0.8 * facing);
}

// Two close grey plates: the exchange area of the pair is that of two grey surfaces that see
// each other with the view factor F of the black plates, A e1 e2 F / (1 - (1 - e1)(1 - e2) F^2).
TEST(ViewFactorLibrary, GreyPlatesExchangeThroughTheirReflections) {
  const double h = 0.1, e1 = 0.8, e2 = 0.5;
  TempDir dir;
  Result black, grey;
  ASSERT_EQ(compute(dir, parallelSquares(h, 2), &black), 1);
  ASSERT_EQ(compute(dir, parallelSquares(h, 2, e1, e2), &grey), 1);
  const double F = black.block(0, 8, 8, 16);
  EXPECT_NEAR(F, parallelRectangles(1, 1, h), 1e-3);
  EXPECT_NEAR(grey.block(0, 8, 8, 16), e1 * e2 * F / (1 - (1 - e1) * (1 - e2) * F * F), 1e-3 * F);
}

TEST(ViewFactorLibrary, BadInputIsRefusedWithoutAResult) {
  const Enclosure good = parallelSquares(1.0, 1);
  const std::string text = good.text();
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string input;
    int32_t status;
  } cases[] = {
      {"two dimensions", replace("F 3\n", "G 2\n"), 0},
      {"a corner past the vertices", replace("s 1 1 2 4", "s 1 1 2 99"), 0},
      {"a fourth corner", replace("s 1 1 2 4 0", "s 1 1 2 4 3"), 0},
      {"facets out of order", replace("s 2 ", "s 3 "), 0},
      {"no end line", replace("end of ata\n", ""), 0},
      {"cut short", text.substr(0, text.size() / 2), 0},
      {"an unknown side mode", replace("1 2 4 0 0 0 1 1", "1 2 4 0 0 0 1 7"), 0},
      {"corners on one line", replace("s 1 1 2 4", "s 1 1 2 2"), -1},
      {"no facets", "T x\nF 3\nv 1 0 0 0\nend of ata\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("tsvf001.tvf"), c.input);
    EXPECT_EQ(viewfactor(dir.file("tsvf001.tvf").c_str(), dir.file("tsvf001.to").c_str(), dir.file("tsvf001.tf").c_str(),
                         dir.file("tsvf001.tro").c_str()),
              c.status);
    EXPECT_FALSE(std::filesystem::exists(dir.file("tsvf001.tf")));
  }
  // A missing input, and a result file that exists already (it is never written over).
  TempDir dir;
  EXPECT_EQ(viewfactor(dir.file("none.tvf").c_str(), "", dir.file("tsvf001.tf").c_str(), ""), 0);
  writeFile(dir.file("tsvf001.tvf"), text);
  writeFile(dir.file("tsvf001.tf"), "keep");
  EXPECT_EQ(viewfactor(dir.file("tsvf001.tvf").c_str(), "", dir.file("tsvf001.tf").c_str(), ""), 0);
  EXPECT_EQ(readFile(dir.file("tsvf001.tf")), "keep");
}

}  // namespace
