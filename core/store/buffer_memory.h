#pragma once
// BufferMemorySystem: the paging layer under the paged record store. Fixed-size pages live in
// a bounded set of page frames; a page that must leave memory is written to one scratch file
// (page slot s at byte offset s x page size) and read back on demand. Directories (one per
// paged database version) cut their byte stream into slots of a record size.
//
// Not thread-safe on its own: the paged store holds the record-store lock around every page
// selection that may run in a parallel pass; the record copies run outside it on pinned frames,
// and so do the page transfers of pinnedRecordAddress with a PageTransfer (a frame in transit).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorbix {

// The sizes of the system. The solver uses the defaults; the mesh generator uses 1,024,000-byte
// pages, 2,048,000 bytes at start and at most 512 frames.
struct BufferMemoryConfig {
  int32_t pageBytes = 10240000;
  int64_t defaultBytes = 20480000;  // what initBufferMemory(0) asks for
  int32_t maxFrames = 96;
  int32_t pageSlots = 409600;       // pages the scratch file may hold
  // Pages move between the frames and the scratch file past the page cache where the file system
  // lets them (O_DIRECT: a page size, frame and offset all multiples of 4096 bytes); otherwise,
  // and when this is off, through the page cache.
  bool directTransfers = true;
};

// The sizes of the mesh generator's paged store.
inline constexpr BufferMemoryConfig kMesherBufferMemory{1024000, 2048000, 512, 409600};

inline constexpr int32_t kBufferDirectoryCount = 24;

// Takes effect at the next initBufferMemory. The sizes are checked (page size and slot count at
// least 1, frames at least 1).
void setBufferMemoryConfig(const BufferMemoryConfig& config);
const BufferMemoryConfig& bufferMemoryConfig();
// Page size of the current set-up.
int32_t bufferPageBytes();

// Sets the memory up for a new run: (bytes, or the default when 0) / page size frames, at least
// one and at most the maximum; every directory and slot free.
void initBufferMemory(int64_t bytes);
// The first free directory, set up for the record size (at least 1); error 2 when all are in use,
// error 0 when a record does not fit a page.
int32_t createBufferDirectory(int32_t recordSize, uint8_t evictable);
// A range [begin, end) of bytes of a directory's stream.
struct StreamRange {
  int64_t begin;
  int64_t end;
};
// Gives the directory's frames back, frees its scratch-file slots and the directory. Frames are
// cleared for their next page; writtenBytes, when not negative, bounds the bytes of the
// directory's stream (page p starting at byte p x records per page x record size) that were ever
// written, and only those are cleared, the rest of every frame being zero still. The ranges of
// unwritten (in increasing order, not overlapping) lie below that bound and were never written
// either: they are zero already and are left alone, so that pages the run never touched are not
// brought in only to be cleared.
void releaseDirectory(int32_t directory, int64_t writtenBytes = -1, const std::vector<StreamRange>& unwritten = {});
// Gives the directory's frames back, frees its scratch-file slots and the directory, as
// releaseDirectory does, for a directory whose pages are dead while the run needs its memory
// elsewhere: nothing is written or cleared, the frames' memory goes back to the system (zero
// pages at the next touch), and the pages on the scratch file are dropped. Frames that are pinned
// or lent out keep their bytes.
void discardDirectory(int32_t directory);
// Address of the first byte of a slot of the directory's stream (selecting its page).
std::byte* pageRecordAddress(int32_t directory, int64_t slot);
std::byte* pageRecordAddressForWrite(int32_t directory, int64_t slot);
// The same address with its frame pinned (marked changed when forWrite): the page stays in that
// frame, never evicted, until unpinBufferFrame(*frame), so a worker may copy the record's bytes
// after it has let the record-store lock go. Called under the lock; unpinning needs no lock,
// and a thread holding a pin never takes the lock before it unpins.
std::byte* pinnedRecordAddress(int32_t directory, int64_t slot, bool forWrite, int32_t* frame);
// A page transfer left for after the record-store lock: the frame that was chosen for the page is
// marked in transit (pinned, never evicted, and every other thread that selects its page waits
// for it) while the page it held is written out and the new page read in by the thread that chose
// it, outside the lock; or the page was found in transit and the thread waits for it.
struct PageTransfer {
  int32_t frame = -1;        // the frame in transit for this thread to fill; -1 for none
  int32_t awaited = -1;      // a frame in transit for another thread to fill; -1 for none
  int32_t writeSlot = -1;    // the slot the frame's former page goes to; -1 for none
  int32_t readSlot = -1;     // the slot of the page to read in; -1 for none
  int32_t slotWriter = -1;   // a frame whose former page is still going to readSlot; -1 for none
  bool clear = false;        // a page never saved: the frame's bytes are cleared
  std::byte* memory = nullptr;  // the frame's bytes
  int fileHandle = -1;
  int directHandle = -1;
};
// pinnedRecordAddress whose page transfer is left in `transfer`: completePageTransfer(transfer)
// once the lock is let go, before the bytes are touched.
std::byte* pinnedRecordAddress(int32_t directory, int64_t slot, bool forWrite, int32_t* frame, PageTransfer& transfer);
// Does or awaits the transfer (without the lock) and empties it. A failed transfer ends the run
// (reportBufferError), also in every thread that waits for it.
void completePageTransfer(PageTransfer& transfer);
// For tests: called by the thread that moves a claimed frame's pages, before the bytes move.
void setPageTransferHookForTesting(void (*hook)());
void unpinBufferFrame(int32_t frame);
// A page of a directory waiting on the scratch file, given a frame of its own by
// claimFramesForSavedPages: readClaimedPage brings its bytes in.
struct ClaimedPageRead {
  int32_t slot = -1;
  std::byte* memory = nullptr;
};
// Frames a page may take without evicting another: free ones and ones still to be added.
int32_t bufferFramesAvailable();
// The directory's pages 0 to lastPage that lie on the scratch file and in no frame.
int32_t bufferPagesOnFile(int32_t directory, int32_t lastPage);
// Gives the directory's pages 0 to lastPage that lie on the scratch file and in no frame a frame
// each, lowest page first, at most maxPages of them and only from available frames (no page is
// evicted). The frames join the directory as loaded, unchanged pages, and their reads are
// appended for the caller, who runs every one of them (readClaimedPage, on any threads, without
// the lock) before any of those pages is used. Returns the number of pages claimed.
int32_t claimFramesForSavedPages(int32_t directory, int32_t lastPage, int32_t maxPages,
                                 std::vector<ClaimedPageRead>& reads);
void readClaimedPage(const ClaimedPageRead& read);
// Frees frames for up to `pages` pages of the directory: frames of other evictable directories
// (neither pinned nor lent out), the least recently loaded first, give their pages up, each
// written to the scratch file first when it is changed or was never saved (as an eviction would),
// and join the free list; their memory stays. Frames already free or still to be added count
// first. For a read that is about to go through many pages of one directory while the others
// wait (the solver's read of the element matrices), so that its pages do not push each other
// out of the few frames the others leave. Stops without an error at a page that cannot be
// written (disk full): that page stays. Returns the frames now available.
int32_t makeFramesAvailable(int32_t directory, int32_t pages);
void selectBufferPage(int32_t directory, int32_t page);
int32_t loadBufferPage(int32_t directory, int32_t page);
int32_t findPageToEvict(int32_t directory);
void unlinkFrame(int32_t frame);
void flushBufferPage(int32_t frame);
void readPageFromDisk(int32_t slot, std::byte* memory);
void writePageToDisk(int32_t slot, const std::byte* memory);
void openRuntimeDiskFile();
// Frees every frame, closes the scratch file and deletes it.
void releaseBufferMemory();
// Closes the scratch file and deletes it on a thread of its own (the file system takes a while to
// free the blocks of a large file: about 0.2 s a GB), for the end of a run whose memory is freed
// meanwhile. Every page the file held is lost: the store's slots are all freed, and a page in a
// frame counts as never saved. awaitScratchFileRemoval, releaseBufferMemory and the next opening
// of a scratch file wait for the deletion.
void beginScratchFileRemoval();
void awaitScratchFileRemoval();
// One more frame while fewer than the maximum exist and adding has not failed; -1 otherwise.
int32_t addBufferFrame();
void resetBufferFrames();
// Makes a non-evictable directory of record size 1 whose pages 0 to k - 1 (k = bytes / page
// size, rounded up) lie in the first k frames of the initial block, one contiguous area, which
// is returned; the memory is set up anew first when the initial block has fewer than k + 1 frames.
std::byte* mapDirectoryToFrames(int32_t* directory, int64_t bytes);
// Saves the pages of the last frames of the initial block that hold the bytes and lends their
// memory out as one contiguous scratch area (null when the block is too small or already lent).
// The paged store is not used until returnBorrowedFrames reads the pages back.
std::byte* borrowFrames(int64_t bytes);
void returnBorrowedFrames();
// Drops the pages of the directory above the given page: their frames go to the free list and
// their slots leave the directory's chain (marked -2, not reused until the next set-up).
void truncateDirectory(int32_t directory, int32_t page);
// Writes every page an evictable directory holds in a frame to the scratch file (those changed
// since they were read, or never saved) and gives the frames back, their memory returned to the
// system: the pages stay where they are and come back from the file when next selected. Frames
// that are pinned, lent out or held by a non-evictable directory keep their pages. When a page
// cannot be written (disk full) it stops there without an error: the pages not saved stay in
// their frames. Returns the number of frames given back. For the time a run holds no page it needs (the solver's
// factorisation), so that the frames do not add to the memory that the solver needs.
int32_t pageOutBufferFrames();
// Bytes of frame memory holding a page (what pageOutBufferFrames can give back).
int64_t residentFrameBytes();
void setEvictable(int32_t directory, uint8_t value);
void restoreEvictable(int32_t directory);
// Logs "buffer memory system error number=" with n and the error's text, then fatalExit(99).
[[noreturn]] void reportBufferError(int32_t n);

// What tests and benchmarks look at.
struct BufferFrameState {
  int32_t directory;
  int32_t page;
  int32_t changed;
  int32_t slot;
  int32_t loadStamp;
};
int32_t bufferFrameCount();
// The frames the memory may come to hold: the maximum while frames may still be added, else the
// frames there are.
int32_t bufferFrameLimit();
BufferFrameState bufferFrameState(int32_t frame);
// The page number stored in a slot (-1 free).
int32_t bufferSlotPage(int32_t slot);
bool scratchFileOpen();
std::wstring scratchFilePath();
// Whether the open scratch file takes page transfers past the page cache (none refused so far).
bool scratchTransfersDirect();

}  // namespace vorbix
