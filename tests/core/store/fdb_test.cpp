// The paged record store: placement in the byte stream, the length limit, paging through the
// scratch file, version copies and parallel writers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/fdb.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "store_fixture.h"
#include "support/env_guard.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace vorbix {
namespace {

class Fdb : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    env.set("KIVO_TEMP", dir.path().string());
  }
  // The schema with the paged store on pages of 4096 bytes, two frames at start, at most four;
  // pages go to the scratch file past the page cache or through it.
  void smallPages(bool directTransfers = true) {
    BufferMemoryConfig config;
    config.pageBytes = 4096;
    config.defaultBytes = 8192;
    config.maxFrames = 4;
    config.directTransfers = directTransfers;
    setBufferMemoryConfig(config);
    initSchema(3);
  }
  static void create(int32_t db, int32_t version, int32_t maximum) { fdbCreateDatabase(&db, &version, &maximum); }
  static int32_t write(int32_t db, int32_t index, std::vector<double> values, int32_t version = 0) {
    int32_t count = static_cast<int32_t>(values.size());
    return fdbAccessRecord(db, index, nullptr, values.data(), &count, version, kAccessWrite);
  }
  static std::vector<double> read(int32_t db, int32_t index, int32_t version = 0) {
    std::vector<double> values(static_cast<std::size_t>(std::max(fdbRecordLength(db, index, version), 0)) + 1);
    int32_t count = 0;
    if (fdbAccessRecord(db, index, nullptr, values.data(), &count, version, kAccessReadIfPresent) == 0) return {};
    values.resize(static_cast<std::size_t>(count));
    return values;
  }
  static std::pair<int32_t, int32_t> handle(int32_t db, int32_t index, int32_t version = 0) {
    FdbHandle h{-1, -1};
    fdbRecordHandle(db, index, version, &h);
    return {h.slot, h.offset};
  }
  static std::vector<double> pattern(int32_t index, int32_t length) {
    std::vector<double> values(static_cast<std::size_t>(length));
    for (int32_t k = 0; k < length; ++k) values[static_cast<std::size_t>(k)] = index * 1000.0 + k + 0.25;
    return values;
  }

  test::TempDir dir;
  test::EnvGuard env;
};

TEST_F(Fdb, RecordsArePackedIntoSlotsWithinPages) {
  initSchema(3);
  create(1, 0, 100);  // S = 800 bytes, 12800 slots a page
  write(1, 0, std::vector<double>(100, 1.0));
  write(1, 1, std::vector<double>(30, 2.0));
  write(1, 2, std::vector<double>(100, 3.0));
  EXPECT_EQ(handle(1, 0), std::make_pair(0, 0));
  EXPECT_EQ(handle(1, 1), std::make_pair(1, 0));
  EXPECT_EQ(handle(1, 2), std::make_pair(1, 240));
  EXPECT_EQ(fdbUsedBytes(1, 0), 1840);

  create(2, 0, 1000000);  // S = 8,000,000 bytes, one slot a page
  write(2, 0, std::vector<double>(990000, 1.0));
  write(2, 1, std::vector<double>(300000, 2.0));  // would cross the end of page 0
  EXPECT_EQ(handle(2, 0), std::make_pair(0, 0));
  EXPECT_EQ(handle(2, 1), std::make_pair(1, 0));
  EXPECT_EQ(fdbUsedBytes(2, 0), 10400000);
  EXPECT_EQ(fdbTotalUsedBytes(), 1840 + 10400000);  // the databases together
  EXPECT_EQ(read(2, 0), std::vector<double>(990000, 1.0));
  EXPECT_EQ(read(2, 1), std::vector<double>(300000, 2.0));

  // Shorter rewrites keep the place, longer ones move to the end of the stream.
  write(1, 0, {7.0, 8.0});
  EXPECT_EQ(handle(1, 0), std::make_pair(0, 0));
  EXPECT_EQ(read(1, 0), (std::vector<double>{7.0, 8.0}));
  write(1, 1, std::vector<double>(50, 4.0));
  EXPECT_EQ(handle(1, 1), std::make_pair(2, 240));
  EXPECT_EQ(read(1, 2), std::vector<double>(100, 3.0));
  fdbClearDatabase(2, 0);
  EXPECT_EQ(fdbTotalUsedBytes(), fdbUsedBytes(1, 0));
}

TEST_F(Fdb, RecordLongerThanTheMaximumIsRefused) {
  initSchema(3);
  create(2, 0, 100);
  write(2, 0, std::vector<double>(10, 1.0));
  test::RecordingWindow window;
  EXPECT_THROW(write(2, 3, std::vector<double>(101, 1.0)), ProcessError);
  EXPECT_EQ(window.lines(), (std::vector<std::string>{
                                "Variable data nlength record exceeding max record nlength specified, dat= 2\n",
                                "Error! Missing or undefined MDB database number  2\n", "The database name is  \n",
                                "The error is at index  3\n"}));
  EXPECT_EQ(fdbRecordExists(2, 3, 0), 0);
  EXPECT_EQ(fdbUsedBytes(2, 0), 80);
  EXPECT_EQ(fdbRecordWidth(2), 100);

  // Fixed width: every record has the maximum length; more values than that are refused too.
  create(4, 0, 5);
  write(4, 1, {1.0, 2.0, 3.0});
  EXPECT_EQ(fdbRecordLength(4, 1, 0), 5);
  EXPECT_EQ(read(4, 1), (std::vector<double>{1.0, 2.0, 3.0, 0.0, 0.0}));
  window.clear();
  EXPECT_THROW(write(4, 2, std::vector<double>(6, 1.0)), ProcessError);
  EXPECT_EQ(window.lines().at(0), "Variable data nlength record exceeding max record nlength specified, dat= 4\n");
  EXPECT_EQ(fdbRecordExists(4, 2, 0), 0);
}

TEST_F(Fdb, NegatedNumbersAndMissingRecords) {
  initSchema(3);
  create(-2, 0, 10);
  EXPECT_EQ(write(-2, 4, {1.5, 2.5}), 1);
  EXPECT_EQ(read(2, 4), (std::vector<double>{1.5, 2.5}));
  int32_t length = 0;
  const double* record = fdbRealRecordVersion0(-2, 4, &length);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(record[1], 2.5);
  EXPECT_EQ(fdbReadRecord(-2, 4, 0), fdbReadRecordWithLength(2, 4, &length, 0));

  std::vector<double> buffer(4);
  int32_t count = 9;
  EXPECT_EQ(fdbAccessRecord(-2, 5, nullptr, buffer.data(), &count, 0, kAccessReadIfPresent), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(write(2, 6, {}), 0);
  test::RecordingWindow window;
  EXPECT_THROW(fdbAccessRecord(-2, 5, nullptr, buffer.data(), &count, 0, kAccessRead), ProcessError);
  EXPECT_EQ(window.text(),
            "Error! Missing or undefined MDB database number  -2\nThe database name is  \nThe error is at index  5\n");

  EXPECT_EQ(fdbLastIndex(-2, nullptr, 0), 4);
  fdbDeleteRecord(-2, 4, 0);
  EXPECT_EQ(fdbRecordExists(2, 4, 0), 0);
  EXPECT_EQ(fdbLastIndex(2, nullptr, 0), -1);
  int32_t top = 0;
  EXPECT_EQ(fdbTopIndex(2, &top, 0, kAccessRead), 104);
  EXPECT_EQ(fdbParentDatabase(-2), kDbElement);
  EXPECT_EQ(fdbParentDatabase(5), kDbNode);
  EXPECT_EQ(fdbUsesVersion(1, 2), 1);
  EXPECT_EQ(fdbUsesVersion(2, 1), 0);
  EXPECT_STREQ(fdbDatabaseName(3), " ");
}

TEST_F(Fdb, GrowthFollowsTheMeshOnceItIsRead) {
  initSchema(3);
  create(2, 0, 4);
  create(5, 0, 4);
  mdbReserve(kDbElement, 700, 0, kGrowMinimum, 0, 0);
  mdbReserve(kDbSolverElement, 900, 0, kGrowMinimum, 0, 0);
  mdbReserve(kDbNode, 300, 0, kGrowMinimum, 0, 0);
  runState().meshRead = 1;
  write(2, 3, {1.0});
  write(5, 3, {1.0});
  int32_t top = 0;
  EXPECT_EQ(fdbTopIndex(2, &top, 0, kAccessRead), 900);
  EXPECT_EQ(fdbTopIndex(5, &top, 0, kAccessRead), 300);
  write(5, 1000, {1.0});
  EXPECT_EQ(fdbTopIndex(5, &top, 0, kAccessRead), 1100);
}

// Whether pages move past the page cache or through it, the records read back the same.
TEST_F(Fdb, MorePagesThanFramesReadBackThroughTheScratchFile) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct transfers" : "buffered transfers");
    smallPages(direct);
    create(2, 0, 64);  // 512-byte slots, 8 a page
    create(3, 0, 20);
    constexpr int32_t kRecords = 600;
    std::mt19937 random(7);
    std::vector<int32_t> lengths(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) {
      lengths[static_cast<std::size_t>(i)] = 1 + static_cast<int32_t>(random() % 64);
      write(2, i, pattern(i, lengths[static_cast<std::size_t>(i)]));
      write(3, i, pattern(-i, 1 + i % 20));  // a second directory competes for the frames
    }
    EXPECT_GT(fdbUsedBytes(2, 0), 30 * 4096);
    EXPECT_EQ(bufferFrameCount(), 4);
    EXPECT_TRUE(scratchFileOpen());
    EXPECT_EQ(scratchTransfersDirect(), direct);
    std::vector<int32_t> order(kRecords);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    for (int32_t i : order) {
      ASSERT_EQ(read(2, i), pattern(i, lengths[static_cast<std::size_t>(i)])) << i;
      ASSERT_EQ(read(3, i), pattern(-i, 1 + i % 20)) << i;
    }
    // The address form reads the same values while no other page is brought in.
    int32_t length = 0;
    const double* record = fdbReadRecordWithLength(2, 123, &length, 0);
    EXPECT_EQ(std::vector<double>(record, record + length), pattern(123, lengths[123]));

    const std::filesystem::path scratch(scratchFilePath());
    EXPECT_TRUE(std::filesystem::exists(scratch));
    mdbClearPending();
    EXPECT_FALSE(std::filesystem::exists(scratch));
    EXPECT_EQ(fdbInitialised(), 0);
  }
}

// Before a read that goes through every record of a version, the version's pages on the scratch
// file come in at once, the other databases giving their frames up (saved first): the read then
// finds every record in a frame (the emptied scratch file is never read) with its values.
TEST_F(Fdb, SavedPagesOfAVersionComeInBeforeItsRead) {
  smallPages();
  create(2, 0, 64);  // 512-byte slots, 8 a page
  create(3, 0, 64);
  constexpr int32_t kRecords = 24;  // three pages of each
  for (int32_t i = 0; i < kRecords; ++i) write(2, i, pattern(i, 64));
  for (int32_t i = 0; i < kRecords; ++i) write(3, i, pattern(-i, 64));
  ASSERT_TRUE(scratchFileOpen());
  EXPECT_EQ(fdbBringSavedPagesIn(2, 0), 2);
  EXPECT_EQ(fdbBringSavedPagesIn(2, 0), 0);  // all in frames now
  EXPECT_EQ(fdbBringSavedPagesIn(3, 1), 0);  // no such version
  ASSERT_EQ(::truncate(std::filesystem::path(scratchFilePath()).c_str(), 0), 0);
  for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(read(2, i), pattern(i, 64)) << i;
}

// An element pass writes the element state and the element matrices side by side; with more pages
// than frames, the state's pages leave for the scratch file and the matrices' pages stay, for the
// solver reads them right after the pass (and the state waits for the next pass). Every record
// reads back.
TEST_F(Fdb, ElementStateLeavesBeforeTheMatricesWrittenBesideIt) {
  smallPages();
  create(kStiffnessValueDatabase, 0, 32);  // 256-byte slots, 16 a page
  create(kElementStateDatabase, 0, 32);
  constexpr int32_t kElements = 40;  // three pages of each, in four frames
  for (int32_t e = 0; e < kElements; ++e) {
    write(kElementStateDatabase, e, pattern(-e, 32));
    write(kStiffnessValueDatabase, e, pattern(e, 32));
  }
  ASSERT_TRUE(scratchFileOpen());
  // The third pages of each evicted the state's first two (by load, oldest first); the matrices'
  // three pages are all in frames.
  EXPECT_EQ(bufferSlotPage(0), 0);
  EXPECT_EQ(bufferSlotPage(1), 1);
  EXPECT_EQ(bufferSlotPage(2), -1);
  EXPECT_EQ(fdbBringSavedPagesIn(kStiffnessValueDatabase, 0), 0);  // none of them on the file
  for (int32_t e = 0; e < kElements; ++e) ASSERT_EQ(read(kStiffnessValueDatabase, e), pattern(e, 32)) << e;
  for (int32_t e = 0; e < kElements; ++e) ASSERT_EQ(read(kElementStateDatabase, e), pattern(-e, 32)) << e;
}

TEST_F(Fdb, VersionCopiesRepackTheRecords) {
  initSchema(3);
  int32_t db = 1;
  int32_t version = 1;
  int32_t maximum = 50;
  // No directory on version 0: version 1 is left alone.
  fdbCreateDatabase(&db, &version, &maximum);
  write(1, 1, {5.0}, 1);
  fdbCopyVersion(0, 1);
  EXPECT_EQ(read(1, 1, 1), std::vector<double>{5.0});

  create(1, 0, 50);
  write(1, 0, pattern(0, 10));
  write(1, 2, pattern(2, 20));
  write(1, 2, pattern(2, 40));  // moves, leaving a gap in version 0's stream
  write(1, 5, pattern(5, 3));
  fdbDeleteRecord(1, 5, 0);
  EXPECT_EQ(fdbUsedBytes(1, 0), (10 + 20 + 40 + 3) * 8);
  mdbCopyAllDatabases(0, 1);  // copies the paged versions too
  EXPECT_EQ(read(1, 0, 1), pattern(0, 10));
  EXPECT_EQ(read(1, 2, 1), pattern(2, 40));
  EXPECT_EQ(fdbRecordExists(1, 1, 1), 0);
  EXPECT_EQ(fdbRecordExists(1, 5, 1), 0);
  EXPECT_EQ(fdbUsedBytes(1, 1), (10 + 40) * 8);
  EXPECT_EQ(fdbRecordWidth(1), 50);

  // Databases without versions are not copied.
  create(2, 0, 5);
  write(2, 0, {1.0});
  fdbCopyVersion(0, 2);
  EXPECT_EQ(fdbRecordExists(2, 0, 2), 0);
  fdbClearVersion(1);
  EXPECT_EQ(fdbRecordExists(1, 0, 1), 0);
  EXPECT_EQ(fdbUsedBytes(1, 1), 0);
}

// A version copy writes each record straight from its page: with four frames for many more
// pages, the source page stays while the target's is brought in, and every record arrives.
TEST_F(Fdb, VersionCopyLargerThanTheMemoryReadsBackWhole) {
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct transfers" : "buffered transfers");
    smallPages(direct);
    create(1, 0, 64);
    create(1, 1, 64);
    constexpr int32_t kRecords = 400;
    std::mt19937 random(11);
    std::vector<int32_t> lengths(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) {
      lengths[static_cast<std::size_t>(i)] = 1 + static_cast<int32_t>(random() % 64);
      write(1, i, pattern(i, lengths[static_cast<std::size_t>(i)]), 1);
      write(1, i, pattern(-i, 3), 0);
    }
    fdbDeleteRecord(1, 17, 1);
    EXPECT_EQ(bufferFrameCount(), 4);
    fdbCopyVersion(1, 0);
    EXPECT_EQ(fdbRecordExists(1, 17, 0), 0);
    for (int32_t i = 0; i < kRecords; ++i) {
      if (i == 17) continue;
      ASSERT_EQ(read(1, i, 0), pattern(i, lengths[static_cast<std::size_t>(i)])) << i;
      ASSERT_EQ(read(1, i, 1), pattern(i, lengths[static_cast<std::size_t>(i)])) << i;
    }
    // Repacked: the deleted record's room is not copied.
    EXPECT_LT(fdbUsedBytes(1, 0), fdbUsedBytes(1, 1));
    fdbCloseAll();
  }
}

// A version copy shares the values out to the run's worker pool. Whatever the pool's size, and
// with frames for an eighth of the pages (the workers' pages go to the scratch file and come back
// while the others copy) as with frames for all of them, every record arrives whole, holes stay
// holes, and each record lies in the stream where the copy made alone puts it.
TEST_F(Fdb, VersionCopiesOnThePoolEqualTheCopyMadeAlone) {
  constexpr int32_t kRecords = 3000;
  const auto hole = [](int32_t i) { return i % 13 == 5; };
  const auto length = [](int32_t i) { return 1 + (i * 7) % 40; };
  for (const bool fewFrames : {true, false}) {
    std::vector<FdbHandle> alone;
    int64_t aloneBytes = 0;
    for (const int32_t threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(fewFrames ? "few frames, " : "frames for all pages, ") + std::to_string(threads) +
                   " threads");
      test::stopRecordStore();
      test::startRecordStore();
      test::RecordingWindow window;
      // 500 pages of 4096 bytes: 64 frames at most, or room for all.
      BufferMemoryConfig config;
      config.pageBytes = 4096;
      config.defaultBytes = 4096 * 8;
      config.maxFrames = fewFrames ? 64 : 1024;
      setBufferMemoryConfig(config);
      initSchema(3);
      runState().workerThreadSetting = threads;
      threadSettings();
      ThreadPoolGuard pool;
      ASSERT_EQ(threadPoolSize(), threads);
      create(1, 0, 40);
      create(1, 1, 40);
      // Version 1 written in an order of its own, so that its stream is not in index order.
      for (int32_t k = 0; k < kRecords; ++k) {
        const int32_t i = (k * 1237) % kRecords;
        write(1, i, pattern(-i, 2), 0);
        if (!hole(i)) write(1, i, pattern(i, length(i)), 1);
      }
      fdbCopyVersion(1, 0);
      std::vector<FdbHandle> handles(kRecords, FdbHandle{-1, 0});
      for (int32_t i = 0; i < kRecords; ++i) {
        if (hole(i)) {
          ASSERT_EQ(fdbRecordExists(1, i, 0), 0) << i;
          continue;
        }
        ASSERT_EQ(read(1, i, 0), pattern(i, length(i))) << i;
        ASSERT_TRUE(fdbRecordHandle(1, i, 0, &handles[static_cast<std::size_t>(i)])) << i;
      }
      if (threads == 1) {
        alone = handles;
        aloneBytes = fdbUsedBytes(1, 0);
      } else {
        EXPECT_EQ(fdbUsedBytes(1, 0), aloneBytes);
        for (int32_t i = 0; i < kRecords; ++i) {
          const FdbHandle& h = handles[static_cast<std::size_t>(i)];
          const FdbHandle& a = alone[static_cast<std::size_t>(i)];
          ASSERT_TRUE(h.slot == a.slot && h.offset == a.offset) << i;
        }
      }
      // The source is untouched, and a version written after the copy is the copy's own.
      for (int32_t i = 0; i < kRecords; i += 97) {
        if (!hole(i)) {
          ASSERT_EQ(read(1, i, 1), pattern(i, length(i))) << i;
        }
      }
      write(1, 0, {42.0}, 0);
      EXPECT_EQ(read(1, 0, 1), pattern(0, length(0)));
      fdbCloseAll();
    }
  }
}

TEST_F(Fdb, ClearingReleasesThePagesAndCloseEndsTheStore) {
  smallPages();
  create(2, 0, 64);
  for (int32_t i = 0; i < 100; ++i) write(2, i, pattern(i, 64));
  fdbClearDatabase(2, 0);
  EXPECT_EQ(fdbRecordExists(2, 0, 0), 0);
  EXPECT_EQ(fdbUsedBytes(2, 0), 0);
  int32_t top = 0;
  EXPECT_EQ(fdbTopIndex(2, &top, 0, kAccessRead), -1);
  for (int32_t slot = 0; slot < 20; ++slot) EXPECT_EQ(bufferSlotPage(slot), -1);
  // Writing needs the version to be created again.
  test::RecordingWindow window;
  EXPECT_THROW(write(2, 0, {1.0}), ProcessError);
  create(2, 0, 64);
  EXPECT_EQ(write(2, 0, {1.0}), 1);

  // mdbClearPending closes the paged store even when the record store's flag is clear.
  runState().recordStoreClearPending = 0;
  mdbClearPending();
  EXPECT_EQ(fdbInitialised(), 0);
  EXPECT_EQ(bufferFrameCount(), 0);
}

// A discarded version's records are gone: its pages leave without being written (also those
// the scratch file held), the other versions read back whole, and every way of reaching one of
// its records (read, read if present, the address form, write, placement) ends the run with one
// report until the version is cleared or created anew, when it starts empty.
TEST_F(Fdb, DiscardedVersionIsRefusedUntilClearedOrMadeAnew) {
  using Access = std::function<void()>;
  std::vector<double> buffer(64);
  int32_t count = 0;
  int32_t length = 0;
  const std::pair<const char*, Access> accesses[] = {
      {"read", [&] { fdbAccessRecord(2, 3, nullptr, buffer.data(), &count, 0, kAccessRead); }},
      {"read if present", [&] { fdbAccessRecord(-2, 3, nullptr, buffer.data(), &count, 0, kAccessReadIfPresent); }},
      {"address", [&] { fdbReadRecordWithLength(2, 3, &length, 0); }},
      {"write", [&] { write(2, 3, {1.0}); }},
      {"placement", [&] { fdbReserveRecord(2, 3, 0, kGrowMaximum, 4, kAccessWrite); }},
  };
  for (const auto& [name, access] : accesses) {
    SCOPED_TRACE(name);
    smallPages();
    create(2, 0, 64);  // 512-byte slots, 8 a page
    create(1, 0, 64);
    // Four pages of database 2 fill the four frames; database 1's page evicts the first to slot 0.
    for (int32_t i = 0; i < 32; ++i) write(2, i, pattern(i, 64));
    for (int32_t i = 0; i < 8; ++i) write(1, i, pattern(-i, 64));
    ASSERT_TRUE(scratchFileOpen());
    const auto fileBytes = std::filesystem::file_size(std::filesystem::path(scratchFilePath()));
    fdbDiscardDatabase(2, 0);
    EXPECT_TRUE(fdbDiscarded(-2, 0));
    EXPECT_FALSE(fdbDiscarded(1, 0));
    EXPECT_EQ(fdbRecordExists(2, 3, 0), 0);
    EXPECT_EQ(fdbUsedBytes(2, 0), 0);
    EXPECT_EQ(bufferSlotPage(0), -1);
    // Database 1's page takes the slot database 2 left: the file does not grow.
    EXPECT_EQ(pageOutBufferFrames(), 1);
    EXPECT_EQ(bufferSlotPage(0), 0);
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(scratchFilePath())), fileBytes);
    for (int32_t i = 0; i < 8; ++i) ASSERT_EQ(read(1, i), pattern(-i, 64)) << i;

    test::RecordingWindow window;
    EXPECT_THROW(access(), ProcessError);
    EXPECT_EQ(window.text(),
              "Error! A paged record was used after its database was discarded, database  " +
                  std::string(std::string(name) == "read if present" ? "-2" : "2") + "\nThe error is at index  3\n");
    EXPECT_TRUE(fdbDiscarded(2, 0));
    // Clearing (or creating) the version ends the refusal.
    if (std::string(name) == "write") {
      fdbClearDatabase(2, 0);
      EXPECT_FALSE(fdbDiscarded(2, 0));
    }
    create(2, 0, 64);
    EXPECT_FALSE(fdbDiscarded(2, 0));
    EXPECT_EQ(read(2, 3), std::vector<double>{});
    EXPECT_EQ(write(2, 3, pattern(3, 64)), 1);
    EXPECT_EQ(read(2, 3), pattern(3, 64));
    mdbClearPending();
  }
}

TEST_F(Fdb, MesherSizes) {
  setFdbDefaults();
  EXPECT_EQ(fdbInitialised(), 1);
  EXPECT_EQ(bufferPageBytes(), 1024000);
  EXPECT_EQ(bufferFrameCount(), 2);
  create(2, 0, 128000);  // exactly one page
  EXPECT_EQ(write(2, 0, std::vector<double>(128000, 1.0)), 1);
  test::RecordingWindow window;
  EXPECT_THROW(create(3, 0, 128001), ProcessError);
  EXPECT_EQ(window.lines().at(0), "Internal memory buffer record size too short, need at least  1024008\n");
  fdbCloseAll();
  initBufferMemory(2000000000);
  EXPECT_EQ(bufferFrameCount(), 512);
}

using FdbConcurrency = Fdb;

TEST_F(FdbConcurrency, EightThreadsWritePagedRecordsUnderTheLock) {
  smallPages();
  create(2, 0, 16);
  constexpr int32_t kThreads = 8;
  constexpr int32_t kRecords = 4000;
  fdbReserveRecord(2, kRecords - 1, 0, kGrowMinimum, 0, 0);
  test::writeInARegion(kThreads, kRecords, [](int32_t i) {
    std::vector<double> values = pattern(i, 1 + i % 16);
    int32_t count = static_cast<int32_t>(values.size());
    fdbAccessRecord(2, i, nullptr, values.data(), &count, 0, kAccessWrite);
    std::vector<double> back(16);
    fdbAccessRecord(2, i, nullptr, back.data(), &count, 0, kAccessRead);
  });
  for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(read(2, i), pattern(i, 1 + i % 16)) << i;
}

// Workers inside FdbWorkerPages write and read records of fixed versions on the pages they keep
// and in runs of the stream reserved for them: with a frame limit that lets every worker keep its
// pages, and with one that lets only a few keep any (the others copy the locked way) while pages
// go to the scratch file and come back. Every record reads back as written, also through the
// ordinary routines after the workers are done, and a second pass rewrites them in place.
TEST_F(FdbConcurrency, WorkersOfFixedVersionsKeepPagesAndPlaceRecordsInTheirOwnRuns) {
  // Four frames for many more pages spill to the scratch file, past the page cache or through it.
  for (const auto& [maxFrames, direct] : {std::pair{64, true}, std::pair{4, true}, std::pair{4, false}}) {
    SCOPED_TRACE(std::to_string(maxFrames) + (direct ? " direct" : " buffered"));
    BufferMemoryConfig config;
    config.pageBytes = 4096;
    config.defaultBytes = 8192;
    config.maxFrames = maxFrames;
    config.directTransfers = direct;
    setBufferMemoryConfig(config);
    initSchema(3);
    create(1, 0, 16);  // S = 128 bytes, 32 slots a page
    create(1, 1, 16);
    constexpr int32_t kThreads = 8;
    constexpr int32_t kRecords = 3000;
    for (const int32_t version : {0, 1}) {
      fdbReserveRecord(1, kRecords - 1, version, kGrowMinimum, 0, 0);
      ASSERT_TRUE(fdbFixTables(1, version, kRecords - 1));
    }
    EXPECT_FALSE(fdbFixTables(2, 0, 0));  // no store
    runState().regionFlag.store(1);
    runState().regionStatus.store(kThreads);
    for (const int32_t pass : {0, 1}) {
      std::atomic<int32_t> next{0};
      std::atomic<int32_t> wrong{0};
      std::vector<std::thread> workers;
      for (int32_t t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
          const FdbWorkerPages pages;
          const FdbWorkerPages nested;  // does nothing
          for (int32_t i = next.fetch_add(1); i < kRecords; i = next.fetch_add(1)) {
            for (const int32_t version : {0, 1}) {
              std::vector<double> values = pattern(i + pass + 7 * version, 1 + i % 16);
              int32_t count = static_cast<int32_t>(values.size());
              if (fdbAccessRecord(1, i, nullptr, values.data(), &count, version, kAccessWrite) != 1) ++wrong;
            }
            for (const int32_t version : {0, 1}) {
              std::vector<double> back(16);
              int32_t count = 0;
              if (fdbAccessRecord(1, i, nullptr, back.data(), &count, version, kAccessRead) != 1) ++wrong;
              back.resize(static_cast<std::size_t>(count));
              if (back != pattern(i + pass + 7 * version, 1 + i % 16)) ++wrong;
            }
          }
        });
      }
      for (auto& worker : workers) worker.join();
      EXPECT_EQ(wrong.load(), 0) << pass;
    }
    runState().regionFlag.store(0);
    runState().regionStatus.store(0);
    // Records are placed once: the second pass wrote them where the first had put them.
    const int64_t used = fdbUsedBytes(1, 0);
    int64_t written = 0;
    for (int32_t i = 0; i < kRecords; ++i) written += 8 * (1 + i % 16);
    EXPECT_GE(used, written);
    EXPECT_LT(used, 2 * written);
    for (int32_t i = 0; i < kRecords; ++i) {
      ASSERT_EQ(read(1, i, 0), pattern(i + 1, 1 + i % 16)) << i;
      ASSERT_EQ(read(1, i, 1), pattern(i + 8, 1 + i % 16)) << i;
    }
    // A fixed version does not grow; released, it does.
    EXPECT_THROW(write(1, kRecords + 5, {1.0}), ProcessError);
    fdbReleaseTables(1, 0);
    EXPECT_EQ(write(1, kRecords + 5, {1.0}), 1);
    fdbCloseAll();
  }
}

// Workers leave the ends of their runs unwritten, and a clear passes over them. What the store
// promises holds still, on one thread and on eight: a copied version equals its source, and a
// version cleared and made again reads zeros over the whole stream its frames held before (its
// written records and the runs' ends alike), also after the copy has been cleared and made anew.
TEST_F(FdbConcurrency, ClearedVersionsReadZerosAndCopiesEqualTheirSourceAfterWorkerRuns) {
  for (const int32_t threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    BufferMemoryConfig config;
    config.pageBytes = 4096;
    config.defaultBytes = 8192;
    config.maxFrames = 64;
    setBufferMemoryConfig(config);
    initSchema(3);
    create(1, 0, 16);  // S = 128 bytes, 32 slots a page
    constexpr int32_t kRecords = 700;
    fdbReserveRecord(1, kRecords - 1, 0, kGrowMinimum, 0, 0);
    ASSERT_TRUE(fdbFixTables(1, 0, kRecords - 1));
    runState().regionFlag.store(1);
    runState().regionStatus.store(threads);
    std::atomic<int32_t> next{0};
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        const FdbWorkerPages pages;
        for (int32_t i = next.fetch_add(1); i < kRecords; i = next.fetch_add(1)) {
          std::vector<double> values = pattern(i, 1 + i % 16);
          int32_t count = static_cast<int32_t>(values.size());
          fdbAccessRecord(1, i, nullptr, values.data(), &count, 0, kAccessWrite);
        }
      });
    }
    for (auto& worker : workers) worker.join();
    runState().regionFlag.store(0);
    runState().regionStatus.store(0);
    fdbReleaseTables(1, 0);
    const int64_t used = fdbUsedBytes(1, 0);
    int64_t written = 0;
    for (int32_t i = 0; i < kRecords; ++i) written += 8 * (1 + i % 16);
    EXPECT_GT(used, written);  // the runs' ends
    for (int32_t round = 0; round < 2; ++round) {
      fdbCopyVersion(0, 1);
      for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(read(1, i, 1), pattern(i, 1 + i % 16)) << i;
    }
    // Version 0 made again: records of the full width, reserved and never written, cover the
    // stream the version reached and more, and read zeros; so does the copy's stream.
    for (const int32_t version : {0, 1}) {
      const int64_t reached = fdbUsedBytes(1, version);
      fdbClearDatabase(1, version);
      create(1, version, 16);
      const int32_t cover = static_cast<int32_t>(reached / 128) + 40;
      for (int32_t i = 0; i < cover; ++i) fdbReserveRecord(1, i, version, kGrowMaximum, 16, kAccessWrite);
      ASSERT_GE(fdbUsedBytes(1, version), reached);
      for (int32_t i = 0; i < cover; ++i) {
        ASSERT_EQ(read(1, i, version), std::vector<double>(16, 0.0)) << version << " " << i;
      }
    }
    fdbCloseAll();
  }
}

// Pages move between the frames and the scratch file without the record-store lock: a worker
// that must bring a page in (and send the one its frame held out) lets the others reach the store
// meanwhile, and a worker after a page still on its way waits for it. Few frames for many pages
// keep pages moving all the time. The first move of the workers is held until the others have
// made accesses of their own (or two seconds have passed, as they would under the lock); the next
// few are held back a while so that others come for the same pages; every record reads back as
// written.
TEST_F(FdbConcurrency, PagesMoveOutsideTheLockAndWaitersGetThemWhole) {
  static std::atomic<bool> armed{false};
  static std::atomic<int32_t> moves{0};
  static std::atomic<int32_t> accesses{0};
  static std::atomic<int32_t> heldMovesWithProgress{0};
  heldMovesWithProgress = 0;
  setPageTransferHookForTesting([] {
    if (!armed.load()) return;
    const int32_t move = moves.fetch_add(1);
    if (move == 0) {
      const int32_t before = accesses.load();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (accesses.load() < before + 20 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (accesses.load() >= before + 20) ++heldMovesWithProgress;
    } else if (move < 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  struct Unhook {
    ~Unhook() { setPageTransferHookForTesting(nullptr); }
  } unhook;
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "buffered");
    BufferMemoryConfig config;
    config.pageBytes = 4096;
    config.defaultBytes = 8192;
    config.maxFrames = 4;
    config.directTransfers = direct;
    setBufferMemoryConfig(config);
    initSchema(3);
    create(1, 0, 16);  // S = 128 bytes, 32 slots a page
    create(1, 1, 16);
    constexpr int32_t kRecords = 1500;
    for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(write(1, i, pattern(i, 1 + i % 16)), 1);
    constexpr int32_t kThreads = 6;
    runState().regionFlag.store(1);
    runState().regionStatus.store(kThreads);
    moves = 0;
    accesses = 0;
    armed = true;
    std::atomic<int32_t> wrong{0};
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        // Each worker walks the records of the first version from its own start, and writes its
        // own share of the second (whose changed pages go out as others come in).
        for (int32_t k = 0; k < kRecords; ++k) {
          const int32_t i = (k + t * (kRecords / kThreads)) % kRecords;
          std::vector<double> back(16);
          int32_t count = 0;
          if (fdbAccessRecord(1, i, nullptr, back.data(), &count, 0, kAccessRead) != 1) ++wrong;
          back.resize(static_cast<std::size_t>(count));
          if (back != pattern(i, 1 + i % 16)) ++wrong;
          ++accesses;
          if (i % kThreads == t) {
            std::vector<double> other = pattern(i + 5, 1 + i % 16);
            count = static_cast<int32_t>(other.size());
            if (fdbAccessRecord(1, i, nullptr, other.data(), &count, 1, kAccessWrite) != 1) ++wrong;
          }
        }
      });
    }
    for (auto& worker : workers) worker.join();
    armed = false;
    runState().regionFlag.store(0);
    runState().regionStatus.store(0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(moves.load(), 100);
    for (int32_t i = 0; i < kRecords; ++i) {
      ASSERT_EQ(read(1, i, 0), pattern(i, 1 + i % 16)) << i;
      ASSERT_EQ(read(1, i, 1), pattern(i + 5, 1 + i % 16)) << i;
    }
    fdbCloseAll();
  }
  EXPECT_EQ(heldMovesWithProgress.load(), 2);
}

}  // namespace
}  // namespace vorbix
