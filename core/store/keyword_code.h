#pragma once
// The one code space of the solver: database numbers 0 to 306 and keyword codes from
// kKeywordBase up, each with a name text. An option whose value is a keyword is stored as the
// negated code in integer records; readers take the absolute value.
//
// The names are process-wide tables, emptied and filled again by mdbReset. Look-ups compare
// exactly (case-sensitive), databases before keywords.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorbix {

using KeywordCode = int32_t;

inline constexpr int32_t kDatabaseCount = 307;
inline constexpr int32_t kKeywordCount = 354;
inline constexpr KeywordCode kKeywordBase = 0x40000000;
inline constexpr KeywordCode kLastKeywordCode = kKeywordBase + kKeywordCount - 1;
// Bytes of one name entry: at most 59 characters and the terminator.
inline constexpr std::size_t kCodeNameBytes = 60;

// Database numbers: kDb<identifier> by the rows of the schema table (see there for the identifiers).
#define VORBIX_DATABASE(number, identifier, ...) inline constexpr KeywordCode k##identifier = number;
#include "core/store/database_schema.def"
#undef VORBIX_DATABASE

// Keyword codes: kKw<Name> for the named keywords, the internal codes by their role (see the table).
#define VORBIX_KEYWORD(offset, identifier, name) inline constexpr KeywordCode k##identifier = kKeywordBase + offset;
#include "core/store/keyword_codes.def"
#undef VORBIX_KEYWORD

// The stores' growth rules are the named keywords maximum and minimum.
inline constexpr KeywordCode kGrowMaximum = kKwMaximum;  // growth with headroom
inline constexpr KeywordCode kGrowMinimum = kKwMinimum;  // tables only
// Feature switches, one analysis-wide flag each: kGroupDamage to kSwitchExtendedValues.
inline constexpr KeywordCode kFirstFeatureSwitch = kGroupDamage;
inline constexpr KeywordCode kLastFeatureSwitch = kSwitchExtendedValues;

static_assert(kFirstFeatureSwitch == kKeywordBase + 0x12E && kLastFeatureSwitch == kKeywordBase + 0x155);
static_assert(kDbNode == 1 && kDbQuad4 == 6 && kDbShell16 == 23 && kDbOptMaxMemory == 164);

// 1 when the code is kKeywordBase or more.
int32_t isKeywordCode(KeywordCode code);
int32_t absInt(int32_t value);
// The code unchanged; the readers pass keyword values through it before storing them.
KeywordCode keywordValue(KeywordCode code);

// Name of a database (0 to 306) or keyword code (kKeywordBase to kLastKeywordCode); the empty text
// for any other code. Never null.
const char* mdbDatabaseName(KeywordCode code);
// As mdbDatabaseName for the absolute value, so that a negated option value finds its name.
const char* nameOfCode(KeywordCode code);
// The code whose name equals the text, or -1. A text beginning with a digit or '-' is a
// number and gives -1. The empty text finds database 0.
KeywordCode mdbLookupName(const char* text);
// The same look-up without the number test.
KeywordCode codeOfName(const char* text);
// Look-up of a wide text (converted to UTF-8); a text of 60 or more bytes names nothing.
KeywordCode codeOfWideName(const std::wstring& text);
// Copies the text (cut to 59 characters) into the name entry of a database or keyword code;
// other codes are ignored.
void setCodeName(const KeywordCode* code, const char* text);

// Empties every name entry.
void clearCodeNames();
// Gives every named code its fixed text.
void fillCodeNames();

}  // namespace vorbix
