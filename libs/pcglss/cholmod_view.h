#pragma once
// A symmetric matrix held as its lower triangle in compressed columns (64-bit indices, rows
// ascending within a column) seen by CHOLMOD in place, without a copy. Without values it is a
// pattern (a graph for the orderings).

#include <cstddef>
#include <cstdint>

extern "C" {
#include <suitesparse/cholmod.h>
}

namespace pcglss {

inline cholmod_sparse lowerTriangleView(size_t n, const int64_t* colStart, const int64_t* row, size_t entries,
                                        const double* value) {
  cholmod_sparse view{};
  view.nrow = n;
  view.ncol = n;
  view.nzmax = entries;
  view.p = const_cast<int64_t*>(colStart);
  view.i = const_cast<int64_t*>(row);
  view.x = const_cast<double*>(value);
  view.stype = -1;
  view.itype = CHOLMOD_LONG;
  view.xtype = value != nullptr ? CHOLMOD_REAL : CHOLMOD_PATTERN;
  view.dtype = CHOLMOD_DOUBLE;
  view.sorted = 1;
  view.packed = 1;
  return view;
}

}  // namespace pcglss
