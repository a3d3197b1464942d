// The raw `name` table: its records, and the choice of the names that a face reports.
//
// HarfBuzz's own name API merges records and drops regions ("en" for 0x0409), so we read the
// table's bytes ourselves; every offset is checked against the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "sfnt.h"

namespace tavro::skia {

inline constexpr std::uint16_t kNameFamily = 1;
inline constexpr std::uint16_t kNameSubfamily = 2;
inline constexpr std::uint16_t kNamePostScript = 6;
inline constexpr std::uint16_t kNameTypographicFamily = 16;
inline constexpr std::uint16_t kNameTypographicSubfamily = 17;

// Bounds on one face's family list, whatever the table claims. Real fonts name their family in a
// few dozen languages at most; the caps keep a hostile table from costing seconds and megabytes
// per face, a thousand times over in a collection.
inline constexpr std::size_t kMaxLanguages = 128;
inline constexpr std::size_t kMaxFamilyText = 32 * 1024;

struct NameRecord {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t language = 0;
  std::uint16_t nameId = 0;
  ByteSpan text;  // inside the table
};

class NameTable {
 public:
  // The records of `table` whose name id is one of `nameIds`, in table order; records whose
  // text lies outside the table are left out.
  NameTable(ByteSpan table, std::initializer_list<std::uint16_t> nameIds);

  const std::vector<NameRecord>& records() const { return records_; }

  // The BCP 47 tag of a record's language; "und" when it is unknown.
  std::string languageTag(const NameRecord& record) const;

 private:
  std::optional<ByteSpan> storedLanguageTag(std::uint16_t languageId) const;

  ByteSpan table_;
  std::size_t storageOffset_ = 0;
  std::size_t languageTagsOffset_ = 0;
  std::size_t languageTagCount_ = 0;
  std::vector<NameRecord> records_;
};

// The text of a record as valid UTF-8.
std::string decodeName(const NameRecord& record);

// The family names of a face as the JSON array that getFontFamilyNames returns.
std::string familyNamesJson(ByteSpan nameTable);

// Name `nameId` in the order of preference of PostScript and style names: Windows English
// (0x0409), else the first Windows record, else the first Mac Roman record.
std::optional<std::string> preferredName(const NameTable& names, std::uint16_t nameId);

}  // namespace tavro::skia
