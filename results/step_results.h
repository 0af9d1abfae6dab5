#pragma once
// The binary step results file (.oub, and .oubl and .oubh in the same format): the header and
// the column-name blocks, one step per call (node rows, element block, mesh block), and the
// routines the other result writers share. Byte layout: results/oub_layout.h.
//
// Writer state is process-wide: the remembered .oub path (results/result_files.h), the node
// column count of the last header and the step counter. Runs on the analysis thread only.

#include <cstdint>
#include <chrono>
#include <string>
#include <vector>

namespace vorbix {

class ResultFile;

// Appends one step to the file of the remembered .oub path, writing the header first when the
// path is empty or names a file whose header was not written since the names were cleared.
// initial: 1 for an initial-state write.
void writeStepResults(bool initial);
// Sets the .oub path to <job>.oub when empty, writes header and name blocks at the start of the
// file (keeping any steps behind them) and sets the node column count.
void writeResultHeader(bool initial);
// A run ended before its step is written (a stop that does not wait): the step results file cut
// back to its last complete step, after the write under way has ended (it waits for it up to
// `wait`). Writes that come after this wait for ever: the caller ends the process. May be called
// from any thread. Returns the time of the last complete step the file keeps (NaN: none).
double cutStepResultsToCompleteSteps(std::chrono::milliseconds wait);
// Points the remembered .oub path at <job><extension> (".oubl", ".oubh", back to ".oub").
void setStepResultsPath(const std::wstring& extension);

// Element name block (rod, beam, then shell names, each followed by NUL; one NUL when none
// was added) and the rod, beam and shell column counts; returns the block length, 0 (and an
// empty block) when the mesh has no rod, beam or shell.
int32_t buildElementColumnNames(std::string& block, int32_t* rodColumns, int32_t* beamColumns, int32_t* shellColumns);
// Node column names of the current flags and layout, in file order.
std::vector<std::string> nodeColumnNames();
// Writes the element block at the file's current position.
void writeElementResultBlock(ResultFile& file);
// When the mesh-output flag is set, writes the mesh block at the current position and counts it.
void writeMeshBinary(ResultFile& file);

int32_t nodeColumnCount();
// Index of the next step record.
int32_t stepCounter();
int32_t meshBlocksWritten();
// The time of the last step written since the writer state was reset; false when none was.
bool lastStepResultsTime(double* time);

// Offered, not used by a run: while element failure is active, starts the next member of a
// numbered series of job files after a mesh change. The series number is the mesh-block count,
// which each call advances by one as each mesh block does; it is appended to the job base path
// of the run's first call (so the series runs <job>1, <job>2, ... and never <job>12). The mesh
// file of that numbered job is written and becomes the job base path, its earlier result files
// are removed (deleteResultFiles without the numbered series) and the remembered result paths
// forgotten, so that the next results go to the numbered job's files. From the second call on,
// the PCGLSS library's ".PCS" and ".PCE" files under the scratch base are removed first.
void advanceCrackOutput();

// yyyymmdd of the build, header field 40.
int32_t resultBuildStamp();

// Start of a run: step counter, column count, mesh-block count and mesh series, remembered
// paths, export warnings and the imported nodal table back to their start values, so a second
// run in the process writes what the first wrote.
void resetResultWriterState();

}  // namespace vorbix
