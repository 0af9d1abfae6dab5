// The contact elements of the last pass leave the solver's element list. Kept in a file of its
// own: run tests hook the end of an iteration through this routine.

#include "constraints/contact/common/contact.h"
#include "constraints/contact/common/contact_removal.h"
#include "constraints/contact/common/contact_surfaces.h"
#include "core/store/mdb.h"
#include "elements/worker/packed_matrix.h"

namespace vorbix {

void removeContactElements() {
  ContactState& c = contactState();
  if (c.elementCount > 0) {
    for (int32_t e = mdbLastIndex(kDbSolverElement, nullptr, 0); e >= 0; --e) {
      const std::span<const int32_t> r = mdbIntView(kDbSolverElement, e, 0);
      if (r.empty() || r[0] != kContactElementType) break;
      mdbDeleteRecord(kDbSolverElement, e, 0);
      mdbDeleteRecord(kDbStiffnessMatrixIndex, e, 0);
    }
  }
  c.elementCount = 0;
}

}  // namespace vorbix
