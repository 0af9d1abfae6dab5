#pragma once
// A fresh record store per test: names and signatures filled, nothing else set up; the paged
// store and the buffer memory are released afterwards.

#include <gtest/gtest.h>

#include "core/run_state.h"
#include "core/store/buffer_memory.h"
#include "core/store/mdb.h"
#include "support/record_store_scope.h"

namespace vorbix::test {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startRecordStore();
  }
  void TearDown() override {
    stopRecordStore();
  }
  // The schema in the given spatial dimension.
  void initSchema(int32_t dimension) {
    runState().dimension = dimension;
    mdbInitSchema();
  }
};

}  // namespace vorbix::test
