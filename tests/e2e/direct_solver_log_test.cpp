// The sparse direct solution of a real run, as its solver log tells it (kept with KIVO_DEBUG):
// the fill-reducing ordering is METIS on the node graph alone, the factor's size and flop count
// are reported and hold what the matrix needs, the BLAS workers stay within the run's processor
// count; and the answer is the closed form.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "example_jobs.h"
#include "libs/pcglss/pcglss_abi.h"
#include "program_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// The first number after `label` in `text`; NaN when the label is missing.
double numberAfter(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// A run gives its workers ten elements each at least: 40 elements keep three of them.
TEST(DirectSolverLog, OrderingFactorSizeFlopsAndThreadsOfARealRun) {
  examples::BarData bar;
  bar.elements = 40;
  bar.length = 40.0;
  for (const char* processors : {"1", "3"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    const examples::Job job = examples::uniaxialBar(bar);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0);
    const std::string& clg = run.clg;
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    EXPECT_NE(clg.find(std::string("threads ") + processors + ","), std::string::npos) << clg;
    EXPECT_NE(clg.find("direct: supernodal LL'"), std::string::npos) << clg;
    EXPECT_NE(clg.find("ordering METIS on the node graph "), std::string::npos) << clg;

    // The factor holds at least the matrix's own lower entries; its flop count at least one
    // multiply-add per factor entry.
    const double equations = numberAfter(clg, "equations ");
    const double entries = numberAfter(clg, "matrix entries (lower) ");
    const double factor = numberAfter(clg, "factor entries ");
    const double flops = numberAfter(clg, "flops ");
    const double blas = numberAfter(clg, "BLAS threads ");
    // Four nodes per cross-section, eight DOFs held at the supported end.
    EXPECT_EQ(equations, 3 * 4 * (bar.elements + 1) - 8);
    EXPECT_GE(factor, entries);
    EXPECT_GE(flops, factor);
    EXPECT_GE(blas, 1.0);
    EXPECT_LE(blas, std::atof(processors));

    barDisplacementsOnTheClosedForm(dir, job, bar);
  }
}

// The kernels the BLAS was started on, as it names them when asked to (OPENBLAS_VERBOSE=2 on a
// BLAS that picks its kernels when loaded); empty when it named none.
std::string blasCoreOf(const std::string& err) {
  std::smatch found;
  static const std::regex line("Core: ([A-Za-z0-9]+)");
  return std::regex_search(err, found, line) ? found[1].str() : std::string();
}

// The factorisation's block products run on the kernels of the processor's widest vectors,
// whatever model number it reports (a virtual machine's is often unknown to the BLAS, which then
// took its oldest kernels); a type the user names is kept. The answer is the closed form either
// way.
TEST(DirectSolverLog, BlasKernelsFollowTheProcessorUnlessTheUserNamesThem) {
  examples::BarData bar;
  bar.elements = 40;
  bar.length = 40.0;
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  const std::string own = avx512 ? "SkylakeX" : avx2 ? "Haswell" : "";
  struct Case {
    std::optional<std::string> named;  // OPENBLAS_CORETYPE of the run
    std::string expected;              // the kernels the BLAS names; empty: not checked
  };
  const Case cases[] = {{std::nullopt, own}, {std::string("Haswell"), avx2 ? "Haswell" : ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named.value_or("(not set)"));
    TempDir dir;
    const examples::Job job = examples::uniaxialBar(bar);
    writeFile(dir.file(job.name + ".xmd"), job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    ProgramCall call;
    call.arguments = {dir.file(job.name + ".xmd"), "-o", "autoexit"};
    call.changes = {{"KIVO_PROCESSEXIT", ""}, {"NUMBER_OF_PROCESSORS", "2"}, {"OPENBLAS_VERBOSE", "2"},
                    {"OPENBLAS_CORETYPE", c.named}};
    call.keepOutput = true;
    const ProgramOutcome outcome = runToEnd(dir, call);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string core = blasCoreOf(outcome.err);
    if (core.empty()) {
      // A BLAS built for one processor names no kernels: nothing to check but the answer.
      std::printf("the BLAS named no kernels; only the answer is checked\n");
    } else {
      EXPECT_NE(core, "Prescott") << outcome.err;
      if (!c.expected.empty()) {
        EXPECT_EQ(core, c.expected) << outcome.err;
      }
    }
    barDisplacementsOnTheClosedForm(dir, job, bar);
  }
}

// A copy of the program beside a solver library it cannot use ends the run at its first
// solution, names the cause in the log and leaves no results: a file that is no library (the
// loader stops at it, and the copy's own folder comes first on its search path too), and the test
// library that lacks entry points. The untouched program solves the same bar (the closed form).
TEST(DirectSolverLog, ACopyBesideAnUnusableLibraryEndsTheRunAndSaysWhy) {
  struct Case {
    const char* what;
    const char* library;  // copied beside the program as its library file; empty: an empty file
    const char* cause;    // the log's line for the cause
  };
  const Case cases[] = {
      {"no library", "", "Could not load pcglss-x64.dll\n"},
      {"entry point missing", PCGLSS_PARTIAL_LIBRARY, "Could not get the address of initInterfaceFuncPtrs in solver dll!\n"},
  };
  examples::BarData bar;
  bar.elements = 6;
  bar.length = 6.0;
  bar.poisson = 0.3;
  const examples::Job job = examples::uniaxialBar(bar);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file(job.name + ".xmd"), job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    const std::filesystem::path bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VORBIX_PROGRAM, bin / "vorbix");
    std::filesystem::permissions(bin / "vorbix", std::filesystem::perms::owner_all);
    if (*c.library != '\0') {
      std::filesystem::copy_file(c.library, bin / PCGLSS_LIBRARY_FILE);
    } else {
      writeFile((bin / PCGLSS_LIBRARY_FILE).string(), "");
    }
    const ProgramOutcome outcome = runToEnd(dir, {.arguments = {dir.file(job.name + ".xmd"), "-o", "autoexit"},
                                                  .changes = {{"KIVO_PROCESSEXIT", ""}},
                                                  .program = (bin / "vorbix").string()});
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_NE(*outcome.status, 0);
    const std::string log = readFile(dir.file(job.name + ".log"));
    EXPECT_NE(log.find(c.cause), std::string::npos) << log;
    EXPECT_NE(log.find("Error! Cannot load solver DLL file. Please check your installation!"), std::string::npos) << log;
    const std::string results = dir.file(job.name + ".oub");
    EXPECT_TRUE(!std::filesystem::exists(results) || oub::readOubFile(results).steps.empty()) << "no step was solved";
  }
  TempDir dir;
  writeFile(dir.file(job.name + ".xmd"), job.xmd);
  writeFile(dir.file(job.name + ".fe"), job.fe);
  writeFile(dir.file(job.name + ".geo"), job.geo);
  ASSERT_EQ(runProgram(dir, dir.file(job.name + ".xmd"), false), 0);
  barDisplacementsOnTheClosedForm(dir, job, bar);
}

}  // namespace
}  // namespace vorbix::test
