// The solver library's threads in a real run of several solutions: started once (the count of
// threads the library has started, which its log gives at the end of every call, does not grow
// after the first call of a run on several threads) and asleep in the kernel whenever idle (its
// log gives how many of its idle threads sleep), on the direct route, on the direct route with an
// indefinite matrix (reduced integration: no analysis is kept from call to call, and every call
// orders its matrix on a thread beside the element read, with threads lent to it) and on the
// conjugate gradients of the sparse iterative route, with the diagonal preconditioner and with the
// incomplete Cholesky one (iterative_method pcg). Each cantilever deflects as the beam solution
// with shear, the same to the last bit on one thread and on four. Where a call first shares work
// (on the direct route, the ordering of a node graph large enough to be ordered in pieces, beside
// the element read) all the threads of the run's count are started; a run whose every piece of
// work is too small to share (a small graph, ordered after the read; the conjugate gradients'
// products of a small matrix) starts none.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "field_run.h"
#include "program_run.h"
#include "solver_log_run.h"
#include "support/oub_reader.h"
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

// Every node's displacements of the run on one thread and on four, to the last bit.
void expectSameBitsOnOneAndFourThreads(std::map<std::string, std::map<int32_t, Point>>& answers) {
  ASSERT_EQ(answers["1"].size(), answers["4"].size());
  for (const auto& [id, u] : answers["1"]) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(u[k], answers["4"].at(id)[k]) << id << " " << k;
  }
}

struct RouteCase {
  const char* name;
  bool tetra;          // the cantilever of tetra10 under reduced integration, else of hexa8
  const char* word;    // the solver word
  const char* method;  // the processing method the run's log names
  const char* preconditioner;  // of the sparse iterative route, as the solver log names it; else null
  int32_t nx, ny, nz;          // the cantilever's cells
  bool sharesWork;             // whether a call on four threads hands work to threads of the library
};

TEST(LibraryThreadsRun, ManySolutionsStartTheLibrarysThreadsOnceAndIdleOnesSleep) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 3.0;
  const RouteCase cases[] = {
      {"direct", false, "solver_direct", "SPD Optimal", nullptr, 20, 2, 2, false},
      // 2,156 nodes with a free DOF (45 x 7 x 7, a face of 49 clamped).
      {"direct, a graph ordered in pieces", false, "solver_direct", "SPD Optimal", nullptr, 44, 6, 6, true},
      // 2,352 nodes with a free DOF (49 x 7 x 7 of the quadratic mesh, a face of 49 clamped).
      {"direct, indefinite", true, "solver_direct", "Indefinite", nullptr, 24, 3, 3, true},
      {"sparse iterative", false, "solver_sparse_iterative", "SPD Optimal", "diagonal", 20, 2, 2, false},
      {"sparse iterative, pcg", false, "solver_sparse_iterative", "SPD Optimal", "incomplete Cholesky", 20, 2, 2, false},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::map<int32_t, Point>> answers;
    for (const char* processors : {"1", "4"}) {
      SCOPED_TRACE(processors);
      TempDir dir;
      examples::Job job =
          c.tetra ? examples::tetraCantilever(c.nx, c.ny, c.nz, beam) : examples::hexaCantilever(c.nx, c.ny, c.nz, beam);
      // The load in five increments of a fifth, each solved by the library at least once.
      job.xmd = replaced(job.xmd, "<start_time_increment>1</start_time_increment>",
                         "<start_time_increment>0.2</start_time_increment>");
      for (const char* slot : {"solver1", "solver2"}) {
        job.xmd = replaced(job.xmd, std::string("<") + slot + ">solver_direct</" + slot + ">",
                           std::string("<") + slot + ">" + c.word + "</" + slot + ">");
      }
      if (c.preconditioner != nullptr && std::string(c.preconditioner) == "incomplete Cholesky") {
        job.xmd = replaced(job.xmd, "</solver2>", "</solver2>\n\t\t\t<iterative_method>pcg</iterative_method>");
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
      if (c.preconditioner != nullptr) {
        EXPECT_NE(run.clg.find(std::string("conjugate gradients, ") + c.preconditioner + " preconditioner"),
                  std::string::npos)
            << run.clg;
      }
      const std::vector<LibraryThreads> calls = libraryThreadsOfEachCall(run.clg);
      ASSERT_GE(calls.size(), 5u) << run.clg;
      for (size_t k = 1; k < calls.size(); ++k) EXPECT_EQ(calls[k].started, calls[0].started) << "call " << k;
      for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].asleep, calls[k].idle) << "call " << k;
      // Where a call on several threads shares work, the workers beside the caller and a thread
      // for each task beside it (as many as the run's threads), all started at the first call;
      // where none is shared, and on one thread, none.
      const long threads = std::stol(processors);
      if (c.preconditioner == nullptr) {
        EXPECT_EQ(run.clg.find("(computed beside the element read)") != std::string::npos, threads > 1 && c.sharesWork)
            << run.clg.substr(0, 2000);
      }
      EXPECT_EQ(calls.back().started, threads > 1 && c.sharesWork ? 2 * threads - 1 : 0);
      if (c.preconditioner != nullptr) {
        EXPECT_NE(run.clg.find("products on 1 threads"), std::string::npos);
      }

      const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
      answers[processors] = lastStepDisplacements(dir.file(job.name + ".oub"));
      ASSERT_EQ(answers[processors].size(), nodes.size());
      // Hexa8 of these proportions lies within a few percent of the beam solution with shear.
      EXPECT_NEAR(meanEndDeflection(nodes, answers[processors], beam.length), beam.tipDeflection(),
                  0.04 * beam.tipDeflection());
    }
    expectSameBitsOnOneAndFourThreads(answers);
  }
}

// A matrix large enough that the conjugate gradients share their products: the 10 x 1 x 1
// cantilever in 100 x 10 x 9 hexa8 (33,333 equations, some 2.5 million entries of the whole
// matrix), under the sparse iterative route with the incomplete Cholesky preconditioner. On four
// threads the library's log tells products on 2 threads (one per million entries), on one thread
// on 1; each product's rows are summed in the same order whoever takes them (the caller takes the
// share of a worker that has not begun), so the displacements are the same to the last bit, and
// the mean end deflection lies within 2 % of the beam solution with shear.
TEST(LibraryThreadsRun, ConjugateGradientsThatShareTheirProductsGiveTheSameBitsOnOneAndFourThreads) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  beam.load = 3.0;
  std::map<std::string, std::map<int32_t, Point>> answers;
  for (const char* processors : {"1", "4"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    examples::Job job = examples::hexaCantilever(100, 10, 9, beam);
    for (const char* slot : {"solver1", "solver2"}) {
      job.xmd = replaced(job.xmd, std::string("<") + slot + ">solver_direct</" + slot + ">",
                         std::string("<") + slot + ">solver_sparse_iterative</" + slot + ">");
    }
    job.xmd = replaced(job.xmd, "</solver2>", "</solver2>\n\t\t\t<iterative_method>pcg</iterative_method>");
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0) << readFile(dir.file(job.name + ".log"));
    ASSERT_FALSE(run.clg.empty()) << "no solver log kept in the working folder";
    EXPECT_NE(run.clg.find("conjugate gradients, incomplete Cholesky preconditioner"), std::string::npos) << run.clg;
    const std::string products = std::string("products on ") + (std::string(processors) == "1" ? "1" : "2") + " threads";
    EXPECT_NE(run.clg.find(products), std::string::npos) << run.clg.substr(0, 2000);

    const std::map<int32_t, Point> nodes = meshNodes(dir.file(job.name + ".fe"));
    answers[processors] = lastStepDisplacements(dir.file(job.name + ".oub"));
    ASSERT_EQ(answers[processors].size(), nodes.size());
    EXPECT_NEAR(meanEndDeflection(nodes, answers[processors], beam.length), beam.tipDeflection(),
                0.02 * beam.tipDeflection());
  }
  expectSameBitsOnOneAndFourThreads(answers);
}

// The transient conduction of the 10 x 1 x 1 beam (18 x 5 x 5 hexa8, 685 equations; k 50, rho 7.8, c 0.46, so a
// diffusivity of 13.9 and L^2 / alpha = 7.2 s) whose end x = 0 is raised to 100 over the first
// second and held, the other faces insulated, for 40 s in steps of 0.5 s: some 160 solutions of the
// library. On four threads none of them starts a thread of the library (each is too small to share
// its work); by the end the beam is at 100 throughout (the slowest mode has decayed
// by exp(-pi^2 t alpha / 4 L^2) = 1e-6), to the same bits on one thread and on four.
TEST(LibraryThreadsRun, ATransientRunOfManySmallSolutionsStartsNoThreadOfTheLibrary) {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  std::map<std::string, std::vector<double>> temperatures;
  for (const char* processors : {"1", "4"}) {
    SCOPED_TRACE(processors);
    TempDir dir;
    examples::Job job = examples::hexaCantilever(18, 5, 5, beam);
    job.xmd = transientConductionBeamXmd(40, 0.5, 0.1);
    const SolverLogRun run = runKeepingSolverLog(dir, job, processors);
    ASSERT_EQ(run.status, 0) << readFile(dir.file(job.name + ".log"));
    ASSERT_FALSE(run.clg.empty()) << "no solver log kept in the working folder";
    const std::vector<LibraryThreads> calls = libraryThreadsOfEachCall(run.clg);
    ASSERT_GE(calls.size(), 80u) << run.clg.substr(0, 2000);
    for (size_t k = 1; k < calls.size(); ++k) ASSERT_EQ(calls[k].started, calls[0].started) << "call " << k;
    for (size_t k = 0; k < calls.size(); ++k) ASSERT_EQ(calls[k].asleep, calls[k].idle) << "call " << k;
    // Its graph is too small to be ordered in pieces and every piece of its work too small to
    // share: no thread of the library is started, on four threads as on one.
    EXPECT_EQ(calls[0].started, 0);
    EXPECT_EQ(run.clg.find("(computed beside the element read)"), std::string::npos);

    const oub::File file = oub::readOubFile(dir.file(job.name + ".oub"));
    ASSERT_TRUE(file.sound()) << file.report();
    ASSERT_FALSE(file.steps.empty());
    size_t column = 0;
    for (size_t c = 0; c < file.nodeNames.size(); ++c) {
      if (file.nodeNames[c] == "temp") column = c + 1;
    }
    ASSERT_NE(column, 0u) << "no temperature column";
    std::vector<double>& mine = temperatures[processors];
    for (const std::vector<float>& row : file.steps.back().rows) {
      if (row.empty() || row[0] == 0.0f) continue;
      mine.push_back(row[column]);
      EXPECT_NEAR(row[column], 100.0, 1e-3) << "node " << row[0];
    }
    EXPECT_EQ(mine.size(), meshNodes(dir.file(job.name + ".fe")).size());
  }
  EXPECT_EQ(temperatures["1"], temperatures["4"]);
}

// The OpenMP runtime that the solver libraries bring (the sparse iterative route's and, through its
// own libraries, the multigrid route's) starts with its idle threads told to sleep: the program sets
// the policy before the runtime is loaded, with nothing set in the user's environment. The runtime
// prints the values it started with (OMP_DISPLAY_ENV=VERBOSE) as it loads; its policy reads
// PASSIVE also when unset, but its spin count before sleeping is 0 only under the passive policy
// (300000 by default).
TEST(LibraryThreadsRun, TheOpenMpRuntimeStartsWithItsIdleThreadsSleeping) {
  const char* words[] = {"solver_sparse_iterative", "solver_frontal"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    TempDir dir;
    examples::CantileverData beam;
    beam.poisson = 0.3;
    examples::Job job = examples::hexaCantilever(10, 2, 2, beam);
    for (const char* slot : {"solver1", "solver2"}) {
      job.xmd = replaced(job.xmd, std::string("<") + slot + ">solver_direct</" + slot + ">",
                         std::string("<") + slot + ">" + word + "</" + slot + ">");
    }
    writeFile(dir.file(job.name + ".xmd"), job.xmd);
    writeFile(dir.file(job.name + ".fe"), job.fe);
    writeFile(dir.file(job.name + ".geo"), job.geo);
    ProgramCall call;
    call.arguments = {dir.file(job.name + ".xmd"), "-o", "autoexit"};
    call.changes = {{"NUMBER_OF_PROCESSORS", "4"},
                    {"OMP_DISPLAY_ENV", "VERBOSE"},
                    {"OMP_WAIT_POLICY", std::nullopt},
                    {"GOMP_SPINCOUNT", std::nullopt}};
    call.keepOutput = true;
    const ProgramOutcome outcome = runToEnd(dir, call);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("OPENMP DISPLAY ENVIRONMENT BEGIN"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("OMP_WAIT_POLICY = 'PASSIVE'"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace vorbix::test
