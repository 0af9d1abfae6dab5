#pragma once
// A record store prepared for the equation solvers: nodes, solver elements with packed stiffness
// matrices, fixed flags and loads written by hand, a job folder for the scratch files, the log
// file and window, and the PCGLSS library built beside the programs.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/nodal_layout.h"
#include "core/message_sink.h"
#include "core/numerics/matrix.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/worker/packed_matrix.h"
#include "libs/pcglss/pcglss_loader.h"
#include "solver/equation_numbering.h"
#include "solver/pcglss_binding.h"
#include "solver/run_control_state.h"
#include "solver/solver_dispatch.h"
#include "solver/solver_scratch_files.h"
#include "support/env_guard.h"
#include "support/record_store_scope.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace vorbix::test {

using Ints = std::vector<int32_t>;
using Reals = std::vector<double>;

inline std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class EquationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    startRecordStore();
    resetAnalysisLayout();
    resetEquationLayout();
    resetEquationSolvers();
    runControl() = RunControl{};
    runState().jobBasePath = wide(dir_.file("job"));
    runState().scratchBase = dir_.file("job083000");
    runState().workerThreadSetting = 1;
    ASSERT_TRUE(openLogFile(dir_.file("job.log")));
    env_.set("KIVO_MAXMEMORY", "2000").unset("KIVO_DEBUG").unset("KIVO_IOMODE");
  }
  void TearDown() override {
    try {
      closeSolverFiles();
    } catch (...) {
    }
    resetEquationSolvers();
    closeLogFile();
    stopRecordStore();
    resetEquationLayout();
    resetAnalysisLayout();
    resetRunState();
  }

 public:
  // The schema of a dimension with `unknowns` unknowns and `values` values per node, the equation
  // variables at the given positions (all of the continuum group).
  void useLayout(int32_t dimension, int32_t unknowns, int32_t values, const Ints& positions) {
    runState().dimension = dimension;
    mdbInitSchema();
    mdbSetDerivedWidths(unknowns, values);
    AnalysisLayout& a = analysisLayout();
    a.variablesPerNode = unknowns;
    a.valuesPerNode = values;
    a.geometryFormulation = kKwLinear;
    a.dynamicSwitch = -kKwOff;
    a.stiffnessMatrixFlag = 1;
    equationDofMap().equationsPerNode = static_cast<int32_t>(positions.size());
    equationDofMap().variablePosition = positions;
    Ints codes(static_cast<size_t>(values), -kGroupDisplacement);
    mdbWriteIntRecord(kDbLayoutGroupCodes, 0, codes.data(), values);
    for (int32_t store : {kStiffnessValueDatabase, kSecondMatrixValueDatabase}) {
      const int32_t version = 0, maximum = 100000;
      fdbCreateDatabase(&store, &version, &maximum);
    }
  }

  void node(int32_t v, double x = 0.0, double y = 0.0, double z = 0.0) {
    const double xyz[3] = {x, y, z};
    mdbWriteRealRecord(kDbNode, v, xyz, 3);
    analysisLayout().highestNode = std::max(analysisLayout().highestNode, v);
    const int32_t values = analysisLayout().valuesPerNode;
    Reals zeros(static_cast<size_t>(values), 0.0);
    int32_t count = values;
    mdbAccessRecord(kDbNodeValues, v, nullptr, zeros.data(), &count, 1, kAccessWrite);
    count = values;
    mdbAccessRecord(kDbNodeCorrection, v, nullptr, zeros.data(), &count, 0, kAccessWrite);
  }
  // A solver element with a full (row-major) stiffness matrix; an empty matrix stores none.
  void element(int32_t e, int32_t type, const Ints& nodes, Reals full) {
    Ints record(nodes.size() + 1, type);
    std::copy(nodes.begin(), nodes.end(), record.begin() + 1);
    mdbWriteIntRecord(kDbSolverElement, e, record.data(), static_cast<int32_t>(record.size()));
    largestElementNodeCount() = std::max(largestElementNodeCount(), static_cast<int32_t>(nodes.size()));
    if (!full.empty()) {
      packElementMatrix(kStiffnessValueDatabase, kDbStiffnessMatrixIndex, e, 0, static_cast<int32_t>(full.size()),
                        full.data(), words_);
    }
  }
  static void fix(int32_t v, int32_t position) {
    const int32_t unknowns = analysisLayout().variablesPerNode;
    Ints flags(static_cast<size_t>(unknowns), 0);
    if (int32_t length = 0; const int32_t* old = mdbIntRecordWithLength(kDbNodeFixedFlags, v, &length, 0)) {
      std::copy(old, old + std::min(length, unknowns), flags.begin());
    }
    flags[static_cast<size_t>(position)] = 1;
    mdbWriteIntRecord(kDbNodeFixedFlags, v, flags.data(), unknowns);
  }
  static void load(int32_t v, int32_t position, double value) {
    const int32_t unknowns = analysisLayout().variablesPerNode;
    Reals loads(static_cast<size_t>(unknowns), 0.0);
    if (int32_t length = 0; const double* old = mdbRealRecordWithLength(kDbNodeResidual, v, &length, 0)) {
      std::copy(old, old + std::min(length, unknowns), loads.begin());
    }
    loads[static_cast<size_t>(position)] = value;
    mdbWriteRealRecord(kDbNodeResidual, v, loads.data(), unknowns);
  }
  static void useSolverWord(KeywordCode keyword) {
    int32_t value = -keyword, count = 1;
    mdbAccessRecord(kDbSolverOption, 0, &value, nullptr, &count, 0, kAccessWrite);
    selectSolverKind();
  }
  static double value(int32_t database, int32_t version, int32_t v, int32_t position) {
    int32_t length = 0;
    const double* record = mdbRealRecordWithLength(database, v, &length, version);
    return record != nullptr && position < length ? record[position] : std::nan("");
  }

  bool logged(const std::string& text) const { return window_.text().find(text) != std::string::npos; }
  std::string logFile() const { return readText(dir_.file("job.log")); }
  // Names of the files in the job folder, apart from the log.
  std::vector<std::string> jobFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name != "job.log") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  RecordingWindow window_;
  EnvGuard env_;
  WorkBuffer words_;
};

}  // namespace vorbix::test
