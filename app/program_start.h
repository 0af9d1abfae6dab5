#pragma once
// The program's start, before (and mostly without) the toolkit: the command line, the choice of
// a display, the process settings every run needs, and a model's run when nobody can see a
// window. This part links no toolkit library: a run without a display loads none of them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/window.h"

namespace vorbix {

// The run entry as the program calls it: runAnalysis, or a test's own.
using AnalysisEntry = std::function<int32_t(int32_t argc, wchar_t** argv, ProgressBar* bar, MainWindow* window)>;

// One run through the entry, with or without a window: what an earlier run reported is cleared
// first, and anything that escapes the entry (which catches its own failures) fails the run
// instead of ending the program. Returns the run's result.
int32_t runThroughEntry(const AnalysisEntry& entry, int32_t argc, wchar_t** argv, ProgressBar* bar, MainWindow* window);

// Nobody would see a window: there is no display (Qt's offscreen platform is then chosen unless
// another was asked for), or the offscreen platform was asked for.
bool windowUnseen();

// The command line after the program name (the toolkit has taken out its own options when a
// window is started), read in order up to the first request or fault:
// - the model to open: the first argument that does not begin with a dash, made absolute (any
//   further one is not looked at);
// - "-o autoexit" (or "-O"), before or after the model: the letter, one separator character (or
//   the gap to the next argument), optional blanks and exactly the word "autoexit";
// - "--help" and "--version";
// - anything else that begins with a dash, or "-o" without "autoexit", is a fault.
// Texts are UTF-8.
struct ProgramArguments {
  std::string modelPath;
  bool autoExit = false;
  bool help = false;
  bool version = false;
  // What is wrong with the command line, naming the argument; empty when nothing is.
  std::string fault;
};
ProgramArguments parseProgramArguments(const std::vector<std::string>& arguments);

// The path made absolute against the working folder and cleaned of "." and ".." parts and
// doubled separators; a trailing separator stays.
std::string absoluteModelPath(const std::string& path);

// Chooses Qt's offscreen platform when there is no display and none was asked for; true when
// there is no display.
bool chooseDisplayPlatform();
// The offscreen platform was asked for (or chosen): a window there is seen by no one either.
bool onOffscreenPlatform();
// Numbers are written and read in the "C" locale, whatever the toolkit set.
void useNumericCLocale();
// Makes the pages of the program's own data writable at once (before any thread starts).
void populateProgramData();
// The solver library's BLAS is loaded without workers of its own (OPENBLAS_NUM_THREADS=1)
// unless the user set their count; the library asks for those it wants as it factorises.
void startBlasWithoutWorkers();
// The OpenMP runtime of the numerical libraries lets its idle threads sleep at once
// (OMP_WAIT_POLICY=PASSIVE) unless the user chose how they wait.
void startOpenMpWaitingPassively();
// The multigrid library's MPI (Open MPI) starts on this process alone: no helper daemon, only the
// transport to itself (OMPI_MCA_ess_singleton_isolated=1, OMPI_MCA_pml=ob1, OMPI_MCA_btl=self),
// each unless the user set it; nothing when an MPI launcher started the process.
void startMpiOnThisProcessAlone();
// The BLAS's kernels named by the processor's instructions (OPENBLAS_CORETYPE), unless the user
// named them: of the widest vectors the processor has, whatever model number it reports.
void chooseBlasCoreType();
// The toolkit's runtime folder (XDG_RUNTIME_DIR): where the session gives none, the window makes one
// of the user's own, /tmp/vorbix-runtime-<uid> (a fresh /tmp/vorbix-runtime-XXXXXX when that name
// is taken by something that is not the user's private folder), so that the toolkit does not warn
// on standard error at every start. Nothing when the variable is set.
void providePrivateRuntimeFolder();
// Under an address-space limit (RLIMIT_AS), the threads' allocations share this many heaps (the
// first thread's and one other), unless MALLOC_ARENA_MAX says otherwise.
inline constexpr int kHeapsWithinAddressLimit = 2;
void keepHeapsWithinAddressLimit();
// What the process needs before any thread of its own or of a library starts, in this order:
// its heaps kept few under an address-space limit, its data made writable, the BLAS without
// workers, OpenMP waiting passively, MPI on this process alone, the BLAS's kernels named. Both programs call it first.
void prepareProcessBeforeThreads();
// The kernels for a processor with AVX-512 (F, VL, BW, DQ), AVX2 with FMA, AVX; none without.
const char* blasCoreTypeFor(bool avx512, bool avx2, bool avx);

// The process's exit status for a run's result: 0 for a clean run, else 1 (2 is the status of a
// command line the program does not understand, whatever the run's count of failures).
int exitStatusOf(int32_t result);

// The program's entry: a model's run without a display is done here, on this thread, and ends
// the process; everything else (a window, the help and version texts, a faulty command line)
// goes to the window program beside this one, which takes over the process.
int launchProgram(int argc, char** argv);

}  // namespace vorbix
