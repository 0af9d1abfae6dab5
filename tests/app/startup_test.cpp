#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "app/application.h"
#include "support/env_guard.h"
#include "support/qt_test_application.h"

namespace vorbix::test {
namespace {

TEST(Startup, OffscreenPlatformOnlyWithoutAnyDisplay) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* platform;
    const char* expected;
  };
  const Case cases[] = {{nullptr, nullptr, nullptr, "offscreen"}, {"", "", nullptr, "offscreen"},
                        {":1", nullptr, nullptr, nullptr},        {nullptr, "wayland-0", nullptr, nullptr},
                        {nullptr, nullptr, "xcb", "xcb"}};
  for (const Case& c : cases) {
    EnvGuard env;
    auto put = [&env](const char* name, const char* value) {
      if (value == nullptr) {
        env.unset(name);
      } else {
        env.set(name, value);
      }
    };
    put("DISPLAY", c.display);
    put("WAYLAND_DISPLAY", c.wayland);
    put("QT_QPA_PLATFORM", c.platform);
    const bool noDisplay = (c.display == nullptr || *c.display == '\0') && (c.wayland == nullptr || *c.wayland == '\0');
    EXPECT_EQ(chooseDisplayPlatform(), noDisplay);
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (c.expected == nullptr) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_STREQ(chosen, c.expected);
    }
  }
}

TEST(Startup, OpenMpThreadsWaitPassivelyUnlessTheUserChoseHowTheyWait) {
  struct Case {
    const char* policy;     // OMP_WAIT_POLICY before, null for unset
    const char* spinCount;  // GOMP_SPINCOUNT before, null for unset
    const char* expected;   // OMP_WAIT_POLICY after
  };
  const Case cases[] = {
      {nullptr, nullptr, "PASSIVE"},
      {"ACTIVE", nullptr, "ACTIVE"},
      {nullptr, "1000", nullptr},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    for (const auto& [name, value] : {std::pair{"OMP_WAIT_POLICY", c.policy}, std::pair{"GOMP_SPINCOUNT", c.spinCount}}) {
      if (value == nullptr) {
        env.unset(name);
      } else {
        env.set(name, value);
      }
    }
    startOpenMpWaitingPassively();
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    if (c.expected == nullptr) {
      EXPECT_EQ(policy, nullptr);
    } else {
      ASSERT_NE(policy, nullptr);
      EXPECT_STREQ(policy, c.expected);
    }
    if (c.spinCount != nullptr) {
      EXPECT_STREQ(std::getenv("GOMP_SPINCOUNT"), c.spinCount);
    }
  }
}

// MPI starts without a daemon and with the transport to itself only, each setting unless the user
// made it; a process an MPI launcher started is left as the launcher set it.
TEST(Startup, MpiStartsOnThisProcessAloneUnlessTheUserOrALauncherChose) {
  struct Case {
    const char* launcher;   // OMPI_COMM_WORLD_SIZE before, null for unset
    const char* transport;  // OMPI_MCA_btl before, null for unset
    const char* isolated;   // OMPI_MCA_ess_singleton_isolated after
    const char* pml;        // OMPI_MCA_pml after
    const char* btl;        // OMPI_MCA_btl after
  };
  const Case cases[] = {
      {nullptr, nullptr, "1", "ob1", "self"},
      {nullptr, "self,vader", "1", "ob1", "self,vader"},
      {"2", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EnvGuard env;
    for (const char* name : {"OMPI_MCA_ess_singleton_isolated", "OMPI_MCA_pml", "OMPI_MCA_btl", "OMPI_COMM_WORLD_SIZE",
                             "PMIX_RANK", "PMI_RANK"})
      env.unset(name);
    if (c.launcher != nullptr) env.set("OMPI_COMM_WORLD_SIZE", c.launcher);
    if (c.transport != nullptr) env.set("OMPI_MCA_btl", c.transport);
    startMpiOnThisProcessAlone();
    for (const auto& [name, expected] : {std::pair{"OMPI_MCA_ess_singleton_isolated", c.isolated},
                                         std::pair{"OMPI_MCA_pml", c.pml}, std::pair{"OMPI_MCA_btl", c.btl}}) {
      const char* value = std::getenv(name);
      if (expected == nullptr) {
        EXPECT_EQ(value, nullptr) << name;
      } else {
        ASSERT_NE(value, nullptr) << name;
        EXPECT_STREQ(value, expected) << name;
      }
    }
  }
}

TEST(Startup, BlasStartsWithoutWorkersUnlessTheUserChoseTheirCount) {
  {
    EnvGuard env;
    env.unset("OPENBLAS_NUM_THREADS");
    startBlasWithoutWorkers();
    ASSERT_NE(std::getenv("OPENBLAS_NUM_THREADS"), nullptr);
    EXPECT_STREQ(std::getenv("OPENBLAS_NUM_THREADS"), "1");
  }
  {
    EnvGuard env;
    env.set("OPENBLAS_NUM_THREADS", "3");
    startBlasWithoutWorkers();
    EXPECT_STREQ(std::getenv("OPENBLAS_NUM_THREADS"), "3");
  }
}

// The BLAS's kernels go by the widest vectors the processor has; a type the user named stays.
TEST(Startup, BlasCoreTypeFollowsTheProcessorsInstructionsUnlessTheUserNamedOne) {
  struct Case {
    bool avx512, avx2, avx;
    const char* expected;
  };
  const Case cases[] = {{true, true, true, "SkylakeX"},
                        {false, true, true, "Haswell"},
                        {false, false, true, "Sandybridge"},
                        {false, false, false, nullptr}};
  for (const Case& c : cases) {
    const char* type = blasCoreTypeFor(c.avx512, c.avx2, c.avx);
    if (c.expected == nullptr) {
      EXPECT_EQ(type, nullptr);
    } else {
      ASSERT_NE(type, nullptr);
      EXPECT_STREQ(type, c.expected);
    }
  }
  {
    EnvGuard env;
    env.set("OPENBLAS_CORETYPE", "Haswell");
    chooseBlasCoreType();
    EXPECT_STREQ(std::getenv("OPENBLAS_CORETYPE"), "Haswell");
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  {
    EnvGuard env;
    env.unset("OPENBLAS_CORETYPE");
    chooseBlasCoreType();
    __builtin_cpu_init();
    const char* expected = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                                   __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")
                               ? "SkylakeX"
                           : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? "Haswell"
                           : __builtin_cpu_supports("avx")                                   ? "Sandybridge"
                                                                                             : nullptr;
    if (expected == nullptr) {
      EXPECT_EQ(std::getenv("OPENBLAS_CORETYPE"), nullptr);
    } else {
      ASSERT_NE(std::getenv("OPENBLAS_CORETYPE"), nullptr);
      EXPECT_STREQ(std::getenv("OPENBLAS_CORETYPE"), expected);
    }
  }
#endif
}

int32_t initialisedValue = 1234;  // .data
int32_t zeroedValues[4096];       // .bss, several pages

// Made writable ahead, the program's data keeps its values (also on a kernel that refuses the
// advice) and takes writes as before.
TEST(Startup, ProgramDataKeepsItsValuesWhenPopulated) {
  zeroedValues[100] = 7;
  populateProgramData();
  EXPECT_EQ(initialisedValue, 1234);
  EXPECT_EQ(zeroedValues[100], 7);
  EXPECT_EQ(zeroedValues[4095], 0);
  zeroedValues[4095] = 9;
  ++initialisedValue;
  EXPECT_EQ(zeroedValues[4095], 9);
  EXPECT_EQ(initialisedValue, 1235);
}

// The model's path as the run is given it: absolute against the working folder, without "." and
// ".." parts or doubled separators; a separator the user wrote at the end stays.
TEST(Startup, ModelPathsAreMadeAbsoluteAndClean) {
  const std::string here = std::filesystem::current_path().string();
  const std::string up = std::filesystem::current_path().parent_path().string();
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {{"m.xmd", here + "/m.xmd"},
                        {"./sub/../m.xmd", here + "/m.xmd"},
                        {"../m.xmd", up + "/m.xmd"},
                        {"/data//runs/./a/../m.xmd", "/data/runs/m.xmd"},
                        {"/data/runs/.", "/data/runs"},
                        {"/data/runs/", "/data/runs/"},
                        {"/", "/"}};
  for (const Case& c : cases) EXPECT_EQ(absoluteModelPath(c.path), c.expected) << c.path;
}

// A run's result as the process's exit status: a result that would wrap to 0 in the status's
// eight bits still says the run failed.
TEST(Startup, TheExitStatusNeverReadsAFailedRunAsClean) {
  // Any failure is 1, whatever the run counted: 2 is the status of a command line.
  const std::pair<int32_t, int> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {255, 1}, {256, 1}, {100000, 1}, {-1, 1}};
  for (const auto& [result, status] : cases) EXPECT_EQ(exitStatusOf(result), status) << result;
}

TEST(Startup, NumbersUseTheCLocaleAfterStartUp) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  bool comma = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      comma = true;
      break;
    }
  }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
  useNumericCLocale();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 1.25);
  EXPECT_STREQ(text, "1.25");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace vorbix::test
