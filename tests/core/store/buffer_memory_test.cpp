// The buffer memory system: frame counts, the eviction order, the scratch file and its errors.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/parallel/thread_pool.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/scratch_marker.h"
#include "core/store/buffer_memory.h"
#include "store_fixture.h"
#include "support/env_guard.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace vorbix {
namespace {

class BufferMemory : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    env.set("KIVO_TEMP", dir.path().string());
  }
  // Four frames of pages of `pageBytes`, all of them there from the start.
  void fourFrames(int32_t pageBytes) {
    BufferMemoryConfig config;
    config.pageBytes = pageBytes;
    config.defaultBytes = 4 * static_cast<int64_t>(pageBytes);
    config.maxFrames = 4;
    setBufferMemoryConfig(config);
    initBufferMemory(0);
  }
  // Pages of 1000 bytes, two frames at start, at most four.
  void smallSystem(int32_t slots = 409600) {
    BufferMemoryConfig config;
    config.pageBytes = 1000;
    config.defaultBytes = 2000;
    config.maxFrames = 4;
    config.pageSlots = slots;
    setBufferMemoryConfig(config);
    initBufferMemory(0);
  }
  // Selects a page of the directory (record size 100, ten records a page), fills it with a byte.
  static void fillPage(int32_t directory, int32_t page, unsigned char value) {
    std::byte* address = pageRecordAddressForWrite(directory, static_cast<int64_t>(page) * 10);
    std::memset(address, value, 1000);
  }
  static bool pageHolds(int32_t directory, int32_t page, unsigned char value) {
    const std::byte* address = pageRecordAddress(directory, static_cast<int64_t>(page) * 10);
    for (int i = 0; i < 1000; ++i) {
      if (address[i] != std::byte{value}) return false;
    }
    return true;
  }
  int32_t frameOfPage(int32_t page) const {
    for (int32_t f = 0; f < bufferFrameCount(); ++f) {
      if (bufferFrameState(f).page == page) return f;
    }
    return -1;
  }
  bool dirEmpty() const { return std::filesystem::is_empty(dir.path()); }

  test::TempDir dir;
  test::EnvGuard env;
};

TEST_F(BufferMemory, FrameCountsAtStart) {
  const std::pair<int64_t, int32_t> cases[] = {{0, 2}, {30000000, 2}, {2000000000, 96}, {5000, 1}};
  for (const auto& [bytes, frames] : cases) {
    initBufferMemory(bytes);
    EXPECT_EQ(bufferFrameCount(), frames) << bytes;
  }
  smallSystem();
  EXPECT_EQ(bufferFrameCount(), 2);
  initBufferMemory(100000);
  EXPECT_EQ(bufferFrameCount(), 4);
  releaseBufferMemory();
  EXPECT_EQ(bufferFrameCount(), 0);
}

TEST_F(BufferMemory, EvictionOrderAndPagesReadBackIntact) {
  smallSystem();
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 4; ++page) fillPage(directory, page, static_cast<unsigned char>(page + 1));
  // Frames were added on demand: nothing saved, no scratch file.
  EXPECT_EQ(bufferFrameCount(), 4);
  EXPECT_FALSE(scratchFileOpen());
  EXPECT_TRUE(dirEmpty());

  // Page 4 takes the frame of page 0, which is saved to slot 0.
  const int32_t frameOfPage0 = frameOfPage(0);
  fillPage(directory, 4, 5);
  EXPECT_EQ(bufferSlotPage(0), 0);
  EXPECT_EQ(frameOfPage(4), frameOfPage0);
  EXPECT_TRUE(scratchFileOpen());
  EXPECT_EQ(scratchFilePath(), (dir.path() / "KIVO0000.TMP").wstring());

  // Page 0 again: page 1 (loaded longest ago) is saved to slot 1, page 0 comes back from slot 0.
  const int32_t frameOfPage1 = frameOfPage(1);
  EXPECT_TRUE(pageHolds(directory, 0, 1));
  EXPECT_EQ(bufferSlotPage(1), 1);
  EXPECT_EQ(frameOfPage(0), frameOfPage1);
  EXPECT_EQ(bufferFrameState(frameOfPage1).slot, 0);
  EXPECT_EQ(bufferFrameState(frameOfPage1).changed, 0);

  // List now 0, 4, 3, 2: page 1 comes back in the frame of page 2 (oldest load), saved to slot 2.
  const int32_t frameOfPage2 = frameOfPage(2);
  EXPECT_TRUE(pageHolds(directory, 1, 2));
  EXPECT_EQ(frameOfPage(1), frameOfPage2);
  EXPECT_EQ(bufferSlotPage(2), 2);

  // List 1, 0, 4, 3: from the third place on, page 4 and page 3 have no slot; the oldest load is
  // page 3, saved to slot 3.
  EXPECT_TRUE(pageHolds(directory, 2, 3));
  EXPECT_EQ(bufferSlotPage(3), 3);
  // List 2, 1, 0, 4: page 0 (third place, with a slot, unchanged) gives its frame without a write.
  const int32_t frameOfPage0Now = frameOfPage(0);
  EXPECT_TRUE(pageHolds(directory, 3, 4));
  EXPECT_EQ(frameOfPage(3), frameOfPage0Now);
  EXPECT_EQ(bufferSlotPage(4), -1);
  // Everything reads back.
  for (int32_t page = 0; page < 5; ++page) EXPECT_TRUE(pageHolds(directory, page, static_cast<unsigned char>(page + 1)));

  // A released directory frees its frames and slots; a new page starts empty.
  releaseDirectory(directory);
  for (int32_t slot = 0; slot < 5; ++slot) EXPECT_EQ(bufferSlotPage(slot), -1);
  const int32_t again = createBufferDirectory(100, 10);
  EXPECT_TRUE(pageHolds(again, 7, 0));
}

// Frames whose pages are dropped are zero for their next page, and the frames beside them keep
// their bytes: pages of whole small pages of memory and pages of 3 x 4096 + 100 bytes.
TEST_F(BufferMemory, DroppedFramesAreZeroForTheirNextPage) {
  for (const int32_t pageBytes : {4 * 4096, 3 * 4096 + 100}) {
    SCOPED_TRACE(pageBytes);
    fourFrames(pageBytes);
    ASSERT_EQ(bufferFrameCount(), 4);
    const auto holds = [&](int32_t directory, int32_t page, unsigned char value) {
      const std::byte* address = pageRecordAddress(directory, page);
      return std::all_of(address, address + pageBytes, [value](std::byte b) { return b == std::byte{value}; });
    };
    const int32_t kept = createBufferDirectory(pageBytes, 10);
    const int32_t dropped = createBufferDirectory(pageBytes, 10);
    std::memset(pageRecordAddressForWrite(kept, 0), 1, static_cast<std::size_t>(pageBytes));
    for (int32_t page = 0; page < 2; ++page) {
      std::memset(pageRecordAddressForWrite(dropped, page), 2, static_cast<std::size_t>(pageBytes));
    }
    std::memset(pageRecordAddressForWrite(kept, 1), 3, static_cast<std::size_t>(pageBytes));
    truncateDirectory(dropped, 0);
    releaseDirectory(dropped);
    const int32_t again = createBufferDirectory(pageBytes, 10);
    for (int32_t page = 0; page < 2; ++page) EXPECT_TRUE(holds(again, page, 0)) << page;
    EXPECT_TRUE(holds(kept, 0, 1));
    EXPECT_TRUE(holds(kept, 1, 3));
    releaseBufferMemory();
  }
}

// The frames of a released directory are cleared on the run's worker pool when there is one:
// for every pool size the next pages in them start empty and the pages of other directories stay.
TEST_F(BufferMemory, FramesOfAReleasedDirectoryAreClearedWithThePool) {
  constexpr int32_t kPageBytes = 2 * 4096 + 52;
  constexpr int32_t kFrames = 8;
  for (const int32_t threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    test::RecordingWindow window;
    runState().recordStoreClearPending = 1;
    runState().workerThreadSetting = threads;
    threadSettings();
    ThreadPoolGuard pool;
    BufferMemoryConfig config;
    config.pageBytes = kPageBytes;
    config.defaultBytes = kFrames * static_cast<int64_t>(kPageBytes);
    config.maxFrames = kFrames;
    setBufferMemoryConfig(config);
    initBufferMemory(0);
    ASSERT_EQ(bufferFrameCount(), kFrames);
    const auto holds = [&](int32_t directory, int32_t page, unsigned char value) {
      const std::byte* address = pageRecordAddress(directory, page);
      return std::all_of(address, address + kPageBytes, [value](std::byte b) { return b == std::byte{value}; });
    };
    const int32_t kept = createBufferDirectory(kPageBytes, 10);
    const int32_t dropped = createBufferDirectory(kPageBytes, 10);
    for (int32_t page = 0; page < 6; ++page) {
      std::memset(pageRecordAddressForWrite(dropped, page), 10 + page, static_cast<std::size_t>(kPageBytes));
    }
    for (int32_t page = 0; page < 2; ++page) {
      std::memset(pageRecordAddressForWrite(kept, page), 1 + page, static_cast<std::size_t>(kPageBytes));
    }
    releaseDirectory(dropped);
    const int32_t again = createBufferDirectory(kPageBytes, 10);
    for (int32_t page = 0; page < 6; ++page) EXPECT_TRUE(holds(again, page, 0)) << page;
    EXPECT_TRUE(holds(kept, 0, 1));
    EXPECT_TRUE(holds(kept, 1, 2));
    EXPECT_FALSE(scratchFileOpen());
    releaseBufferMemory();
  }
}

// A directory let go with the length of its stream clears only what the stream reached, and its
// next pages still start empty: a record that ends past the last whole record of a page (but
// inside the page), a page partly written, and a frame the stream never reached.
TEST_F(BufferMemory, ReleasedDirectoryClearsWhatItsStreamReached) {
  constexpr int32_t kPageBytes = 3 * 4096 + 100;  // 12 records of 1,000 bytes and 388 left over
  constexpr int32_t kRecord = 1000;
  fourFrames(kPageBytes);
  const auto holds = [&](int32_t directory, int32_t page, unsigned char value) {
    const std::byte* address = pageRecordAddress(directory, static_cast<int64_t>(page) * 12);
    return std::all_of(address, address + kPageBytes, [value](std::byte b) { return b == std::byte{value}; });
  };
  const int32_t kept = createBufferDirectory(kRecord, 10);
  std::memset(pageRecordAddressForWrite(kept, 0), 7, kPageBytes);
  const int32_t dropped = createBufferDirectory(kRecord, 10);
  // Page 0: the stream up to byte 12,300 (the last record from slot 11 + 500 bytes, 800 long).
  std::memset(pageRecordAddressForWrite(dropped, 0), 1, 11 * kRecord + 500 + 800);
  // Page 1 (stream bytes from 12,000): 2,500 bytes; page 2 is selected but never written.
  std::memset(pageRecordAddressForWrite(dropped, 12), 2, 2500);
  ASSERT_TRUE(holds(dropped, 2, 0));
  releaseDirectory(dropped, 12 * kRecord + 2500);
  const int32_t again = createBufferDirectory(kRecord, 10);
  for (int32_t page = 0; page < 3; ++page) EXPECT_TRUE(holds(again, page, 0)) << page;
  EXPECT_TRUE(holds(kept, 0, 7));
  releaseBufferMemory();
}

// The ranges of the stream a release is told were never written are passed over, on both pages
// of a range that crosses a page's end; every other byte the stream reached is cleared. (The
// ranges are filled here only to show that they are left alone.)
TEST_F(BufferMemory, ReleasedDirectoryPassesOverTheRangesNeverWritten) {
  constexpr int32_t kPageBytes = 3 * 4096 + 100;  // 12 records of 1,000 bytes: a page spans 12,000
  constexpr int32_t kRecord = 1000;
  fourFrames(kPageBytes);
  const int32_t dropped = createBufferDirectory(kRecord, 10);
  std::byte* pages[2] = {pageRecordAddressForWrite(dropped, 0), nullptr};
  std::memset(pages[0], 1, 12 * kRecord);
  pages[1] = pageRecordAddressForWrite(dropped, 12);
  std::memset(pages[1], 2, 5000);
  const std::vector<StreamRange> unwritten = {{3000, 5000}, {11000, 13000}, {15500, 16000}};
  const auto inUnwritten = [&](int64_t at) {
    return std::any_of(unwritten.begin(), unwritten.end(), [at](const StreamRange& r) { return at >= r.begin && at < r.end; });
  };
  for (int64_t at = 0; at < 17000; ++at) {
    if (inUnwritten(at)) pages[at / 12000][at % 12000] = std::byte{9};
  }
  releaseDirectory(dropped, 17000, unwritten);
  for (int64_t at = 0; at < 12000 + kPageBytes; ++at) {
    const int64_t page = at < 12000 ? 0 : 1;
    const int64_t offset = at - page * 12000;
    if (offset >= kPageBytes) continue;
    const std::byte expected = inUnwritten(at) ? std::byte{9} : std::byte{0};
    ASSERT_EQ(pages[page][offset], expected) << "stream byte " << at;
  }
  releaseBufferMemory();
}

TEST_F(BufferMemory, TruncatingDropsThePagesAbove) {
  smallSystem();
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 6; ++page) fillPage(directory, page, static_cast<unsigned char>(page + 1));
  ASSERT_EQ(bufferSlotPage(0), 0);
  ASSERT_EQ(bufferSlotPage(1), 1);
  truncateDirectory(directory, 0);
  EXPECT_EQ(bufferSlotPage(0), 0);
  EXPECT_EQ(bufferSlotPage(1), -2);
  for (int32_t page = 1; page < 6; ++page) EXPECT_EQ(frameOfPage(page), -1) << page;
  EXPECT_TRUE(pageHolds(directory, 0, 1));
  EXPECT_TRUE(pageHolds(directory, 1, 0));  // dropped: a new, empty page
}

TEST_F(BufferMemory, MappedDirectoryIsOneContiguousArea) {
  smallSystem();
  initBufferMemory(4000);
  const int32_t other = createBufferDirectory(100, 10);
  fillPage(other, 0, 1);
  fillPage(other, 1, 2);
  int32_t mapped = -1;
  std::byte* area = mapDirectoryToFrames(&mapped, 1500);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(bufferFrameCount(), 4);  // no new set-up was needed
  EXPECT_EQ(pageRecordAddress(mapped, 0), area);
  EXPECT_EQ(pageRecordAddress(mapped, 1000), area + 1000);
  std::memset(area, 7, 2000);
  EXPECT_TRUE(pageHolds(other, 0, 1));  // saved before its frame was taken, read back now
  EXPECT_TRUE(pageHolds(other, 1, 2));
  EXPECT_EQ(pageRecordAddress(mapped, 1999)[0], std::byte{7});

  // Too few frames in the initial block: the memory is set up anew.
  int32_t large = -1;
  area = mapDirectoryToFrames(&large, 3500);
  EXPECT_EQ(bufferFrameCount(), 4);
  EXPECT_EQ(pageRecordAddress(large, 3000), area + 3000);
}

TEST_F(BufferMemory, BorrowedFramesGiveTheirPagesBack) {
  smallSystem();
  initBufferMemory(4000);
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 4; ++page) fillPage(directory, page, static_cast<unsigned char>(page + 1));
  std::byte* area = borrowFrames(1500);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(borrowFrames(100), nullptr);
  std::memset(area, 0x55, 2000);
  returnBorrowedFrames();
  for (int32_t page = 0; page < 4; ++page) EXPECT_TRUE(pageHolds(directory, page, static_cast<unsigned char>(page + 1)));
  EXPECT_EQ(borrowFrames(5000), nullptr);
}

// A pinned frame keeps its page while other pages come and go: eviction takes the next frame
// in line, and the pinned address still holds the record after the unpin.
// The global eviction takes the frames of the directories with the highest evictable setting
// first, the oldest load among them; the requesting directory's own saved pages from the third
// place on still go before any other, and a pinned frame is never taken.
TEST_F(BufferMemory, DirectoriesWithAHigherSettingLeaveFirst) {
  smallSystem();
  const int32_t matrices = createBufferDirectory(100, 10);
  const int32_t states = createBufferDirectory(100, 20);
  fillPage(matrices, 0, 1);  // loaded first: the oldest
  fillPage(states, 0, 2);
  fillPage(states, 1, 3);
  fillPage(matrices, 1, 4);
  const int32_t frameOfState0 = 1;  // frames are taken in table order
  ASSERT_EQ(bufferFrameState(frameOfState0).directory, states);
  ASSERT_EQ(bufferFrameState(frameOfState0).page, 0);
  fillPage(matrices, 2, 5);  // takes the oldest frame of the states, not the older one of the matrices
  EXPECT_EQ(bufferFrameState(frameOfState0).directory, matrices);
  EXPECT_EQ(bufferSlotPage(0), 0);
  int32_t pin = -1;
  pinnedRecordAddress(states, 10, false, &pin);  // the states' page 1, its last frame
  fillPage(matrices, 3, 6);  // no frame of the states may go: the oldest of the matrices goes
  EXPECT_EQ(bufferFrameState(pin).page, 1);
  EXPECT_EQ(bufferSlotPage(1), 0);
  unpinBufferFrame(pin);
  EXPECT_TRUE(pageHolds(states, 0, 2));
  EXPECT_TRUE(pageHolds(states, 1, 3));
  const unsigned char matrixBytes[4] = {1, 4, 5, 6};
  for (int32_t page = 0; page < 4; ++page) EXPECT_TRUE(pageHolds(matrices, page, matrixBytes[page])) << page;
}

TEST_F(BufferMemory, PinnedFramesAreNotEvicted) {
  smallSystem();
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 4; ++page) fillPage(directory, page, static_cast<unsigned char>(page + 1));
  // Page 0 would go first (as in the eviction order test); pinned, page 1 goes instead.
  int32_t frame = -1;
  std::byte* address = pinnedRecordAddress(directory, 0, true, &frame);
  EXPECT_EQ(frame, frameOfPage(0));
  const int32_t frameOfPage1 = frameOfPage(1);
  fillPage(directory, 4, 5);
  EXPECT_EQ(frameOfPage(0), frame);
  EXPECT_EQ(frameOfPage(4), frameOfPage1);
  std::memset(address, 9, 100);
  unpinBufferFrame(frame);
  // Unpinned, page 0 is the oldest load again and leaves with what was written through the pin.
  fillPage(directory, 5, 6);
  EXPECT_EQ(frameOfPage(0), -1);
  const std::byte* back = pageRecordAddress(directory, 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(back[i], std::byte{static_cast<unsigned char>(i < 100 ? 9 : 1)}) << i;
}

TEST_F(BufferMemory, NonEvictableDirectoriesKeepTheirFrames) {
  smallSystem();
  const int32_t pinned = createBufferDirectory(100, 0);
  const int32_t other = createBufferDirectory(100, 10);
  fillPage(pinned, 0, 1);
  fillPage(pinned, 1, 2);
  fillPage(other, 0, 3);
  fillPage(other, 1, 4);
  fillPage(other, 2, 5);  // evicts page 0 of the other directory, not the older pinned pages
  EXPECT_EQ(bufferFrameState(frameOfPage(2)).directory, other);
  EXPECT_EQ(bufferSlotPage(0), 0);
  setEvictable(pinned, 1);
  restoreEvictable(pinned);
  fillPage(other, 3, 6);
  EXPECT_NE(frameOfPage(1), -1);
  EXPECT_TRUE(pageHolds(pinned, 0, 1));
  EXPECT_TRUE(pageHolds(pinned, 1, 2));
  EXPECT_TRUE(pageHolds(other, 0, 3));
}

// Paging out saves what only a frame holds and gives those frames back; pinned frames, lent
// frames and the frames of a non-evictable directory keep their pages. Every page reads back.
TEST_F(BufferMemory, PagedOutFramesComeBackFromTheScratchFile) {
  smallSystem();
  initBufferMemory(4000);
  const int32_t kept = createBufferDirectory(100, 0);
  const int32_t directory = createBufferDirectory(100, 10);
  fillPage(kept, 0, 1);
  for (int32_t page = 0; page < 3; ++page) fillPage(directory, page, static_cast<unsigned char>(page + 2));
  EXPECT_FALSE(scratchFileOpen());
  EXPECT_EQ(residentFrameBytes(), 4000);
  int32_t pin = -1;
  pinnedRecordAddress(directory, 10, false, &pin);  // page 1
  ASSERT_EQ(bufferFrameState(pin).directory, directory);

  EXPECT_EQ(pageOutBufferFrames(), 2);  // pages 0 and 2 of the evictable directory
  EXPECT_EQ(residentFrameBytes(), 2000);
  EXPECT_EQ(bufferFrameState(pin).page, 1);
  for (int32_t f = 0; f < bufferFrameCount(); ++f) {
    const BufferFrameState state = bufferFrameState(f);
    EXPECT_TRUE(state.directory == kept || f == pin || state.directory == -1) << f;
  }
  // Both were never saved: each has a slot of the scratch file now.
  EXPECT_TRUE(scratchFileOpen());
  EXPECT_EQ(bufferSlotPage(0), 0);
  EXPECT_EQ(bufferSlotPage(1), 2);
  EXPECT_EQ(pageOutBufferFrames(), 0);  // nothing more to give while the pin holds
  unpinBufferFrame(pin);

  // Lent frames are left alone; then every page reads back.
  initBufferMemory(4000);
  const int32_t again = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 4; ++page) fillPage(again, page, static_cast<unsigned char>(page + 1));
  ASSERT_NE(borrowFrames(1000), nullptr);
  EXPECT_EQ(pageOutBufferFrames(), 3);
  returnBorrowedFrames();
  for (int32_t page = 0; page < 4; ++page) EXPECT_TRUE(pageHolds(again, page, static_cast<unsigned char>(page + 1))) << page;
}

// With frames of whole memory pages the system takes the memory back: a page read back holds
// what was written, and a new page in a given-back frame starts empty.
TEST_F(BufferMemory, PagedOutMemoryIsGivenBackAndStartsEmpty) {
  BufferMemoryConfig config;
  config.pageBytes = 8192;
  config.defaultBytes = 16384;
  config.maxFrames = 2;
  setBufferMemoryConfig(config);
  initBufferMemory(0);
  const int32_t directory = createBufferDirectory(8192, 10);
  std::memset(pageRecordAddressForWrite(directory, 0), 0x5A, 8192);
  std::memset(pageRecordAddressForWrite(directory, 1), 0xA5, 8192);
  EXPECT_EQ(pageOutBufferFrames(), 2);
  const std::byte* fresh = pageRecordAddress(directory, 2);
  for (int i = 0; i < 8192; ++i) ASSERT_EQ(fresh[i], std::byte{0}) << i;
  for (const auto& [slot, value] : {std::pair{0, 0x5A}, std::pair{1, 0xA5}}) {
    const std::byte* back = pageRecordAddress(directory, slot);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(back[i], std::byte{static_cast<unsigned char>(value)}) << slot << " " << i;
  }
}

// A discarded directory's pages go without a write: those in frames give their frames (and the
// memory) back, those on the scratch file give their slots back, which the next saves of another
// directory take, so that the file does not grow for them. The other directory's pages read back
// whole, and pages that come into the given-back frames start empty.
TEST_F(BufferMemory, DiscardedDirectoryWritesNothingAndGivesItsMemoryBack) {
  BufferMemoryConfig config;
  config.pageBytes = 8192;
  config.defaultBytes = 16384;
  config.maxFrames = 4;
  setBufferMemoryConfig(config);
  initBufferMemory(0);
  const auto fill = [](int32_t directory, int32_t page, unsigned char value) {
    std::memset(pageRecordAddressForWrite(directory, page), value, 8192);
  };
  const auto holds = [](int32_t directory, int32_t page, unsigned char value) {
    const std::byte* address = pageRecordAddress(directory, page);
    return std::all_of(address, address + 8192, [value](std::byte b) { return b == std::byte{value}; });
  };
  const int32_t dead = createBufferDirectory(8192, 10);
  const int32_t kept = createBufferDirectory(8192, 10);

  // In frames only: no scratch file is made for the discarded pages.
  for (int32_t page = 0; page < 3; ++page) fill(dead, page, static_cast<unsigned char>(0x10 + page));
  fill(kept, 0, 0x20);
  EXPECT_EQ(residentFrameBytes(), 4 * 8192);
  discardDirectory(dead);
  EXPECT_FALSE(scratchFileOpen());
  EXPECT_EQ(residentFrameBytes(), 8192);
  EXPECT_EQ(bufferFramesAvailable(), 3);
  for (int32_t f = 0; f < bufferFrameCount(); ++f) {
    EXPECT_TRUE(bufferFrameState(f).directory == -1 || bufferFrameState(f).directory == kept) << f;
  }
  EXPECT_EQ(pageOutBufferFrames(), 1);
  EXPECT_EQ(bufferSlotPage(0), 0);
  EXPECT_EQ(bufferSlotPage(1), -1);
  for (int32_t page = 1; page < 4; ++page) EXPECT_TRUE(holds(kept, page, 0)) << page;

  // Partly on the scratch file: its slots are taken by the other directory's next saves.
  initBufferMemory(0);
  const int32_t dead2 = createBufferDirectory(8192, 10);
  const int32_t kept2 = createBufferDirectory(8192, 10);
  for (int32_t page = 0; page < 4; ++page) fill(dead2, page, static_cast<unsigned char>(0x30 + page));
  for (int32_t page = 0; page < 2; ++page) fill(kept2, page, static_cast<unsigned char>(0x40 + page));
  ASSERT_TRUE(scratchFileOpen());
  const std::filesystem::path scratch(scratchFilePath());
  const auto fileBytes = std::filesystem::file_size(scratch);
  ASSERT_EQ(fileBytes, 2u * 8192);  // pages 0 and 1 of the discarded directory, evicted
  discardDirectory(dead2);
  EXPECT_EQ(bufferSlotPage(0), -1);
  EXPECT_EQ(bufferSlotPage(1), -1);
  EXPECT_EQ(pageOutBufferFrames(), 2);
  EXPECT_EQ(std::filesystem::file_size(scratch), fileBytes);
  EXPECT_EQ(residentFrameBytes(), 0);
  EXPECT_TRUE(holds(kept2, 0, 0x40));
  EXPECT_TRUE(holds(kept2, 1, 0x41));
  const int32_t again = createBufferDirectory(8192, 10);
  EXPECT_EQ(again, dead2);
  for (int32_t page = 0; page < 2; ++page) EXPECT_TRUE(holds(again, page, 0)) << page;
}

// Whether the mapping that holds the address is advised to use huge pages (its VmFlags in
// /proc/self/smaps hold "hg").
bool hugePagesAdvised(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long low = 0, high = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2 && line.find(':') > line.find(' ')) {
      inside = at >= low && at < high;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

// Frames stay in small pages, whatever page of a stream they take: a fresh huge page costs far
// more to fault in than the records it would hold save in page faults.
TEST_F(BufferMemory, FramesAreNotAdvisedToUseHugePages) {
  BufferMemoryConfig config;
  config.pageBytes = 4 << 20;
  config.defaultBytes = 8 << 20;
  config.maxFrames = 4;
  setBufferMemoryConfig(config);
  initBufferMemory(0);
  const int32_t first = createBufferDirectory(1 << 20, 10);
  const int32_t second = createBufferDirectory(1 << 20, 10);
  const std::byte* firstPage = pageRecordAddressForWrite(first, 0);
  const std::byte* secondPage = pageRecordAddressForWrite(second, 0);
  const std::byte* later = pageRecordAddressForWrite(first, 4);  // page 1 of the first stream
  const std::byte* last = pageRecordAddressForWrite(second, 8);  // page 2 of the second stream
  for (const std::byte* frame : {firstPage, secondPage, later, last}) EXPECT_FALSE(hugePagesAdvised(frame));
  EXPECT_NE(later, last);
}

// The address ranges the process has mapped now (/proc/self/maps).
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mappedRanges() {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long low = 0, high = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2) ranges.emplace_back(low, high);
  }
  return ranges;
}

bool insideOne(const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& ranges, const std::byte* first,
               std::size_t bytes) {
  const auto low = reinterpret_cast<std::uintptr_t>(first);
  return std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return low >= r.first && low + bytes <= r.second; });
}

// Frames added while the store runs take memory mapped at the set-up (no mapping of their own,
// which would hold the address space while workers fault pages in): each lies in a range mapped
// before the first page was selected, frames never overlap, every page keeps its own bytes through
// evictions and paging out, and the memory of the frames never added goes with the set-up. Pages
// of whole small pages and of 3 x 4096 + 100 bytes (frames then start on small-page boundaries).
TEST_F(BufferMemory, FramesAddedLaterTakeMemoryMappedAtTheSetUp) {
  for (const int32_t pageBytes : {4 * 4096, 3 * 4096 + 100}) {
    SCOPED_TRACE(pageBytes);
    BufferMemoryConfig config;
    config.pageBytes = pageBytes;
    config.defaultBytes = pageBytes;
    config.maxFrames = 6;
    setBufferMemoryConfig(config);
    initBufferMemory(0);
    ASSERT_EQ(bufferFrameCount(), 1);
    const auto atSetUp = mappedRanges();
    const int32_t directory = createBufferDirectory(pageBytes, 10);
    const auto fill = [&](int32_t page) {
      std::memset(pageRecordAddressForWrite(directory, page), page + 1, static_cast<std::size_t>(pageBytes));
    };
    const auto holds = [&](int32_t page) {
      const std::byte* address = pageRecordAddress(directory, page);
      return std::all_of(address, address + pageBytes, [page](std::byte b) { return b == std::byte(page + 1); });
    };
    std::vector<const std::byte*> frames;
    for (int32_t page = 0; page < 6; ++page) {
      fill(page);
      frames.push_back(pageRecordAddress(directory, page));
    }
    ASSERT_EQ(bufferFrameCount(), 6);
    std::vector<const std::byte*> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      EXPECT_TRUE(insideOne(atSetUp, sorted[k], static_cast<std::size_t>(pageBytes))) << k;
      if (k > 0) {
        EXPECT_GE(sorted[k] - sorted[k - 1], pageBytes) << k;
      }
    }
    for (int32_t page = 0; page < 6; ++page) EXPECT_TRUE(holds(page)) << page;
    // Two more pages evict two; everything reads back, also after the frames were paged out.
    fill(6);
    fill(7);
    EXPECT_EQ(bufferFrameCount(), 6);
    for (int32_t page = 0; page < 8; ++page) EXPECT_TRUE(holds(page)) << page;
    EXPECT_EQ(pageOutBufferFrames(), 6);
    for (int32_t page = 0; page < 8; ++page) EXPECT_TRUE(holds(page)) << page;
    releaseBufferMemory();
    // The frames and the reserve are unmapped with the memory.
    const auto afterRelease = mappedRanges();
    for (const std::byte* frame : frames) EXPECT_FALSE(insideOne(afterRelease, frame, 1));
  }
}

// Pages on the scratch file get frames of their own up front, lowest page first, and are read in
// by the caller on several threads at once: afterwards each is in its frame with its bytes and is
// selected without a read. Pages already in a frame and pages never saved are left out; the
// count asked for and the frames available bound the claim, and no page is evicted.
TEST_F(BufferMemory, SavedPagesAreClaimedAndReadInSideBySide) {
  smallSystem();
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 4; ++page) fillPage(directory, page, static_cast<unsigned char>(page + 1));
  ASSERT_EQ(pageOutBufferFrames(), 4);
  fillPage(directory, 5, 6);  // never saved: left out
  ASSERT_TRUE(pageHolds(directory, 2, 3));  // read back the ordinary way: in a frame already
  const int32_t framesBefore = bufferFrameCount();
  EXPECT_EQ(bufferFramesAvailable(), 2);

  struct Case {
    int32_t maxPages;
    int32_t claimed;
  };
  // Pages 0, 1 and 3 wait on the file; two frames are free.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 1}, Case{5, 0}}) {
    SCOPED_TRACE(c.maxPages);
    std::vector<ClaimedPageRead> reads;
    EXPECT_EQ(claimFramesForSavedPages(directory, 3, c.maxPages, reads), c.claimed);
    ASSERT_EQ(static_cast<int32_t>(reads.size()), c.claimed);
    std::vector<std::thread> readers;
    for (const ClaimedPageRead& read : reads) readers.emplace_back([read] { readClaimedPage(read); });
    for (std::thread& reader : readers) reader.join();
  }
  EXPECT_EQ(bufferFramesAvailable(), 0);
  EXPECT_EQ(bufferFrameCount(), framesBefore);
  std::vector<int32_t> resident;
  for (int32_t f = 0; f < bufferFrameCount(); ++f) {
    if (bufferFrameState(f).directory == directory) resident.push_back(bufferFrameState(f).page);
  }
  std::sort(resident.begin(), resident.end());
  EXPECT_EQ(resident, (std::vector<int32_t>{0, 1, 2, 5}));
  // The claimed pages hold their bytes and are selected from their frames: with the scratch file
  // emptied under them, a read would fail.
  ASSERT_EQ(::truncate(std::filesystem::path(scratchFilePath()).c_str(), 0), 0);
  for (const int32_t page : {0, 1, 2, 5}) {
    EXPECT_TRUE(pageHolds(directory, page, static_cast<unsigned char>(page + 1))) << page;
  }
  // No pages of a directory on the file: nothing to claim.
  std::vector<ClaimedPageRead> none;
  EXPECT_EQ(claimFramesForSavedPages(createBufferDirectory(100, 10), 10, 5, none), 0);
  EXPECT_TRUE(none.empty());
}

// Before a read that goes through the pages of one directory, the other evictable directories give
// their frames up for it, the least recently loaded first, each page saved first (changed or never
// saved) and back whole when next selected. Pinned frames and frames of a directory that is not
// evictable stay; free frames count first; nothing is given up when enough are free.
TEST_F(BufferMemory, OtherDirectoriesGiveFramesUpForTheSavedPagesOfOne) {
  fourFrames(1000);
  const int32_t read = createBufferDirectory(100, 10);
  const int32_t other = createBufferDirectory(100, 10);
  const int32_t kept = createBufferDirectory(100, 0);
  for (int32_t page = 0; page < 4; ++page) fillPage(read, page, static_cast<unsigned char>(10 + page));
  ASSERT_EQ(pageOutBufferFrames(), 4);
  EXPECT_EQ(bufferPagesOnFile(read, 3), 4);
  EXPECT_EQ(bufferPagesOnFile(read, 1), 2);
  EXPECT_EQ(makeFramesAvailable(read, 3), 4);  // all free: nothing given up
  // The other directory's pages 0, 1, 2 (loaded in that order, never saved), a page that stays.
  for (int32_t page = 0; page < 3; ++page) fillPage(other, page, static_cast<unsigned char>(20 + page));
  fillPage(kept, 0, 30);
  EXPECT_EQ(bufferFramesAvailable(), 0);
  int32_t pinned = -1;
  pinnedRecordAddress(other, 0, false, &pinned);  // page 0 is pinned: it stays

  struct Case {
    int32_t pages;
    int32_t available;
  };
  // Page 1 goes for one page; page 2 then makes two; the pinned page and the kept one stay.
  for (const Case c : {Case{1, 1}, Case{4, 2}}) {
    SCOPED_TRACE(c.pages);
    EXPECT_EQ(makeFramesAvailable(read, c.pages), c.available);
  }
  std::vector<int32_t> held;
  for (int32_t f = 0; f < bufferFrameCount(); ++f) {
    const BufferFrameState state = bufferFrameState(f);
    if (state.directory >= 0) held.push_back(state.directory * 10 + state.page);
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<int32_t>{other * 10 + 0, kept * 10 + 0}));
  std::vector<ClaimedPageRead> reads;
  EXPECT_EQ(claimFramesForSavedPages(read, 3, 4, reads), 2);
  for (const ClaimedPageRead& r : reads) readClaimedPage(r);
  EXPECT_EQ(bufferPagesOnFile(read, 3), 2);
  unpinBufferFrame(pinned);
  // Every page comes back whole, from its frame or from the file.
  for (int32_t page = 0; page < 4; ++page) EXPECT_TRUE(pageHolds(read, page, static_cast<unsigned char>(10 + page))) << page;
  for (int32_t page = 0; page < 3; ++page) EXPECT_TRUE(pageHolds(other, page, static_cast<unsigned char>(20 + page))) << page;
  EXPECT_TRUE(pageHolds(kept, 0, 30));
}

// Pages move past the page cache where the file system takes it and through it where the set-up
// asks so or the page size is no multiple of the file system's blocks: either way the same pages
// are saved to the same slots, in the same order, with the bytes of page s at s x page size, every
// page evicted, paged out or claimed and read on several threads comes back whole, and the scratch
// file goes with the memory. The working folder on /dev/shm (tmpfs) is a file system that may
// refuse direct transfers: whatever it does, the pages come back.
TEST_F(BufferMemory, PagesComeBackWholeWithDirectAndBufferedTransfers) {
  struct Case {
    const char* name;
    int32_t pageBytes;
    bool direct;       // asked for
    bool onShm;        // the working folder on /dev/shm
    bool checkMode;    // whether the file system's answer is known
    bool expectDirect; // what the scratch file takes
  };
  const Case cases[] = {
      {"direct", 4 * 4096, true, false, true, true},
      {"buffered by the set-up", 4 * 4096, false, false, true, false},
      {"pages of no whole blocks", 4 * 4096 + 1000, true, false, false, false},
      {"tmpfs", 4 * 4096, true, true, false, false},
  };
  std::vector<std::vector<int32_t>> slotTables;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::TempDir> shm;
    if (c.onShm) {
      if (!std::filesystem::is_directory("/dev/shm")) continue;
      test::EnvGuard temp;
      temp.set("TMPDIR", "/dev/shm");
      shm.emplace();
      env.set("KIVO_TEMP", shm->path().string());
    } else {
      env.set("KIVO_TEMP", dir.path().string());
    }
    BufferMemoryConfig config;
    config.pageBytes = c.pageBytes;
    config.defaultBytes = 2 * static_cast<int64_t>(c.pageBytes);
    config.maxFrames = 4;
    config.directTransfers = c.direct;
    setBufferMemoryConfig(config);
    initBufferMemory(0);
    const int32_t pageBytes = c.pageBytes;
    // Every byte of a page tells its directory, page and place (and how often it was written).
    const auto byteOf = [](int32_t directory, int32_t page, int32_t round, int32_t i) {
      return static_cast<unsigned char>(directory * 89 + page * 31 + round * 7 + i * 13 + i / 251);
    };
    const auto fill = [&](int32_t directory, int32_t page, int32_t round) {
      std::byte* address = pageRecordAddressForWrite(directory, page);
      for (int32_t i = 0; i < pageBytes; ++i) address[i] = std::byte{byteOf(directory, page, round, i)};
    };
    const auto holds = [&](const std::byte* address, int32_t directory, int32_t page, int32_t round) {
      for (int32_t i = 0; i < pageBytes; ++i) {
        if (address[i] != std::byte{byteOf(directory, page, round, i)}) return false;
      }
      return true;
    };
    const auto comesBack = [&](int32_t directory, int32_t page, int32_t round) {
      return holds(pageRecordAddress(directory, page), directory, page, round);
    };
    // Record size: one record a page.
    const int32_t first = createBufferDirectory(pageBytes, 10);
    const int32_t second = createBufferDirectory(pageBytes, 10);
    for (int32_t page = 0; page < 6; ++page) {
      fill(first, page, 0);
      fill(second, page, 0);
    }
    ASSERT_TRUE(scratchFileOpen());
    if (c.checkMode) {
      EXPECT_EQ(scratchTransfersDirect(), c.expectDirect);
    }
    // Pages written a second time go back to their slots.
    for (const int32_t page : {4, 1, 5}) fill(first, page, 1);
    const auto round = [](int32_t directory, int32_t page, int32_t firstDirectory) {
      return directory == firstDirectory && (page == 1 || page == 4 || page == 5) ? 1 : 0;
    };
    for (const int32_t page : {3, 0, 5, 2, 4, 1}) {
      for (const int32_t directory : {second, first}) {
        EXPECT_TRUE(comesBack(directory, page, round(directory, page, first))) << directory << " " << page;
      }
    }
    // Every page on the file is the bytes of its slot.
    std::vector<int32_t> slots;
    for (int32_t slot = 0; bufferSlotPage(slot) >= 0; ++slot) slots.push_back(bufferSlotPage(slot));
    ASSERT_FALSE(slots.empty());
    // Paged out, then claimed and read on threads side by side.
    pageOutBufferFrames();
    std::vector<ClaimedPageRead> reads;
    EXPECT_EQ(claimFramesForSavedPages(first, 5, 4, reads), 4);
    std::vector<std::thread> readers;
    for (const ClaimedPageRead& read : reads) readers.emplace_back([read] { readClaimedPage(read); });
    for (std::thread& reader : readers) reader.join();
    for (int32_t page = 0; page < 6; ++page) {
      EXPECT_TRUE(comesBack(first, page, round(first, page, first))) << page;
      EXPECT_TRUE(comesBack(second, page, 0)) << page;
    }
    for (int32_t slot = 0; bufferSlotPage(slot) >= 0; ++slot) slots.push_back(bufferSlotPage(slot));
    // What the file holds at slot x page size, read past the store.
    {
      pageOutBufferFrames();
      std::ifstream file(std::filesystem::path(scratchFilePath()), std::ios::binary);
      std::vector<std::byte> page(static_cast<std::size_t>(pageBytes));
      for (int32_t slot = 0; slot < 12; ++slot) {
        const int32_t stored = bufferSlotPage(slot);
        ASSERT_GE(stored, 0) << slot;
        file.seekg(static_cast<std::streamoff>(slot) * pageBytes);
        file.read(reinterpret_cast<char*>(page.data()), pageBytes);
        ASSERT_TRUE(file) << slot;
        const bool ofFirst = holds(page.data(), first, stored, round(first, stored, first));
        const bool ofSecond = holds(page.data(), second, stored, 0);
        EXPECT_TRUE(ofFirst || ofSecond) << slot;
      }
    }
    slotTables.push_back(slots);
    const std::filesystem::path scratch(scratchFilePath());
    EXPECT_TRUE(std::filesystem::exists(scratch));
    releaseBufferMemory();
    EXPECT_FALSE(std::filesystem::exists(scratch));
  }
  // The same pages went to the same slots in every mode.
  for (const std::vector<int32_t>& slots : slotTables) EXPECT_EQ(slots, slotTables.front());
}

TEST_F(BufferMemory, ScratchFileNamesAndLifetime) {
  test::writeFile(dir.file("KIVO0000.TMP"), "someone else's");
  smallSystem();
  runState().userRuntimeOption = 1;
  test::RecordingWindow window;
  openRuntimeDiskFile();
  const std::string path = dir.file("KIVO0001.TMP");
  EXPECT_EQ(scratchFilePath(), std::filesystem::path(path).wstring());
  EXPECT_EQ(window.text(), "Runtime disk file used: " + path + "\n");
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(test::readFile(dir.file("KIVO0000.TMP")), "someone else's");
  releaseBufferMemory();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(scratchFileOpen());

  // Without KIVO_TEMP the file is the job's ".t1"; a stale one is replaced.
  env.unset("KIVO_TEMP");
  runState().userRuntimeOption = 0;
  runState().jobBasePath = (dir.path() / "job").wstring();
  test::writeFile(dir.file("job.t1"), "stale");
  smallSystem();
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 5; ++page) fillPage(directory, page, 9);
  EXPECT_EQ(scratchFilePath(), (dir.path() / "job.t1").wstring());
  EXPECT_EQ(std::filesystem::file_size(dir.file("job.t1")), 1000u);
  releaseBufferMemory();
  EXPECT_FALSE(std::filesystem::exists(dir.file("job.t1")));
  // The next save after a release makes a new file.
  smallSystem();
  const int32_t next = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 5; ++page) fillPage(next, page, 9);
  EXPECT_TRUE(std::filesystem::exists(dir.file("job.t1")));
}

// The scratch file is listed in the run's scratch marker as it is made, so that the run after
// one that was killed removes it.
// At the end of a run the scratch file is closed at once and deleted on a thread of its own; the
// deletion is waited for by its await, by the release of the memory and by the next file of the
// same name (the job's ".t1"), which is then made anew and not deleted with the old one.
TEST_F(BufferMemory, ScratchFileIsDeletedBesideTheRunsEnd) {
  env.unset("KIVO_TEMP");
  runState().jobBasePath = (dir.path() / "job").wstring();
  const std::string path = dir.file("job.t1");
  for (const char* next : {"await", "release", "a new file"}) {
    SCOPED_TRACE(next);
    smallSystem();
    const int32_t directory = createBufferDirectory(100, 10);
    for (int32_t page = 0; page < 5; ++page) fillPage(directory, page, 9);
    ASSERT_TRUE(std::filesystem::exists(path));
    beginScratchFileRemoval();
    EXPECT_FALSE(scratchFileOpen());
    EXPECT_EQ(bufferSlotPage(0), -1);
    beginScratchFileRemoval();  // nothing open: nothing to do
    if (std::string(next) == "await") {
      awaitScratchFileRemoval();
    } else if (std::string(next) == "release") {
      releaseBufferMemory();
    } else {
      releaseDirectory(directory);
      const int32_t again = createBufferDirectory(100, 10);
      for (int32_t page = 0; page < 5; ++page) fillPage(again, page, 7);
      ASSERT_TRUE(scratchFileOpen());
      awaitScratchFileRemoval();
      EXPECT_TRUE(std::filesystem::exists(path));
      EXPECT_TRUE(pageHolds(again, 0, 7));
      releaseBufferMemory();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(scratchFileOpen());
  }
}

TEST_F(BufferMemory, ScratchFileIsListedInTheRunsMarker) {
  test::TempDir markers;
  const std::string marker = markers.file("job120000");
  ASSERT_TRUE(holdScratchMarker(marker));
  smallSystem();
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 5; ++page) fillPage(directory, page, 9);
  const std::string path = dir.file("KIVO0000.TMP");
  ASSERT_TRUE(std::filesystem::exists(path));
  const std::string listed = test::readFile(marker);
  EXPECT_NE(listed.find("\nfile " + path + "\n"), std::string::npos) << listed;
  releaseBufferMemory();
  releaseScratchMarker();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(BufferMemory, ErrorReportsAreExact) {
  initBufferMemory(0);
  test::RecordingWindow window;
  EXPECT_THROW(createBufferDirectory(10240001, 10), ProcessError);
  EXPECT_EQ(window.lines(), (std::vector<std::string>{"Internal memory buffer record size too short, need at least  10240001\n",
                                                      "buffer memory system error number= 0\n",
                                                      "Fatal Internal Memory Error!"}));
  window.clear();
  for (int32_t i = 0; i < kBufferDirectoryCount; ++i) createBufferDirectory(8, 10);
  EXPECT_THROW(createBufferDirectory(8, 10), ProcessError);
  EXPECT_EQ(window.text(), "buffer memory system error number= 2\nUnassigned buffer variable!");

  const std::pair<int32_t, const char*> texts[] = {{0, "Fatal Internal Memory Error!"},
                                                   {1, "Buffer writing error/disk full!"},
                                                   {2, "Unassigned buffer variable!"},
                                                   {3, "Disk file full!"},
                                                   {6, "Internal buffer exhausted!"},
                                                   {7, "Fatal Internal Memory Error!"}};
  for (const auto& [number, text] : texts) {
    window.clear();
    try {
      reportBufferError(number);
    } catch (const ProcessError& error) {
      EXPECT_STREQ(error.what(), "Process error encounterred!\n");
    }
    EXPECT_EQ(window.text(), "buffer memory system error number= " + std::to_string(number) + "\n" + text);
  }
}

TEST_F(BufferMemory, AllSlotsInUseIsDiskFileFull) {
  smallSystem(2);
  const int32_t directory = createBufferDirectory(100, 10);
  for (int32_t page = 0; page < 6; ++page) fillPage(directory, page, 1);  // saves pages 0 and 1
  test::RecordingWindow window;
  EXPECT_THROW(fillPage(directory, 6, 1), ProcessError);
  EXPECT_EQ(window.text(), "buffer memory system error number= 3\nDisk file full!");
}

TEST_F(BufferMemory, ShortWriteIsBufferWritingError) {
  // In a child process whose files may not grow past 1500 bytes: the second page save fails.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1500, 1500};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = 1;
    test::RecordingWindow window;
    try {
      smallSystem();
      const int32_t directory = createBufferDirectory(100, 10);
      for (int32_t page = 0; page < 8; ++page) fillPage(directory, page, 1);
    } catch (const ProcessError&) {
      if (window.text() == "buffer memory system error number= 1\nBuffer writing error/disk full!") status = 0;
    }
    releaseBufferMemory();
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Paging out on a full disk is no error: it stops at the page it cannot save, and every page
// still reads back (the unsaved ones from their frames).
TEST_F(BufferMemory, PagingOutStopsQuietlyWhenThePageCannotBeSaved) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1500, 1500};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = 0;
    test::RecordingWindow window;
    try {
      smallSystem();
      initBufferMemory(4000);
      const int32_t directory = createBufferDirectory(100, 10);
      for (int32_t page = 0; page < 4; ++page) fillPage(directory, page, static_cast<unsigned char>(page + 1));
      if (pageOutBufferFrames() != 1) status |= 1;
      if (bufferSlotPage(0) != 0 || bufferSlotPage(1) != -1) status |= 2;
      if (residentFrameBytes() != 3000) status |= 4;
      for (int32_t page = 0; page < 4; ++page) {
        if (!pageHolds(directory, page, static_cast<unsigned char>(page + 1))) status |= 8;
      }
      if (!window.text().empty()) status |= 16;
    } catch (const ProcessError&) {
      status |= 32;
    }
    releaseBufferMemory();
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(BufferMemory, PagesBeyondFourGibibytes) {
  initBufferMemory(0);
  std::vector<std::byte> page(10240000);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = std::byte(static_cast<unsigned char>(i * 7 + 3));
  writePageToDisk(500, page.data());  // offset 5,120,000,000 in a sparse file
  std::vector<std::byte> back(page.size());
  readPageFromDisk(500, back.data());
  EXPECT_EQ(back, page);
  EXPECT_EQ(std::filesystem::file_size(dir.file("KIVO0000.TMP")), uint64_t{501} * 10240000u);
  test::RecordingWindow window;
  EXPECT_THROW(readPageFromDisk(600, back.data()), ProcessError);  // past the end: a short read
  EXPECT_EQ(window.text(), "buffer memory system error number= 2\nUnassigned buffer variable!");
}

}  // namespace
}  // namespace vorbix
