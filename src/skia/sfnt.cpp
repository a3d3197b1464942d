#include "sfnt.h"

#include <algorithm>

namespace tavro::skia {
namespace {

constexpr std::size_t kOffsetTableSize = 12;
constexpr std::size_t kTableRecordSize = 16;
constexpr std::size_t kCollectionHeaderSize = 12;

bool isSfntVersion(std::uint32_t version) {
  // TrueType outlines, CFF outlines, and the two old Apple spellings of TrueType.
  return version == 0x00010000 || version == makeTag('O', 'T', 'T', 'O') ||
         version == makeTag('t', 'r', 'u', 'e') || version == makeTag('t', 'y', 'p', '1');
}

std::optional<TableDirectory> readDirectory(ByteSpan data, std::uint32_t offset) {
  if (!inRange(data, offset, kOffsetTableSize)) return std::nullopt;
  if (!isSfntVersion(readU32(data, offset))) return std::nullopt;
  const std::uint16_t numTables = readU16(data, offset + 4);
  // A face without tables has nothing to describe.
  if (numTables == 0) return std::nullopt;
  if (!inRange(data, std::uint64_t{offset} + kOffsetTableSize,
               std::uint64_t{numTables} * kTableRecordSize)) {
    return std::nullopt;
  }
  return TableDirectory{offset, numTables};
}

std::optional<FontFile> readCollection(ByteSpan data) {
  if (!inRange(data, 0, kCollectionHeaderSize)) return std::nullopt;
  const std::uint16_t majorVersion = readU16(data, 4);
  if (majorVersion != 1 && majorVersion != 2) return std::nullopt;
  // Only the offsets of the faces that we count have to be present: a header that claims four
  // billion faces over a short file is cut short, not trusted.
  const std::size_t count = std::min<std::size_t>(readU32(data, 8), kMaxFaces);
  if (count == 0 || !inRange(data, kCollectionHeaderSize, count * 4)) return std::nullopt;

  FontFile file;
  file.faces.reserve(count);
  bool anyReadable = false;
  for (std::size_t i = 0; i < count; ++i) {
    auto dir = readDirectory(data, readU32(data, kCollectionHeaderSize + i * 4));
    anyReadable = anyReadable || dir.has_value();
    file.faces.push_back(dir);
  }
  if (!anyReadable) return std::nullopt;
  return file;
}

}  // namespace

std::optional<FontFile> readFontFile(ByteSpan data) {
  if (!inRange(data, 0, 4)) return std::nullopt;
  if (readU32(data, 0) == makeTag('t', 't', 'c', 'f')) return readCollection(data);
  auto dir = readDirectory(data, 0);
  if (!dir) return std::nullopt;
  FontFile file;
  file.faces.push_back(dir);
  return file;
}

std::optional<ByteSpan> findTable(ByteSpan data, TableDirectory dir, std::uint32_t tag) {
  // Directories are meant to be sorted by tag, but a binary search would trust that; a linear
  // walk over at most 65535 records finds the first match whatever the order.
  for (std::size_t i = 0; i < dir.numTables; ++i) {
    const std::size_t record = std::size_t{dir.offset} + kOffsetTableSize + i * kTableRecordSize;
    if (readU32(data, record) != tag) continue;
    const std::uint32_t offset = readU32(data, record + 8);
    const std::uint32_t length = readU32(data, record + 12);
    if (!inRange(data, offset, length)) return std::nullopt;
    return data.subspan(offset, length);
  }
  return std::nullopt;
}

}  // namespace tavro::skia
