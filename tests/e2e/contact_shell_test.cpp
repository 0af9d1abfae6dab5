// A solid block pressed onto a shell plate through the program itself, headless: the block's
// nodes touch the faces of the plate's flat shells, which carry the load into the plate. The
// plate's centre deflection is compared with the thin-plate series for a central patch load and
// with a peer solver's value of the same contact model; the plate's support reactions and the
// forces of the penalty, worked out from the gaps read back from the results, both equal the
// block's load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "contact_models.h"
#include "example_jobs.h"
#include "program_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

using namespace contact;

// A simply supported square plate (side a, thickness t, n x n shell4 in the plane z = 0, its
// edges held in their three displacements) and a soft block (b x b footprint centred on the
// plate, height h, 6 x 6 x 2 hexa8) resting on one of its faces: on the top face (z from t/2 up)
// and pressed down by p on its top, or under the bottom face and pressed up by p on its bottom.
// The block is held only on its symmetry planes (dispx on x = a/2, dispy on y = a/2), so that
// the contact alone carries it. One contact set holds the block's face towards the plate (its
// nodes and faces), the other the plate's shells (faces only), both frictionless with the
// penalty kp per unit area; the plate's shells are named by a body record (kind 4), by one item
// per element (kind 0) or by a surface record (kind 5).
//
// The plate (E 10920, nu 0.3, t 0.1) has the rigidity D = E t^3 / 12 (1 - nu^2) = 1. The block
// (E 0.25, nu 0.3) is soft: its shortening p h / E = 0.008 is about four times the variation of
// the plate's deflection under its footprint, so its load reaches the plate nearly as the uniform
// patch load p over b x b (the pressure read at its nodes varies by some 6%, higher at its
// edges). The block's footprint [3.75, 6.25]^2 holds 4 x 4 plate cells of the 16 x 16 mesh and
// 8 x 8 of the 32 x 32 one; of its 7 x 7 nodes on the plate only those on its outline and centre
// lines lie over the plate's grid lines.
struct ShellPlateContact {
  int32_t n = 16;
  bool below = false;  // the block under the plate, pushing up
  int32_t plateItems = 4;
  double a = 10.0, t = 0.1, young = 10920.0, poisson = 0.3;
  double b0 = 3.75, b1 = 6.25, h = 1.0, blockYoung = 0.25, blockPoisson = 0.3;
  int32_t nb = 6, nz = 2;
  double p = 0.002, kp = 100.0;

  int32_t plateNode(int32_t i, int32_t j) const { return 1 + i + (n + 1) * j; }
  int32_t plateNodes() const { return (n + 1) * (n + 1); }
  int32_t blockNode(int32_t i, int32_t j, int32_t k) const {
    return plateNodes() + 1 + i + (nb + 1) * (j + (nb + 1) * k);
  }
  int32_t centreNode() const { return plateNode(n / 2, n / 2); }
  double load() const { return p * (b1 - b0) * (b1 - b0); }
  // The layer of block nodes that touches the plate.
  int32_t contactLayer() const { return below ? nz : 0; }

  Point nodeAt(int32_t node) const {
    if (node <= plateNodes()) {
      const int32_t k = node - 1;
      return {a * (k % (n + 1)) / n, a * (k / (n + 1)) / n, 0.0};
    }
    const int32_t k = node - plateNodes() - 1;
    const int32_t i = k % (nb + 1), j = (k / (nb + 1)) % (nb + 1), l = k / ((nb + 1) * (nb + 1));
    const double z = below ? -0.5 * t - h + h * l / nz : 0.5 * t + h * l / nz;
    return {b0 + (b1 - b0) * i / nb, b0 + (b1 - b0) * j / nb, z};
  }
  int32_t blockElement(int32_t i, int32_t j, int32_t k) const { return n * n + 1 + i + nb * (j + nb * k); }

  std::string fe() const {
    std::string text;
    const int32_t nodes = plateNodes() + (nb + 1) * (nb + 1) * (nz + 1);
    for (int32_t k = 1; k <= nodes; ++k) {
      const Point x = nodeAt(k);
      text += "node " + std::to_string(k) + " " + exactNumber(x[0]) + " " + exactNumber(x[1]) + " " +
              exactNumber(x[2]) + "\n";
    }
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < n; ++i) {
        text += "shell4 " + std::to_string(1 + i + n * j) + " 0 " + std::to_string(plateNode(i, j)) + " " +
                std::to_string(plateNode(i + 1, j)) + " " + std::to_string(plateNode(i, j + 1)) + " " +
                std::to_string(plateNode(i + 1, j + 1)) + "\n";
      }
    }
    for (int32_t k = 0; k < nz; ++k) {
      for (int32_t j = 0; j < nb; ++j) {
        for (int32_t i = 0; i < nb; ++i) {
          text += "hexa8 " + std::to_string(blockElement(i, j, k)) + " 0";
          for (int32_t c = 0; c < 8; ++c) {
            text += " " + std::to_string(blockNode(i + (c & 1), j + ((c >> 1) & 1), k + (c >> 2)));
          }
          text += "\n";
        }
      }
    }
    return text;
  }

  std::string geo() const {
    const auto line = [](const std::string& kind, int32_t id, const std::vector<int32_t>& v) {
      std::string text = kind + " " + std::to_string(id);
      for (const int32_t x : v) text += " " + std::to_string(x);
      return text + "\n";
    };
    std::vector<int32_t> plate, block, edges, midX, midY, loaded, touching;
    for (int32_t e = 1; e <= n * n; ++e) plate.push_back(e);
    for (int32_t j = 0; j <= n; ++j) {
      for (int32_t i = 0; i <= n; ++i) {
        if (i == 0 || j == 0 || i == n || j == n) edges.push_back(plateNode(i, j));
      }
    }
    for (int32_t k = 0; k <= nz; ++k) {
      for (int32_t j = 0; j <= nb; ++j) {
        midX.push_back(blockNode(nb / 2, j, k));
        midY.push_back(blockNode(j, nb / 2, k));
      }
    }
    // hexa8 side 4 is the face z = low, side 5 z = high.
    const int32_t top = nz - 1;
    for (int32_t k = 0; k < nz; ++k) {
      for (int32_t j = 0; j < nb; ++j) {
        for (int32_t i = 0; i < nb; ++i) {
          block.push_back(blockElement(i, j, k));
          const int32_t e = blockElement(i, j, k);
          if (k == (below ? 0 : top)) loaded.insert(loaded.end(), {e, below ? kBottomSide : kTopSide});
          if (k == (below ? top : 0)) touching.insert(touching.end(), {e, below ? kTopSide : kBottomSide});
        }
      }
    }
    return line("bodyelement", 1, plate) + line("bodyelement", 2, block) + line("faceelement", 1, plate) +
           line("facenode", 1, edges) + line("facenode", 2, midX) + line("facenode", 3, midY) +
           line("faceelface", 1, loaded) + line("faceelface", 2, touching);
  }

  std::string xmd() const {
    const auto material = [](const std::string& name, int32_t body, const std::string& properties) {
      return "<material><name>" + name + "</name><material_type i=\"0\">continuum_field</material_type>"
             "<geometry i=\"0\">4</geometry><geometry i=\"1\">" + std::to_string(body) + "</geometry>" + properties +
             "</material>\n";
    };
    const auto condition = [](const std::string& type, const std::vector<int32_t>& geometry,
                              const std::vector<std::string>& variables, const std::vector<double>& values) {
      std::string x = "<boundary_condition><type>" + type + "</type>";
      for (std::size_t i = 0; i < geometry.size(); ++i) {
        x += "<geometry i=\"" + std::to_string(i) + "\">" + std::to_string(geometry[i]) + "</geometry>";
      }
      for (std::size_t i = 0; i < variables.size(); ++i) {
        x += "<type_variables i=\"" + std::to_string(i) + "\">" + variables[i] + "</type_variables>";
      }
      return x + listed("type_values", values) + timeText(kRamp) + "</boundary_condition>\n";
    };
    std::vector<int32_t> shells = {plateItems, 1};
    if (plateItems == 0) {
      shells.clear();
      for (int32_t e = 1; e <= n * n; ++e) shells.insert(shells.end(), {0, e});
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
           "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
           "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field>"
           "<geometry_formulation>0</geometry_formulation>"
           "<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>1"
           "</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct</solver1><solver2>"
           "solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-6</errornorm>"
           "<maxiter>40</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>0.01</minstepsize>"
           "<maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n" +
           material("plate", 1, elastic(young, poisson) + "<prop_thickness><value>" + exactNumber(t) +
                                    "</value></prop_thickness>") +
           material("block", 2, elastic(blockYoung, blockPoisson)) +
           condition("bc_nodefixed", {6, 1}, {"dispx", "dispy", "dispz"}, {0.0, 0.0, 0.0}) +
           condition("bc_nodefixed", {6, 2}, {"dispx"}, {0.0}) + condition("bc_nodefixed", {6, 3}, {"dispy"}, {0.0}) +
           condition("bc_pressure", {7, 1}, {}, {p}) + condition("bc_contact", {7, 2}, {}, {7.0, -kp}) +
           condition("bc_contact", shells, {}, {6.0, -kp}) + "</feamodel>\n";
  }
};

// Centre deflection of a simply supported square plate (side a, rigidity D) under the pressure q
// over a central square of side b: the double sine series of the thin plate,
// w = sum over odd m, n of 16 q sin(m pi b / 2a) sin(n pi b / 2a) / (pi^6 D m n (m^2 + n^2)^2 / a^4)
// (the sines of the load's and the deflection's centre are +-1 and multiply to 1).
double patchLoadDeflection(double a, double D, double q, double b) {
  const double pi = std::numbers::pi;
  double w = 0.0;
  for (int32_t m = 1; m < 400; m += 2) {
    for (int32_t k = 1; k < 400; k += 2) {
      const double s = std::sin(m * pi * b / (2.0 * a)) * std::sin(k * pi * b / (2.0 * a));
      const double mk = (m * m + k * k) / (a * a);
      w += 16.0 * q * s / (std::pow(pi, 6) * D * m * k * mk * mk);
    }
  }
  return w;
}

// The peer solver's centre deflection of the same model on a 64 x 64 mesh (its S4 shells, the
// block of C3D8, node-to-surface contact with the linear pressure-overclosure law of slope kp),
// block above the plate (the block underneath is its mirror image); 32 x 32 gives 1.307180e-2
// and 16 x 16 1.271828e-2 (from below), and the plate under the uniform patch load p without the
// block 1.317086e-2 on 32 x 32. Its input (CalculiX 2.20):
//   *NODE                plate 1 + i + 65 j at (10 i / 64, 10 j / 64, 0); block 6 x 6 x 2 over
//                        [3.75, 6.25]^2 x [0.05, 1.05]
//   *ELEMENT, TYPE=S4, ELSET=PLATE      *ELEMENT, TYPE=C3D8, ELSET=BLOCK
//   *MATERIAL, NAME=PM  *ELASTIC  10920, 0.3   *SHELL SECTION, ELSET=PLATE, MATERIAL=PM  0.1
//   *MATERIAL, NAME=BM  *ELASTIC  0.25, 0.3    *SOLID SECTION, ELSET=BLOCK, MATERIAL=BM
//   *SURFACE, NAME=SLAVE, TYPE=NODE  (the block's bottom nodes)
//   *SURFACE, NAME=MASTER, TYPE=ELEMENT  (every plate element, SPOS)
//   *SURFACE INTERACTION, NAME=SI  *SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=LINEAR  100
//   *CONTACT PAIR, INTERACTION=SI, TYPE=NODE TO SURFACE  SLAVE, MASTER
//   *BOUNDARY  EDGES, 1, 3  MIDX, 1, 1  MIDY, 2, 2
//   *STEP  *STATIC  0.1, 1, 1e-5, 0.2  *DLOAD  (the block's top elements), P2, 0.002
//   *NODE PRINT, NSET=CENTRE  U
constexpr double kPeerCentreDeflection = 1.312127e-2;

// The case's name in the table.
struct ShellContactCase {
  const char* name;
  int32_t n;
  bool below;
  int32_t plateItems;
};

TEST(ContactShellRun, BlockPressedOnAShellPlateCarriesTheLoad) {
  // 16 x 16: every block node tries every face; 32 x 32 (1024 shell faces and the block's 36)
  // takes the candidates from the face search tree.
  const ShellContactCase cases[] = {
      {"block on top, plate by its body", 16, false, 4},
      {"block underneath, plate by its elements", 16, true, 0},
      {"block on top of a finer plate, by its surface", 32, false, 5},
  };
  for (const ShellContactCase& c : cases) {
    SCOPED_TRACE(c.name);
    ShellPlateContact s;
    s.n = c.n;
    s.below = c.below;
    s.plateItems = c.plateItems;
    TempDir dir;
    writeFile(dir.file("contact.xmd"), s.xmd());
    writeFile(dir.file("contact.fe"), s.fe());
    writeFile(dir.file("contact.geo"), s.geo());
    const std::optional<Results> r = runModel(dir, dir.file("contact.xmd"));
    ASSERT_TRUE(r);
    EXPECT_LE(mostIterations(r->log), 6) << r->log;
    const double F = s.load();
    const double D = s.young * s.t * s.t * s.t / (12.0 * (1.0 - s.poisson * s.poisson));
    const double sign = s.below ? 1.0 : -1.0;

    // The plate deflects away from the block by the patch load's deflection: the 16 x 16 plate
    // alone under the uniform patch load is within 0.1% of the series, and the contact solution
    // lies a little under it (the peer's by 0.4% on its 64 x 64 mesh), as the block presses more
    // at its edges than at its centre.
    const double w = sign * r->last("dispz", s.centreNode());
    EXPECT_TRUE(close(w, patchLoadDeflection(s.a, D, s.p, s.b1 - s.b0), 0.015));
    EXPECT_TRUE(close(w, kPeerCentreDeflection, 0.01));

    // The supports carry the block's load.
    double supports = 0.0;
    for (int32_t j = 0; j <= s.n; ++j) {
      for (int32_t i = 0; i <= s.n; ++i) {
        if (i == 0 || j == 0 || i == s.n || j == s.n) supports += r->last("sum_z", s.plateNode(i, j));
      }
    }
    EXPECT_TRUE(close(sign * supports, F, 1e-3));

    // Every node of the block's face towards the plate touches it; the other block nodes are no
    // contact nodes.
    // Each presses with kp A |g|, A its share of the contact area (a quarter of each of its faces
    // in the set, from their current corners; the faces lie all but flat on the plate), g its
    // distance from the plate's face: from the plate's mid-surface (the bilinear surface of the cell under the
    // node, along its normal) less half the thickness.
    const auto current = [&](int32_t node) {
      const Point x = s.nodeAt(node);
      return Point{x[0] + r->last("dispx", node), x[1] + r->last("dispy", node), x[2] + r->last("dispz", node)};
    };
    const int32_t layer = s.contactLayer();
    std::vector<double> share(static_cast<std::size_t>((s.nb + 1) * (s.nb + 1)), 0.0);
    for (int32_t j = 0; j < s.nb; ++j) {
      for (int32_t i = 0; i < s.nb; ++i) {
        const Point p0 = current(s.blockNode(i, j, layer)), p1 = current(s.blockNode(i + 1, j, layer));
        const Point p2 = current(s.blockNode(i, j + 1, layer)), p3 = current(s.blockNode(i + 1, j + 1, layer));
        const double d1[3] = {p3[0] - p0[0], p3[1] - p0[1], p3[2] - p0[2]};
        const double d2[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        const double area = 0.5 * std::sqrt(std::pow(d1[1] * d2[2] - d1[2] * d2[1], 2) +
                                            std::pow(d1[2] * d2[0] - d1[0] * d2[2], 2) +
                                            std::pow(d1[0] * d2[1] - d1[1] * d2[0], 2));
        const int32_t k = i + (s.nb + 1) * j;
        for (const int32_t corner : {k, k + 1, k + s.nb + 1, k + s.nb + 2}) {
          share[static_cast<std::size_t>(corner)] += area / 4.0;
        }
      }
    }
    const double cell = s.a / s.n;
    double force = 0.0;
    for (int32_t l = 0; l <= s.nz; ++l) {
      for (int32_t j = 0; j <= s.nb; ++j) {
        for (int32_t i = 0; i <= s.nb; ++i) {
          const int32_t node = s.blockNode(i, j, l);
          const double status = r->last("contact_status", node);
          if (l != layer) {
            EXPECT_LT(status, 2.0) << "node " << node;
            continue;
          }
          EXPECT_EQ(status, 2.0) << "node " << node;
          const Point x = current(node);
          const int32_t ci = std::min(static_cast<int32_t>(x[0] / cell), s.n - 1);
          const int32_t cj = std::min(static_cast<int32_t>(x[1] / cell), s.n - 1);
          const double u = x[0] / cell - ci, v = x[1] / cell - cj;
          const double z00 = current(s.plateNode(ci, cj))[2], z10 = current(s.plateNode(ci + 1, cj))[2];
          const double z01 = current(s.plateNode(ci, cj + 1))[2], z11 = current(s.plateNode(ci + 1, cj + 1))[2];
          const double mid = (1 - u) * (1 - v) * z00 + u * (1 - v) * z10 + (1 - u) * v * z01 + u * v * z11;
          const double slopeX = ((1 - v) * (z10 - z00) + v * (z11 - z01)) / cell;
          const double slopeY = ((1 - u) * (z01 - z00) + u * (z11 - z10)) / cell;
          const double gap = -sign * (x[2] - mid) / std::sqrt(1.0 + slopeX * slopeX + slopeY * slopeY) - 0.5 * s.t;
          EXPECT_LT(gap, 0.0) << "node " << node;
          EXPECT_GT(gap, -2.0 * s.p / s.kp) << "node " << node;
          const double A = share[static_cast<std::size_t>(i + (s.nb + 1) * j)];
          force += s.kp * A * std::abs(gap);
        }
      }
    }
    EXPECT_TRUE(close(force, F, 2e-3));
  }
}

}  // namespace
}  // namespace vorbix::test
