#pragma once
// Packed element matrices: an element's square matrix kept between the element pass and the
// equation solution as its non-zero lower-triangle entries in row order.
//
// Layout of one packed matrix of order n with k non-zero entries (column <= row, an entry is
// zero only when it compares equal to 0.0; NaN is kept), both records under the same index:
//   index record (record store, integers): k + 1 words; word i = row (low 16 bits) | column
//     (high 16 bits) of value i; the last word holds n in its low 16 bits, high bits 0.
//   value record (paged store, doubles): the k values; absent when k is 0.
// Stores: stiffness database 229 with paged database 2; the second matrix (geometric stiffness or
// mass) database 230 with paged database 3.

#include <cstdint>

#include "core/numerics/matrix.h"
#include "core/store/fdb.h"
#include "elements/simd/packed_triangle.h"

namespace vorbix {

// The 16-bit fields limit the order.
inline constexpr int32_t kMaxPackedOrder = 32767;

// Packs the full n x n matrix (row-major, n = sqrt(valueCount)) into the two records of one store
// in the given version. values is compacted in place: on return its front holds the packed
// values, and the rest of it is undefined. The word buffer belongs to the calling worker and
// grows by half again when too small.
// When the direct multigrid assembly is installed, the matrix is handed to it instead and
// nothing is stored.
void packElementMatrix(int32_t valueDatabase, int32_t indexDatabase, int32_t index, int32_t version,
                       int32_t valueCount, double* values, WorkBuffer& words);

// Rebuilds one packed matrix: the full n x n form (lower triangle filled, upper zero) when
// triangular is 0, else the packed lower triangle (entry (r, c) at r(r+1)/2 + c). count is the
// number of values written (0 when there is no index record). output holds room for them.
void unpackElementMatrix(int32_t valueDatabase, int32_t indexDatabase, int32_t index, int32_t version,
                         int32_t* count, double* output, int32_t triangular);

// The direct multigrid assembly: when installed (the solver's direct assembly flag), packing hands
// the element's index and full matrix to it. Null uninstalls it.
using DirectAmgAssembly = void (*)(int32_t index, const double* fullMatrix, int32_t order);
void setDirectAmgAssembly(DirectAmgAssembly assembly);
bool directAmgAssemblyInstalled();
// The multigrid route's set-up that the element pass runs before its element loop; the solver
// installs it (without one the pass has nothing to set up).
using AmgSetup = void (*)();
void setAmgSetup(AmgSetup setup);
void setupAmgSolver();

}  // namespace vorbix
