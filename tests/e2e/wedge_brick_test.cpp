// Wedges written as bricks: a hexa8 with one face drawn to an edge (two opposite edges of that
// face each one node). A column of ten such elements, 1 high each on the right triangle A (0, 0),
// B (1, 0), C (0, 1) (area 0.5, 10 long), E 200000, nu 0.3, held at its foot on z (and as
// little more as keeps it in place) and loaded at its head:
// - pulled by 1000 along its axis: the stress 2000 everywhere, the head at w = 0.1, B and C of
//   the head drawn in by 0.003; the peer solver's C3D8 on the same corners gives these to all
//   its digits (ccx 2.20: 1.000000E-01, -3.000000E-03);
// - pushed sideways by 10 along x at its head: bending about both axes of the unsymmetric
//   section, whose numbers only a stiffness integrated as the peer's matches to its digits. The
//   peer's C3D8, 2 x 2 x 2 Gauss points, gives at the head (the same in all five orders below):
//     A  3.573566E-01  1.241561E-01  2.399000E-02
//     B  3.573566E-01  1.240574E-01 -2.934333E-02
//     C  3.574554E-01  1.241561E-01  5.323333E-03
// Each of the five orders below lists the wedge's corners differently: the (corners 1 =
// 3 and 5 = 7, and the same counted from 0), the peer's usual one (3 = 4 and 7 = 8, the last two
// corners of each face z = +-1), a roof whose last face is drawn to its edge along x (5 = 6 and
// 7 = 8) and a column whose axis is the brick's first direction (5 = 7 and 6 = 8). Under the
// default rule (whose blend takes the wedge's volume means: the centre's derivatives gave the
// head 0.122 and the apex 0.065), plain Gauss and Lobatto (which takes Gauss points on a wedge,
// as the corners on the collapsed edge hold no volume) the pull gives the closed form; plain
// Gauss gives the bending of the peer, and its frequencies when the column is clamped.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_text.h"
#include "support/eib_reader.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr int32_t kLayers = 10;
constexpr double kYoung = 200000.0, kPoisson = 0.3;

// A corner order: the wedge's node at each of the brick's eight corners (tensor order, x fastest):
// 'A', 'B', 'C' at the element's lower section, 'a', 'b', 'c' at its upper one.
struct Order {
  const char* what;
  const char* corners;
};
const Order kOrders[] = {
    {"corners 1 = 3 and 5 = 7", "ABACabac"},
    {"corners 2 = 4 and 6 = 8 (1 = 3 and 5 = 7 counted from 0)", "CABAcaba"},
    {"corners 3 = 4 and 7 = 8", "ABCCabcc"},
    {"corners 5 = 6 and 7 = 8 (a roof)", "ACacBBbb"},
    {"corners 5 = 7 and 6 = 8 (the axis along the first direction)", "AaBbCcCc"},
};

int32_t nodeOf(char corner, int32_t layer) {
  const bool upper = corner >= 'a';
  const int32_t which = (upper ? corner - 'a' : corner - 'A');
  return 3 * (layer + (upper ? 1 : 0)) + which + 1;
}

std::map<int32_t, Point> columnNodes() {
  const Point section[3] = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};
  std::map<int32_t, Point> nodes;
  for (int32_t l = 0; l <= kLayers; ++l) {
    for (int32_t k = 0; k < 3; ++k) nodes[3 * l + k + 1] = {section[k][0], section[k][1], static_cast<double>(l)};
  }
  return nodes;
}

ElementList columnElements(const char* corners) {
  ElementList elements;
  for (int32_t l = 0; l < kLayers; ++l) {
    std::vector<int32_t> nodes;
    for (int32_t k = 0; k < 8; ++k) nodes.push_back(nodeOf(corners[k], l));
    elements.push_back({"hexa8", nodes});
  }
  return elements;
}

enum class Load { Pull, Sideways };

// The foot: A held on x, y and z, B on y and z, C on z (no restraint of the section's
// contraction); the head: 1000 along z or 10 along x, a third at each node.
std::string conditions(Load load) {
  std::string c = nodeCondition("bc_nodefixed", nodeOf('A', 0), {"dispx", "dispy", "dispz"}, {0.0, 0.0, 0.0});
  c += nodeCondition("bc_nodefixed", nodeOf('B', 0), {"dispy", "dispz"}, {0.0, 0.0});
  c += nodeCondition("bc_nodefixed", nodeOf('C', 0), {"dispz"}, {0.0});
  for (const char corner : {'A', 'B', 'C'}) {
    const int32_t node = nodeOf(corner, kLayers);
    c += load == Load::Pull ? nodeCondition("bc_nodeapplied", node, {"dispz"}, {1000.0 / 3.0})
                            : nodeCondition("bc_nodeapplied", node, {"dispx"}, {10.0 / 3.0});
  }
  return c;
}

std::string model(const std::string& rule, Load load) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
                     "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
                     "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field><sys_timestep><start_time>0"
                     "</start_time><finish_time>1</finish_time><start_time_increment>1</start_time_increment>"
                     "</sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct"
                     "</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-06</errornorm>"
                     "<maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance>"
                     "</system>\n<material><name>m</name>") +
         (rule.empty() ? std::string() : "<integration_type>" + rule + "</integration_type>") +
         "<material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1"
         "</geometry><prop_young_modulus><value>" + exactNumber(kYoung) + "</value></prop_young_modulus>"
         "<prop_poisson_ratio><value>" + exactNumber(kPoisson) + "</value></prop_poisson_ratio></material>\n" +
         conditions(load) + "</feamodel>\n";
}

using Displacements = std::map<int32_t, std::array<double, 3>>;

// The run's last displacements and sig_zz of every node; nullopt when it did not end cleanly
// (the log then goes to the failure).
struct ColumnRun {
  Displacements u;
  std::map<int32_t, double> stressZz;
};

std::optional<ColumnRun> runColumn(const char* corners, const std::string& rule, Load load) {
  TempDir dir;
  const ElementList elements = columnElements(corners);
  writeFile(dir.file("job.xmd"), model(rule, load));
  writeFile(dir.file("job.fe"), meshFileText(columnNodes(), elements));
  writeFile(dir.file("job.geo"), oneBodyGeometryText(elements.size()));
  const std::optional<int> status = runToEnd(dir, {{dir.file("job.xmd"), "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}}}).status;
  const std::string log = readFile(dir.file("job.log"));
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  if (status != 0) return std::nullopt;
  const oub::File file = oub::readOubFile(dir.file("job.oub"));
  EXPECT_TRUE(file.sound()) << file.report();
  if (file.steps.empty()) return std::nullopt;
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  const std::vector<std::string> names = {"dispx", "dispy", "dispz", "sig_zz"};
  for (const std::string& name : names) {
    EXPECT_TRUE(column.count(name)) << name;
    if (!column.count(name)) return std::nullopt;
  }
  ColumnRun run;
  for (const auto& [id, x] : columnNodes()) {
    const std::vector<float>& row = file.steps.back().rows.at(static_cast<std::size_t>(id));
    for (int32_t i = 0; i < 3; ++i) run.u[id][static_cast<std::size_t>(i)] = row.at(column[names[static_cast<std::size_t>(i)]]);
    run.stressZz[id] = row.at(column["sig_zz"]);
  }
  return run;
}

// The peer's deck of the same column: C3D8 on the same corners (its order runs around each face:
// our corners 1, 2, 4, 3, 5, 6, 8, 7), the same supports and loads, the displacements printed.
std::string peerDeck(const char* corners, Load load) {
  std::ostringstream deck;
  deck.precision(17);
  deck << "*NODE, NSET=NALL\n";
  for (const auto& [id, x] : columnNodes()) deck << id << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
  deck << "*ELEMENT, TYPE=C3D8, ELSET=EALL\n";
  const ElementList elements = columnElements(corners);
  for (std::size_t e = 0; e < elements.size(); ++e) {
    deck << e + 1;
    for (const int32_t k : {0, 1, 3, 2, 4, 5, 7, 6}) deck << ", " << elements[e].second[static_cast<std::size_t>(k)];
    deck << "\n";
  }
  deck << "*MATERIAL, NAME=M\n*ELASTIC\n200000., 0.3\n*SOLID SECTION, ELSET=EALL, MATERIAL=M\n*STEP\n*STATIC\n"
       << "*BOUNDARY\n" << nodeOf('A', 0) << ", 1, 3, 0.\n" << nodeOf('B', 0) << ", 2, 3, 0.\n" << nodeOf('C', 0)
       << ", 3, 3, 0.\n*CLOAD\n";
  for (const char corner : {'A', 'B', 'C'}) {
    deck << nodeOf(corner, kLayers) << (load == Load::Pull ? ", 3, " : ", 1, ")
         << (load == Load::Pull ? 1000.0 : 10.0) / 3.0 << "\n";
  }
  deck << "*NODE PRINT, NSET=NALL\nU\n*END STEP\n";
  return deck.str();
}

// The peer's displacements of the column, where the peer is installed; else nullopt.
std::optional<Displacements> peerColumn(const char* corners, Load load) {
  const char* const ccx = "/usr/bin/ccx";
  if (!std::filesystem::exists(ccx)) return std::nullopt;
  TempDir dir;
  writeFile(dir.file("peer.inp"), peerDeck(corners, load));
  const std::optional<int> status =
      runToEnd(dir, {{"-c", "cd '" + dir.path().string() + "' && exec " + ccx + " -i peer"}, {}, kRunTimeout, true, "/bin/sh"})
          .status;
  EXPECT_EQ(status, 0);
  std::istringstream text(readFile(dir.file("peer.dat")));
  Displacements u;
  std::string line;
  bool table = false;
  while (std::getline(text, line)) {
    if (line.find("displacements") != std::string::npos) table = true;
    int32_t id = 0;
    double x = 0.0, y = 0.0, z = 0.0;
    if (table && std::sscanf(line.c_str(), "%d %lf %lf %lf", &id, &x, &y, &z) == 4) u[id] = {x, y, z};
  }
  EXPECT_EQ(u.size(), columnNodes().size());
  return u;
}

// The peer's C3D8 at the head under the sideways load, the same in every order (see above).
const std::map<char, std::array<double, 3>> kPeerSidewaysHead = {
    {'A', {3.573566e-01, 1.241561e-01, 2.399000e-02}},
    {'B', {3.573566e-01, 1.240574e-01, -2.934333e-02}},
    {'C', {3.574554e-01, 1.241561e-01, 5.323333e-03}},
};

void expectNear(const Displacements& got, const Displacements& want, double tolerance, const std::string& what) {
  for (const auto& [id, w] : want) {
    const auto found = got.find(id);
    ASSERT_NE(found, got.end()) << what << ": node " << id;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(found->second[i], w[i], tolerance) << what << ": node " << id << " component " << i;
    }
  }
}

// The pull in every order under every rule: the closed form at every node (w = 0.01 z, the
// section drawn in by 0.3 of that, the stress 2000 at every node), within 1e-6 of the head's 0.1,
// and the peer's numbers where it is installed.
TEST(WedgeBrickRun, PulledColumnGivesTheClosedFormInEveryCornerOrderAndRule) {
  const double strain = 1000.0 / 0.5 / kYoung;
  Displacements exact;
  for (const auto& [id, x] : columnNodes()) {
    exact[id] = {-kPoisson * strain * x[0], -kPoisson * strain * x[1], strain * x[2]};
  }
  for (const Order& order : kOrders) {
    if (const std::optional<Displacements> peer = peerColumn(order.corners, Load::Pull)) {
      expectNear(*peer, exact, 1e-6 * 0.1, std::string("the peer, ") + order.what);
    }
    for (const std::string rule : {"", "intgauss", "intlobatto"}) {
      const std::string what = std::string(order.what) + ", " + (rule.empty() ? "default rule" : rule);
      SCOPED_TRACE(what);
      const std::optional<ColumnRun> run = runColumn(order.corners, rule, Load::Pull);
      ASSERT_TRUE(run);
      expectNear(run->u, exact, 1e-6 * 0.1, what);
      for (const auto& [id, s] : run->stressZz) EXPECT_NEAR(s, 2000.0, 2000.0 * 1e-6) << "sig_zz at node " << id;
    }
  }
}

// The sideways load in every order under plain Gauss points: the peer's C3D8 on the same corners
// at every node where the peer is installed, and its head values above everywhere, within 1e-6
// of the largest displacement.
TEST(WedgeBrickRun, ColumnBentSidewaysUnderGaussPointsGivesThePeersBrick) {
  for (const Order& order : kOrders) {
    SCOPED_TRACE(order.what);
    const std::optional<ColumnRun> run = runColumn(order.corners, "intgauss", Load::Sideways);
    ASSERT_TRUE(run);
    Displacements head;
    for (const auto& [corner, u] : kPeerSidewaysHead) head[nodeOf(corner, kLayers)] = u;
    const double tolerance = 1e-6 * 0.3574554;
    expectNear(run->u, head, tolerance, "the head against the stored peer values");
    if (const std::optional<Displacements> peer = peerColumn(order.corners, Load::Sideways)) {
      expectNear(run->u, *peer, tolerance, "every node against the peer");
    }
  }
}

// The column clamped at its foot (its three nodes held), steel's density 7.85e-9 (t/mm^3), under
// plain Gauss points: its four lowest frequencies, in Hz, by each eigen route. The mass matrix
// has the repeated node too, and the subspace iteration assembles through the program's own
// frontal solver. The peer's C3D8 with its consistent mass (*FREQUENCY) on the same corners:
//   7416.529, 10627.52, 46222.35, 64162.06 (the same in each order).
std::string modalModel(bool subspace) {
  std::string clamp;
  for (const char corner : {'A', 'B', 'C'}) {
    clamp += nodeCondition("bc_nodefixed", nodeOf(corner, 0), {"dispx", "dispy", "dispz"}, {0.0, 0.0, 0.0});
  }
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
                     "<field_dimension>3</field_dimension><sys_analysis_type>modal</sys_analysis_type>"
                     "<sys_analysis_eigen><noModes>4</noModes>") +
         (subspace ? "<use_subspaceiteration>1</use_subspaceiteration>" : "") +
         "</sys_analysis_eigen><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field><sys_timestep>"
         "<start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1</start_time_increment>"
         "</sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2>"
         "</sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-06</errornorm><maxiter>5</maxiter>"
         "<bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance></system>\n<material><name>m"
         "</name><integration_type>intgauss</integration_type>"
         "<material_type i=\"0\">continuum_field</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1"
         "</geometry><prop_young_modulus><value>" + exactNumber(kYoung) + "</value></prop_young_modulus>"
         "<prop_poisson_ratio><value>" + exactNumber(kPoisson) + "</value></prop_poisson_ratio><prop_mass_density>"
         "<value>7.85e-09</value></prop_mass_density></material>\n" + clamp + "</feamodel>\n";
}

TEST(WedgeBrickRun, ClampedColumnHasThePeersFrequenciesByEachEigenRoute) {
  const double peer[4] = {7416.529, 10627.52, 46222.35, 64162.06};
  for (const Order& order : {kOrders[0], kOrders[2]}) {
    for (const bool subspace : {false, true}) {
      SCOPED_TRACE(std::string(order.what) + (subspace ? ", subspace iteration" : ", Lanczos"));
      TempDir dir;
      const ElementList elements = columnElements(order.corners);
      writeFile(dir.file("job.xmd"), modalModel(subspace));
      writeFile(dir.file("job.fe"), meshFileText(columnNodes(), elements));
      writeFile(dir.file("job.geo"), oneBodyGeometryText(elements.size()));
      const std::optional<int> status = runProgram(dir, dir.file("job.xmd"), true);
      const std::string log = readFile(dir.file("job.log"));
      ASSERT_EQ(status, std::optional<int>(0)) << log;
      EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
      const eib::File file = eib::readEibFile(dir.file("job.eib"));
      ASSERT_TRUE(file.sound()) << file.report();
      ASSERT_EQ(file.solutions.size(), 1u);
      ASSERT_EQ(file.solutions[0].size(), 4u);
      for (std::size_t m = 0; m < 4; ++m) {
        EXPECT_NEAR(file.solutions[0][m].eigenvalue, peer[m], 1e-6 * peer[m]) << "mode " << m + 1;
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
