/*
 * Keeps the unit signatures in two process-wide tables of owned records, one indexed by database
 * code and one by keyword code less kKeywordBase. unitEntry maps any code to its slot or null, and
 * every other function goes through it. Registering parses a comma-separated text into a fresh
 * record that replaces the slot's content, and the schema list is built at compile time from the
 * signatures definition file.
 */
#include "core/store/unit_signature.h"

#include <array>

#include "core/message_sink.h"
#include "core/text.h"

namespace vorbix {

namespace {

std::array<std::unique_ptr<cunit>, kDatabaseCount> databaseUnits;
std::array<std::unique_ptr<cunit>, kKeywordCount> keywordUnits;

std::unique_ptr<cunit>* unitEntry(KeywordCode code) {
  if (code >= 0 && code < kDatabaseCount) return &databaseUnits[code];
  if (code >= kKeywordBase && code <= kLastKeywordCode) return &keywordUnits[code - kKeywordBase];
  return nullptr;
}

struct FixedSignature {
  KeywordCode code;
  const char* text;
};

constexpr FixedSignature kSchemaSignatures[] = {
#define VORBIX_UNIT_SIGNATURE(code, text) {code, text},
#include "core/store/unit_signatures.def"
#undef VORBIX_UNIT_SIGNATURE
};

}  // namespace

void registerUnitSignature(KeywordCode code, const char* text, double factor) {
  std::unique_ptr<cunit>* entry = unitEntry(code);
  if (entry == nullptr) {
    logIntValue("cunit key outside range!", code);
    return;
  }
  if (text == nullptr) text = "";
  auto record = std::make_unique<cunit>();
  // Example: "F/L^2, L" has one comma, so count is 2 with texts "F/L^2" and "L"; blanks before a
  // comma stay in the piece.
  record->count = countChar(text, ',') + 1;
  const char* position = text;
  for (int32_t i = 0; i < record->count; ++i) {
    const char* end = position;
    while (*end != '\0' && *end != ',') ++end;
    record->texts.emplace_back(position, static_cast<std::size_t>(end - position));
    record->factors.push_back(factor);
    position = (*end == ',') ? skipBlanks(end + 1) : end;
  }
  *entry = std::move(record);
}

const cunit* findUnitSignature(KeywordCode code) {
  std::unique_ptr<cunit>* entry = unitEntry(absInt(code));
  return entry ? entry->get() : nullptr;
}

void freeUnitTables() {
  for (auto& entry : databaseUnits) entry.reset();
  for (auto& entry : keywordUnits) entry.reset();
}

void registerSchemaUnitSignatures() {
  for (const FixedSignature& signature : kSchemaSignatures) registerUnitSignature(signature.code, signature.text, 1.0);
}

}  // namespace vorbix
