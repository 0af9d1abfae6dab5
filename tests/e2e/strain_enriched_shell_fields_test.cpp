// Structural shells (shell4 and shell3 with rotations) whose material also carries an electric or
// a magnetic field, in the strain-enriched (Dravo) mode: their node patches integrate every field
// in two layers. Each run is checked against a closed form, read back with the independent
// reader: a conducting plate (linear potential, E = V/L, J = sigma V/L, end current
// I = sigma w t V/L) and a uniform magnetic field (H = H0, B = mu H0), each on a plate whose
// inner nodes are moved off the grid.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "field_run.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// A flat plate [0, lx] x [0, ly] in the plane z = 0 of nx x ny shell4 cells, or of two shell3
// per cell; node (i, j) is 1 + i + (nx + 1) j. Inner nodes are moved off the grid by up to
// `distortion` of a cell.
struct Plate {
  int32_t nx = 4, ny = 2;
  double lx = 4.0, ly = 1.0;
  double distortion = 0.2;
  bool triangles = false;
  std::map<int32_t, Point> nodes;

  int32_t node(int32_t i, int32_t j) const { return 1 + i + (nx + 1) * j; }
  int32_t indexX(int32_t id) const { return (id - 1) % (nx + 1); }
  int32_t indexY(int32_t id) const { return (id - 1) / (nx + 1); }
  bool onBoundary(int32_t id) const {
    const int32_t i = indexX(id), j = indexY(id);
    return i == 0 || i == nx || j == 0 || j == ny;
  }

  void build() {
    for (int32_t j = 0; j <= ny; ++j) {
      for (int32_t i = 0; i <= nx; ++i) {
        Point p{lx * i / nx, ly * j / ny, 0.0};
        const int32_t id = node(i, j);
        if (!onBoundary(id)) {
          p[0] += lx / nx * distortion * 0.5 * ((i * 7 + j * 3) % 5 - 2);
          p[1] += ly / ny * distortion * 0.5 * ((j * 7 + i * 3 + 1) % 5 - 2);
        }
        for (double& c : p) c = std::stod(exactNumber(c));
        nodes[id] = p;
      }
    }
  }

  int32_t elementCount() const { return nx * ny * (triangles ? 2 : 1); }

  std::string fe() const {
    std::string text = "/* plate */\n";
    for (const auto& [id, p] : nodes) {
      text += "node " + std::to_string(id) + " " + exactNumber(p[0]) + " " + exactNumber(p[1]) + " " + exactNumber(p[2]) + "\n";
    }
    int32_t e = 1;
    for (int32_t j = 0; j < ny; ++j) {
      for (int32_t i = 0; i < nx; ++i) {
        const std::string a = std::to_string(node(i, j)), b = std::to_string(node(i + 1, j)),
                          c = std::to_string(node(i, j + 1)), d = std::to_string(node(i + 1, j + 1));
        if (triangles) {
          text += "shell3 " + std::to_string(e++) + " 0 " + a + " " + b + " " + d + "\n";
          text += "shell3 " + std::to_string(e++) + " 0 " + a + " " + d + " " + c + "\n";
        } else {
          text += "shell4 " + std::to_string(e++) + " 0 " + a + " " + b + " " + c + " " + d + "\n";
        }
      }
    }
    return text;
  }

  // Element group 1 of all cells and node group 1 of all nodes.
  std::string geo() const {
    std::string text = "/* groups */\nbodyelement 1 = Plate\nbodyelement 1";
    for (int32_t e = 1; e <= elementCount(); ++e) text += " " + std::to_string(e);
    text += "\nfacenode 1 = All\nfacenode 1";
    for (const auto& [id, p] : nodes) text += " " + std::to_string(id);
    return text + "\n";
  }
};

// Values held on a node (kind 3) or on the node group of all nodes (kind 6, item 1).
std::string fixedValues(int kind, int32_t item, const std::vector<std::string>& variables, const std::vector<double>& values) {
  std::string text = "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">" + std::to_string(kind) +
                     "</geometry><geometry i=\"1\">" + std::to_string(item) + "</geometry>";
  for (std::size_t k = 0; k < variables.size(); ++k) {
    text += "<type_variables i=\"" + std::to_string(k) + "\">" + variables[k] + "</type_variables><type_values i=\"" +
            std::to_string(k) + "\">" + exactNumber(values[k]) + "</type_values>";
  }
  return text + timeAlways() + "</boundary_condition>\n";
}

// Every node of the plate held still: the structural field carries no load here.
std::string heldStill() {
  return fixedValues(6, 1, {"dispx", "dispy", "dispz", "rotx", "roty", "rotz"}, {0, 0, 0, 0, 0, 0});
}

// A strain-enriched static model of the continuum field and one more field, and its one
// material (structural, with a thickness) on the plate.
std::string model(const std::string& field, double thickness, const std::string& properties) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version>\n<system>"
         "<field_dimension>3</field_dimension><opt_fem i=\"0\">1</opt_fem><sys_analysis_type>static"
         "</sys_analysis_type><sys_analysis_field i=\"0\">continuum_field</sys_analysis_field><sys_analysis_field "
         "i=\"1\">" + field + "</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>1"
         "</finish_time><start_time_increment>1</start_time_increment></sys_timestep><sys_timestep_solver><solver1>"
         "solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance>"
         "<errornorm>0.0001</errornorm><maxiter>5</maxiter><bool_automaticstep>0</bool_automaticstep><minstepsize>"
         "0.1</minstepsize><maxstepsize>1</maxstepsize></sys_timestep_solver_tolerance></system>\n"
         "<material><name>plate</name><material_type i=\"0\">continuum_field</material_type><material_type i=\"1\">" +
         field + "</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1</geometry><prop_young_modulus>"
         "<value>1000</value></prop_young_modulus><prop_poisson_ratio><value>0.3</value></prop_poisson_ratio>"
         "<prop_thickness><value>" + exactNumber(thickness) + "</value></prop_thickness>" + properties +
         "</material>\n" + heldStill();
}

// Writes the job and runs it to its end; nullopt (and a failed test) unless the run ends cleanly
// in the strain-enriched mode with a step.
std::optional<Results> run(const TempDir& dir, const Plate& plate, const std::string& xmd) {
  return runGridModel(dir, plate, xmd, true);
}

// A conducting plate held at V along x = 0 and at 0 along x = L: the potential falls linearly
// through the moved inner nodes, E = V/L and J = sigma V/L at every node, and the current through
// either end (the nodal sums of the voltage rows) is I = sigma (w t) V/L, the plate's cross
// section being its width times its thickness.
TEST(StrainEnrichedShellFields, ConductingPlateFollowsOhmsLaw) {
  for (const bool triangles : {false, true}) {
    SCOPED_TRACE(triangles ? "shell3" : "shell4");
    Plate plate;
    plate.triangles = triangles;
    plate.build();
    const double sigma = 3.0, voltage = 2.0, thickness = 0.1;
    std::string xmd = model("electric_field", thickness, valueProperty("prop_electric_conductivity", sigma));
    for (const auto& [id, x] : plate.nodes) {
      if (plate.indexX(id) == 0) xmd += fixedValues(3, id, {"voltage"}, {voltage});
      if (plate.indexX(id) == plate.nx) xmd += fixedValues(3, id, {"voltage"}, {0.0});
    }
    TempDir dir;
    const std::optional<Results> results = run(dir, plate, xmd);
    ASSERT_TRUE(results);
    ASSERT_TRUE(results->has("voltage") && results->has("eintensity_x") && results->has("currdensity_x") &&
                results->has("sum_e"));
    expectOhmicConductor(*results, plate, voltage, sigma, sigma * plate.ly * thickness * voltage / plate.lx, true);
  }
}

// A magnetic field held on the boundary of the plate (E held at 0 everywhere), uniform
// (H = H0) and linear, free of divergence and curl (H = g (x, -y, 0) + H0, the gradient of a
// harmonic potential): the moved inner nodes take the field, and B = mu H at every node.
TEST(StrainEnrichedShellFields, MagneticFieldIsReproduced) {
  for (const bool triangles : {false, true}) {
    for (const double g : {0.0, 0.75}) {
      SCOPED_TRACE(std::string(triangles ? "shell3" : "shell4") + (g != 0.0 ? " linear" : " uniform"));
      Plate plate;
      plate.triangles = triangles;
      plate.build();
      const double mu = 2.5, h0[3] = {1.5, -0.5, 0.25};
      const auto field = [&](const Point& x) {
        return std::vector<double>{h0[0] + g * x[0], h0[1] - g * x[1], h0[2]};
      };
      const std::vector<std::string> h = {"mintensity_x", "mintensity_y", "mintensity_z"};
      const char* const b[3] = {"mdensity_x", "mdensity_y", "mdensity_z"};
      std::string xmd = model("magnetic_field", 0.1, valueProperty("prop_magnetic_permeability", mu)) +
                        fixedValues(6, 1, {"eintensity_x", "eintensity_y", "eintensity_z"}, {0.0, 0.0, 0.0});
      for (const auto& [id, x] : plate.nodes) {
        if (plate.onBoundary(id)) xmd += fixedValues(3, id, h, field(x));
      }
      TempDir dir;
      const std::optional<Results> results = run(dir, plate, xmd);
      ASSERT_TRUE(results);
      ASSERT_TRUE(results->has("mintensity_x") && results->has("mdensity_x"));
      for (const auto& [id, x] : plate.nodes) {
        SCOPED_TRACE(id);
        const std::vector<double> expected = field(x);
        for (std::size_t c = 0; c < 3; ++c) {
          EXPECT_NEAR(results->last(h[c], id), expected[c], 1e-6);
          EXPECT_NEAR(results->last(b[c], id), mu * expected[c], 1e-6 * mu);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
