#pragma once
// The database schema: the descriptors of every record-store database as one table of rows
// (database_schema.def). mdbInitSchema (mdb.h) applies it once the spatial dimension is known.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

// The versions of every database of the record store and of the paged store: 0 to 2.
inline constexpr int32_t kVersionCount = 3;

// How a record width follows the spatial dimension D, the unknowns per node U and the values
// per node V. U and V are 0 when the schema is applied; mdbSetDerivedWidths sets them later.
enum class WidthRule : int8_t {
  kConstant,  // the width column
  kD,         // D
  kDPlus1,    // D + 1
  kTwoD,      // 2D
  kU,         // U
  kUPlus18,   // U + 18
  k27U,       // 27U
  kDPlus1U,   // (D + 1)U
  kV,         // V
  kVPlus1,    // V + 1
  kElement,   // 6 in one dimension, 26 in two, 29 in three; unchanged in any other
};

struct DatabaseSchemaRow {
  int32_t number;
  const char* name;
  int32_t valueType;       // 3 integers, 4 doubles, 5 doubles that may hold integers and keywords
  WidthRule widthRule;
  int32_t width;           // the constant width (WidthRule::kConstant)
  const char* widthText;   // the rule as a text: "1", "D", "D+1", "27U", "6/26/29", ...
  int32_t variableLength;
  int32_t group;           // database number, keyword code of a category, or -1
  int32_t mode;            // 0 indexed, 1 settings record, 2 presence only
  int32_t versions;
  int32_t endLevel;
  int32_t dependencyFlag;
  int32_t names;
  int32_t fileClass;       // 0 none, 1 model file, 3, 10 mesh file, 20 geometry file
};

// The schema row of a database (0 to 306); null for any other number.
const DatabaseSchemaRow* databaseSchemaRow(int32_t database);

// The width of a rule for a dimension and layout; 0 where the rule gives none (the element
// database in a dimension other than 1 to 3). Widths below 1 are not raised here.
int32_t schemaWidth(const DatabaseSchemaRow& row, int32_t dimension, int32_t unknownsPerNode, int32_t valuesPerNode);

}  // namespace vorbix
