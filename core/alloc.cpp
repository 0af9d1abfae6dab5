#include "core/alloc.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/settings.h"

namespace vorbix {

namespace {

std::atomic<bool> failureSimulated{false};

// Zero-filled block of n elements of the given size, or null when the heap (or the size
// computation) cannot serve it.
void* zeroedBlock(int64_t n, std::size_t elementSize) {
  if (failureSimulated.load(std::memory_order_relaxed)) return nullptr;
  if (n <= 0 || static_cast<uint64_t>(n) > static_cast<uint64_t>(PTRDIFF_MAX) / elementSize) return nullptr;
  return std::calloc(static_cast<std::size_t>(n), elementSize);
}

// A block the heap could not give: the run's memory message (the limit it ran into), then what
// was asked for.
void reportBlockShort(int64_t n, const char* elements) {
  char what[96];
  std::snprintf(what, sizeof what, "the run's next block (%lld %s)", static_cast<long long>(n), elements);
  reportOutOfMemory(what);
}

template <class T>
T* guardedAlloc(int32_t count, const char* failureText, const char* elements) {
  const int32_t n = count <= 0 ? 1 : count;
  void* block = zeroedBlock(n, sizeof(T));
  if (block == nullptr) {
    reportBlockShort(n, elements);
    logIntValue(failureText, n);
    fatalExit(0);
  }
  return static_cast<T*>(block);
}

template <class T>
void freeArrays(T** array, int32_t n) {
  if (array == nullptr) return;
  for (int32_t i = 0; i < n; ++i) std::free(array[i]);
  std::free(array);
}

}  // namespace

void prefaultForWriting(void* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + kPage - 1) / kPage * kPage;
  const std::uintptr_t end = (begin + bytes) / kPage * kPage;
  if (block != nullptr && end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
}

void simulateAllocationFailure(bool on) { failureSimulated.store(on); }

char* allocChars(int32_t n) { return guardedAlloc<char>(n, "Error! System memory allocation failed: char size", "characters"); }
double* allocDoubles(int32_t n) { return guardedAlloc<double>(n, "Error! System memory allocation failed: double size", "doubles"); }
float* allocFloats(int32_t n) { return guardedAlloc<float>(n, "Error! System memory allocation failed: float size", "floats"); }
int32_t* allocInts(int32_t n) { return guardedAlloc<int32_t>(n, "Error! System memory allocation failed: int size ", "integers"); }
double** allocDoublePointers(int32_t n) {
  return guardedAlloc<double*>(n, "Error! System memory allocation failed: p_double size ", "pointers");
}
float** allocFloatPointers(int32_t n) {
  return guardedAlloc<float*>(n, "Error! System memory allocation failed: p_float size ", "pointers");
}
int32_t** allocIntPointers(int32_t n) {
  return guardedAlloc<int32_t*>(n, "Error! System memory allocation failed: p_long_int ", "pointers");
}

double* allocDoubles64(int64_t count) {
  const int64_t n = count <= 0 ? 1 : count;
  void* block = zeroedBlock(n, sizeof(double));
  if (block == nullptr) {
    reportBlockShort(n, "doubles");
    logInt64Value("Error! System memory allocation failed: double64 size", n);
    fatalExit(0);
  }
  return static_cast<double*>(block);
}

char** allocTextArray(int32_t count, int32_t size) {
  const int32_t n = count <= 0 ? 1 : count;
  char** array = guardedAlloc<char*>(n, "Error! System memory allocation failed: pchar size", "pointers");
  for (int32_t i = 0; i < n; ++i) {
    // size bytes per entry; a size of 0 or less still gets a block of one byte.
    array[i] = static_cast<char*>(zeroedBlock(size > 0 ? size : 1, 1));
    if (array[i] == nullptr) {
      reportBlockShort(size > 0 ? size : 1, "characters");
      logIntValue("Error! System memory allocation failed: pchar_i size", n);
      freeArrays(array, i);
      fatalExit(0);
    }
  }
  return array;
}

void freeChars(char* block) { std::free(block); }
void freeInts(int32_t* block) { std::free(block); }
void freeDoubles(double* block) { std::free(block); }
void freeIntPointers(int32_t** block) { std::free(block); }
void freeDoublePointers(double** block) { std::free(block); }

void freeTextArray(char** array, int32_t n) { freeArrays(array, n); }
void freeIntArrays(int32_t** array, int32_t n) { freeArrays(array, n); }
void freeDoubleArrays(double** array, int32_t n) { freeArrays(array, n); }

}  // namespace vorbix
