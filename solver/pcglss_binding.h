#pragma once
// The binding of the PCGLSS library (libpcglss-8.0-x64.so, interface in
// libs/pcglss/pcglss_abi.h): loading, registration of the call-back tables, and the options the
// option call-backs answer. The library serves the solver kinds 2 (iterative), 3 (direct) and 4
// (eigen). It is loaded by the first configuration of a run and released with the solver
// scratch files.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/pcglss/pcglss_abi.h"

namespace vorbix {

class PcglssLibrary;

struct PcglssOptions {
  // Megabytes of 1,000,000 bytes.
  double memoryLimit = 0.0;
  // "pccgThresh".
  double iterationThreshold = 1e-8;
  // 1 when the model gave iterErrorNorm.
  int32_t explicitThreshold = 0;
  // 0, 1, 4 or 5 (PCGLSS_SELECT_*).
  int32_t preconditionerMode = PCGLSS_SELECT_PCG_DEFAULT;
  // The library's implicit matrix-multiply mode: 3 or 0.
  int32_t fastMultMode = 0;
  // "lDofPerNode": the library's DOF code of each equation variable of a node.
  std::vector<int32_t> dofTable;
  // Status of the latest pcglssViaFuncs call.
  int32_t lastStatus = 0;
  // Answer of the indefinite query (-1 until first asked) and its hold count.
  int32_t indefiniteAnswer = -1;
  int32_t indefiniteHold = 0;
  // Kept factorisation: 0 none, 1 factored and kept, 2 solved with the kept one.
  int32_t keptFactorisation = 0;
  // The solver kind of the running solution (solvePcglss sets it), for the call-backs.
  int32_t kind = 0;
};
PcglssOptions& pcglssOptions();

// The process's binding (for the solution call).
PcglssLibrary& pcglssLibrary();

// 1 when the library and all seven entry points were bound, else 0 (a line naming the failure
// goes to the run's log file).
int32_t loadPcglss();
// Ends the run after a load that failed: the memory message was logged when the loader found no
// room for the library, else the installation is named.
[[noreturn]] void endRunForUnloadedPcglss();
void unloadPcglss();
// Loading the library with its CHOLMOD and BLAS takes milliseconds. The program starts
// the load on a thread of its own as a run starts (the file the run would load), beside the
// run's input and set-up; the run's own load then finds the library in memory. The early load
// holds the library only until the run's load has its own handle (or until endPcglssPreload),
// so the run's load and its release at the end are as before.
void startPcglssPreload();
// Waits for the early load and lets go of its hold; nothing when none was started. Safe from any
// thread, and more than once.
void endPcglssPreload();
// The run has read its model: the early load goes on to load what the ordering of a node graph of
// up to graphNodes nodes needs (a small graph needs nothing more), beside the run's set-up.
void announcePcglssModelSize(int32_t graphNodes);
// With the library bound: has it load now what the ordering of a node graph of up to graphNodes
// nodes needs, where the early load did not (a small graph needs nothing more), unless the process
// has an address-space limit (the library then loads it when it orders).
void preparePcglssOrdering(int32_t graphNodes);

// The DOF table from the nodal value layout (database 225); returns whether a variable keeps
// the fast mult-mode.
std::vector<int32_t> buildPcglssDofTable(bool* keepsFastMultMode);
// The fast mult-mode that the analysis settings allow (3 or 0), with the DOF table's verdict.
int32_t pcglssFastMultMode(bool dofTableKeepsIt);
// The preconditioner selector's mode for kind 2 from the iterative method and the threshold
// flag; returns whether the primal variant applies.
int32_t iterativePreconditionerMode(bool* primal);
// The memory limit in megabytes from the memory budget: the whole budget (its megabytes, a tenth
// kept for the rest of the process when the system sets it). What the library's BLAS maps for the
// threads of a factorisation under the process limit (ulimit -v) is the library's to count with
// the factor it makes, for the threads that make it.
double pcglssMemoryLimit();
// The memory the library's last call needed when it ended short of memory (bytes; 0 when the
// library did not say).
double pcglssMemoryNeeded();

// Option call-backs.
void pcglssIterationPoll();
void pcglssIterationMonitor(int32_t* iterationCount, double* record);
void pcglssSpeedupOptions(int32_t* reduceIO, int32_t* adaptPrecond);
void pcglssNoopInit4();
void pcglssNoopInit5();
double pcglssMemoryLimitCallback();
void pcglssPreconditionerSelector(int32_t* precondSelector);
void pcglssThreadCount(int32_t* activateParallelF, int32_t* threadCount);
void pcglssPreallocationQuery();
void pcglssNoopData4();
void pcglssMatrixIndefinite(int32_t* flag);
void pcglssNoopData6();
double pcglssDummyValue(double* value);
double pcglssZeroPivotValue();
int32_t pcglssMultiplyMode();
int32_t pcglssNodePType();
int32_t pcglssMaterialCount();
const char* pcglssJobName();
int32_t pcglssCoupledSetCount(int32_t* count1, int32_t* count2);
int32_t pcglssConstraintEquationCount(int32_t* count1, int32_t* count2);
int32_t pcglssCoupledSet();
int32_t pcglssConstraintEquation();
// Keeps what the library says of a failure (pcglssLastError) for the run's message.
void pcglssErrorMessage(const char* text);
// The message of a non-zero status of the library.
const char* pcglssStatusMessage(int32_t status);
// The reason the library gave for its last failure (a file and the system's reason, ...).
std::string& pcglssLastError();
void pcglssMessage(const char* text);
void pcglssMaterialFrame();
void pcglssEigenHook1();
void pcglssEigenHook2();

// Forgets the options and releases the library (the start of every run).
void resetPcglssState();

}  // namespace vorbix
