#pragma once
// The scratch base a run holds in its working folder, and the scratch files it lists.
//
// A run stands for its scratch base with a file of that name (made exclusively) that it keeps
// locked for as long as it runs. The file starts with a fixed line and lists the run's scratch
// files that are not named after the base (the paged store's overflow file, the solver's files
// beside the job). The lock goes with the process however it ends, so a run that finds a marker
// it can lock knows that its run has ended without removing its files (SIGKILL, power loss),
// and removes them.

#include <ctime>
#include <string>

namespace vorbix {

// Makes the marker (O_CREAT|O_EXCL), locks it and writes its first line. False (errno set) when
// it cannot be made; EEXIST when a file of that name exists.
bool holdScratchMarker(const std::string& path);
// The marker held by this process; empty when none.
const std::string& heldScratchMarker();
// Lists a scratch file of the run in its marker, so that it is removed should the run end
// without removing it. Does nothing when no marker is held.
void noteScratchFile(const std::string& path);
// Removes the marker (its listed files are the run's own to remove) and lets its lock go.
void releaseScratchMarker();
// A run ended before it could remove its files itself (a stop that did not wait for its step):
// removes the files the marker lists and those named after the base, then the marker. Allocates
// nothing and takes no lock, so that it serves once the other threads are held.
void removeHeldScratchMarkerWithFiles();

// The extensions the run's files named after the scratch base take.
inline constexpr const char* kScratchBaseExtensions[] = {".evl", ".evc", ".PCS", ".PCE", ".clg"};

// Removes, in the folder, the markers of runs that have ended without removing them, the files
// they list and the files named after their base. Returns how many markers were removed. With
// changedBefore, a file last changed at that time of the system's coarse real-time clock (the
// clock of file times) or later is passed over without being opened: it is no dead run's.
int removeDeadRunsScratch(const std::string& folder, const timespec* changedBefore = nullptr);

// The same on a thread of its own, begun ahead of a run beside its start (the folder is known
// from the environment alone); the run then does not scan that folder itself. Made before any
// library starts to load (no thread can be made while one loads). A scan that cannot be begun
// is left to the run. It passes over the files changed since it began (the run's own marker
// among them), so the run takes its scratch name while the scan goes on.
void beginDeadRunsScanAhead(const std::string& folder);
// Whether a scan of this folder was begun ahead (once: the run's own scan asks); the scan may
// still be going.
bool deadRunsScannedAhead(const std::string& folder);
// Waits for a scan begun ahead to end.
void endDeadRunsScanAhead();

}  // namespace vorbix
