#pragma once
// The restart file: a run saves its state to <job>.rs and a later run starts from it.
//
// Layout (little-endian, no padding):
//   float32  version 1.5
//   float64  the committed time (database 245)
//   5 float64 (only while arc-length control is on): load factor, load increment, radius,
//            smallest and largest radius
//   section  nodal values (database 254): count = highest node + 1, header = values per node
//   section  element records (paged database 1): count = highest element + 1, header 0
//   section  (only with strain-enriched elements) their node records, paged database 1 at
//            highest element + node: count = highest node + 1, header 0
//   (only with contact nodes and contact faces) int32 15, then a section of the contact node
//            records (database 249; header = values per node) and one of the contact face
//            records (database 234; count = highest element + 1, header 0)
// A section is int32 count, int32 header, then for i = 0 .. count - 1: int32 i and either int32
// n followed by n float64 (the record) or int32 0 (no record).
//
// The file carries no mark of its optional parts: a run reads the parts its own model and
// settings call for. Before anything is taken from a file it is read through once and checked:
// a file that ends early, has an entry out of place, a record longer than its target allows or
// another version stops the run with a message naming the file and the byte; one written with
// the other arc-length setting is recognised and named as such. Counts that differ from the
// model's only warn (the entries of nodes and elements the model lacks are passed over). So a
// refused file changes nothing of the run.
//
// The file is written under a temporary name beside the job and renamed when complete: a run
// ended while saving leaves the previous restart file as it was.

#include <cstdint>

namespace vorbix {

inline constexpr float kRestartFileVersion = 1.5f;
inline constexpr int32_t kRestartContactTag = 15;

// Mode 1 writes <job>.rs; mode 0 reads the file the model names (a name with the extension
// "nrs" is read as the node results of an earlier run, results/earlier_results.h); any other
// mode does nothing. Returns 1, or for an "nrs" file the reader's result. A file that cannot be
// read or is refused ends the run (fatal exit 100); one that cannot be written ends it with the
// data-file error (fatal exit 91).
int32_t readRestartInitialization(int32_t mode);

}  // namespace vorbix
