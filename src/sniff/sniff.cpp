/*
 * Guesses a MIME type from the first kSniffLength bytes of data by trying a fixed list of rules in
 * order and returning the type of the first one that matches. Each Rule's kind selects one
 * matcher: HTML tags after white space, masked byte signatures, plain prefixes, an MP4 file-type
 * box, a marker at a fixed offset, or a test that the data is text. When nothing matches, the data
 * is reported as an octet stream. The rules and the tag list are constant, so calls share no
 * mutable state.
 */
#include "sniff/sniff.h"

#include <array>
#include <cstdint>

namespace tavro::sniff {
namespace {

bool IsWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0a || c == 0x0c || c == 0x0d || c == 0x20;
}

// White space bytes and every byte above 0x1f are never counted as binary.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

std::string_view SkipWhitespace(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && IsWhitespace(static_cast<unsigned char>(d[i])))
    ++i;
  return d.substr(i);
}

// A signature: the data must carry `pattern` wherever `mask` has bits set.
struct Masked {
  // Compared byte by byte over the pattern's length, so the mask must be at least as long as the
  // pattern. A zero mask byte, paired with a zero pattern byte, accepts any data byte.
  std::string_view mask;
  std::string_view pattern;
  // Set only for the XML rule, whose signature may follow leading white space.
  bool skip_whitespace;
};

bool MatchMasked(std::string_view d, const Masked& m) {
  if (m.skip_whitespace) d = SkipWhitespace(d);
  if (d.size() < m.pattern.size()) return false;
  for (size_t i = 0; i < m.pattern.size(); ++i) {
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(m.mask[i])) !=
        static_cast<unsigned char>(m.pattern[i])) {
      return false;
    }
  }
  return true;
}

// substr stops at the data's end, so data shorter than the prefix compares unequal and is never
// read past.
bool StartsWith(std::string_view d, std::string_view prefix) {
  return d.substr(0, prefix.size()) == prefix;
}

// After white space: the tag, letters in either case, then a blank or '>'.
bool MatchHtml(std::string_view d, std::string_view tag) {
  d = SkipWhitespace(d);
  // One byte more than the tag is needed for the byte that must follow it.
  if (d.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    auto c = static_cast<unsigned char>(d[i]);
    // Only ASCII lowercase letters are raised, so the tags must be written in uppercase; other
    // characters, such as those of "<!--", must match exactly.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  const char next = d[tag.size()];
  return next == ' ' || next == '>';
}

// Callers check that four bytes are present at `at`.
uint32_t BigEndian32(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

bool MatchMp4(std::string_view d) {
  // Twelve bytes cover the box size, the box type and the first brand read below.
  if (d.size() < 12) return false;
  const uint32_t box = BigEndian32(d, 0);
  // The box size must be a multiple of four and no larger than the data or kSniffLength. Since st
  // + 3 <= box, every brand read stays inside the data. A 24-byte box checks brands at 8, 16 and
  // 20.
  if (box % 4 != 0 || box > d.size() || box > kSniffLength) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st + 3 <= box; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    // Only three bytes of each brand are compared, so any brand beginning with them counts.
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

constexpr std::array<std::string_view, 17> kHtmlTags = {"<!DOCTYPE HTML",
                                                        "<HTML",
                                                        "<HEAD",
                                                        "<SCRIPT",
                                                        "<IFRAME",
                                                        "<H1",
                                                        "<DIV",
                                                        "<FONT",
                                                        "<TABLE",
                                                        "<A",
                                                        "<STYLE",
                                                        "<TITLE",
                                                        "<B",
                                                        "<BODY",
                                                        "<BR",
                                                        "<P",
                                                        "<!--"};

// The rules in order; the first that matches names the type.
enum class Kind { kHtml, kMasked, kPrefix, kMp4, kEot, kText };
// `masked` is read only by kMasked rules and `prefix` only by kPrefix rules; the other kinds leave
// them empty.
struct Rule {
  Kind kind;
  std::string_view type;
  Masked masked{};
  std::string_view prefix{};
};

// The text rule must stay last: it accepts any data without binary bytes, so moving it earlier
// would hide signatures made of printable bytes, such as the PDF and GIF prefixes.
const Rule kRules[] = {
    {Kind::kHtml, "text/html; charset=utf-8"},
    {Kind::kMasked, "text/xml; charset=utf-8", {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true}},
    {Kind::kPrefix, "application/pdf", {}, "%PDF-"sv},
    {Kind::kPrefix, "application/postscript", {}, "%!PS-Adobe-"sv},
    {Kind::kPrefix, "text/plain; charset=utf-16be", {}, "\xFE\xFF"sv},
    {Kind::kPrefix, "text/plain; charset=utf-16le", {}, "\xFF\xFE"sv},
    {Kind::kPrefix, "text/plain; charset=utf-8", {}, "\xEF\xBB\xBF"sv},
    {Kind::kPrefix, "image/x-icon", {}, "\x00\x00\x01\x00"sv},
    {Kind::kPrefix, "image/x-icon", {}, "\x00\x00\x02\x00"sv},
    {Kind::kPrefix, "image/bmp", {}, "BM"sv},
    {Kind::kPrefix, "image/gif", {}, "GIF87a"sv},
    {Kind::kPrefix, "image/gif", {}, "GIF89a"sv},
    {Kind::kMasked,
     "image/webp",
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
      false}},
    {Kind::kPrefix, "image/png", {}, "\x89PNG\x0D\x0A\x1A\x0A"sv},
    {Kind::kPrefix, "image/jpeg", {}, "\xFF\xD8\xFF"sv},
    {Kind::kMasked,
     "audio/aiff",
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
      "FORM\x00\x00\x00\x00"
      "AIFF"sv,
      false}},
    {Kind::kMasked, "audio/mpeg", {"\xFF\xFF\xFF"sv, "ID3"sv, false}},
    {Kind::kMasked, "application/ogg", {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false}},
    {Kind::kMasked,
     "audio/midi",
     {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false}},
    {Kind::kMasked,
     "video/avi",
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
      "RIFF\x00\x00\x00\x00"
      "AVI "sv,
      false}},
    {Kind::kMasked,
     "audio/wave",
     {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, false}},
    {Kind::kMp4, "video/mp4"},
    {Kind::kPrefix, "video/webm", {}, "\x1A\x45\xDF\xA3"sv},
    {Kind::kEot, "application/vnd.ms-fontobject"},
    {Kind::kPrefix, "font/ttf", {}, "\x00\x01\x00\x00"sv},
    {Kind::kPrefix, "font/otf", {}, "OTTO"sv},
    {Kind::kPrefix, "font/collection", {}, "ttcf"sv},
    {Kind::kPrefix, "font/woff", {}, "wOFF"sv},
    {Kind::kPrefix, "font/woff2", {}, "wOF2"sv},
    {Kind::kPrefix, "application/x-gzip", {}, "\x1F\x8B\x08"sv},
    {Kind::kPrefix, "application/zip", {}, "PK\x03\x04"sv},
    {Kind::kPrefix, "application/x-rar-compressed", {}, "Rar!\x1A\x07\x00"sv},
    {Kind::kPrefix, "application/x-rar-compressed", {}, "Rar!\x1A\x07\x01\x00"sv},
    {Kind::kPrefix,
     "application/wasm",
     {},
     "\x00"
     "asm"sv},
    {Kind::kText, "text/plain; charset=utf-8"},
};

}  // namespace

std::string_view DetectContentType(std::string_view d) {
  // Longer data is cut here, so no matcher sees more than kSniffLength bytes.
  d = d.substr(0, kSniffLength);
  for (const Rule& r : kRules) {
    switch (r.kind) {
      case Kind::kHtml:
        for (std::string_view tag : kHtmlTags) {
          if (MatchHtml(d, tag)) return r.type;
        }
        break;
      case Kind::kMasked:
        if (MatchMasked(d, r.masked)) return r.type;
        break;
      case Kind::kPrefix:
        if (StartsWith(d, r.prefix)) return r.type;
        break;
      case Kind::kMp4:
        if (MatchMp4(d)) return r.type;
        break;
      case Kind::kEot:
        // Needs at least 36 bytes and looks only at bytes 34 and 35.
        if (d.size() >= 36 && d.substr(34, 2) == "LP") return r.type;
        break;
      case Kind::kText: {
        // Empty data, or data of white space only, has no binary bytes and is reported as UTF-8
        // text.
        const std::string_view rest = SkipWhitespace(d);
        bool binary = false;
        for (const char c : rest)
          binary |= IsBinaryByte(static_cast<unsigned char>(c));
        if (!binary) return r.type;
        break;
      }
    }
  }
  // Reached only when the data holds a binary byte and no signature matched.
  return "application/octet-stream";
}

}  // namespace tavro::sniff
