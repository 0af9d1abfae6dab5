#pragma once
// The solver scratch files beside the job (".t3" to ".t20") and the end of a solution sequence:
// releaseSolverFiles (closeSolverFiles of the dispatch) deletes them, releases the PCGLSS state
// and library and resets the equation numbering; deleteJobScratchFiles removes the PCGLSS
// library's own files under the scratch base unless KIVO_DEBUG asks to keep them.

#include <cstdint>
#include <string>

namespace vorbix {

enum class SolverScratchFile : int32_t { T3, T4, T5, T8, T9, T10, T11, T20 };
inline constexpr int32_t kSolverScratchFileCount = 8;

// The job base path plus the file's extension.
std::wstring solverScratchPath(SolverScratchFile file);
// Creates the file (exclusively, mode 0600; a file left by an earlier run is removed first) and
// returns its descriptor, or the descriptor when it is open already; -1 when it cannot be made.
// The file counts as created until releaseSolverFiles deletes it.
int32_t openSolverScratchFile(SolverScratchFile file);
// The open descriptor, -1 when closed.
int32_t solverScratchDescriptor(SolverScratchFile file);
// Closes the file and keeps it.
void closeSolverScratchFile(SolverScratchFile file);

// libraryKind: the solver kind is above the multigrid one, and the PCGLSS library's kept
// factorisation is released and its files deleted as well.
void releaseSolverFiles(bool libraryKind);
void deleteJobScratchFiles();

}  // namespace vorbix
