// The solver library's threads in a real run of several solutions: started once (the count of
// threads the library has started, which its log gives at the end of every call, does not grow
// after the first call of a run on several threads) and asleep in the kernel whenever idle (its
// log gives how many of its idle threads sleep), on the direct route, on the direct route with an
// indefinite matrix (reduced integration: no analysis is kept from call to call, and every call
// orders its matrix on a thread beside the element read, with threads lent to it) and on the
// conjugate gradients of the sparse iterative route. Each cantilever deflects as the beam solution
// with shear, the same to the last bit on one thread and on four.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

struct LibraryThreads {
  long started = 0;
  long idle = 0;
  long asleep = 0;
};

// The library's thread counts at the end of each call of the run, in call order.
std::vector<LibraryThreads> libraryThreadsOfEachCall(const std::string& clg) {
  std::vector<LibraryThreads> calls;
  const std::string key = "library threads: ";
  for (size_t at = clg.find(key); at != std::string::npos; at = clg.find(key, at + 1)) {
    LibraryThreads t;
    EXPECT_EQ(std::sscanf(clg.c_str() + at + key.size(), "%ld started in the process, %ld idle, %ld of them asleep",
                          &t.started, &t.idle, &t.asleep),
              3)
        << clg.substr(at, 120);
    calls.push_back(t);
  }
  return calls;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct RouteCase {
  const char* name;
  bool tetra;          // the cantilever of tetra10 under reduced integration, else of hexa8
  const char* word;    // the solver word
  const char* method;  // the processing method the run's log names
};

TEST(LibraryThreadsRun, ManySolutionsStartTheLibrarysThreadsOnceAndIdleOnesSleep) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 3.0;
  const RouteCase cases[] = {
      {"direct", false, "solver_direct", "SPD Optimal"},
      {"direct, indefinite", true, "solver_direct", "Indefinite"},
      {"sparse iterative", false, "solver_sparse_iterative", "SPD Optimal"},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::map<int32_t, Point>> answers;
    for (const char* processors : {"1", "4"}) {
      SCOPED_TRACE(processors);
      TempDir dir;
      examples::Job job = c.tetra ? examples::tetraCantilever(20, 2, 2, beam) : examples::hexaCantilever(20, 2, 2, beam);
      // The load in five increments of a fifth, each solved by the library at least once.
      job.xmd = replaced(job.xmd, "<start_time_increment>1</start_time_increment>",
                         "<start_time_increment>0.2</start_time_increment>");
      for (const char* slot : {"solver1", "solver2"}) {
        job.xmd = replaced(job.xmd, std::string("<") + slot + ">solver_direct</" + slot + ">",
                           std::string("<") + slot + ">" + c.word + "</" + slot + ">");
      }
      if (c.tetra) {
        const size_t name = job.xmd.find("</name>", job.xmd.find("<material"));
        ASSERT_NE(name, std::string::npos);
        job.xmd.insert(name + 7, "\n\t\t<integration_type>intreduced</integration_type>");
      }
      const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
      ASSERT_EQ(run.status, 0);
      EXPECT_NE(readFile(dir.file(job.name + ".log")).find(std::string("Equation solution processing method: ") + c.method),
                std::string::npos);
      ASSERT_FALSE(run.clg.empty()) << "no solver log kept in the working folder";
      EXPECT_NE(run.clg.find(std::string("threads ") + processors + ","), std::string::npos) << run.clg;
      const std::vector<LibraryThreads> calls = libraryThreadsOfEachCall(run.clg);
      ASSERT_GE(calls.size(), 5u) << run.clg;
      for (size_t k = 1; k < calls.size(); ++k) EXPECT_EQ(calls[k].started, calls[0].started) << "call " << k;
      for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].asleep, calls[k].idle) << "call " << k;
      // On several threads, the workers beside the caller and a thread for each task beside it
      // (as many as the run's threads), all started at the first call; on one, none.
      const long threads = std::stol(processors);
      EXPECT_EQ(calls.back().started, threads > 1 ? 2 * threads - 1 : 0);

      const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
      answers[processors] = lastStepDisplacements(dir.file(job.name + ".oub"));
      ASSERT_EQ(answers[processors].size(), nodes.size());
      // Hexa8 of these proportions lies within a few percent of the beam solution with shear.
      EXPECT_NEAR(meanEndDeflection(nodes, answers[processors], beam.length), beam.tipDeflection(),
                  0.04 * beam.tipDeflection());
    }
    ASSERT_EQ(answers["1"].size(), answers["4"].size());
    for (const auto& [id, u] : answers["1"]) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(u[c], answers["4"].at(id)[c]) << id << " " << c;
    }
  }
}

}  // namespace
}  // namespace vorbix::test
