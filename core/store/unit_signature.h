#pragma once
// Unit signatures: for each value position of a database's records, or of a keyword's
// values, the unit as an expression of base symbols ("F/L^2", "Q/S/L/T", "TEMP", "1").
// Two process-wide tables (databases 0 to 306, keyword codes kKeywordBase to kLastKeywordCode) hold
// them from the record-store reset until the last analysis context frees them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

struct cunit {
  int32_t count = 0;               // value positions described
  std::vector<std::string> texts;  // count unit expressions, in value order
  std::vector<double> factors;     // count factors as registered
};

// Splits the comma-separated text into count = commas + 1 pieces (blanks after a comma are
// skipped; a trailing comma gives a last, empty piece) and stores the signature for the code,
// replacing an earlier one. A code outside both tables logs "cunit key outside range!" with
// the code and stores nothing.
void registerUnitSignature(KeywordCode code, const char* text, double factor);
// The signature of the code's absolute value, or null.
const cunit* findUnitSignature(KeywordCode code);
// Frees every entry of both tables.
void freeUnitTables();
// Registers the fixed signatures of the schema (46 databases, 122 keyword codes), factor 1.0.
void registerSchemaUnitSignatures();

}  // namespace vorbix
