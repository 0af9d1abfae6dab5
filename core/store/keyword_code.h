#pragma once
// The one code space of the solver: database numbers 0 to 306 and keyword codes from
// 0x40000000 up, each with a name text. An option whose value is a keyword is stored as the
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
inline constexpr KeywordCode kLastKeywordCode = kKeywordBase + kKeywordCount - 1;  // 0x40000161
// Bytes of one name entry: at most 59 characters and the terminator.
inline constexpr std::size_t kCodeNameBytes = 60;

// Database numbers: kDb<Name> for the named databases, kDb<number> for the others.
#define VORBIX_DATABASE(number, identifier, ...) inline constexpr KeywordCode k##identifier = number;
#include "core/store/database_schema.def"
#undef VORBIX_DATABASE

// Keyword codes: kKw<Name> for the named keywords, kKw<hex offset> for the unnamed ones.
#define VORBIX_KEYWORD(offset, identifier, name) inline constexpr KeywordCode k##identifier = kKeywordBase + offset;
#include "core/store/keyword_codes.def"
#undef VORBIX_KEYWORD

// Unnamed internal codes by role. They keep empty names, so no file can name them.
inline constexpr KeywordCode kGroupBoundaryCondition = 0x4000010B;  // boundary-condition data
inline constexpr KeywordCode kGroup10F = 0x4000010F;
inline constexpr KeywordCode kGroupSystem = 0x40000110;              // system settings
inline constexpr KeywordCode kGroupNodalValueLayout = 0x40000111;
inline constexpr KeywordCode kGroupMesh = 0x4000011C;                // mesh groups and geometry entities
inline constexpr KeywordCode kGroup122 = 0x40000122;
inline constexpr KeywordCode kGroup12D = 0x4000012D;
inline constexpr KeywordCode kCommandCheckMode = 0x4000010D;         // registerCommandUse: check
inline constexpr KeywordCode kCommandActivateMode = 0x4000010E;      // registerCommandUse: activate
// Access codes of the record store and the paged store.
inline constexpr KeywordCode kAccessWrite = 0x40000119;
inline constexpr KeywordCode kAccessRead = 0x4000011A;
inline constexpr KeywordCode kAccessReadIfPresent = 0x4000011B;
// Growth rules (the named keywords maximum and minimum).
inline constexpr KeywordCode kGrowMaximum = kKwMaximum;  // 0x400000FE: growth with headroom
inline constexpr KeywordCode kGrowMinimum = kKwMinimum;  // 0x400000FF: tables only
// Feature switches, one analysis-wide flag each.
inline constexpr KeywordCode kFirstFeatureSwitch = 0x4000012E;
inline constexpr KeywordCode kLastFeatureSwitch = 0x40000155;

static_assert(kKwStatic == 0x40000033 && kKwOn == 0x400000F8 && kKwMaximum == 0x400000FE && kKwMinimum == 0x400000FF);
static_assert(kDbNode == 1 && kDbQuad4 == 6 && kDbShell16 == 23 && kDbOptMaxMemory == 164);

// 1 when the code is 0x40000000 or more.
int32_t isKeywordCode(KeywordCode code);
int32_t absInt(int32_t value);
// The code unchanged; the readers pass keyword values through it before storing them.
KeywordCode keywordValue(KeywordCode code);

// Name of a database (0 to 306) or keyword code (0x40000000 to 0x40000161); the empty text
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
