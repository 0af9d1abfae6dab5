// Triangular flat shells (shell3) in real runs of the program, headless with one worker thread,
// read back with the independent reader: the jobs of the quadrilateral flat shell with every cell
// cut into two triangles. A thin simply supported plate converges to the series solution of the
// thin plate (its transverse shear had locked: 16 x 16 cells gave an eighth of the deflection), a
// membrane patch in an inclined plane takes a linear in-plane field exactly, and a strip under an
// end moment bends exactly.
//
// The plate's reference: the centre deflection 0.00406 q a^4 / D of the thin plate (series
// solution; at a/t = 100 the shear adds under 0.1 %). The patch's: the prescribed linear field and
// its plane stress. The strip's: the tip rotation M L / E I and deflection -M L^2 / 2 E I.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The job with every shell4 cut into two shell3 along one of its diagonals, element k becoming
// elements 2k - 1 and 2k (and so in the element groups). A shell4 lists its corners in tensor
// order (a, b, c, d) = (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1); the cut runs from a to d,
// or from b to c in every other cell when `alternate` is set.
examples::Job asTriangles(examples::Job job, bool alternate) {
  std::istringstream in(job.fe);
  std::ostringstream fe;
  std::string line;
  int32_t cell = 0;
  while (std::getline(in, line)) {
    int32_t id = 0, group = 0, a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(line.c_str(), "shell4 %d %d %d %d %d %d", &id, &group, &a, &b, &c, &d) != 6) {
      fe << line << "\n";
      continue;
    }
    const bool other = alternate && cell++ % 2 == 1;
    const int32_t first[3] = {a, b, other ? c : d};
    const int32_t second[3] = {other ? b : a, d, c};
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t* t = k == 0 ? first : second;
      fe << "shell3 " << 2 * id - 1 + k << " " << group << " " << t[0] << " " << t[1] << " " << t[2] << "\n";
    }
  }
  job.fe = fe.str();
  // Element lists of the groups: a line of a group's ids starts with its keyword and the group
  // number, its continuations with a blank.
  std::istringstream groups(job.geo);
  std::ostringstream geo;
  bool elementList = false;
  while (std::getline(groups, line)) {
    const bool header = line.find('=') != std::string::npos;
    const bool continuation = !line.empty() && line[0] == ' ';
    if (!continuation) {
      elementList = !header && (line.rfind("bodyelement", 0) == 0 || line.rfind("faceelement", 0) == 0);
    }
    if (!elementList) {
      geo << line << "\n";
      continue;
    }
    std::istringstream words(line);
    std::string word;
    int32_t position = 0;
    std::ostringstream out;
    while (words >> word) {
      // The keyword and the group number stay.
      if (!continuation && position++ < 2) {
        out << word << " ";
        continue;
      }
      const int32_t id = std::stoi(word);
      out << 2 * id - 1 << " " << 2 * id << " ";
    }
    geo << (continuation ? " " : "") << out.str() << "\n";
  }
  job.geo = geo.str();
  // Headers: the largest element number doubles.
  const auto doubleMaximum = [](std::string& text) {
    const std::string key = "Max Element =";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return;
    const std::size_t start = at + key.size();
    std::size_t end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(start, end - start, std::to_string(2 * std::stoi(text.substr(start, end - start))));
  };
  doubleMaximum(job.fe);
  doubleMaximum(job.geo);
  job.name += alternate ? "_shell3_alternate" : "_shell3";
  return job;
}

// The thin plate (a/t = 100, nu = 0.3) on 8 x 8, 16 x 16 and 32 x 32 cells cut along one diagonal:
// the error falls with every refinement, 32 x 32 within 1 %; 16 x 16 within 4 % with either cut.
// (With the shear of the triangle's centre the three meshes gave 0.040, 0.125 and 0.319 of the
// reference; now 0.739, 0.970 and 0.9985, and 0.963 on 16 x 16 with the cuts alternating.)
TEST(Shell3Run, ThinSimplySupportedPlateConvergesToTheSeriesSolution) {
  examples::ShellPlateData data;
  ASSERT_EQ(data.poisson, 0.3);
  ASSERT_DOUBLE_EQ(data.side / data.thickness, 100.0);
  std::vector<double> deflections;
  for (const int32_t n : {8, 16, 32}) {
    data.divisions = n;
    const ShellRun run = runJob(asTriangles(examples::shellPlate(data), false));
    deflections.push_back(run.value("dispz", data.centreNode()));
  }
  expectConverging(deflections, data.centreDeflection(), 0.01, "plate centre deflection");
  EXPECT_NEAR(deflections[1], data.centreDeflection(), 0.04 * data.centreDeflection());
  data.divisions = 16;
  const ShellRun alternating = runJob(asTriangles(examples::shellPlate(data), true));
  EXPECT_NEAR(alternating.value("dispz", data.centreNode()), data.centreDeflection(), 0.04 * data.centreDeflection())
      << "cuts alternating";
}

// The membrane patch of distorted cells in an inclined plane, cut into triangles both ways: the
// inner node takes the prescribed linear field, and every thickness point of every element has
// its plane stress (nu = 0.25).
TEST(Shell3Run, MembranePatchTakesTheLinearFieldExactly) {
  const examples::ShellPatchData data;
  const double ex = data.b[0][0], ey = data.b[1][1], gxy = data.b[0][1] + data.b[1][0];
  const double f = data.young / (1 - data.poisson * data.poisson);
  const double sx = f * (ex + data.poisson * ey), sy = f * (ey + data.poisson * ex);
  const double txy = data.young / (2 * (1 + data.poisson)) * gxy;
  const double equivalent = std::sqrt(sx * sx - sx * sy + sy * sy + 3 * txy * txy);
  for (const bool alternate : {false, true}) {
    SCOPED_TRACE(alternate ? "cuts alternating" : "cuts along one diagonal");
    const examples::Job job = asTriangles(examples::shellPatch(data), alternate);
    const ShellRun run = runJob(job);
    ASSERT_FALSE(run.file.steps.empty());
    TempDir dir;
    const std::string mesh = dir.file("patch.fe");
    writeFile(mesh, job.fe);
    const Point x = meshNodes(mesh).at(5);
    double expected[3];
    data.displacement(x.data(), expected);
    const char* names[3] = {"dispx", "dispy", "dispz"};
    for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(run.value(names[k], 5), expected[k], 1e-9) << names[k];
    std::size_t column = run.file.elementNames.size();
    for (std::size_t c = 0; c < run.file.elementNames.size(); ++c) {
      if (run.file.elementNames[c] == "sig_equiv") column = c;
    }
    ASSERT_LT(column, run.file.elementNames.size());
    ASSERT_EQ(run.file.steps.back().elements.size(), 8u);
    for (const oub::ElementResult& e : run.file.steps.back().elements) {
      for (int32_t p = 0; p < e.points * e.layers; ++p) {
        EXPECT_NEAR(e.values[static_cast<std::size_t>(p * e.columns) + column], equivalent, 1e-5 * equivalent)
            << "element " << e.element;
      }
    }
  }
}

// A cantilever strip (nu = 0) of triangles under an end moment: in pure bending the assumed
// shear vanishes, so the tip motion is exact (the centre's shear did not vanish there).
TEST(Shell3Run, StripUnderAnEndMomentBendsExactly) {
  const examples::ShellStripData data;
  const ShellRun run = runJob(asTriangles(examples::shellStrip(data), false));
  const int32_t tip = data.divisions + 1;
  EXPECT_NEAR(run.value("roty", tip), data.tipRotation(), 1e-6 * data.tipRotation());
  EXPECT_NEAR(run.value("dispz", tip), data.tipDeflection(), 1e-6 * std::fabs(data.tipDeflection()));
}

}  // namespace
}  // namespace vorbix::test
