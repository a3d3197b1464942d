/*
 * Builds sfnt font files byte by byte, with every number stored big-endian: appendU16 and
 * appendU32 add values at the end, and putU16 and putU32 overwrite values in place for tests that
 * damage a file. sfnt and collection first work out where each table will sit, then write the
 * directory records with those offsets, and then write the table data. Each table is padded with
 * zeros to a multiple of four bytes, so the record offsets and the written bytes stay in step.
 * nameTable builds the header and the string storage in two separate buffers, so each record's
 * storage offset is known at the moment the record is written. Sizes and offsets are narrowed to
 * 16 or 32 bits, so inputs must fit those widths.
 */
#include "skia/sfnt_builder.h"

#include <stdexcept>

namespace skia_test {
namespace {

constexpr std::size_t kOffsetTableSize = 12;
constexpr std::size_t kTableRecordSize = 16;

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
std::size_t padded(std::size_t size) {
  return (size + 3) & ~std::size_t{3};
}

// A 12-byte offset table plus one 16-byte record per table, so three tables give 60 bytes.
std::size_t directorySize(const Face& face) {
  return kOffsetTableSize + face.size() * kTableRecordSize;
}

// Appends the offset table and records of `face`, whose tables start at `tablesAt`.
void appendDirectory(Bytes& out, const Face& face, std::uint32_t version, std::size_t tablesAt) {
  appendU32(out, version);
  appendU16(out, static_cast<std::uint16_t>(face.size()));
  appendU16(out, 0);  // searchRange, entrySelector, rangeShift: unused by readers that we test
  appendU16(out, 0);
  appendU16(out, 0);
  // Offsets advance by the padded size, which is exactly what appendTables writes, so each record
  // points at the first byte of its own table.
  std::size_t at = tablesAt;
  for (const Table& table : face) {
    appendU32(out, table.tag);
    appendU32(out, 0);  // checksum
    // Offsets count from the start of the whole file, not from the directory.
    appendU32(out, static_cast<std::uint32_t>(at));
    appendU32(out, static_cast<std::uint32_t>(table.data.size()));
    at += padded(table.data.size());
  }
}

void appendTables(Bytes& out, const Face& face) {
  for (const Table& table : face) {
    out += table.data;
    // Zero padding up to the next four-byte boundary.
    out.append(padded(table.data.size()) - table.data.size(), '\0');
  }
}

std::size_t tablesSize(const Face& face) {
  std::size_t size = 0;
  for (const Table& table : face)
    size += padded(table.data.size());
  return size;
}

}  // namespace

void appendU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

void appendU32(Bytes& out, std::uint32_t value) {
  appendU16(out, static_cast<std::uint16_t>(value >> 16));
  appendU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

// at() throws std::out_of_range past the end, so damaging a file can never make it grow.
void putU16(Bytes& out, std::size_t offset, std::uint16_t value) {
  out.at(offset) = static_cast<char>(value >> 8);
  out.at(offset + 1) = static_cast<char>(value & 0xFF);
}

void putU32(Bytes& out, std::size_t offset, std::uint32_t value) {
  putU16(out, offset, static_cast<std::uint16_t>(value >> 16));
  putU16(out, offset + 2, static_cast<std::uint16_t>(value & 0xFFFF));
}

// Packs the characters with the first one in the highest byte, so they appear in the file in the
// order written.
std::uint32_t tag(std::string_view fourChars) {
  if (fourChars.size() != 4) throw std::invalid_argument("a tag has four characters");
  std::uint32_t value = 0;
  for (const char c : fourChars)
    value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

Bytes utf16be(std::u16string_view text) {
  Bytes out;
  for (const char16_t unit : text)
    appendU16(out, unit);
  return out;
}

NameRecord win(std::uint16_t nameId, std::u16string_view text, std::uint16_t lcid,
               std::uint16_t encoding) {
  // Field order is platform, encoding, language, nameId, text.
  return {3, encoding, lcid, nameId, utf16be(text)};
}

NameRecord mac(std::uint16_t nameId, std::string_view text, std::uint16_t language,
               std::uint16_t encoding) {
  // The bytes are copied unchanged; no conversion of the encoding takes place.
  return {1, encoding, language, nameId, Bytes(text)};
}

NameRecord uni(std::uint16_t nameId, std::u16string_view text, std::uint16_t language) {
  return {0, 3, language, nameId, utf16be(text)};
}

Bytes nameTable(const std::vector<NameRecord>& records,
                const std::vector<std::u16string>& languageTags) {
  const bool format1 = !languageTags.empty();
  // Six bytes for format, count and storage offset, 12 bytes per record, and for format 1 a 2-byte
  // tag count plus 4 bytes per tag. Two records in format 0 give 6 + 24 = 30.
  const std::size_t headerSize =
      6 + records.size() * 12 + (format1 ? 2 + languageTags.size() * 4 : std::size_t{0});
  Bytes storage;
  Bytes out;
  appendU16(out, format1 ? 1 : 0);
  appendU16(out, static_cast<std::uint16_t>(records.size()));
  appendU16(out, static_cast<std::uint16_t>(headerSize));
  for (const NameRecord& record : records) {
    appendU16(out, record.platform);
    appendU16(out, record.encoding);
    appendU16(out, record.language);
    appendU16(out, record.nameId);
    appendU16(out, static_cast<std::uint16_t>(record.text.size()));
    // Offsets are relative to the storage area, which begins at headerSize, right after the
    // header.
    appendU16(out, static_cast<std::uint16_t>(storage.size()));
    storage += record.text;
  }
  if (format1) {
    appendU16(out, static_cast<std::uint16_t>(languageTags.size()));
    for (const std::u16string& languageTag : languageTags) {
      const Bytes text = utf16be(languageTag);
      appendU16(out, static_cast<std::uint16_t>(text.size()));
      // Language tags share the storage with the record texts and come after all of them.
      appendU16(out, static_cast<std::uint16_t>(storage.size()));
      storage += text;
    }
  }
  return out + storage;
}

Bytes os2Table(std::uint16_t weightClass, std::uint16_t widthClass, std::uint16_t fsSelection,
               std::size_t length) {
  // Fields go into a zeroed 96-byte layout first; resize then cuts it to `length` or pads it with
  // zeros. A length of 64 still keeps fsSelection at offset 62.
  Bytes out(96, '\0');
  putU16(out, 0, 4);  // version
  putU16(out, 4, weightClass);
  putU16(out, 6, widthClass);
  putU16(out, 62, fsSelection);
  out.resize(length, '\0');
  return out;
}

Bytes headTable(std::uint16_t macStyle) {
  Bytes out(54, '\0');
  putU32(out, 0, 0x00010000);   // version
  putU32(out, 12, 0x5F0F3CF5);  // magic number
  putU16(out, 18, 1000);        // units per em
  putU16(out, 44, macStyle);
  return out;
}

Bytes sfnt(const Face& tables, std::uint32_t version) {
  Bytes out;
  // Tables start right after the directory, so the first table offset of a single font equals
  // directorySize.
  appendDirectory(out, tables, version, directorySize(tables));
  appendTables(out, tables);
  return out;
}

Bytes collection(const std::vector<Face>& faces) {
  // A 12-byte header plus a 4-byte offset for each face. All directories come first, then all
  // tables, so with two faces the first directory is at 20 and the tables follow both directories.
  std::size_t at = 12 + faces.size() * 4;
  std::vector<std::size_t> directories;
  for (const Face& face : faces) {
    directories.push_back(at);
    at += directorySize(face);
  }
  std::vector<std::size_t> tables;
  for (const Face& face : faces) {
    tables.push_back(at);
    at += tablesSize(face);
  }

  Bytes out;
  appendU32(out, tag("ttcf"));
  appendU16(out, 2);  // major version
  appendU16(out, 0);
  appendU32(out, static_cast<std::uint32_t>(faces.size()));
  for (const std::size_t directory : directories)
    appendU32(out, static_cast<std::uint32_t>(directory));
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // Every face directory is written with the TrueType version.
    appendDirectory(out, faces[i], kTrueType, tables[i]);
  }
  for (const Face& face : faces)
    appendTables(out, face);
  return out;
}

Bytes sharedDirectoryCollection(const Face& face, std::uint32_t claimedFaces, std::size_t offsets) {
  // Every stored offset points at the single directory that follows the offset list; claimedFaces
  // need not equal `offsets`.
  const std::size_t directory = 12 + offsets * 4;
  Bytes out;
  appendU32(out, tag("ttcf"));
  appendU16(out, 1);
  appendU16(out, 0);
  appendU32(out, claimedFaces);
  for (std::size_t i = 0; i < offsets; ++i)
    appendU32(out, static_cast<std::uint32_t>(directory));
  appendDirectory(out, face, kTrueType, directory + directorySize(face));
  appendTables(out, face);
  return out;
}

Face simpleFace(std::u16string_view family, std::u16string_view style) {
  // Tables are in the order OS/2, head, name, so name is last; the rich font in the robustness
  // test relies on that order when it replaces the name table.
  return {
      {tag("OS/2"), os2Table(400, 5, 0x40)},
      {tag("head"), headTable(0)},
      {tag("name"), nameTable({win(kFamily, family), win(kSubfamily, style)})},
  };
}

std::size_t tableRecordOffset(std::size_t directory, std::size_t index) {
  // Record 0 of a single font, whose directory is at 0, lies at byte 12.
  return directory + kOffsetTableSize + index * kTableRecordSize;
}

}  // namespace skia_test
