#pragma once
// Read-only views of store records shared by the result writers: a real record
// whose positions outside it read 0, and the layout's keyword list (database
// 223) that names each value position of a node record.

#include <cstdint>

#include "core/store/keyword_code.h"
#include "core/store/mdb.h"

namespace vorbix::result_records {

// A record seen as (values, count); positions outside it read 0.
struct RecordView {
  const double* values = nullptr;
  int32_t count = 0;
  double at(int64_t position) const { return position >= 0 && position < count ? values[position] : 0.0; }
};

inline RecordView realRecord(int32_t database, int32_t index) {
  RecordView view;
  view.values = mdbRealRecordWithLength(database, index, &view.count, 0);
  if (view.values == nullptr) view.count = 0;
  return view;
}

// The layout's keyword list: one code per value position of a node record.
struct LayoutCodes {
  const int32_t* codes = nullptr;
  int32_t count = 0;
  // The keyword name of a position; "" outside the list.
  const char* name(int64_t position) const {
    if (codes == nullptr || position < 0 || position >= count) return "";
    return mdbDatabaseName(codes[position]);
  }
};

inline LayoutCodes layoutCodes() {
  LayoutCodes layout;
  layout.codes = mdbIntRecordWithLength(kDbLayoutResultCodes, 0, &layout.count, 0);
  if (layout.codes == nullptr) layout.count = 0;
  return layout;
}

}  // namespace vorbix::result_records
