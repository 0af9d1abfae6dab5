// Names of a job's files and the run's working directory.

#include <gtest/gtest.h>

#include "core/job_path.h"
#include "core/run_state.h"
#include "support/env_guard.h"

namespace vorbix {
namespace {

TEST(JobPath, BasePathPlusExtension) {
  resetRunState();
  runState().jobBasePath = L"/jobs/beam";
  for (const wchar_t* ext : {L".log", L".fe", L".geo", L".kmd", L".oub", L".out", L".t1", L".t20", L".rs"}) {
    EXPECT_EQ(makeJobPath(ext), std::wstring(L"/jobs/beam") + ext);
  }
  // Nothing inserted, nothing cut: a base that already ends in ".fe" keeps it.
  runState().jobBasePath = L"/jobs/beam.fe";
  EXPECT_EQ(makeJobPath(L".fe"), L"/jobs/beam.fe.fe");
  runState().jobBasePath = L"";
  EXPECT_EQ(makeJobPath(L".fe"), L".fe");
  // Long paths are kept whole.
  runState().jobBasePath = L"/" + std::wstring(600, L'd') + L"/job";
  EXPECT_EQ(makeJobPath(L".log").size(), 1u + 600 + 4 + 4);

  runState().scratchBase = "/tmp/beam070409";
  for (const char* ext : {".evl", ".evc", ".PCS", ".PCE", ".clg"}) {
    EXPECT_EQ(makeJobPathNarrow(ext), std::string("/tmp/beam070409") + ext);
  }
  resetRunState();
}

TEST(JobPath, WorkingDirectoryPrecedence) {
  test::EnvGuard env;
  env.set("KIVO_TEMP", "/k").set("TEMP", "/t").set("TMPDIR", "/d");
  EXPECT_EQ(runWorkingDirectory(), "/k");
  env.unset("KIVO_TEMP");
  EXPECT_EQ(runWorkingDirectory(), "/t");
  env.set("TEMP", "");
  EXPECT_EQ(runWorkingDirectory(), "/d");
  env.unset("TEMP").unset("TMPDIR");
  EXPECT_EQ(runWorkingDirectory(), "/tmp");
}

}  // namespace
}  // namespace vorbix
