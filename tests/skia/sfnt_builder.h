// Writes small sfnt files for the font library's tests: a table directory, `name` tables with
// records on several platforms and in several languages, `OS/2`, `head`, and `ttcf` collections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skia_test {

// Raw file bytes.
using Bytes = std::string;

void appendU16(Bytes& out, std::uint16_t value);
void appendU32(Bytes& out, std::uint32_t value);
void putU16(Bytes& out, std::size_t offset, std::uint16_t value);
void putU32(Bytes& out, std::size_t offset, std::uint32_t value);
std::uint32_t tag(std::string_view fourChars);

Bytes utf16be(std::u16string_view text);

// Name ids.
inline constexpr std::uint16_t kFamily = 1;
inline constexpr std::uint16_t kSubfamily = 2;
inline constexpr std::uint16_t kPostScript = 6;
inline constexpr std::uint16_t kTypoFamily = 16;
inline constexpr std::uint16_t kTypoSubfamily = 17;

struct NameRecord {
  std::uint16_t platform;
  std::uint16_t encoding;
  std::uint16_t language;
  std::uint16_t nameId;
  Bytes text;  // stored bytes, already encoded
};

// Windows (platform 3), Unicode BMP encoding unless told otherwise.
NameRecord win(std::uint16_t nameId, std::u16string_view text, std::uint16_t lcid = 0x0409,
               std::uint16_t encoding = 1);
// Macintosh (platform 1), Roman encoding unless told otherwise; `text` is Mac Roman bytes.
NameRecord mac(std::uint16_t nameId, std::string_view text, std::uint16_t language = 0,
               std::uint16_t encoding = 0);
// Unicode (platform 0), BMP encoding.
NameRecord uni(std::uint16_t nameId, std::u16string_view text, std::uint16_t language = 0);

// A `name` table; format 1 with these language tags when `languageTags` is not empty.
Bytes nameTable(const std::vector<NameRecord>& records,
                const std::vector<std::u16string>& languageTags = {});

// An OS/2 table of version 4 (96 bytes), or cut to `length` bytes.
Bytes os2Table(std::uint16_t weightClass, std::uint16_t widthClass, std::uint16_t fsSelection,
               std::size_t length = 96);
Bytes headTable(std::uint16_t macStyle);

struct Table {
  std::uint32_t tag;
  Bytes data;
};
using Face = std::vector<Table>;

inline constexpr std::uint32_t kTrueType = 0x00010000;

// A single font with these tables, written in the order given.
Bytes sfnt(const Face& tables, std::uint32_t version = kTrueType);

// A collection with one table directory per face.
Bytes collection(const std::vector<Face>& faces);

// A collection whose header claims `claimedFaces` faces and holds `offsets` face offsets, all
// pointing at one shared table directory.
Bytes sharedDirectoryCollection(const Face& face, std::uint32_t claimedFaces, std::size_t offsets);

// A face that has a name table with family `family` and subfamily `style` (Windows English),
// and OS/2 and head tables.
Face simpleFace(std::u16string_view family, std::u16string_view style);

// Offsets into what the writers produce, for tests that damage a file on purpose.
inline constexpr std::size_t kCollectionCountOffset = 8;
inline constexpr std::size_t kCollectionFirstFaceOffset = 12;
inline constexpr std::size_t kDirectoryNumTablesOffset = 4;
std::size_t tableRecordOffset(std::size_t directory, std::size_t index);

}  // namespace skia_test
