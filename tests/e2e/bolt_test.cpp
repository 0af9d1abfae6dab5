// Bolt connections through the program itself, headless with one worker thread: a pre-processor's
// .SL1 and .SL2 (written from docs/bolt_side_files.md by the independent writer of
// support/bolt_side_files.h) join two plates with a bolt, checked against a hand model of springs;
// KIVO_SW at 6 writes the bolted model, which runs to the same answer; bad side files stop the run
// with their message.
//
// The joint: two square plates a x a stacked along z, the lower one (modulus E1, thickness t1,
// one hexa8 through it) under the upper one (E2, t2, two hexa8 through it), nu = 0.3, one element
// across each so that every face is a whole element face. The bolt joins the top face of the upper
// plate (first surface) to the bottom face of the lower plate (second surface): centre nodes at
// the face centres (a/2, a/2, t1 + t2) and (a/2, a/2, 0), a pretension beam of length
// L = t1 + t2 between them and four spider beams from each centre to the face's corners, at
// r = a / sqrt(2). The loads F (kind 1: F = v 0.5 n d^2 pi / L) squeeze the centres together.
//
// Clamping: every plate node is held across (dispx = dispy = 0) and the four nodes of the plates'
// common face along z. The bolt's loads balance each other, so these supports take no force along
// z; held across, the plates are in uniaxial strain, which the hexahedra represent exactly, with
// the constrained modulus M = E (1 - nu) / ((1 + nu)(1 - 2 nu)), and the spider beams are not
// stretched (their corners do not move across, their centres stay on the axis by symmetry).
//
// The hand model is then exact: between the two centres, the pretension beam kb = Eb pi d^2 / 4 / L
// side by side with the chain spiders - upper plate - lower plate - spiders. The four spiders of a
// face are beams fixed at the centre (its rotation is zero by symmetry) and free to turn at the
// corner (a solid node's rotation has no other stiffness): ks = 4 * 3 Eb I / r^3, I = pi ds^4 / 64.
// The plates are k2 = M2 a^2 / t2 and k1 = M1 a^2 / t1. With kB = 1 / (2 / ks + 1 / k2 + 1 / k1),
// the plates carry Np = F kB / (kb + kB) and the beam Nb = F - Np (in compression). Along z the
// top face moves by -Np / k2 (the upper plate's middle layer by half that), the bottom face by
// Np / k1, the centres by those and Np / ks more. Each spider carries Np / 4 across it, with the
// moment Np r / 4 at the centre and none at the corner.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/bolt_side_files.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The joint's data.
constexpr double kSide = 40.0, kLower = 10.0, kUpper = 15.0;
constexpr double kE1 = 70000.0, kE2 = 210000.0, kNu = 0.3;
constexpr double kBoltYoung = 210000.0, kBoltNu = 0.3, kDiameter = 12.0, kSpiderDiameter = 30.0;
constexpr double kValue = 100.0;
constexpr int32_t kCount = 2;

// The hand model of springs.
struct Hand {
  double length = kLower + kUpper;
  double force = kValue * 0.5 * kCount * kDiameter * kDiameter * kPi / length;
  double beam = kBoltYoung * kPi * kDiameter * kDiameter / 4.0 / length;
  double radius = kSide / std::sqrt(2.0);
  double spiders = 4.0 * 3.0 * kBoltYoung * (kPi * std::pow(kSpiderDiameter, 4) / 64.0) / std::pow(radius, 3);
  double upper = constrained(kE2) * kSide * kSide / kUpper;
  double lower = constrained(kE1) * kSide * kSide / kLower;
  double chain = 1.0 / (2.0 / spiders + 1.0 / upper + 1.0 / lower);
  double plates = force * chain / (beam + chain);  // Np
  double inBeam = force - plates;                  // Nb

  static double constrained(double young) { return young * (1.0 - kNu) / ((1.0 + kNu) * (1.0 - 2.0 * kNu)); }
  double top() const { return -plates / upper; }
  double bottom() const { return plates / lower; }
  double firstCentre() const { return top() - plates / spiders; }
  double secondCentre() const { return bottom() + plates / spiders; }
};

// Nodes 1-4 at z = 0, 5-8 at z = t1, 9-12 at the upper plate's middle, 13-16 at its top, each
// layer (0,0), (a,0), (0,a), (a,a); elements 1 (lower plate) and 2, 3 (upper plate).
struct Plates {
  std::vector<std::array<double, 3>> nodes;
  std::vector<std::array<int32_t, 8>> elements;

  Plates() {
    const double layers[4] = {0.0, kLower, kLower + kUpper / 2.0, kLower + kUpper};
    for (const double z : layers) {
      for (const double y : {0.0, kSide}) {
        for (const double x : {0.0, kSide}) nodes.push_back({x, y, z});
      }
    }
    for (int32_t layer = 0; layer < 3; ++layer) {
      std::array<int32_t, 8> e{};
      for (int32_t k = 0; k < 8; ++k) e[static_cast<std::size_t>(k)] = 4 * layer + k + 1;
      elements.push_back(e);
    }
  }

  static std::string listed(const std::string& element, const std::vector<std::string>& values) {
    std::string x;
    for (std::size_t i = 0; i < values.size(); ++i) {
      x += "<" + element + " i=\"" + std::to_string(i) + "\">" + values[i] + "</" + element + ">";
    }
    return x;
  }
  static std::string held(const std::vector<int32_t>& nodes, const std::vector<std::string>& variables) {
    std::vector<std::string> geometry;
    for (const int32_t n : nodes) {
      geometry.push_back("3");
      geometry.push_back(std::to_string(n));
    }
    return "<boundary_condition><type>bc_nodefixed</type>" + listed("geometry", geometry) +
           listed("type_variables", variables) + listed("type_values", std::vector<std::string>(variables.size(), "0")) +
           "<time><type>1</type>" + listed("time_values", {"0", "1", "1", "1"}) + "</time></boundary_condition>\n";
  }
  static std::string material(const std::string& name, int32_t body, double young) {
    return "<material><name>" + name + "</name><material_type i=\"0\">continuum_field</material_type>" +
           listed("geometry", {"4", std::to_string(body)}) + "<prop_young_modulus><value>" + exactNumber(young) +
           "</value></prop_young_modulus><prop_poisson_ratio><value>" + exactNumber(kNu) +
           "</value></prop_poisson_ratio></material>\n";
  }

  std::string xmd() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>";
    x += "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>";
    x += "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>";
    x += "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1"
         "</start_time_increment></sys_timestep>";
    x += "<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>";
    x += "<sys_timestep_solver_tolerance><errornorm>1e-06</errornorm><maxiter>10</maxiter><bool_automaticstep>0"
         "</bool_automaticstep><minstepsize>1</minstepsize><maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance>"
         "</system>\n";
    x += material("lower plate", 1, kE1) + material("upper plate", 2, kE2);
    std::vector<int32_t> all;
    for (std::size_t n = 0; n < nodes.size(); ++n) all.push_back(static_cast<int32_t>(n) + 1);
    x += held(all, {"dispx", "dispy"}) + held({5, 6, 7, 8}, {"dispz"});
    return x + "</feamodel>\n";
  }
  std::string fe() const {
    std::string text;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      text += "node " + std::to_string(n + 1) + " " + exactNumber(nodes[n][0]) + " " + exactNumber(nodes[n][1]) + " " +
              exactNumber(nodes[n][2]) + "\n";
    }
    for (std::size_t e = 0; e < elements.size(); ++e) {
      text += "hexa8 " + std::to_string(e + 1) + " 0";
      for (const int32_t n : elements[e]) text += " " + std::to_string(n);
      text += "\n";
    }
    return text;
  }
  static std::string geo() { return "bodyelement 1 1\nbodyelement 2 2 3\n"; }

  // The bolt (number 7, kind 1) from sets 11 and 12 (the top face, node 14 in both) to set 21
  // (the bottom face over two records, node 3 in both, beside a face set of the same number),
  // after a record of another type.
  static std::string boltFile() {
    bolt::Definition d;
    d.bolt = 7;
    d.loadKind = 1;
    d.count = kCount;
    d.first = {11, 12};
    d.second = {21};
    d.value = kValue;
    d.diameter = kDiameter;
    d.young = kBoltYoung;
    d.poisson = kBoltNu;
    d.spiderDiameter = kSpiderDiameter;
    return bolt::sideFile(1, 128, {bolt::otherRecord(4), d.record()});
  }
  static std::string surfaceFile() {
    return bolt::sideFile(2, 24,
                          {bolt::setRecord(11, 2, {13, 14}, 24), bolt::setRecord(12, 2, {14, 15, 16}, 24),
                           bolt::setRecord(21, 2, {1, 2, 3}, 24), bolt::setRecord(21, 3, {5}, 24),
                           bolt::setRecord(21, 2, {3, 4}, 24)});
  }

  std::string write(const TempDir& dir, const std::string& name) const {
    writeFile(dir.file(name + ".xmd"), xmd());
    writeFile(dir.file(name + ".fe"), fe());
    writeFile(dir.file(name + ".geo"), geo());
    writeFile(dir.file(name + ".SL1"), boltFile());
    writeFile(dir.file(name + ".SL2"), surfaceFile());
    return dir.file(name + ".xmd");
  }
};

struct BoltRunEnd {
  std::optional<int> status;
  std::string log;
};

BoltRunEnd runModel(const TempDir& dir, const std::string& model, const std::optional<std::string>& kivoSw) {
  const std::optional<int> status =
      runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"KIVO_SW", kivoSw}}}).status;
  return {status, readFile(std::filesystem::path(model).replace_extension(".log").string())};
}

// Floats of the results file hold about seven digits.
::testing::AssertionResult close(double got, double expected, double absolute) {
  const double tolerance = 2e-6 * std::abs(expected) + absolute;
  if (std::abs(got - expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " instead of " << expected << " (tolerance " << tolerance << ")";
}

// The results of a bolted run against the hand model: displacements along z, nothing across,
// the pretension beam's axial force, each spider's shear and moments.
void expectHandModel(const std::string& results) {
  const oub::File file = oub::readOubFile(results);
  ASSERT_TRUE(file.sound()) << file.report();
  ASSERT_EQ(file.steps.size(), 1u);
  std::map<std::string, std::size_t> column;
  for (std::size_t c = 0; c < file.nodeNames.size(); ++c) column.emplace(file.nodeNames[c], c + 1);
  const oub::Step& step = file.steps.back();
  const auto value = [&](const char* name, int32_t node) -> double {
    const auto found = column.find(name);
    if (found == column.end() || static_cast<std::size_t>(node) >= step.rows.size()) return NAN;
    return step.rows[static_cast<std::size_t>(node)][found->second];
  };
  const Hand hand;
  const double small = 1e-6 * std::abs(hand.firstCentre());
  std::map<int32_t, double> alongZ;
  for (int32_t n = 1; n <= 4; ++n) {
    alongZ[n] = hand.bottom();
    alongZ[n + 4] = 0.0;
    alongZ[n + 8] = hand.top() / 2.0;
    alongZ[n + 12] = hand.top();
  }
  alongZ[17] = hand.firstCentre();
  alongZ[18] = hand.secondCentre();
  for (const auto& [node, z] : alongZ) {
    EXPECT_TRUE(close(value("dispz", node), z, small)) << "node " << node;
    EXPECT_TRUE(close(value("dispx", node), 0.0, small)) << "node " << node;
    EXPECT_TRUE(close(value("dispy", node), 0.0, small)) << "node " << node;
  }

  ASSERT_EQ(file.header.beamColumns, 6);
  std::map<int32_t, std::vector<float>> ends;
  for (const oub::ElementResult& e : step.elements) ends[e.element] = e.values;
  const double forces = 1e-6 * hand.force;
  // The pretension beam (element 4, node 17 to 18): compressed by Nb, nothing else.
  ASSERT_EQ(ends[4].size(), 12u);
  EXPECT_TRUE(close(ends[4][0], hand.inBeam, forces));
  EXPECT_TRUE(close(ends[4][6], -hand.inBeam, forces));
  for (std::size_t i : {1, 2, 3, 7, 8, 9}) EXPECT_TRUE(close(ends[4][i], 0.0, forces)) << i;
  // Spider beams 5-8 (node 17 to the top corners) and 9-12 (node 18 to the bottom corners).
  for (int32_t e = 5; e <= 12; ++e) {
    SCOPED_TRACE(e);
    const std::vector<float>& v = ends[e];
    ASSERT_EQ(v.size(), 12u);
    EXPECT_TRUE(close(v[0], 0.0, forces)) << "no axial force";
    EXPECT_TRUE(close(std::hypot(v[1], v[2]), hand.plates / 4.0, forces));
    EXPECT_TRUE(close(std::hypot(v[7], v[8]), hand.plates / 4.0, forces));
    EXPECT_TRUE(close(std::hypot(v[4], v[5]), hand.plates / 4.0 * hand.radius, forces * hand.radius));
    EXPECT_TRUE(close(std::hypot(v[10], v[11]), 0.0, forces * hand.radius)) << "no moment at the corner";
  }
}

// KIVO_SW 1: the bolt is made (nodes 17, 18; beams 4 to 12), the count file says so, and the
// plates and the bolt answer as the hand model of springs.
TEST(BoltRun, TheBoltSqueezesThePlatesAsItsSpringsShareTheLoad) {
  TempDir dir;
  const Plates plates;
  const BoltRunEnd run = runModel(dir, plates.write(dir, "plates"), "1");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_EQ(run.log.find("Warning"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Total number of bolt connection created = 1\n"), std::string::npos) << run.log;
  EXPECT_EQ(bolt::countHeader(readFile(dir.file("plates.CNT"))), (std::vector<int32_t>{3, 1, 1, 1}));
  expectHandModel(dir.file("plates.oub"));
  const Hand hand;
  EXPECT_NEAR(hand.inBeam / hand.force, 0.34, 0.01) << "both paths carry a good share";
}

// KIVO_SW 6: the bolted model is written beside the job under the job's name with "_bolted"
// (the centre nodes at the face centres, the beams, the loads F and -F along z) and the run stops
// without a step; another job of the folder named "bolted" stays as it was; the bolted model
// then runs without side files to the hand model's answer.
TEST(BoltRun, FromSixTheBoltedModelIsWrittenAndRunsToTheSameAnswer) {
  TempDir dir;
  const Plates plates;
  for (const char* extension : {".xmd", ".fe", ".geo", ".oub"}) {
    writeFile(dir.file(std::string("bolted") + extension), std::string("another job's ") + extension + "\n");
  }
  const BoltRunEnd run = runModel(dir, plates.write(dir, "plates"), "6");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.log.find("Total number of bolt connection created = 1\nModel with bolts generated...plates_bolted.\n"),
            std::string::npos)
      << run.log;
  EXPECT_FALSE(std::filesystem::exists(dir.file("plates.oub"))) << "no step";
  for (const char* extension : {".xmd", ".kmd", ".fe", ".geo"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.file(std::string("plates_bolted") + extension))) << extension;
  }
  for (const char* extension : {".xmd", ".fe", ".geo", ".oub"}) {
    EXPECT_EQ(readFile(dir.file(std::string("bolted") + extension)), std::string("another job's ") + extension + "\n");
  }
  const std::string mesh = readFile(dir.file("plates_bolted.fe"));
  for (const char* line : {"node 17 20.000000 20.000000 25.000000\n", "node 18 20.000000 20.000000 0.0000000\n",
                           "beam 4 2 17 18\n", "beam 5 3 17 13\n", "beam 6 3 17 14\n", "beam 7 3 17 15\n",
                           "beam 8 3 17 16\n", "beam 9 3 18 1\n", "beam 10 3 18 2\n", "beam 11 3 18 3\n",
                           "beam 12 3 18 4\n"}) {
    EXPECT_NE(mesh.find(line), std::string::npos) << line << mesh;
  }
  const std::string data = readFile(dir.file("plates_bolted.kmd"));
  const Hand hand;
  char loads[160];
  std::snprintf(loads, sizeof loads, "bc_geometry 0 3 17\nbc_geometry 1 3 18\n");
  EXPECT_NE(data.find(loads), std::string::npos) << data;
  std::snprintf(loads, sizeof loads, "bc_type_values 0 0 0 %#.8g\nbc_type_values 1 0 0 %#.8g\n", -hand.force,
                hand.force);
  EXPECT_NE(data.find(loads), std::string::npos) << loads << data;

  const BoltRunEnd again = runModel(dir, dir.file("plates_bolted.xmd"), std::nullopt);
  EXPECT_EQ(again.status, 0) << again.log;
  EXPECT_EQ(again.log.find("Warning"), std::string::npos) << again.log;
  EXPECT_EQ(again.log.find("bolt connection"), std::string::npos) << "no side files of its own";
  expectHandModel(dir.file("plates_bolted.oub"));
}

// The regular files of a folder with their bytes.
std::map<std::string, std::string> folderFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

// The run with a largest file it may write (RLIMIT_FSIZE, bytes): a write beyond it fails as on a
// full disk, with "File too large" in place of "No space left on device". The limit and the
// ignored SIGXFSZ pass to the program as it starts; this process gets its own back.
BoltRunEnd runModelWithFileLimit(const TempDir& dir, const std::string& model, const std::string& kivoSw, long limit) {
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(limit);
  ::setrlimit(RLIMIT_FSIZE, &lowered);
  const std::optional<int> status =
      runToEnd(dir, {{model, "-o", "autoexit"}, {{"KIVO_PROCESSEXIT", ""}, {"KIVO_SW", kivoSw}}}).status;
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  return {status, readFile(std::filesystem::path(model).replace_extension(".log").string())};
}

// What the bolt step cannot write stops the run with the file and the system's reason, and
// leaves nothing cut: the bolted model beyond the largest file the run may write (as on a full
// disk), a folder in the place of the count file (left as it is).
TEST(BoltRun, WhatCannotBeWrittenStopsTheRunNamingTheFileAndTheReason) {
  struct Case {
    const char* what;
    long fileSizeLimit;  // 0: none
    std::string message;
  };
  // The bolted model file (UTF-16) is the first file of the run beyond 8000 bytes.
  const std::vector<Case> cases = {
      {"bolted model file beyond the largest file the run may write", 8000,
       "Error! Cannot write the bolted model: {dir}/plates_bolted.xmd: File too large\n"},
      {"count file a folder", 0, "Error! Cannot create the bolt count file {dir}/plates.CNT: it is a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Plates plates;
    const std::string model = plates.write(dir, "plates");
    if (c.fileSizeLimit == 0) {
      std::filesystem::create_directory(dir.file("plates.CNT"));
      writeFile(dir.file("plates.CNT/kept"), "the user's\n");
    }
    const std::map<std::string, std::string> before = folderFiles(dir.path());
    const BoltRunEnd run =
        c.fileSizeLimit > 0 ? runModelWithFileLimit(dir, model, "6", c.fileSizeLimit) : runModel(dir, model, "6");
    EXPECT_TRUE(run.status.has_value() && *run.status != 0);
    std::string message = c.message;
    message.replace(message.find("{dir}"), 5, dir.path().string());
    EXPECT_NE(run.log.find(message), std::string::npos) << run.log;
    if (c.fileSizeLimit == 0) {
      EXPECT_EQ(readFile(dir.file("plates.CNT/kept")), "the user's\n");
    }
    // Nothing of the bolted model, no results; the job's inputs as they were.
    std::map<std::string, std::string> after = folderFiles(dir.path());
    after.erase("plates.log");
    after.erase("plates.CNT");
    EXPECT_EQ(after, before);
  }
}

// Each bad side file stops the run before any step with its message (file and place) and a
// non-zero status.
TEST(BoltRun, BadSideFilesStopTheRunWithTheirMessage) {
  struct Case {
    const char* what;
    const char* extension;
    std::function<void(std::string&)> change;
    std::string message;  // after "Error! Bolt file <path>"
  };
  std::string missing = Plates::surfaceFile();
  const std::size_t secondRecord = 36 + 5 * 4 + 3 * 24;  // record 2 of 5 is in slot 4
  bolt::putI32(missing, secondRecord + 16, 99);          // its second node, 15, becomes 99
  std::string wider = bolt::sideFile(2, 28,
                                     {bolt::setRecord(11, 2, {13, 14}, 28), bolt::setRecord(12, 2, {14, 15, 16}, 28),
                                      bolt::setRecord(21, 2, {1, 2, 3, 4}, 28)});
  bolt::putI32(wider, 8, 24);
  const std::vector<Case> cases = {
      {"a node the mesh lacks", ".SL2", [&](std::string& b) { b = missing; },
       ", record 2 (byte " + std::to_string(secondRecord) + ", set 12): node 99 (byte " +
           std::to_string(secondRecord + 16) + ") is not in the mesh.\n"},
      {"a wrong bolt record size", ".SL1", [](std::string& b) { bolt::putI32(b, 8, 136); },
       ", header (byte 8): record size 136, a bolt definition record takes 128 bytes.\n"},
      {"records wider than the header says", ".SL2", [&](std::string& b) { b = wider; },
       " holds 132 bytes, but its header gives 3 records of 24 bytes, 120 bytes with the header and the record table: "
       "the record size or the record count is wrong.\n"},
      {"a file cut short", ".SL1", [](std::string& b) { b.resize(b.size() - 40); },
       " is cut short: its header gives 2 records of 128 bytes, 300 bytes with the header and the record table, and "
       "the file holds 260.\n"},
      {"a header of the other file", ".SL2", [](std::string& b) { b = Plates::boltFile(); },
       ", header (byte 0): file kind 1, a .SL2 file has kind 2.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string model = Plates().write(dir, "plates");
    const std::string side = dir.file(std::string("plates") + c.extension);
    std::string bytes = readFile(side);
    c.change(bytes);
    writeFile(side, bytes);
    const BoltRunEnd run = runModel(dir, model, "1");
    EXPECT_EQ(run.status, 1) << run.log;
    EXPECT_NE(run.log.find("Error! Bolt file " + side + c.message), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Start Processing"), std::string::npos) << run.log;
    EXPECT_FALSE(std::filesystem::exists(dir.file("plates.oub")));
  }
}

}  // namespace
}  // namespace vorbix::test
