// The sfnt container: single fonts, collections, and the table directory of each face.
//
// Font files are hostile input. Every read here is bounds-checked against the caller's bytes, and
// every count that the data claims is capped, so that no byte sequence costs more than a small
// multiple of its own length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavro::skia {

using ByteSpan = std::span<const std::uint8_t>;

// A hostile collection header must not make one file cost minutes.
inline constexpr std::size_t kMaxFaces = 1000;

constexpr std::uint32_t makeTag(char a, char b, char c, char d) {
  return (std::uint32_t{static_cast<std::uint8_t>(a)} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(b)} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(c)} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(d)};
}

// True when [offset, offset + length) lies inside `data`; safe against overflow.
constexpr bool inRange(ByteSpan data, std::uint64_t offset, std::uint64_t length) {
  return offset <= data.size() && length <= data.size() - offset;
}

// Big-endian reads; the caller has checked the range.
inline std::uint16_t readU16(ByteSpan data, std::size_t offset) {
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}
inline std::uint32_t readU32(ByteSpan data, std::size_t offset) {
  return (std::uint32_t{readU16(data, offset)} << 16) | readU16(data, offset + 2);
}

// Where one face's table directory starts; its records are known to lie inside the data.
struct TableDirectory {
  std::uint32_t offset = 0;
  std::uint16_t numTables = 0;
};

// The faces of a font file, in face order. An unreadable face keeps its place as an empty entry
// so that indexes stay those of the file.
struct FontFile {
  std::vector<std::optional<TableDirectory>> faces;
};

// The faces of `data`, or nothing when it holds no readable face: not an sfnt or a collection,
// a header cut short, or no face whose table directory lies inside the data.
std::optional<FontFile> readFontFile(ByteSpan data);

// The bytes of the first table tagged `tag` in `dir`; nothing when it is missing or lies
// (partly) outside the data.
std::optional<ByteSpan> findTable(ByteSpan data, TableDirectory dir, std::uint32_t tag);

}  // namespace tavro::skia
