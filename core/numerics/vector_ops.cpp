/*
 * Small array helpers over n elements: arithmetic, fills, copies, reductions, searches, selection
 * sorts that carry companion arrays, buffer growth through the shared allocator, and rotating a
 * point about an axis. None of them keep state. A count of zero or less makes every loop do
 * nothing, except where a comment says otherwise.
 */
#include "core/numerics/vector_ops.h"

#include <cmath>
#include <cstdint>
#include <cwctype>
#include <limits>

#include "core/alloc.h"
#include "core/fatal.h"
#include "core/message_sink.h"

namespace vorbix {

void addVectors(const double* a, const double* b, double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
}

// Accumulates into b in place; a and b may be the same array, which doubles it.
void addToVector(const double* a, double* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) b[i] += a[i];
}

void addAndScale(const double* a, const double* b, double* out, double x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = (a[i] + b[i]) * x;
}

void subtractVectors(const double* a, const double* b, double* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void subtractFloats(const float* a, const float* b, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = a[i] - b[i];
}

void scaleVector(const double* a, double* out, double x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = x * a[i];
}

// out = a + x b, element by element; out may be a or b, because each element is read before it is
// written.
void axpy(const double* a, const double* b, double* out, double x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = a[i] + x * b[i];
}

void linearCombination(const double* a, const double* b, double* out, double x, double y, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = x * a[i] + y * b[i];
}

void fillInts(int32_t* array, int32_t value, int32_t n) {
  for (int32_t i = 0; i < n; ++i) array[i] = value;
}

void fillIntsAlt(int32_t* array, int32_t value, int32_t n) { fillInts(array, value, n); }

void fillDoubles(double* array, double value, int32_t n) {
  for (int32_t i = 0; i < n; ++i) array[i] = value;
}

// The copies run forward element by element (not memcpy), so an overlapping destination
// behaves as the element-wise rule says.
void copyBytes(const void* source, void* destination, int32_t n) {
  const auto* s = static_cast<const unsigned char*>(source);
  auto* d = static_cast<unsigned char*>(destination);
  for (int32_t i = 0; i < n; ++i) d[i] = s[i];
}

void copyInts(const int32_t* source, int32_t* destination, int32_t n) {
  for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
}

void copyFloats(const float* source, float* destination, int32_t n) {
  for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
}

void copyDoubles(const double* source, double* destination, int32_t n) {
  for (int32_t i = 0; i < n; ++i) destination[i] = source[i];
}

void swapInts(int32_t* a, int32_t* b) {
  const int32_t t = *a;
  *a = *b;
  *b = t;
}

double dotProduct(const double* a, const double* b, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

double vectorNorm(const double* a, int32_t n) { return std::sqrt(dotProduct(a, a, n)); }

// The sum starts from a[0], not from zero, and adds the rest in order.
double sumVector(const double* a, int32_t n) {
  double sum = a[0];
  for (int32_t i = 1; i < n; ++i) sum += a[i];
  return sum;
}

// work must hold n doubles and is left holding a - b; it may be a or b themselves.
double squaredDistance(const double* a, const double* b, double* work, int32_t n) {
  subtractVectors(a, b, work, n);
  return dotProduct(work, work, n);
}

double distance(const double* a, const double* b, double* work, int32_t n) {
  subtractVectors(a, b, work, n);
  return vectorNorm(work, n);
}

int32_t normalizeVector(double* a, int32_t n) {
  double norm = 0.0;
  return normalizeVectorNorm(a, &norm, n);
}

// norm is always written; below 1e-50 the vector is left unchanged and 0 is returned, otherwise it
// is scaled to unit length and 1 is returned.
int32_t normalizeVectorNorm(double* a, double* norm, int32_t n) {
  const double length = vectorNorm(a, n);
  *norm = length;
  if (length < 1e-50) return 0;
  for (int32_t i = 0; i < n; ++i) a[i] /= length;
  return 1;
}

int32_t isZeroVector(const double* a, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Written as !(a == 0) so that NaN counts as nonzero, while -0.0 counts as zero.
    if (!(a[i] == 0.0)) return 0;
  }
  return 1;
}

// Returns 1 with index -1 when every entry equals key, which includes n ≤ 0; otherwise returns 0
// with the first mismatching index.
int32_t allEqualTo(const int32_t* array, int32_t key, int32_t n, int32_t* index) {
  *index = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (array[i] != key) {
      *index = i;
      return 0;
    }
  }
  return 1;
}

// Writes only the scalar z component of the planar cross product into out[0].
void crossProduct2D(const double* a, const double* b, double* out) { out[0] = a[0] * b[1] - a[1] * b[0]; }

int32_t findIntIndex(const int32_t* array, int32_t key, int32_t n, int32_t* index) {
  *index = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (array[i] == key) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

namespace {

bool equalIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    // Characters are compared after lowering; the loop ends at a's terminator, and a shorter b
    // fails at its own terminator, since only L'\0' lowers to L'\0'.
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
    if (*a == L'\0') return true;
  }
}

}  // namespace

int32_t findStringIndex(const wchar_t* const* array, const wchar_t* text, int32_t n, int32_t* index) {
  *index = -1;
  if (array == nullptr || text == nullptr) return 0;
  for (int32_t i = 0; i < n; ++i) {
    // Null entries are skipped and the first case-insensitive match wins; index stays -1 when
    // nothing matches.
    if (array[i] != nullptr && equalIgnoringCase(array[i], text)) {
      *index = i;
      return 1;
    }
  }
  return 0;
}

int32_t findIntTuple(const int32_t* tuples, const int32_t* key, int32_t total, int32_t m, int32_t* offset) {
  *offset = -1;
  if (m <= 0) return 0;
  // Only offsets that are multiples of m are tried, so tuples must be aligned and a partial tuple
  // at the end is never compared; with total 7 and m 3 the offsets tried are 0 and 3.
  for (int32_t at = 0; at <= total - m; at += m) {
    int32_t k = 0;
    while (k < m && tuples[at + k] == key[k]) ++k;
    if (k == m) {
      *offset = at;
      return 1;
    }
  }
  return 0;
}

void sortDescending(double* a, int32_t n) {
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t best = i;
    for (int32_t j = i + 1; j < n; ++j) {
      // The strict comparison picks the first of equal maxima; selection sort does not preserve
      // the order of ties.
      if (a[j] > a[best]) best = j;
    }
    if (best != i) {
      const double t = a[i];
      a[i] = a[best];
      a[best] = t;
    }
  }
}

namespace {

// Selection sort ascending; swap(i, j) moves the companions.
template <class T, class Swap>
void selectionSortAscending(T* a, int32_t n, Swap swapCompanions) {
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t best = i;
    for (int32_t j = i + 1; j < n; ++j) {
      if (a[j] < a[best]) best = j;
    }
    if (best != i) {
      const T t = a[i];
      a[i] = a[best];
      a[best] = t;
      // Companions are swapped only when the values are, so companion i stays paired with a[i].
      swapCompanions(i, best);
    }
  }
}

}  // namespace

void sortAscendingWithIndex(double* a, int32_t* companion, int32_t n) {
  selectionSortAscending(a, n, [companion](int32_t i, int32_t j) { swapInts(companion + i, companion + j); });
}

void sortFloatsAscending(float* a, int32_t* companion, int32_t n) {
  selectionSortAscending(a, n, [companion](int32_t i, int32_t j) { swapInts(companion + i, companion + j); });
}

// companions holds m arrays of at least n doubles each, and every one of them is reordered along
// with a.
void sortAscendingWithPointers(double* a, double** companions, int32_t n, int32_t m) {
  selectionSortAscending(a, n, [companions, m](int32_t i, int32_t j) {
    for (int32_t k = 0; k < m; ++k) {
      const double t = companions[k][i];
      companions[k][i] = companions[k][j];
      companions[k][j] = t;
    }
  });
}

void growIntArray(int32_t** array, int32_t n, int32_t extra) {
  // The sum is formed in 64 bits so that n + extra cannot overflow before it is checked.
  const int64_t total = static_cast<int64_t>(n) + static_cast<int64_t>(extra);
  // An int buffer larger than int32 max is not supported: the size is logged and the run exits.
  if (total > std::numeric_limits<int32_t>::max()) {
    logInt64Value("Error! System memory allocation failed: int size ", total);
    fatalExit(0);
  }
  int32_t* grown = allocInts(static_cast<int32_t>(total));
  // Only the first n old entries are copied; the shown code does not fill the extra entries.
  if (*array != nullptr) copyInts(*array, grown, n);
  freeInts(*array);
  *array = grown;
}

void growDoubleArray(double** array, int32_t n, int32_t extra) {
  const int64_t total = static_cast<int64_t>(n) + static_cast<int64_t>(extra);
  // Unlike the int version, doubles past int32 max switch to the 64-bit allocator instead of
  // exiting.
  double* grown = total > std::numeric_limits<int32_t>::max() ? allocDoubles64(total)
                                                              : allocDoubles(static_cast<int32_t>(total));
  if (*array != nullptr) copyDoubles(*array, grown, n);
  freeDoubles(*array);
  *array = grown;
}

void rotateAboutAxis(const double* point, double c, double s, const double* centre, const double* axis,
                     double* out) {
  const double dx = point[0] - centre[0];
  const double dy = point[1] - centre[1];
  const double dz = point[2] - centre[2];
  const double ax = axis[0], ay = axis[1], az = axis[2];
  const double t = 1.0 - c;
  // These are the entries of the axis-angle rotation matrix with c and s the cosine and sine of
  // the angle; it is a rotation only for a unit axis. Axis z with c 0 and s 1 turns (1, 0, 0)
  // about the origin into (0, 1, 0).
  out[0] = centre[0] + (t * ax * ax + c) * dx + (t * ax * ay - az * s) * dy + (t * ax * az + ay * s) * dz;
  out[1] = centre[1] + (t * ax * ay + az * s) * dx + (t * ay * ay + c) * dy + (t * ay * az - ax * s) * dz;
  out[2] = centre[2] + (t * ax * az - ay * s) * dx + (t * ay * az + ax * s) * dy + (t * az * az + c) * dz;
}

}  // namespace vorbix
