// Content sniffing: every rule of the table, in its order, on a zero-padded 512-byte buffer.
#include "sniff/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace tavro::sniff {
namespace {

// The first bytes of a file as the file endpoint sees them: zero bytes after the file's end.
std::string Head(std::string bytes) {
  bytes.resize(kSniffLength, '\0');
  return bytes;
}

std::string Mp4(uint32_t box, const std::string& brand_at_8, const std::string& later = "") {
  std::string b;
  b.push_back(static_cast<char>(box >> 24));
  b.push_back(static_cast<char>(box >> 16));
  b.push_back(static_cast<char>(box >> 8));
  b.push_back(static_cast<char>(box));
  b += "ftyp" + brand_at_8 + "0000" + later;
  return b;
}

TEST(SniffTest, RulesInOrder) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string_view> cases[] = {
      {" \t\n<!DOCTYPE html>", "text/html; charset=utf-8"},
      {"<HtMl lang=en>", "text/html; charset=utf-8"},
      {"<p>text", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<a>", "text/html; charset=utf-8"},
      {"<abbr>", "application/octet-stream"},  // a tag must end with a blank or '>'
      {"\r\n<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00"s, "image/x-icon"},
      {"BMxx", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"FORM\x00\x00\x00\x00"
       "AIFF"s,
       "audio/aiff"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06"s, "audio/midi"},
      {"RIFF\x00\x00\x00\x00"
       "AVI "s,
       "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVE"s, "audio/wave"},
      {Mp4(24, "mp42"), "video/mp4"},
      {Mp4(24, "isom", "mp41"), "video/mp4"},                 // a compatible brand at 16
      {Mp4(12, "isom", "mp41"), "application/octet-stream"},  // beyond the box
      {Mp4(26, "mp42"), "application/octet-stream"},          // box size not a multiple of 4
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {"\x00\x01\x00\x00"s + std::string(30, 'x') + "LP", "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"OTTO\x00\x0c"s, "font/otf"},
      {"ttcf\x00\x01"s, "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"true\x00\x0c"s, "application/octet-stream"},  // old Apple TrueType tag
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"\x00"
       "asm"s,
       "application/wasm"},
      {"", "application/octet-stream"},  // all zeros
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(DetectContentType(Head(bytes)), want) << testing::PrintToString(bytes);
  }
}

TEST(SniffTest, TextNeedsTheWholeBufferFreeOfBinaryBytes) {
  // A short text file leaves zero bytes in the buffer, which makes it binary.
  EXPECT_EQ(DetectContentType(Head("plain words")), "application/octet-stream");
  // A full buffer of text is text, with any byte but the binary ranges.
  std::string text(kSniffLength, 'a');
  text[10] = '\x1b';  // ESC is allowed
  text[11] = '\x0c';
  text[12] = '\xff';
  EXPECT_EQ(DetectContentType(text), "text/plain; charset=utf-8");
  text[13] = '\x0b';
  EXPECT_EQ(DetectContentType(text), "application/octet-stream");
  // Only the first 512 bytes count.
  EXPECT_EQ(DetectContentType(std::string(kSniffLength, 'a') + '\x00'),
            "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace tavro::sniff
