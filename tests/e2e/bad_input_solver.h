#pragma once
// Bad input to the solution, the result files and the adaptive refinement, each a small job made
// from an example: what is wrong, the message the run must give and where, and what the run may
// leave. Every row ends the run with a non-zero status; its other job's files and its inputs stay
// as they were.

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bad_input_cases.h"
#include "example_jobs.h"

namespace vorbix::test {

struct SolverBadInput {
  const char* what;
  // Prepares the job in the folder and returns the model path to run.
  std::function<std::string(const std::filesystem::path& folder)> prepare;
  const char* message;
  // A further part after the message: the file, the setting or the value.
  const char* place = nullptr;
  // Steps of the job's results file (.oub); -1: no results file; -2: whatever the run wrote
  // before the failure (a results file cut short by the failed write itself).
  int resultSteps = -1;
  std::map<std::string, std::string> environment = {};
  // Largest file the run may write (RLIMIT_FSIZE, bytes); 0: no limit. A write beyond it fails
  // as on a full disk, with "File too large" in place of "No space left on device".
  long fileSizeLimit = 0;
  // The log cannot be written: the message is on standard error instead.
  bool onStandardError = false;
  // Files of the folder that must not exist after the run (a half-written refined model, mode
  // shapes of a refused eigen solution).
  std::vector<std::string> absent = {};
  // Largest address space of the run (RLIMIT_AS, ulimit -v, bytes); 0: no limit.
  long addressSpaceLimit = 0;
  // Under a process limit: the message at least eight of the row's ten runs give (the rows give
  // only the start of their memory message otherwise); none when null.
  const char* usualMessage = nullptr;
};

// The example's files in the folder under another job name; returns the model path.
inline std::string copyExampleAs(const std::string& example, const std::string& job,
                                 const std::filesystem::path& folder) {
  for (const char* extension : kJobExtensions) {
    writeFile((folder / (job + extension)).string(), readFile(exampleFile(example, extension)));
  }
  return (folder / (job + ".xmd")).string();
}

// The model file with the parts replaced in turn (the test fails for a part that is absent).
inline void editModel(const std::string& model, const std::vector<std::pair<std::string, std::string>>& changes) {
  std::string text = readFile(model);
  for (const auto& [part, by] : changes) text = replaced(text, part, by);
  writeFile(model, text);
}

// The bar as a modal (or buckling) job asking for the modes; with density 7.8e-9 unless left out.
inline std::function<std::string(const std::filesystem::path&)> barEigen(const std::string& analysis,
                                                                        const std::string& modes, bool subspace,
                                                                        bool density, bool load = true) {
  return [=](const std::filesystem::path& folder) {
    const std::string model = copyExample("bar", folder);
    std::vector<std::pair<std::string, std::string>> changes = {
        {"<sys_analysis_type>static</sys_analysis_type>",
         "<sys_analysis_type>" + analysis + "</sys_analysis_type><sys_analysis_eigen><noModes>" + modes +
             "</noModes>" + (subspace ? "<use_subspaceiteration>1</use_subspaceiteration>" : "") +
             "</sys_analysis_eigen>"}};
    if (density) {
      changes.push_back({"\t\t<prop_young_modulus>",
                         "\t\t<prop_mass_density><value>7.8e-9</value></prop_mass_density>\n\t\t<prop_young_modulus>"});
    }
    editModel(model, changes);
    if (!load) writeFile(model, withoutConditions(readFile(model), "bc_nodeapplied"));
    return model;
  };
}

// The hexa8 cantilever 10 x 1 x 1 as job my_beam with an adaptive setting.
inline std::function<std::string(const std::filesystem::path&)> refinedBeam(const std::string& setting) {
  return [setting](const std::filesystem::path& folder) {
    const std::string model = copyExampleAs("cantilever_hexa8_10x1x1", "my_beam", folder);
    editModel(model, {{"</system>", "<sys_opt_adaptive>" + setting + "</sys_opt_adaptive>\n</system>"}});
    return model;
  };
}

inline const char* const kUniformTwo = "<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>2</h_division>";

// A restart file of this build for a mesh of the given node and element counts, every entry
// empty: its layout is sound, its mesh is not the model's.
inline std::string restartFileOfMesh(int32_t nodes, int32_t elements, int32_t valuesPerNode) {
  std::string bytes;
  const auto put = [&bytes](const void* value, std::size_t size) {
    bytes.append(static_cast<const char*>(value), size);
  };
  const float version = 1.5f;
  const double time = 0.0;
  put(&version, sizeof version);
  put(&time, sizeof time);
  for (const auto& [count, header] : {std::pair{nodes + 1, valuesPerNode}, std::pair{elements + 1, 0}}) {
    put(&count, 4);
    put(&header, 4);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t none = 0;
      put(&i, 4);
      put(&none, 4);
    }
  }
  return bytes;
}

// The bar reading prescribed nodal values from the node result file prev.nrs (its 44 nodes, three
// columns, two steps), the row of `node` in the second step replaced by `row` and, when given,
// `tail` appended to the file.
inline std::function<std::string(const std::filesystem::path&)> barFromNodeResults(int node, const std::string& row,
                                                                                  const std::string& tail = "") {
  return [=](const std::filesystem::path& folder) {
    const std::string model = copyExample("bar", folder);
    std::string text = "node_result dispx dispy dispz time/step 0.5\n";
    for (const char* time : {"", "1"}) {
      if (*time != '\0') text += std::string("time/step ") + time + "\n";
      for (int n = 1; n <= 44; ++n) {
        text += (*time != '\0' && n == node) ? row : std::to_string(n) + " 0.001 -0.0002 0";
        text += "\n";
      }
    }
    writeFile((folder / "prev.nrs").string(), text + tail);
    editModel(model, {{"\t</system>", "\t\t<sys_opt_restart><restart>1</restart><initialization_file>prev.nrs"
                                       "</initialization_file></sys_opt_restart>\n\t</system>"}});
    return model;
  };
}

// The bar reading prev.nrs as barFromNodeResults writes it (no row replaced), the file then cut
// after the first `keep` bytes of the second step's row of `node`.
inline std::function<std::string(const std::filesystem::path&)> barFromCutNodeResults(int node, std::size_t keep) {
  return [=](const std::filesystem::path& folder) {
    const std::string model = barFromNodeResults(0, "")(folder);
    const std::string file = (folder / "prev.nrs").string();
    const std::string text = readFile(file);
    const std::string row = "\n" + std::to_string(node) + " ";
    const std::size_t at = text.find(row, text.find("time/step 1\n"));
    EXPECT_NE(at, std::string::npos);
    writeFile(file, text.substr(0, at + 1 + keep));
    return model;
  };
}

// A restart file of this build for the bar (44 nodes, 10 elements, 20 values a node), node 3
// holding `values`.
inline std::string barRestartWithNodeValues(const std::vector<double>& values) {
  std::string bytes;
  const auto put = [&bytes](const void* value, std::size_t size) {
    bytes.append(static_cast<const char*>(value), size);
  };
  const float version = 1.5f;
  const double time = 0.0;
  put(&version, sizeof version);
  put(&time, sizeof time);
  const auto valuesPerNode = static_cast<int32_t>(values.size());
  for (const auto& [count, header] : {std::pair{45, valuesPerNode}, std::pair{11, 0}}) {
    put(&count, 4);
    put(&header, 4);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t n = header > 0 && i == 3 ? valuesPerNode : 0;
      put(&i, 4);
      put(&n, 4);
      if (n > 0) put(values.data(), values.size() * sizeof(double));
    }
  }
  return bytes;
}

// The eigen solutions, the frequency domain and the multigrid route.
inline std::vector<SolverBadInput> badSolutionInputs() {
  using Folder = std::filesystem::path;
  return {
      {"undamped frequency-domain step at a natural frequency",
       [](const Folder& folder) {
         const std::string model = copyExample("damped_cube", folder);
         editModel(model, {{"<prop_mass_damping>\n\t\t\t<value>0.1</value>", "<prop_mass_damping>\n\t\t\t<value>0</value>"},
                           {"<prop_stiffness_damping>\n\t\t\t<value>0.025</value>",
                            "<prop_stiffness_damping>\n\t\t\t<value>0</value>"}});
         return model;
       },
       "Error! Frequency-domain step at the frequency w = 2: the dynamic stiffness K - w^2 M + i w C is singular to "
       "working precision",
       "w is a natural frequency of the model, which has no damping. Give its materials damping", 1},
      {"buckling stage without a load", barEigen("buckling", "1", false, false, false),
       "Error! The buckling stage has no stress to buckle under: the load step before it leaves every element without "
       "stress",
       nullptr, -1, {}, 0, false, {"bar.eib"}},
      {"modal stage without a density (Lanczos)", barEigen("modal", "2", false, false),
       "Error! The modal stage has no mass: no node carries a mass and no material gives a density",
       "(prop_mass_density; material 0 (steel) has none)", -1, {}, 0, false, {"bar.eib"}},
      {"modal stage without a density (subspace iteration)", barEigen("modal", "2", true, false),
       "Error! The modal stage has no mass: no node carries a mass and no material gives a density",
       "(prop_mass_density; material 0 (steel) has none)", -1, {}, 0, false, {"bar.eib"}},
      {"more modes than unknowns", barEigen("modal", "200", false, true),
       "Error! sys_analysis_eigen of the model file asks for 200 modes (noModes), but the model has 124 free unknowns",
       nullptr, -1, {}, 0, false, {"bar.eib"}},
      {"2^31-1 modes (subspace iteration)", barEigen("modal", "2147483647", true, true),
       "Error! sys_analysis_eigen of the model file asks for 2147483647 modes (noModes), but the model has 124 free "
       "unknowns",
       nullptr, -1, {}, 0, false, {"bar.eib"}},
      {"singular system under the multigrid route",
       [](const Folder& folder) {
         const std::string model = copyExample("bar", folder);
         editModel(model, {{"<solver1>solver_direct</solver1>", "<solver1>solver_frontal</solver1>"},
                           {"<solver2>solver_direct</solver2>", "<solver2>solver_frontal</solver2>"}});
         writeFile(model, withoutConditions(readFile(model), "bc_nodefixed"));
         return model;
       },
       "Error! The multigrid solver stopped after ",
       "above its tolerance 1e-06: the system is singular (a part free to move or without stiffness: check the "
       "supports and materials)"},
      {"restart file of another mesh",
       [](const Folder& folder) {
         const std::string model = copyExample("bar", folder);
         writeFile((folder / "other.rs").string(), restartFileOfMesh(189, 80, 12));
         editModel(model, {{"\t</system>", "\t\t<sys_opt_restart><restart>1</restart><initialization_file>other.rs"
                                           "</initialization_file></sys_opt_restart>\n\t</system>"}});
         return model;
       },
       "Error! The restart file ",
       "other.rs was written for another mesh: its nodal value section runs to node 189, the model's mesh to node 44"},
      {"node result file with \"100C\" for a value", barFromNodeResults(2, "2 0.001 100C 0"),
       "Error! The node result file ",
       "prev.nrs, line 48: the value \"100C\" of node 2, column dispy, is not a finite number"},
      {"node result file with a row cut short", barFromNodeResults(7, "7 0.001"), "Error! The node result file ",
       "prev.nrs, line 53: node 7 has 1 of the 3 values of a row"},
      {"node result file with NaN for a value", barFromNodeResults(44, "44 nan 0 0"), "Error! The node result file ",
       "prev.nrs, line 90: the value \"nan\" of node 44, column dispx, is not a finite number"},
      {"node result file with a node number followed by text", barFromNodeResults(5, "5x 0.001 -0.0002 0"),
       "Error! The node result file ", "prev.nrs, line 51: \"5x\" is not a node number"},
      {"node result file with a step time followed by a unit", barFromNodeResults(0, "", "time/step 2s\n"),
       "Error! The node result file ", "prev.nrs, line 91: the step's time \"2s\" is not a finite number"},
      // A file cut short: its last row ends without its line end (the writer ends every line), or
      // it ends at a line end with the rows of the later nodes missing.
      {"node result file cut inside a row", barFromCutNodeResults(30, std::strlen("30 0.001 -0.000")),
       "Error! The node result file ",
       "prev.nrs, line 76: the file ends inside this line, after \"30 0.001 -0.000\", with no line end: it was cut "
       "short"},
      {"node result file cut after a whole value of a row", barFromCutNodeResults(30, std::strlen("30 0.001 -0.0002 0")),
       "Error! The node result file ", "prev.nrs, line 76: the file ends inside this line, after \"30 0.001 -0.0002 0\""},
      {"node result file cut at the line end after node 30",
       barFromCutNodeResults(30, std::strlen("30 0.001 -0.0002 0\n")), "Error! The node result file ",
       "prev.nrs holds no row of nodes 31 to 44 (14 of the model's 44 nodes) in its step 2 (time/step 1): the run "
       "takes every node's prescribed values from its row"},
      {"node result file without the row of node 7",
       [](const Folder& folder) {
         const std::string model = barFromNodeResults(0, "")(folder);
         const std::string file = (folder / "prev.nrs").string();
         writeFile(file, replaced(readFile(file), "\n7 0.001 -0.0002 0\n", "\n"));
         return model;
       },
       "Error! The node result file ", "prev.nrs holds no row of node 7 (1 of the model's 44 nodes) in its step 1 "
                                       "(time/step 0.5)"},
      {"node result file of 4 MB without a line end", barFromNodeResults(0, "", std::string(4 << 20, '1')),
       "Error! The node result file ", "prev.nrs, line 91: the line is longer than 1048576 characters"},
      {"restart file with NaN among the nodal values",
       [](const Folder& folder) {
         const std::string model = copyExample("bar", folder);
         writeFile((folder / "nan.rs").string(), barRestartWithNodeValues(std::vector<double>(20, std::nan(""))));
         editModel(model, {{"\t</system>", "\t\t<sys_opt_restart><restart>1</restart><initialization_file>nan.rs"
                                           "</initialization_file></sys_opt_restart>\n\t</system>"}});
         return model;
       },
       "Error! The restart file ", "nan.rs is damaged: value 1 of entry 3 of its nodal value section is nan"},
      {"KIVO_MTHREAD_WAIT of 2e9", [](const Folder& folder) { return copyExample("bar", folder); },
       "Error! KIVO_MTHREAD_WAIT is \"2e9\": it is the milliseconds a parallel region waits after starting its "
       "threads, a whole number from 0 to 10000",
       nullptr, -1, {{"KIVO_MTHREAD_WAIT", "2e9"}}},
      {"KIVO_MTHREAD_WAIT of 2000000000", [](const Folder& folder) { return copyExample("bar", folder); },
       "Error! KIVO_MTHREAD_WAIT is \"2000000000\": ", "a whole number from 0 to 10000", -1,
       {{"KIVO_MTHREAD_WAIT", "2000000000"}}},
      {"KIVO_OPTION of 1e10", [](const Folder& folder) { return copyExample("bar", folder); },
       "Error! KIVO_OPTION is \"1e10\": it is the run's option bits, a whole number from 0 to 2147483647", nullptr, -1,
       {{"KIVO_OPTION", "1e10"}}},
      {"KIVO_OPTION of 10000000000", [](const Folder& folder) { return copyExample("bar", folder); },
       "Error! KIVO_OPTION is \"10000000000\": ", "a whole number from 0 to 2147483647", -1,
       {{"KIVO_OPTION", "10000000000"}}},
      {"KIVO_MAXTHREAD of 0", [](const Folder& folder) { return copyExample("bar", folder); },
       "Error! KIVO_MAXTHREAD is \"0\": it is the most worker threads of a run, a whole number from 1 to 256", nullptr,
       -1, {{"KIVO_MAXTHREAD", "0"}}},
      {"NUMBER_OF_PROCESSORS of 8x", [](const Folder& folder) { return copyExample("bar", folder); },
       "Error! NUMBER_OF_PROCESSORS is \"8x\": it is the processor count, a whole number from 1 to 4096", nullptr, -1,
       {{"NUMBER_OF_PROCESSORS", "8x"}}},
      {"KIVO_V4 of 1.5", [](const Folder& folder) { return copyExample("bar", folder); },
       "Error! KIVO_V4 is \"1.5\": ", "a whole number from -2147483648 to 2147483647", -1, {{"KIVO_V4", "1.5"}}},
  };
}

// Result files that cannot be written: the message names the file and the reason.
inline std::vector<SolverBadInput> unwritableResultFiles() {
  using Folder = std::filesystem::path;
  const auto bar = [](const Folder& folder) { return copyExample("bar", folder); };
  return {
      {"log on a full disk",
       [bar](const Folder& folder) {
         const std::string model = bar(folder);
         std::filesystem::create_symlink("/dev/full", folder / "bar.log");
         return model;
       },
       "Error! Cannot write the log file ", "bar.log: No space left on device\n", -1, {}, 0, true},
      {"results file beyond the largest file the run may write", bar, "Error! Cannot write the results file ",
       "bar.oub: File too large", -2, {}, 4096},
      // The bar in three steps of 1 (a header of 293 bytes and steps of 4916): the disk fills in
      // the second step. What that step had written is cut away: the file holds the first step
      // whole and nothing after it.
      {"results file filled in the second of three steps",
       [bar](const Folder& folder) {
         const std::string model = bar(folder);
         editModel(model, {{"<finish_time>1</finish_time>", "<finish_time>3</finish_time>"}});
         return model;
       },
       "Error! Cannot write the results file ", "bar.oub: File too large", 1, {}, 8000},
      {"mode-shape file a folder",
       [](const Folder& folder) {
         const std::string model = barEigen("modal", "2", false, true)(folder);
         std::filesystem::create_directory(folder / "bar.eib");
         return model;
       },
       "Error! Cannot open the results file ", "bar.eib: Is a directory"},
      // The mode shapes (20 of 132 unknowns) are the first file of the run beyond 16000 bytes;
      // the solver library writes them into the working folder.
      {"eigen results beyond the largest file the run may write", barEigen("modal", "20", false, true),
       "Error! Solver File error: cannot write ", ".evc: File too large\n", -1, {}, 16000, false, {"bar.eib"}},
      {"text mode-shape file a folder",
       [](const Folder& folder) {
         const std::string model = barEigen("modal", "2", false, true)(folder);
         std::filesystem::create_directory(folder / "bar.eig");
         return model;
       },
       "Error! Cannot open the text results file ", "bar.eig: Is a directory", -1, {{"KIVO_V4", "1"}}},
  };
}

// The run's memory: a budget that is no number, a model too big for the process limit (the
// hexa8 cantilever of 60 x 20 x 20, 80706 unknowns, under ulimit -v 400 MB; the one of
// 160 x 16 x 16 on eight threads, whose run takes 1.5 GB and whose first small blocks already
// find the limit reached; the one of 40 x 4 x 4 on eight threads under 350 MB, whose factorisation
// on one thread needs the address space of its BLAS work buffer, 128 MiB and a page (134.2 MB), its
// factor (5.5 MB) and matrix and 16 MB for its first steps, 158 MB in all, where the run has some
// 20 to 80 MB left), a limit too small for the run to start its work. Each message says what the
// run needs, what it has and what would help.
inline std::vector<SolverBadInput> memoryLimitInputs() {
  using Folder = std::filesystem::path;
  const auto bar = [](const Folder& folder) { return copyExample("bar", folder); };
  const char* const budget = "the run's memory budget is a whole number of megabytes above 0\n";
  std::vector<SolverBadInput> cases;
  for (const char* value : {"abc", "0", "-5", "12x"}) {
    static std::deque<std::string> messages;  // the rows point into it
    messages.push_back(std::string("Error! KIVO_MAXMEMORY is \"") + value + "\": ");
    cases.push_back({"KIVO_MAXMEMORY that is no budget", bar, messages.back().c_str(), budget, -1,
                     {{"KIVO_MAXMEMORY", value}}});
  }
#if !defined(__SANITIZE_ADDRESS__)
  // (A sanitised program maps its shadow memory first: it cannot start under such a limit.)
  cases.push_back({"model too big for the process limit",
                   [](const Folder& folder) {
                     const examples::Job job = examples::hexaCantilever(60, 20, 20);
                     for (const auto& [extension, text] :
                          {std::pair{".xmd", job.xmd}, std::pair{".fe", job.fe}, std::pair{".geo", job.geo}}) {
                       writeFile((folder / (job.name + extension)).string(), text);
                     }
                     return (folder / (job.name + ".xmd")).string();
                   },
                   "Error! Out of memory: the equation solver needs ",
                   " MB the run has (of 400 MB, the process limit (ulimit -v)). ", -2, {}, 0, false, {}, 400000000});
  cases.push_back({"the 160 x 16 x 16 cantilever on eight threads under the process limit",
                   [](const Folder& folder) {
                     const examples::Job job = examples::hexaCantilever(160, 16, 16);
                     for (const auto& [extension, text] :
                          {std::pair{".xmd", job.xmd}, std::pair{".fe", job.fe}, std::pair{".geo", job.geo}}) {
                       writeFile((folder / (job.name + extension)).string(), text);
                     }
                     return (folder / (job.name + ".xmd")).string();
                   },
                   "Error! Out of memory: ",
                   "(of 400 MB, the process limit (ulimit -v)). Fewer threads (KIVO_MAXTHREAD below 8) or a higher "
                   "process limit (ulimit -v) would help.\n",
                   -2, {{"NUMBER_OF_PROCESSORS", "8"}}, 0, false, {}, 400000000});
  cases.push_back({"the 40 x 4 x 4 cantilever on eight threads under a process limit of 350 MB",
                   [](const Folder& folder) {
                     examples::CantileverData beam;
                     beam.poisson = 0.3;
                     const examples::Job job = examples::hexaCantilever(40, 4, 4, beam);
                     for (const auto& [extension, text] :
                          {std::pair{".xmd", job.xmd}, std::pair{".fe", job.fe}, std::pair{".geo", job.geo}}) {
                       writeFile((folder / (job.name + extension)).string(), text);
                     }
                     return (folder / (job.name + ".xmd")).string();
                   },
                   // The factorisation's 158 MB is what finds the limit, every time: under a process limit the
                   // solver library is mapped before the run's threads make their heaps. Loaded beside them, it
                   // once found in some runs on a loaded machine (3 of 10 at worst) that glibc's per-thread heaps
                   // (64 MB of address space each, taken as threads first allocate) had left the run 12 MB:
                   // "Error! Out of memory: loading the solver library libpcglss-8.0-x64.so (libopenblas.so.0:
                   // failed to map segment from shared object) needs more memory than the 12 MB the run has
                   // (of 350 MB, ...". The heaps still take what room they find: each thread's is
                   // made when it first allocates and wherever 64 MB still fit, so the room they leave
                   // the run lies anywhere below 64 MB, and in some runs on a loaded machine (one of ten at
                   // worst) it is 2 MB, which an allocation of the solver's before the factorisation
                   // finds: "... the equation solver needs more memory than the 2 MB the run has (of
                   // 350 MB, ...". Still the memory message, with its help.
                   "Error! Out of memory: ",
                   " MB the run has (of 350 MB, the process limit (ulimit -v)). Fewer threads (KIVO_MAXTHREAD below 8) "
                   "or a higher process limit (ulimit -v) would help.\n",
                   -2, {{"NUMBER_OF_PROCESSORS", "8"}}, 0, false, {}, 350000000,
                   "Error! Out of memory: the equation solver needs 158 MB, more than the "});
  // The bar where the run cannot even start its work: under 60 MB the solver library and what
  // it needs find no room to be mapped (or, when its early load took the room first, the paged
  // store none for its first frames); under 40 MB the element pass's workers cannot have their
  // arrays. Each is memory the run does not have, named as such, not a broken installation or
  // a failed task.
  cases.push_back({"the bar under a process limit of 60 MB", bar, "Error! Out of memory: ",
                   "(of 60 MB, the process limit (ulimit -v)). ", -2, {}, 0, false, {}, 60000000});
  cases.push_back({"the bar under a process limit of 40 MB", bar, "Error! Out of memory: ",
                   "(of 40 MB, the process limit (ulimit -v)). ", -2, {}, 0, false, {}, 40000000});
#endif
  return cases;
}

// Adaptive refinement: settings that cannot be meant, growth beyond the run's memory, refined
// model files that cannot be written.
inline std::vector<SolverBadInput> badRefinementInputs() {
  using Folder = std::filesystem::path;
  const std::string uniform = kUniformTwo;
  const char* const division = "; a refinement divides an element into 1 to 5 parts per direction.";
  std::vector<SolverBadInput> cases = {
      {"h_division 0", refinedBeam("<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>0</h_division>"),
       "Error! sys_opt_adaptive of the model file: h_division 0", division},
      {"h_division -2", refinedBeam("<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>-2</h_division>"),
       "Error! sys_opt_adaptive of the model file: h_division -2", division},
      {"h_division 1000", refinedBeam("<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>1000</h_division>"),
       "Error! sys_opt_adaptive of the model file: h_division 1000", division},
      {"target_errornorm 0",
       refinedBeam("<h_adaptive>1</h_adaptive><h_method>0</h_method><target_errornorm>0</target_errornorm>"),
       "Error! sys_opt_adaptive of the model file: target_errornorm 0; the target error must be a number above 0"},
      {"maxrefinement 0", refinedBeam(uniform + "<maxrefinement>0</maxrefinement>"),
       "Error! sys_opt_adaptive of the model file: maxrefinement 0; the number of refinements must be at least 1"},
      // 10 elements, then 80 and 640; the third refinement would make 5120, more than 20 MB
      // hold at 4 kB an element (and the solutions as those of 80 and 640 elements grew).
#if !defined(__SANITIZE_ADDRESS__)
      // (Not for a sanitised program, which cannot start under such a limit.) 10 elements, then
      // 80, 640 and 5120: the solution of the last (19686 equations, a factor of about 65 MB)
      // does not fit beside the rest of the run under 400 MiB. The refinement foresees it from
      // what the solutions of 640 elements took and stops before the mesh is built, instead of
      // leaving the run to the solver's memory message.
      {"maxrefinement 1000 with restarts under ulimit -v 400 MB",
       refinedBeam(uniform + "<maxrefinement>1000</maxrefinement>"
                             "<restartanalysis_after_refinement>1</restartanalysis_after_refinement>"),
       "Error! Refinement 3 would make 5120 elements of the 640 of the mesh, more than the ",
       " MB (the process limit (ulimit -v)) holds: the refinement stops. sys_opt_adaptive of the model file asks for "
       "more (maxrefinement 1000, target_errornorm 0.05).",
       1, {}, 0, false, {"my_beam_h3.fe", "my_beam_h3.geo", "my_beam_h3.kmd"}, 400L << 20},
#endif
      {"maxrefinement 1000 with restarts",
       refinedBeam(uniform + "<maxrefinement>1000</maxrefinement>"
                             "<restartanalysis_after_refinement>1</restartanalysis_after_refinement>"),
       "Error! Refinement 3 would make 5120 elements of the 640 of the mesh, more than the ",
       " that the run's memory of 20 MB (KIVO_MAXMEMORY) holds: the refinement stops. sys_opt_adaptive of the model "
       "file asks for more (maxrefinement 1000, target_errornorm 0.05).",
       1,
       {{"KIVO_MAXMEMORY", "20"}}, 0, false, {"my_beam_h3.fe", "my_beam_h3.geo", "my_beam_h3.kmd"}},
      {"refined model file a folder",
       [uniform](const Folder& folder) {
         const std::string model = refinedBeam(uniform)(folder);
         std::filesystem::create_directory(folder / "my_beam_h1.kmd");
         return model;
       },
       "Error! Cannot write the refined model file ",
       "my_beam_h1.kmd: Is a directory; the refined model ", 1, {}, 0, false, {"my_beam_h1.fe", "my_beam_h1.geo"}},
      // The refined mesh file (10.5 kB) is the first file of the run beyond 8000 bytes.
      {"refined mesh file beyond the largest file the run may write", refinedBeam(uniform),
       "Error! Cannot write the refined model file ", "my_beam_h1.fe: File too large; the refined model ", 1, {}, 8000,
       false, {"my_beam_h1.fe", "my_beam_h1.geo", "my_beam_h1.kmd"}},
  };
#if !defined(__SANITIZE_ADDRESS__)
  // Under ulimit -v 400 MB: 10 elements, then 1250 (5 x 5 x 5 each); the second refinement
  // would make 156250, 640 MB at 4 kB an element, more than the whole limit. The refinement
  // stops on what the process may still map, before the mesh is built or the solver asks for
  // its memory (the physical memory would have let it grow).
  cases.push_back({"maxrefinement 1000 under the process limit",
                   refinedBeam("<h_adaptive>1</h_adaptive><h_method>1</h_method><h_division>5</h_division>"
                               "<maxrefinement>1000</maxrefinement><target_errornorm>1e-6</target_errornorm>"
                               "<restartanalysis_after_refinement>1</restartanalysis_after_refinement>"),
                   "Error! Refinement 2 would make 156250 elements of the 1250 of the mesh, more than the ",
                   " MB (the process limit (ulimit -v)) holds: the refinement stops. sys_opt_adaptive of the model "
                   "file asks for more (maxrefinement 1000, target_errornorm 1e-06).",
                   1, {}, 0, false, {"my_beam_h2.fe", "my_beam_h2.geo", "my_beam_h2.kmd"}, 400000000});
#endif
  return cases;
}

}  // namespace vorbix::test
