/*
 * Writes one buffered batch of parsed records into the model database in file order. storeRecords
 * makes two passes over the entries. The first pass gathers, for each (database, index) of a
 * type-3 geometry group database, the values of every record of that group. The second pass writes
 * each record: a group is written once, at its first record, with the duplicates removed by
 * distinctGroupMembers, and an element record is split into a material record and an element
 * record. groupMemberWidth decides both which databases are grouped and how many values form one
 * member.
 */
#include "analysis_data/record_batch.h"

#include <array>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/store/mdb.h"

namespace vorbix {

// The width is the number of values compared as one member when finding duplicates; 0 keeps a
// database out of grouping in storeRecords.
int32_t groupMemberWidth(int32_t database) {
  switch (database) {
    case kDbBodyelement:
    case kDbFaceelement:
    case kDbLineelement:
    case kDbLinenode:
    case kDbFacenode:
    case kDbEdgenode: return 1;
    case kDbFaceelface: return 2;
    case kDbEdgeelside: return 4;
    default: return 0;
  }
}

// Members of width 1 or 2 become one 64-bit key, with the second value in the high 32 bits;
// members of width 4 are compared as arrays. For example, width 2 with values 5,1,7,2,5,1 gives
// 5,1,7,2. A width of 0 or less is treated as 1.
std::vector<int32_t> distinctGroupMembers(std::span<const int32_t> values, int32_t width) {
  std::vector<int32_t> out;
  out.reserve(values.size());
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 1;
  // whole leaves out the values that do not fill a last member: 7 values of width 2 give whole =
  // 6, and the seventh value is appended unchanged after the loop.
  const std::size_t whole = values.size() - values.size() % w;
  std::unordered_set<uint64_t> narrow;      // members of one or two values
  std::set<std::array<int32_t, 4>> sides;  // members of four
  for (std::size_t at = 0; at < whole; at += w) {
    bool added = false;
    if (w <= 2) {
      uint64_t key = static_cast<uint32_t>(values[at]);
      if (w == 2) key |= static_cast<uint64_t>(static_cast<uint32_t>(values[at + 1])) << 32;
      added = narrow.insert(key).second;
    } else {
      std::array<int32_t, 4> key{};
      // Copying stops at four values, the widest member that groupMemberWidth gives.
      for (std::size_t k = 0; k < w && k < key.size(); ++k) key[k] = values[at + k];
      added = sides.insert(key).second;
    }
    if (added) out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(at),
                          values.begin() + static_cast<std::ptrdiff_t>(at + w));
  }
  out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(whole), values.end());
  return out;
}

void storeRecords(const RecordBatch& batch) {
  // Every group's values from all its records, in file order; a group is stored at its first
  // record and passed over at the later ones.
  std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> groups;
  for (const RecordBatch::Entry& e : batch.entries) {
    // Only unnamed records of type-3 group databases are gathered; every other record is handled
    // in the second pass alone.
    if (e.name || groupMemberWidth(e.database) == 0 || mdbDatabaseType(e.database) != 3) continue;
    // operator[] creates the group at its first record, and later records append to it, so a group
    // given on three lines gathers the values of all three.
    std::vector<int32_t>& values = groups[{e.database, e.index}];
    values.insert(values.end(), batch.ints.begin() + static_cast<std::ptrdiff_t>(e.first),
                  batch.ints.begin() + static_cast<std::ptrdiff_t>(e.first) + e.count);
  }
  std::vector<int32_t> ints;
  std::vector<double> reals;
  for (const RecordBatch::Entry& e : batch.entries) {
    if (e.name) {
      if (mdbHasRecordNames(e.database)) mdbSetRecordName(e.database, e.index, batch.names[e.first].c_str());
      continue;
    }
    int32_t count = e.count;
    if (isElementDatabase(e.database)) {
      ints.assign(batch.ints.begin() + static_cast<std::ptrdiff_t>(e.first),
                  batch.ints.begin() + static_cast<std::ptrdiff_t>(e.first) + count);
      // The first value of an element record is its material, which is written alone to the
      // material-type database. That slot is then overwritten with the record's database, so the
      // element record holds the type followed by the nodes.
      int32_t material = ints[0];
      int32_t one = 1;
      mdbAccessRecord(kDbElementMaterialtype, e.index, &material, nullptr, &one, 0, kAccessWrite);
      ints[0] = e.database;
      mdbAccessRecord(kDbElement, e.index, ints.data(), nullptr, &count, 0, kAccessWrite);
      continue;
    }
    // The merged group is written at its first record and then erased, so its later records find
    // no entry and are skipped at the next check.
    if (const auto group = groups.find({e.database, e.index}); group != groups.end()) {
      ints = distinctGroupMembers(group->second, groupMemberWidth(e.database));
      count = static_cast<int32_t>(ints.size());
      mdbAccessRecord(e.database, e.index, ints.data(), nullptr, &count, 0, kAccessWrite);
      groups.erase(group);
      continue;
    }
    if (groupMemberWidth(e.database) != 0 && mdbDatabaseType(e.database) == 3) continue;  // stored above
    // When the database's open-length flag is 0 and the record is shorter than the database width,
    // the old record is deleted first, so the unwritten tail does not keep an earlier record's
    // values.
    if (mdbOpenLengthFlag(e.database) == 0 && count < mdbRecordWidth(e.database)) {
      mdbDeleteRecord(e.database, e.index, 0);
    }
    // Type 3 is written from ints and every other type from reals; e.first indexes whichever of
    // the two vectors matches.
    if (mdbDatabaseType(e.database) == 3) {
      ints.assign(batch.ints.begin() + static_cast<std::ptrdiff_t>(e.first),
                  batch.ints.begin() + static_cast<std::ptrdiff_t>(e.first) + count);
      mdbAccessRecord(e.database, e.index, ints.data(), nullptr, &count, 0, kAccessWrite);
    } else {
      reals.assign(batch.reals.begin() + static_cast<std::ptrdiff_t>(e.first),
                   batch.reals.begin() + static_cast<std::ptrdiff_t>(e.first) + count);
      mdbAccessRecord(e.database, e.index, nullptr, reals.data(), &count, 0, kAccessWrite);
    }
  }
}

}  // namespace vorbix
