#pragma once
// Plain routines on flat arrays of doubles, floats and 32-bit integers.
//
// Counts are signed 32-bit; a count of 0 or less means an empty array (nothing is written,
// a dot product is 0; sumVector is the exception). Element-wise routines run from index 0
// upward one element at a time, so the output may be one of the inputs. Copies take the
// source first and the destination second. Points and directions are three doubles.
// Nothing here keeps state, reports or allocates (but the two growth routines).

#include <cstdint>

namespace vorbix {

// Element-wise.
void addVectors(const double* a, const double* b, double* out, int32_t n);              // out = a + b
void addToVector(const double* a, double* b, int32_t n);                                // b += a
void addAndScale(const double* a, const double* b, double* out, double x, int32_t n);   // out = (a + b) x
void subtractVectors(const double* a, const double* b, double* out, int32_t n);         // out = a - b
void subtractFloats(const float* a, const float* b, float* out, int32_t n);             // out = a - b
void scaleVector(const double* a, double* out, double x, int32_t n);                    // out = x a
void axpy(const double* a, const double* b, double* out, double x, int32_t n);          // out = a + x b
void linearCombination(const double* a, const double* b, double* out, double x, double y,
                       int32_t n);                                                      // out = x a + y b
void fillInts(int32_t* array, int32_t value, int32_t n);
void fillIntsAlt(int32_t* array, int32_t value, int32_t n);
void fillDoubles(double* array, double value, int32_t n);
void copyBytes(const void* source, void* destination, int32_t n);
void copyInts(const int32_t* source, int32_t* destination, int32_t n);
void copyFloats(const float* source, float* destination, int32_t n);
void copyDoubles(const double* source, double* destination, int32_t n);
void swapInts(int32_t* a, int32_t* b);

// Reductions and tests. Sums run in index order from 0 (a plain running sum).
double dotProduct(const double* a, const double* b, int32_t n);
double vectorNorm(const double* a, int32_t n);
// a[0] + ... + a[n-1]; for n below 2 the first element (the array holds at least one).
double sumVector(const double* a, int32_t n);
// work = a - b; the squared length or the length of work.
double squaredDistance(const double* a, const double* b, double* work, int32_t n);
double distance(const double* a, const double* b, double* work, int32_t n);
// Divides by the norm and returns 1; a norm below 1e-50 returns 0 and leaves a unchanged.
int32_t normalizeVector(double* a, int32_t n);
// The same, and writes the norm (in both cases).
int32_t normalizeVectorNorm(double* a, double* norm, int32_t n);
// 1 when every element equals 0 exactly (-0.0 counts, NaN does not).
int32_t isZeroVector(const double* a, int32_t n);
// index = -1; at the first element different from key: index = its position, returns 0;
// else returns 1.
int32_t allEqualTo(const int32_t* array, int32_t key, int32_t n, int32_t* index);
// out = a x b (out may be a or b). Inline: the closed-form eigen-solver forms it in its inner steps.
inline void crossProduct(const double* a, const double* b, double* out) {
  const double x = a[1] * b[2] - a[2] * b[1];
  const double y = a[2] * b[0] - a[0] * b[2];
  const double z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// out[0] = a0 b1 - a1 b0.
void crossProduct2D(const double* a, const double* b, double* out);

// Searches; each writes -1 to its index output first and returns 1 when found, else 0.
int32_t findIntIndex(const int32_t* array, int32_t key, int32_t n, int32_t* index);
// Equal without regard to case (per character, wide lower case); null entries never match.
int32_t findStringIndex(const wchar_t* const* array, const wchar_t* text, int32_t n, int32_t* index);
// Compares key (m integers) with the tuples at offsets 0, m, 2m, ... that lie wholly below
// total; writes the offset (in integers) of the first equal one.
int32_t findIntTuple(const int32_t* tuples, const int32_t* key, int32_t total, int32_t m, int32_t* offset);

// Selection sorts: each pass takes the extreme of the unsorted rest (the first among equals)
// and swaps it into place when it lies elsewhere; companions move with the values.
void sortDescending(double* a, int32_t n);
void sortAscendingWithIndex(double* a, int32_t* companion, int32_t n);
void sortFloatsAscending(float* a, int32_t* companion, int32_t n);
void sortAscendingWithPointers(double* a, double** companions, int32_t n, int32_t m);

// Replaces *array by a zero-filled block of n + extra elements holding its first n elements
// (guarded allocation), releasing the old block.
void growIntArray(int32_t** array, int32_t n, int32_t extra);
void growDoubleArray(double** array, int32_t n, int32_t extra);

// out = centre + R (point - centre), R the right-handed rotation about the unit axis by the
// angle whose cosine is c and sine is s. out must not be point or centre.
void rotateAboutAxis(const double* point, double c, double s, const double* centre, const double* axis,
                     double* out);

}  // namespace vorbix
