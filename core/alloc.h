#pragma once
// Guarded allocation per value type. A count of 0 or less counts as 1; blocks are
// zero-filled; a failed allocation (or a size that overflows) logs the run's memory message
// (naming the limit the run ran into, once a run) and then
// "Error! System memory allocation failed: <type> size <n>", and takes the fatal exit.
// Every release routine accepts a null block.

#include <cstddef>
#include <cstdint>

namespace vorbix {

char* allocChars(int32_t n);
double* allocDoubles(int32_t n);
double* allocDoubles64(int64_t n);
float* allocFloats(int32_t n);
int32_t* allocInts(int32_t n);
double** allocDoublePointers(int32_t n);
float** allocFloatPointers(int32_t n);
int32_t** allocIntPointers(int32_t n);
// n pointers, each to a zero-filled block of size characters.
char** allocTextArray(int32_t n, int32_t size);

void freeChars(char* block);
void freeInts(int32_t* block);
void freeDoubles(double* block);
void freeIntPointers(int32_t** block);
void freeDoublePointers(double** block);
// Release each non-null entry among the first n (none when n <= 0), then the array.
void freeTextArray(char** array, int32_t n);
void freeIntArrays(int32_t** array, int32_t n);
void freeDoubleArrays(double** array, int32_t n);

// Faults the small pages that lie wholly inside the block in for writing, where the system can
// (MADV_POPULATE_WRITE); the bytes stay as they are. For a fresh zero-filled table whose entries a
// parallel pass reads before it writes them: the read would map the shared zero page and the write
// then copy it, each copy flushing the page's translation on every processor the process runs on.
// The neighbours of the block are not touched; a system without it leaves the pages as they are.
void prefaultForWriting(void* block, std::size_t bytes);

// Test seam: while set, every allocator behaves as if the heap were exhausted.
void simulateAllocationFailure(bool on);

}  // namespace vorbix
