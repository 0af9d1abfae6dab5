// Magnetic fields across the interfaces of permeability materials in space (hexa8), through the
// program itself, headless with one worker thread, against the closed forms of a uniform field:
// the normal flux density B n and the tangential intensity n x H are continuous. The field is
// held on the face x = 0 only and E at 0 everywhere, so the material beyond an interface is
// reached through the interface alone; where every node of a material's cells lies on an
// interface (a checkerboard, an inclusion column), no condition reaches that material directly.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// A block of nx x ny x nz unit hexa8 cells, the material of each cell (0-based) from a rule.
struct Block {
  int32_t nx = 1, ny = 1, nz = 1;
  std::function<int32_t(int32_t, int32_t, int32_t)> material;
  std::vector<double> mu;

  int32_t node(int32_t i, int32_t j, int32_t k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  int32_t nodeCount() const { return (nx + 1) * (ny + 1) * (nz + 1); }
  // The lowest material among the cells around a node: the side a node on an interface shows.
  int32_t shownMaterial(int32_t i, int32_t j, int32_t k) const {
    int32_t lowest = 1 << 20;
    for (int32_t a = i - 1; a <= i; ++a)
      for (int32_t b = j - 1; b <= j; ++b)
        for (int32_t c = k - 1; c <= k; ++c) {
          if (a < 0 || b < 0 || c < 0 || a >= nx || b >= ny || c >= nz) continue;
          lowest = std::min(lowest, material(a, b, c));
        }
    return lowest;
  }
};

std::string fixedValue(int kind, int32_t item, const std::string& variable, double value) {
  return "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">" + std::to_string(kind) +
         "</geometry><geometry i=\"1\">" + std::to_string(item) + "</geometry><type_variables i=\"0\">" + variable +
         "</type_variables><type_values i=\"0\">" + exactNumber(value) +
         "</type_values><time><type>1</type><time_values i=\"0\">0</time_values><time_values i=\"1\">0</time_values>"
         "<time_values i=\"2\">1</time_values><time_values i=\"3\">1</time_values></time></boundary_condition>\n";
}

// Writes the job (H = held on x = 0, E = 0 on every node) and returns the model path.
std::string writeJob(const TempDir& dir, const Block& b, const std::array<double, 3>& held) {
  std::string fe = "/* block */\n";
  for (int32_t k = 0; k <= b.nz; ++k)
    for (int32_t j = 0; j <= b.ny; ++j)
      for (int32_t i = 0; i <= b.nx; ++i) {
        fe += "node " + std::to_string(b.node(i, j, k)) + " " + std::to_string(i) + " " + std::to_string(j) + " " +
              std::to_string(k) + "\n";
      }
  std::map<int32_t, std::vector<int32_t>> cells;
  int32_t element = 0;
  for (int32_t k = 0; k < b.nz; ++k)
    for (int32_t j = 0; j < b.ny; ++j)
      for (int32_t i = 0; i < b.nx; ++i) {
        fe += "hexa8 " + std::to_string(++element) + " 0";
        for (int32_t c = 0; c < 8; ++c) {
          fe += " " + std::to_string(b.node(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1)));
        }
        fe += "\n";
        cells[b.material(i, j, k)].push_back(element);
      }
  std::string geo = "/* groups */\n";
  for (const auto& [m, list] : cells) {
    geo += "bodyelement " + std::to_string(m + 1) + " = Material " + std::to_string(m + 1) + "\nbodyelement " +
           std::to_string(m + 1);
    for (const int32_t e : list) geo += " " + std::to_string(e);
    geo += "\n";
  }
  geo += "facenode 1 = All\nfacenode 1";
  for (int32_t n = 1; n <= b.nodeCount(); ++n) geo += " " + std::to_string(n);
  geo += "\nfacenode 2 = Held face\nfacenode 2";
  for (int32_t k = 0; k <= b.nz; ++k)
    for (int32_t j = 0; j <= b.ny; ++j) geo += " " + std::to_string(b.node(0, j, k));
  geo += "\n";
  std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
      "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type><sys_analysis_field i=\"0\">"
      "magnetic_field</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
      "<start_time_increment>1</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct"
      "</solver1><solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>"
      "0.0001</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>0.1</minstepsize>"
      "<maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n";
  for (const auto& [m, list] : cells) {
    xmd += "<material><name>m" + std::to_string(m + 1) + "</name><material_type i=\"0\">magnetic_field</material_type>"
           "<geometry i=\"0\">4</geometry><geometry i=\"1\">" + std::to_string(m + 1) +
           "</geometry><prop_magnetic_permeability><value>" + exactNumber(b.mu[static_cast<std::size_t>(m)]) +
           "</value></prop_magnetic_permeability></material>\n";
  }
  for (const char* e : {"eintensity_x", "eintensity_y", "eintensity_z"}) xmd += fixedValue(6, 1, e, 0.0);
  const char* const h[3] = {"mintensity_x", "mintensity_y", "mintensity_z"};
  for (int32_t c = 0; c < 3; ++c) xmd += fixedValue(6, 2, h[c], held[static_cast<std::size_t>(c)]);
  xmd += "</feamodel>\n";
  writeFile(dir.file("interface.xmd"), xmd);
  writeFile(dir.file("interface.fe"), fe);
  writeFile(dir.file("interface.geo"), geo);
  return dir.file("interface.xmd");
}

struct Results {
  oub::File file;
  std::map<std::string, std::size_t> column;
  double last(const std::string& name, int32_t node) const {
    const auto found = column.find(name);
    if (file.steps.empty() || found == column.end()) return NAN;
    const std::vector<float>& row = file.steps.back().rows.at(static_cast<std::size_t>(node));
    return found->second < row.size() ? row[found->second] : NAN;
  }
};

std::optional<Results> run(const TempDir& dir, const std::string& model) {
  const std::optional<int> status = runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file("interface.log"));
  EXPECT_EQ(status, 0) << log;
  if (status != 0) return std::nullopt;
  Results r{oub::readOubFile(dir.file("interface.oub")), {}};
  EXPECT_TRUE(r.file.sound()) << r.file.report();
  for (std::size_t c = 0; c < r.file.nodeNames.size(); ++c) r.column.emplace(r.file.nodeNames[c], c + 1);
  if (r.file.steps.empty()) return std::nullopt;
  return r;
}

// Every mesh node against the uniform field of the material it shows: the field held on x = 0
// is (h, t, 0); a material of permeability mu has H = (mu1 h / mu, t, 0) and B = (mu1 h, mu t, 0)
// when its interfaces are normal to x (normal B and tangential H continuous), and H = (h, t, 0)
// throughout when the field runs along every interface.
void checkUniformField(const Block& b, bool layered, double h, double t) {
  TempDir dir;
  const std::optional<Results> r = run(dir, writeJob(dir, b, {h, t, 0.0}));
  ASSERT_TRUE(r);
  const double mu1 = b.mu[0];
  for (int32_t k = 0; k <= b.nz; ++k)
    for (int32_t j = 0; j <= b.ny; ++j)
      for (int32_t i = 0; i <= b.nx; ++i) {
        const int32_t n = b.node(i, j, k);
        SCOPED_TRACE("node " + std::to_string(n));
        const double mu = b.mu[static_cast<std::size_t>(b.shownMaterial(i, j, k))];
        const double hx = layered ? mu1 * h / mu : h;
        EXPECT_NEAR(r->last("mintensity_x", n), hx, 1e-6 * h);
        EXPECT_NEAR(r->last("mintensity_y", n), t, 1e-6 * h);
        EXPECT_NEAR(r->last("mintensity_z", n), 0.0, 1e-6 * h);
        EXPECT_NEAR(r->last("mdensity_x", n), mu * hx, 1e-6 * mu * h);
        EXPECT_NEAR(r->last("mdensity_y", n), mu * t, 1e-6 * mu * h);
      }
}

// Three layers across the field (mu 1, 3, 1, two cells each): inside the middle layer H_x is a
// third of the held value, B_x is the same in all three.
TEST(MagneticInterface, LayersAcrossTheFieldKeepTheNormalFluxDensity) {
  Block b;
  b.nx = 6;
  b.mu = {1.0, 3.0};
  b.material = [](int32_t i, int32_t, int32_t) { return i == 2 || i == 3 ? 1 : 0; };
  checkUniformField(b, true, 2.0, 0.5);
}

// A checkerboard of two materials of equal permeability: every node of the second material's
// cells is an interface node, and the field stays the held one everywhere.
TEST(MagneticInterface, CheckerboardOfEqualPermeabilitiesCarriesTheHeldField) {
  Block b;
  b.nx = b.ny = b.nz = 2;
  b.mu = {1.5, 1.5};
  b.material = [](int32_t i, int32_t j, int32_t k) { return (i + j + k) % 2; };
  checkUniformField(b, false, 2.0, 0.5);
}

// A column of a second permeability along the field through a block of the first: the
// intensity is the held one in both, the flux density mu H in each.
TEST(MagneticInterface, InclusionColumnAlongTheField) {
  Block b;
  b.nx = 2;
  b.ny = b.nz = 3;
  b.mu = {1.0, 4.0};
  b.material = [](int32_t, int32_t j, int32_t k) { return j == 1 && k == 1 ? 1 : 0; };
  checkUniformField(b, false, 2.0, 0.0);
}

}  // namespace
}  // namespace vorbix::test
