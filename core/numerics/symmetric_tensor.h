#pragma once
// The three packings of a symmetric 3 by 3 tensor in six doubles. Each packing has its own
// type, so a six-value array never crosses a function boundary without saying which order
// it holds. All three are plain standard-layout structs of six doubles in the order of their
// members; the conversions go through the named components, never by position.
//
//   SymmetricTensor          xx, xy, yy, xz, yz, zz   (upper triangle column by column)
//   RowPackedSymmetricTensor xx, xy, xz, yy, yz, zz   (upper triangle row by row; the order
//                                                      of the integration-point records)
//   VoigtVector              xx, yy, zz, xy, xz, yz   (material matrices)
//
// A full tensor is nine doubles in row order (xx, xy, xz, yx, yy, yz, zx, zy, zz).

#include <cstring>
#include <type_traits>

namespace vorbix {

struct SymmetricTensor {
  double xx = 0.0, xy = 0.0, yy = 0.0, xz = 0.0, yz = 0.0, zz = 0.0;
};

struct RowPackedSymmetricTensor {
  double xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
};

struct VoigtVector {
  double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
};

static_assert(sizeof(SymmetricTensor) == 6 * sizeof(double));
static_assert(sizeof(RowPackedSymmetricTensor) == 6 * sizeof(double));
static_assert(sizeof(VoigtVector) == 6 * sizeof(double));

// Six stored doubles (a record, say) read or written in the packing's own order.
template <class Packed>
Packed loadPacked(const double* six) {
  static_assert(std::is_trivially_copyable_v<Packed> && sizeof(Packed) == 6 * sizeof(double));
  Packed t;
  std::memcpy(static_cast<void*>(&t), six, sizeof(Packed));
  return t;
}

template <class Packed>
void storePacked(const Packed& t, double* six) {
  static_assert(std::is_trivially_copyable_v<Packed> && sizeof(Packed) == 6 * sizeof(double));
  std::memcpy(six, static_cast<const void*>(&t), sizeof(Packed));
}

// Conversions between the packings: the same components, no scaling of the shears.
template <class To, class From>
constexpr To repackSymmetricTensor(const From& t) {
  To out;
  out.xx = t.xx;
  out.xy = t.xy;
  out.xz = t.xz;
  out.yy = t.yy;
  out.yz = t.yz;
  out.zz = t.zz;
  return out;
}

// The full symmetric matrix (nine doubles, row order).
template <class Packed>
constexpr void expandToFull(const Packed& t, double* full) {
  full[0] = t.xx;
  full[1] = t.xy;
  full[2] = t.xz;
  full[3] = t.xy;
  full[4] = t.yy;
  full[5] = t.yz;
  full[6] = t.xz;
  full[7] = t.yz;
  full[8] = t.zz;
}

// The upper triangle of a full matrix (nine doubles, row order); the lower one is not read.
template <class Packed>
constexpr Packed packUpperTriangle(const double* full) {
  Packed t;
  t.xx = full[0];
  t.xy = full[1];
  t.xz = full[2];
  t.yy = full[4];
  t.yz = full[5];
  t.zz = full[8];
  return t;
}

}  // namespace vorbix
