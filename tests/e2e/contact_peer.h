#pragma once
// The peer solver (CalculiX, Debian's calculix-ccx) on the same hexa8 mesh as a contact run: the
// pieces of its input deck, and its run where it is installed, read back as the totals of the
// reactions it prints per increment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "contact_models.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test::contact {

// The nodes, and the elements of each body as C3D8 in the element set named for it.
inline std::string peerMesh(const Mesh& mesh, const std::vector<std::string>& bodyNames) {
  std::ostringstream x;
  x.precision(12);
  x << "*NODE, NSET=NALL\n";
  for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
    x << n + 1 << ", " << mesh.nodes[n][0] << ", " << mesh.nodes[n][1] << ", " << mesh.nodes[n][2] << "\n";
  }
  // Corner c of a box's hexa8 is node (i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1)); C3D8
  // runs round the bottom face, then round the top one.
  constexpr int32_t kOrder[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (std::size_t b = 0; b < mesh.bodies.size() && b < bodyNames.size(); ++b) {
    x << "*ELEMENT, TYPE=C3D8, ELSET=" << bodyNames[b] << "\n";
    for (const int32_t e : mesh.bodies[b]) {
      x << e;
      for (const int32_t c : kOrder) x << ", " << mesh.elements[static_cast<std::size_t>(e - 1)][static_cast<std::size_t>(c)];
      x << "\n";
    }
  }
  return x.str();
}

inline std::string peerNodeSet(const std::string& name, const std::vector<int32_t>& nodes) {
  std::string x = "*NSET, NSET=" + name + "\n";
  for (const int32_t n : nodes) x += std::to_string(n) + ",\n";
  return x;
}

// A surface of element faces given as (element, side) pairs in our side numbering (hexa8 sides 0
// to 5: x low, x high, y low, y high, z low, z high; C3D8 faces S6, S4, S3, S5, S1, S2).
inline std::string peerSurface(const std::string& name, const std::vector<int32_t>& pairs) {
  constexpr int32_t kFace[6] = {6, 4, 3, 5, 1, 2};
  std::string x = "*SURFACE, NAME=" + name + ", TYPE=ELEMENT\n";
  for (std::size_t k = 0; k + 1 < pairs.size(); k += 2) {
    x += std::to_string(pairs[k]) + ", S" + std::to_string(kFace[pairs[k + 1]]) + "\n";
  }
  return x;
}

// What the peer printed: per increment, the totals (fx, fy, fz) of the reactions of each node set
// of its *NODE PRINT, TOTALS=ONLY lines in the deck's order, and its iterations.
struct PeerRun {
  std::vector<std::vector<std::array<double, 3>>> totals;
  std::vector<int32_t> iterations;
};

// The peer on the deck where it is installed; nothing where it is not, or where it did not end
// cleanly.
inline PeerRun runPeer(const TempDir& dir, const std::string& deck) {
  const char* const program = "/usr/bin/ccx";
  PeerRun run;
  if (!std::filesystem::exists(program)) return run;
  writeFile(dir.file("peer.inp"), deck);
  ProgramCall call;
  call.arguments = {"-i", dir.file("peer")};
  call.program = program;
  call.keepOutput = true;
  if (runToEnd(dir, call).status != 0) return run;
  std::istringstream in(readFile(dir.file("peer.dat")));
  double last = -1.0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("and time");
    if (line.find("total force") == std::string::npos || at == std::string::npos) continue;
    const double time = std::stod(line.substr(at + 8));
    if (time != last) run.totals.emplace_back();
    last = time;
    std::string values;
    while (std::getline(in, values) && values.find_first_not_of(" \r") == std::string::npos) {
    }
    std::array<double, 3> f{};
    std::istringstream(values) >> f[0] >> f[1] >> f[2];
    run.totals.back().push_back(f);
  }
  // The status file: one line per increment (step, increment, attempt, iterations, ...).
  std::istringstream status(readFile(dir.file("peer.sta")));
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    int32_t step = 0, increment = 0, attempt = 0, iterations = 0;
    if (fields >> step >> increment >> attempt >> iterations) run.iterations.push_back(iterations);
  }
  return run;
}

}  // namespace vorbix::test::contact
