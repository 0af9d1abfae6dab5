// The start of a small run. The solver library loads on a thread of its own beside the run's
// input and set-up; while a library loads, no thread can be made (a new thread's storage waits
// for the loader's lock), so the run makes the threads it keeps (its stop watch, its memory watch)
// before the load begins, and its set-up does not stand still until the load ends. Watched by
// strace where it can follow the program (the order of the calls, not their times). The library
// and what it loads look for their names among their own libraries first, unless something was
// put in front of the process's libraries (seen in the loader's account of its search scopes).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "example_jobs.h"
#include "program_run.h"
#include "shell_run.h"
#include "solver_log_run.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

// A traced line: the thread's id and the call (or the rest of the line).
struct TracedCall {
  std::string thread;
  std::string text;
};

std::vector<TracedCall> tracedCalls(const std::string& path) {
  std::vector<TracedCall> calls;
  std::istringstream lines(readFile(path));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t gap = line.find(' ');
    if (gap == std::string::npos) continue;
    std::size_t at = gap;
    while (at < line.size() && line[at] == ' ') ++at;
    calls.push_back({line.substr(0, gap), line.substr(at)});
  }
  return calls;
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Whether strace can follow a program run on this machine (tried in a folder of its own).
bool straceFollowsHere() {
  TempDir dir;
  return straceFollows(dir);
}

// The cantilever of the two elements below: the example generator's beam with nu 0.3.
examples::CantileverData twoElementBeam() {
  examples::CantileverData beam;
  beam.poisson = 0.3;
  return beam;
}

// The two hexa8 of the cantilever below (nu 0.3) with the plain Gauss rule, the peer's fully
// integrated brick.
examples::Job twoElementCantilever(const examples::CantileverData& beam) {
  examples::Job job = examples::hexaCantilever(2, 1, 1, beam);
  job.xmd = replaced(job.xmd, "<material_type i=\"0\">continuum_field</material_type>",
                     "<material_type i=\"0\">continuum_field</material_type>\n<integration_type>intgauss</integration_type>");
  return job;
}

// The program's run of the model under strace, the given calls written to trace (those of every
// thread it makes where follow).
ProgramOutcome runTraced(const TempDir& dir, const std::string& model, const std::string& trace,
                         const std::string& calls, bool follow) {
  ProgramCall call;
  call.program = kStrace;
  if (follow) call.arguments.push_back("-f");
  for (const std::string& argument : {std::string("-qq"), std::string("-e"), "trace=" + calls, std::string("-o"), trace,
                                      std::string(VORBIX_PROGRAM), model, std::string("-o"), std::string("autoexit")}) {
    call.arguments.push_back(argument);
  }
  call.keepOutput = true;
  return runToEnd(dir, call);
}

// The displacements of the run's last step, its tip deflection checked against the peer's
// (1.858732e-3, see the first test) within 1e-4; its nodes in nodes.
std::map<int32_t, Point> tipFollowsThePeer(const TempDir& dir, const examples::Job& job,
                                           const examples::CantileverData& beam, std::map<int32_t, Point>& nodes) {
  nodes = meshNodes(dir.file(job.name + ".fe"));
  std::map<int32_t, Point> u = lastStepDisplacements(dir.file(job.name + ".oub"));
  EXPECT_EQ(u.size(), nodes.size());
  if (u.size() == nodes.size()) {
    EXPECT_NEAR(meanEndDeflection(nodes, u, beam.length), 1.858732e-3, 1e-4 * 1.858732e-3);
  }
  return u;
}

// The two hexa8 of a 10 x 1 x 1 cantilever (5 x 1 x 1 each), clamped at x = 0, a unit shear on
// its tip face, E 200000, nu 0.3, the plain Gauss rule, run under strace (the threads it makes,
// the files it opens, the threads' ends). The threads the main thread makes come before the
// solver library's loader thread, or after the loader is done; a copy of METIS, where a run loads
// one (not for these two elements, see below), loads on the loader thread as well. The tip
// deflection is the peer's
// on the same two elements (CalculiX C3D8, the tip force in four quarters at the tip's nodes:
// 1.858732e-3, by hand, with the x displacement at the tip's bottom and top edges
// +/-1.386679e-4), within 1e-4 of it.
TEST(ProgramStart, TheRunMakesNoThreadWhileTheSolverLibraryLoads) {
  if (!straceFollowsHere()) GTEST_SKIP() << "strace cannot follow a program here";
  const examples::CantileverData beam = twoElementBeam();
  const examples::Job job = twoElementCantilever(beam);
  // The loader may lose the race to the run's own load on a busy machine: then there is nothing
  // to watch, and the run is made again.
  int watched = 0;
  for (int attempt = 0; attempt < 4 && watched == 0; ++attempt) {
    TempDir dir;
    const std::string model = writeJob(job, dir.path());
    const std::string trace = dir.file("calls.txt");
    const ProgramOutcome outcome = runTraced(dir, model, trace, "clone,clone3,openat,exit", true);
    ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(dir.file(job.name + ".log"));

    std::map<int32_t, Point> nodes;
    const std::map<int32_t, Point> u = tipFollowsThePeer(dir, job, beam, nodes);
    ASSERT_EQ(u.size(), nodes.size());
    for (const auto& [id, x] : nodes) {
      if (std::abs(x[0] - beam.length) > 1e-9) continue;
      EXPECT_NEAR(u.at(id)[0], x[2] > 0.5 ? -1.386679e-4 : 1.386679e-4, 1e-4 * 1.386679e-4) << "node " << id;
    }

    const std::vector<TracedCall> calls = tracedCalls(trace);
    ASSERT_FALSE(calls.empty());
    const std::string main = calls.front().thread;
    std::size_t loadStart = calls.size();
    for (std::size_t i = 0; i < calls.size() && loadStart == calls.size(); ++i) {
      if (startsWith(calls[i].text, "openat(") && calls[i].text.find("libpcglss-8.0-x64.so\"") != std::string::npos)
        loadStart = i;
    }
    ASSERT_LT(loadStart, calls.size()) << "the solver library was not loaded";
    const std::string loader = calls[loadStart].thread;
    if (loader == main) continue;
    // What an ordering needs (a private METIS copy behind its guard) loads on the loader thread
    // too, beside the set-up, not on the run's path after the load.
    for (const TracedCall& c : calls) {
      if (startsWith(c.text, "openat(") && c.text.find("libpcglss-8.0-x64-metis.so\"") != std::string::npos) {
        EXPECT_EQ(c.thread, loader) << "the METIS copy loaded by " << c.thread;
      }
    }
    std::size_t loadEnd = loadStart;
    while (loadEnd < calls.size() && !(calls[loadEnd].thread == loader && startsWith(calls[loadEnd].text, "exit(")))
      ++loadEnd;
    ++watched;
    // The threads the main thread makes, in order: where each call began and the thread made.
    std::vector<std::pair<std::size_t, std::string>> made;
    std::size_t begun = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].thread != main) continue;
      const std::string& text = calls[i].text;
      const bool cloning = startsWith(text, "clone(") || startsWith(text, "clone3(");
      const bool resumed = startsWith(text, "<... clone");
      if (!cloning && !resumed) continue;
      if (cloning) begun = i;
      const std::size_t equals = text.rfind("= ");
      if (text.find("<unfinished") != std::string::npos || equals == std::string::npos) continue;
      made.emplace_back(begun, text.substr(equals + 2));
    }
    // Which thread a call makes cannot be told from the order of the calls of two threads under
    // a tracer (it holds the new thread back), but the order of the main thread's own calls can:
    // every thread made after the loader is made once the loader is done.
    bool afterLoader = false;
    for (const auto& [at, thread] : made) {
      if (afterLoader) {
        EXPECT_GT(at, loadEnd) << "thread " << thread << " made while the library loads";
      }
      if (thread == loader) afterLoader = true;
    }
    EXPECT_TRUE(afterLoader) << "the loader " << loader << " among the threads the run made";
  }
  if (watched == 0) GTEST_SKIP() << "the run loaded the solver library itself every time";
}

// The first path of the search scope the loader lists first for the solver library (its own
// libraries: the library itself; the program's: the program), from the loader's account of the
// scopes (LD_DEBUG=scopes) written into the folder; empty when there is none.
std::string firstScopeOfTheLibrary(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("scopes.", 0) != 0) continue;
    std::istringstream lines(readFile(entry.path().string()));
    bool inLibrary = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("object=") != std::string::npos) {
        inLibrary = line.find("libpcglss-8.0-x64.so [0]") != std::string::npos;
        continue;
      }
      const std::size_t scope = line.find("scope 0: ");
      if (!inLibrary || scope == std::string::npos) continue;
      std::istringstream paths(line.substr(scope + 9));
      std::string first;
      paths >> first;
      return std::filesystem::path(first).filename().string();
    }
  }
  return {};
}

// The same two elements as below (the peer's tip deflection 1.858732e-3, by hand, within 1e-4),
// run as it is and with a library put in front of the process's (LD_PRELOAD; the C library's
// mathematics, which the program loads anyway): as it is, the solver library and its BLAS look
// for their names among their own libraries first (the BLAS fills its kernel tables with some
// 14,000 names of its own as it loads); with the preload, through the program's libraries first,
// as the preloaded library must be seen by them. A build with a sanitizer always takes the
// program's first (and is run without a preload). The displacements are the same to the bit either way.
TEST(ProgramStart, TheSolverLibraryLooksAmongItsOwnLibrariesFirstUnlessOneIsPreloaded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool sanitized = true;
#else
  const bool sanitized = false;
#endif
  struct Case {
    const char* name;
    std::optional<std::string> preload;
    const char* firstScope;
  };
  std::vector<Case> cases = {{"nothing preloaded", std::nullopt, sanitized ? "vorbix" : "libpcglss-8.0-x64.so"}};
  // (A sanitiser's run-time must come first among the libraries: nothing is preloaded there.)
  if (!sanitized) cases.push_back({"the mathematics library preloaded", std::string("libm.so.6"), "vorbix"});
  const examples::CantileverData beam = twoElementBeam();
  const examples::Job job = twoElementCantilever(beam);
  std::optional<std::map<int32_t, Point>> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = writeJob(job, dir.path());
    std::filesystem::create_directories(dir.path() / "loader");
    ProgramCall call;
    call.arguments = {model, "-o", "autoexit"};
    call.changes["LD_PRELOAD"] = c.preload;
    call.changes["LD_DEBUG"] = "scopes";
    call.changes["LD_DEBUG_OUTPUT"] = dir.file("loader/scopes");
    const ProgramOutcome outcome = runToEnd(dir, call);
    ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(dir.file(job.name + ".log"));
    EXPECT_EQ(firstScopeOfTheLibrary(dir.path() / "loader"), c.firstScope);

    std::map<int32_t, Point> nodes;
    const std::map<int32_t, Point> u = tipFollowsThePeer(dir, job, beam, nodes);
    ASSERT_EQ(u.size(), nodes.size());
    if (!first) {
      first = u;
      continue;
    }
    for (const auto& [id, value] : u) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(value[k], first->at(id)[k]) << "node " << id << " component " << k;
    }
  }
}

// The shared objects the loader brought into the process's own namespace (not the private ones
// the orderings make for METIS), from its account of the files it loaded (LD_DEBUG=files) written
// into the folder: each name once.
std::set<std::string> loadedLibraries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("files.", 0) != 0) continue;
    std::istringstream lines(readFile(entry.path().string()));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("file=");
      const std::size_t space = line.find(" [0];", at);
      if (at == std::string::npos || space == std::string::npos) continue;
      names.insert(std::filesystem::path(line.substr(at + 5, space - at - 5)).filename().string());
    }
  }
  return names;
}

// The same two elements (the peer's tip deflection 1.858732e-3, by hand, within 1e-4): the run
// binds the user subroutines and the view factors beside the program as it starts and loads the
// solver library for its solution, but maps no shared C++ run-time (linked into the program and
// into each of those libraries, where the build does so) and no shared XML parser (linked into the
// program, where the build found its static archive): the loader relocates neither before the
// program's first line, nor on the way to the first solution.
TEST(ProgramStart, TheRunMapsNoSharedCxxRuntimeNorXmlParser) {
  const examples::CantileverData beam = twoElementBeam();
  const examples::Job job = twoElementCantilever(beam);
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  std::filesystem::create_directories(dir.path() / "loader");
  ProgramCall call;
  call.arguments = {model, "-o", "autoexit"};
  call.changes["LD_DEBUG"] = "files";
  call.changes["LD_DEBUG_OUTPUT"] = dir.file("loader/files");
  const ProgramOutcome outcome = runToEnd(dir, call);
  ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(dir.file(job.name + ".log"));
  std::map<int32_t, Point> nodes;
  tipFollowsThePeer(dir, job, beam, nodes);

  const std::set<std::string> loaded = loadedLibraries(dir.path() / "loader");
  for (const char* bound : {"libusrapp16-x64.so", "libkivovf64.so", "libpcglss-8.0-x64.so"}) {
    EXPECT_EQ(loaded.count(bound), 1u) << bound << " not loaded";
  }
  std::vector<std::string> inside;
#if defined(VORBIX_CXX_RUNTIME_INSIDE)
  inside.push_back("libstdc++.so");
#endif
#if defined(VORBIX_XML_PARSER_INSIDE)
  inside.push_back("libpugixml.so");
#endif
  for (const std::string& name : loaded) {
    for (const std::string& part : inside) EXPECT_FALSE(startsWith(name, part)) << name << " mapped";
  }
}

// Whether the loader's account of the files it loaded (LD_DEBUG=files, written into the folder)
// names the guard library behind which each private copy of METIS loads.
bool metisCopyLoaded(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("files.", 0) != 0) continue;
    if (readFile(entry.path().string()).find("libpcglss-8.0-x64-metis.so") != std::string::npos) return true;
  }
  return false;
}

// The two hexa8 of the cantilever above have 8 nodes with free DOFs, each coupled to every other:
// their graph keeps its own order (any order fills it alike) and the run never loads a copy of
// METIS (loading one took longer than the two elements' whole solution); a bar of 40 hexa8 (164
// nodes with free DOFs) is ordered by METIS, whose copy loads. The solver log (kept with
// KIVO_DEBUG) names the ordering, the loader's account shows the copy. The cantilever's tip
// deflection is the peer's (1.858732e-3, within 1e-4); the bar, E 200000, nu 0.3, pulled by 1000 at
// its end: every node's displacement along it is F x / (E A) (1e-6 of the end's).
TEST(ProgramStart, TwoElementsNeedNoOrderingAndLoadNoMetisALargerModelDoes) {
  const examples::CantileverData beam = twoElementBeam();
  examples::BarData bar;
  bar.elements = 40;
  bar.length = 40.0;
  struct Case {
    const char* name;
    examples::Job job;
    bool metis;
  };
  const Case cases[] = {{"two elements", twoElementCantilever(beam), false},
                        {"a bar of 40 elements", examples::uniaxialBar(bar), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = writeJob(c.job, dir.path());
    std::filesystem::create_directories(dir.path() / "loader");
    ProgramCall call;
    call.arguments = {model, "-o", "autoexit"};
    call.changes["KIVO_DEBUG"] = "";
    call.changes["NUMBER_OF_PROCESSORS"] = "1";
    call.changes["LD_DEBUG"] = "files";
    call.changes["LD_DEBUG_OUTPUT"] = dir.file("loader/files");
    const ProgramOutcome outcome = runToEnd(dir, call);
    ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(dir.file(c.job.name + ".log"));
    if (c.metis) {
      barDisplacementsOnTheClosedForm(dir, c.job, bar);
    } else {
      std::map<int32_t, Point> nodes;
      tipFollowsThePeer(dir, c.job, beam, nodes);
    }

    std::string clg;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "work"))
      if (entry.path().extension() == ".clg") clg = readFile(entry.path().string());
    ASSERT_FALSE(clg.empty()) << "no solver log kept in the working folder";
    EXPECT_NE(clg.find(c.metis ? "ordering METIS on the node graph "
                               : "ordering the nodes' own (every node coupled to every other) "),
              std::string::npos)
        << clg;
    EXPECT_EQ(metisCopyLoaded(dir.path() / "loader"), c.metis);
  }
}

// The same two elements run under strace: once the results are written, the run closes its files
// and removes its scratch files as always, but lets the record store's memory go with the process
// rather than give it back block by block (a call to the system for each of some sixty blocks of
// this model, each one stopping the process's other threads). Counted from the last opening of
// the results file to the end; the working folder keeps none of the run's scratch files, and the
// tip deflection is the peer's (1.858732e-3, as above).
TEST(ProgramStart, TheRunLeavesItsStoresMemoryToTheProcessEnd) {
  if (!straceFollowsHere()) GTEST_SKIP() << "strace cannot follow a program here";
  const examples::CantileverData beam = twoElementBeam();
  const examples::Job job = twoElementCantilever(beam);
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::string trace = dir.file("calls.txt");
  const ProgramOutcome outcome = runTraced(dir, model, trace, "openat,munmap", false);
  ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(dir.file(job.name + ".log"));

  std::map<int32_t, Point> nodes;
  const std::map<int32_t, Point> u = tipFollowsThePeer(dir, job, beam, nodes);
  ASSERT_EQ(u.size(), nodes.size());

  std::istringstream lines(readFile(trace));
  int afterResults = -1;
  for (std::string line; std::getline(lines, line);) {
    if (startsWith(line, "openat(") && line.find(job.name + ".oub\"") != std::string::npos) {
      afterResults = 0;
    } else if (afterResults >= 0 && startsWith(line, "munmap(")) {
      ++afterResults;
    }
  }
  ASSERT_GE(afterResults, 0) << "the results file was not opened";
  // The paged store's buffers and the solver's reserves are still given back when their files
  // close (under ten calls); the store's blocks are not (a sanitised build frees everything for
  // its leak check).
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(afterResults, 16);
#endif
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "work")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(std::filesystem::exists(dir.file(job.name + ".lck")));
}

// A working folder shared with `others` files of other programs and the scratch of a run that
// was killed (its marker `dead`, unlocked, listing a file of its own, and the files `alsoDead`
// named after its base); returns the folder.
std::filesystem::path folderWithADeadRun(const TempDir& dir, int others, const std::string& dead,
                                         const std::vector<std::string>& alsoDead) {
  const std::filesystem::path work = dir.path() / "work";
  std::filesystem::create_directories(work);
  for (int i = 0; i < others; ++i) writeFile((work / ("other" + std::to_string(i) + ".txt")).string(), "kept\n");
  const std::string listed = (work / "dead_overflow.t8").string();
  writeFile(listed, "scratch of the dead run\n");
  for (const std::string& name : alsoDead) writeFile((work / name).string(), "scratch of the dead run\n");
  writeFile((work / dead).string(),
            "Vorbix scratch base: this file and the files it lists go with the run\nfile " + listed + "\n");
  return work;
}

// The files of the working folder with the extension .txt (the other programs' files above).
int otherFilesKept(const std::filesystem::path& work) {
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(work)) kept += entry.path().extension() == ".txt";
  return kept;
}

// A working folder shared with thousands of other files and the scratch of a run that was killed
// (its marker, unlocked, listing a file of its own, and a file named after its base): the next run
// of the two elements above removes the dead run's files and keeps the others, and looks through
// the folder on a thread beside its start (made before the solver library starts to load), not on
// the thread that reads the model and sets the run up. Its tip deflection is the peer's.
TEST(ProgramStart, DeadRunsScratchIsLookedForBesideTheStart) {
  if (!straceFollowsHere()) GTEST_SKIP() << "strace cannot follow a program here";
  const examples::CantileverData beam = twoElementBeam();
  const examples::Job job = twoElementCantilever(beam);
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::filesystem::path work = folderWithADeadRun(dir, 2000, "dead101010", {"dead101010.PCS"});

  const std::string trace = dir.file("calls.txt");
  const ProgramOutcome outcome = runTraced(dir, model, trace, "getdents64,clone,clone3", true);
  ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(dir.file(job.name + ".log"));
  std::map<int32_t, Point> nodes;
  const std::map<int32_t, Point> u = tipFollowsThePeer(dir, job, beam, nodes);
  ASSERT_EQ(u.size(), nodes.size());

  EXPECT_FALSE(std::filesystem::exists(work / "dead101010"));
  EXPECT_FALSE(std::filesystem::exists(work / "dead_overflow.t8"));
  EXPECT_FALSE(std::filesystem::exists(work / "dead101010.PCS"));
  EXPECT_EQ(otherFilesKept(work), 2000);

  const std::vector<TracedCall> calls = tracedCalls(trace);
  ASSERT_FALSE(calls.empty());
  const std::string main = calls.front().thread;
  int reads = 0;
  for (const TracedCall& c : calls) {
    if (!startsWith(c.text, "getdents64(")) continue;
    ++reads;
    EXPECT_NE(c.thread, main) << "the folder read by the run's own thread";
  }
  EXPECT_GE(reads, 2);
}

// The run takes its scratch name while the scan of the working folder goes on (a folder of 10,000
// other files keeps it busy for milliseconds): the scan passes over every marker made after it
// began, this run's own among them, without opening it, so the run's marker is opened once, by
// the run itself; the killed run's scratch (written before the run) still goes, the other files
// stay, and the tip deflection is the peer's (1.858732e-3, as above).
TEST(ProgramStart, TheScanOfTheWorkingFolderNeverOpensTheRunsOwnMarker) {
  if (!straceFollowsHere()) GTEST_SKIP() << "strace cannot follow a program here";
  const examples::CantileverData beam = twoElementBeam();
  const examples::Job job = twoElementCantilever(beam);
  TempDir dir;
  const std::string model = writeJob(job, dir.path());
  const std::filesystem::path work = folderWithADeadRun(dir, 10000, "dead202020", {});

  const std::string trace = dir.file("calls.txt");
  const ProgramOutcome outcome = runTraced(dir, model, trace, "openat", true);
  ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(dir.file(job.name + ".log"));
  std::map<int32_t, Point> nodes;
  tipFollowsThePeer(dir, job, beam, nodes);
  EXPECT_FALSE(std::filesystem::exists(work / "dead202020"));
  EXPECT_FALSE(std::filesystem::exists(work / "dead_overflow.t8"));

  // The run's marker: the file of the working folder it made first (exclusively), named after the
  // job and the time of day.
  const std::vector<TracedCall> calls = tracedCalls(trace);
  const std::string folder = work.string() + "/" + job.name;
  std::string marker;
  for (const TracedCall& c : calls) {
    if (!startsWith(c.text, "openat(") || c.text.find("O_EXCL") == std::string::npos) continue;
    const std::size_t at = c.text.find("\"" + folder);
    if (at == std::string::npos) continue;
    marker = c.text.substr(at + 1, c.text.find('"', at + 1) - at - 1);
    break;
  }
  ASSERT_FALSE(marker.empty()) << "the run made no marker in " << work;
  int opened = 0;
  for (const TracedCall& c : calls) {
    if (startsWith(c.text, "openat(") && c.text.find("\"" + marker + "\"") != std::string::npos) ++opened;
  }
  EXPECT_EQ(opened, 1) << marker;
  EXPECT_EQ(otherFilesKept(work), 10000);
}

// What a run finds where its log goes, and how it is to be kept.
enum class OldLog { kPlainFile, kLinkToAFileElsewhere, kFileWithASecondName };

// A log left by an earlier run gives way to the new run's log. A plain file of the user's is
// removed and made anew (with its permission bits) rather than emptied in place: on a file system
// that delays allocating blocks (ext4), emptying a file written moments before waits for its data
// to reach the disk first. A link to a file elsewhere, or a file with a second name, is emptied in
// place as before, so the link and the other name see the new log. Each run's tip deflection is
// the peer's (1.858732e-3, as above); traced by strace where it can follow a program.
TEST(ProgramStart, ARunsLogTakesThePlaceOfTheOldOne) {
  struct Case {
    const char* name;
    OldLog old;
  };
  const Case cases[] = {{"a plain file of the user's", OldLog::kPlainFile},
                        {"a link to a file elsewhere", OldLog::kLinkToAFileElsewhere},
                        {"a file with a second name", OldLog::kFileWithASecondName}};
  const bool traced = straceFollowsHere();
  const examples::CantileverData beam = twoElementBeam();
  const examples::Job job = twoElementCantilever(beam);
  const std::string oldText = "the previous run's log, which no line of the new one keeps\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string model = writeJob(job, dir.path());
    const std::filesystem::path log = dir.file(job.name + ".log");
    const std::filesystem::path elsewhere = dir.path() / "kept" / "old.log";
    std::filesystem::create_directories(elsewhere.parent_path());
    switch (c.old) {
      case OldLog::kPlainFile:
        writeFile(log.string(), oldText);
        // With the group's write bit, which the usual file mask (022) takes off a new file: kept.
        std::filesystem::permissions(log, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_write);
        break;
      case OldLog::kLinkToAFileElsewhere:
        writeFile(elsewhere.string(), oldText);
        std::filesystem::create_symlink(elsewhere, log);
        break;
      case OldLog::kFileWithASecondName:
        writeFile(log.string(), oldText);
        std::filesystem::create_hard_link(log, elsewhere);
        break;
    }
    const auto oldPerms = std::filesystem::status(log).permissions();
    const std::string trace = dir.file("calls.txt");
    ProgramOutcome outcome;
    if (traced) {
      outcome = runTraced(dir, model, trace, "openat,unlink", false);
    } else {
      ProgramCall call;
      call.arguments = {model, "-o", "autoexit"};
      outcome = runToEnd(dir, call);
    }
    ASSERT_EQ(outcome.status, std::optional<int>(0)) << readFile(log.string());
    std::map<int32_t, Point> nodes;
    tipFollowsThePeer(dir, job, beam, nodes);

    const std::string text = readFile(log.string());
    EXPECT_EQ(text.find(oldText), std::string::npos);
    EXPECT_NE(text.find("Initializing and data checking..."), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::status(log).permissions(), oldPerms);
    if (c.old == OldLog::kLinkToAFileElsewhere) {
      EXPECT_TRUE(std::filesystem::is_symlink(log));
      EXPECT_EQ(std::filesystem::read_symlink(log), elsewhere);
    }
    if (c.old != OldLog::kPlainFile) {
      EXPECT_TRUE(std::filesystem::equivalent(log, elsewhere));
    }
    if (!traced) continue;

    // How the run opened its log: emptied in place (O_TRUNC) or made anew after the old one went.
    bool emptied = false;
    bool madeAnew = false;
    bool removed = false;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"" + log.string() + "\"") == std::string::npos) continue;
      if (startsWith(line, "unlink(")) removed = true;
      if (!startsWith(line, "openat(")) continue;
      emptied = emptied || line.find("O_TRUNC") != std::string::npos;
      madeAnew = madeAnew || line.find("O_EXCL") != std::string::npos;
    }
    const bool plain = c.old == OldLog::kPlainFile;
    EXPECT_EQ(emptied, !plain);
    EXPECT_EQ(madeAnew, plain);
    EXPECT_EQ(removed, plain);
  }
}

}  // namespace
}  // namespace vorbix::test
