#pragma once
// Shell jobs in real runs of the program: a generated job written into a test's folder and run,
// its last step read back with the independent reader, and the convergence check of a sequence
// of meshes. Shared by the flat and the director shell runs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {

// A boundary-condition set of the model file: its type, one geometry item (kind and set), its
// variables and values, and the ramp from 0 at t = 0 to 1 at t = 1 (the load grows in proportion
// to the time).
inline std::string condition(int32_t index, const std::string& name, const std::string& type, int32_t kind, int32_t set,
                      const std::vector<std::string>& variables, const std::vector<double>& values) {
  std::string x = "\t<boundary_condition i=\"" + std::to_string(index) + "\">\n\t\t<bc_name>" + name +
                  "</bc_name>\n\t\t<type>" + type + "</type>\n";
  x += "\t\t<geometry i=\"0\">" + std::to_string(kind) + "</geometry>\n\t\t<geometry i=\"1\">" + std::to_string(set) +
       "</geometry>\n";
  for (std::size_t k = 0; k < variables.size(); ++k) {
    x += "\t\t<type_variables i=\"" + std::to_string(k) + "\">" + variables[k] + "</type_variables>\n";
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    x += "\t\t<type_values i=\"" + std::to_string(k) + "\">" + exactNumber(values[k]) + "</type_values>\n";
  }
  x += "\t\t<time>\n\t\t\t<type>1</type>\n\t\t\t<time_values i=\"0\">0</time_values>\n\t\t\t<time_values i=\"1\">0"
       "</time_values>\n\t\t\t<time_values i=\"2\">1</time_values>\n\t\t\t<time_values i=\"3\">1</time_values>\n"
       "\t\t</time>\n\t</boundary_condition>\n";
  return x;
}

// The Newton iterations of each step, from the log.
inline std::vector<int32_t> iterationsPerStep(const std::string& log) {
  std::vector<int32_t> counts;
  std::size_t at = 0;
  while ((at = log.find('\n', at)) != std::string::npos) {
    ++at;
    if (log.compare(at, 10, "Time/Step=") == 0) counts.push_back(0);
    if (log.compare(at, 5, "Iter ") == 0 && !counts.empty()) ++counts.back();
  }
  return counts;
}

// Writes a generated job into the folder; returns its model path.
inline std::string writeJob(const examples::Job& job, const std::filesystem::path& folder) {
  writeFile((folder / (job.name + ".fe")).string(), job.fe);
  writeFile((folder / (job.name + ".geo")).string(), job.geo);
  const std::string model = (folder / (job.name + ".xmd")).string();
  writeFile(model, job.xmd);
  return model;
}

// The last step of a clean run of the job: its node displacements and rotations and its
// element results.
struct ShellRun {
  oub::File file;
  std::map<std::string, std::size_t> column;

  double value(const std::string& name, int32_t node) const {
    const oub::Step& step = file.steps.back();
    const auto found = column.find(name);
    if (found == column.end() || node < 0 || static_cast<std::size_t>(node) >= step.rows.size()) return NAN;
    const std::vector<float>& row = step.rows[static_cast<std::size_t>(node)];
    return found->second < row.size() ? row[found->second] : NAN;
  }
};

// The results of job `name` in the folder, read back; a test fails when they are unsound or
// hold no step.
inline ShellRun readShellRun(const TempDir& dir, const std::string& name) {
  ShellRun run;
  run.file = oub::readOubFile(dir.file(name + ".oub"));
  EXPECT_TRUE(run.file.sound()) << name << ": " << run.file.report();
  if (run.file.steps.empty()) ADD_FAILURE() << name << ": no step";
  for (std::size_t c = 0; c < run.file.nodeNames.size(); ++c) run.column.emplace(run.file.nodeNames[c], c + 1);
  return run;
}

inline ShellRun runJob(const examples::Job& job) {
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::optional<int> status = runProgram(dir, model, true);
  EXPECT_EQ(status, std::optional<int>(0)) << job.name << "\n" << readFile(dir.file(job.name + ".log"));
  return readShellRun(dir, job.name);
}

// Relative errors of a sequence of meshes must fall, the last within the tolerance.
inline void expectConverging(const std::vector<double>& values, double reference, double tolerance, const char* what) {
  double previous = INFINITY;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const double error = std::fabs(values[k] - reference) / std::fabs(reference);
    EXPECT_LT(error, previous) << what << " mesh " << k << ": " << values[k];
    previous = error;
  }
  EXPECT_LT(previous, tolerance) << what << ": " << values.back() << " against " << reference;
}

}  // namespace vorbix::test
