/*
 * Expands each VORBIX_DATABASE entry of the .def file into one constant table of rows and checks
 * at compile time that the count is kDatabaseCount and that row i holds database i. Lookups then
 * index the table directly, and schemaWidth turns a row's rule into a width.
 */
#include "core/store/database_schema.h"

namespace vorbix {

namespace {

using enum WidthRule;

// The macro drops the identifier argument; the remaining fields fill the row in declaration order.
constexpr DatabaseSchemaRow kSchema[] = {
#define VORBIX_DATABASE(number, identifier, name, type, rule, width, widthText, variable, group, mode, versions, \
                        end, dependency, names, fileClass)                                                    \
  {number, name, type, rule, width, widthText, variable, group, mode, versions, end, dependency, names, fileClass},
#include "core/store/database_schema.def"
#undef VORBIX_DATABASE
};
static_assert(sizeof(kSchema) / sizeof(kSchema[0]) == kDatabaseCount);

constexpr bool rowsInOrder() {
  for (int32_t i = 0; i < kDatabaseCount; ++i) {
    if (kSchema[i].number != i) return false;
  }
  return true;
}
// databaseSchemaRow depends on this: an out-of-order .def entry fails the build, not a lookup.
static_assert(rowsInOrder());

}  // namespace

const DatabaseSchemaRow* databaseSchemaRow(int32_t database) {
  if (database < 0 || database >= kDatabaseCount) return nullptr;
  return &kSchema[database];
}

int32_t schemaWidth(const DatabaseSchemaRow& row, int32_t dimension, int32_t unknownsPerNode, int32_t valuesPerNode) {
  const int32_t d = dimension;
  const int32_t u = unknownsPerNode;
  const int32_t v = valuesPerNode;
  switch (row.widthRule) {
    case kConstant: return row.width;
    case kD: return d;
    case kDPlus1: return d + 1;
    case kTwoD: return 2 * d;
    case kU: return u;
    case kUPlus18: return u + 18;
    case k27U: return 27 * u;
    case kDPlus1U: return (d + 1) * u;
    case kV: return v;
    case kVPlus1: return v + 1;
    // For example, dimension 2 gives 26, and dimension 4 gives 0.
    case kElement: return d == 1 ? 6 : d == 2 ? 26 : d == 3 ? 29 : 0;
  }
  // Reached only when widthRule holds a value that is not one of the enumerators.
  return 0;
}

}  // namespace vorbix
