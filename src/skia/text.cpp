#include "text.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace tavro::skia {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::string toUtf8(const std::u16string& text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                     nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    throw std::runtime_error("UTF-16 to UTF-8 conversion failed");
  }
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw std::runtime_error("UTF-16 to UTF-8 conversion failed");
  return out;
}

}  // namespace

bool isDecodable(std::uint16_t platform, std::uint16_t encoding) {
  switch (platform) {
    case kPlatformUnicode:
      return encoding <= 4;
    case kPlatformMac:
      return encoding == 0;
    case kPlatformWindows:
      return encoding == 0 || encoding == 1 || encoding == 10;
    default:
      return false;
  }
}

std::string decodeUtf16Be(ByteSpan bytes) {
  const std::size_t units = bytes.size() / 2;
  const std::size_t kept = std::min(units, kMaxNameChars);
  std::u16string text;
  text.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const auto unit = static_cast<char16_t>(readU16(bytes, i * 2));
    // A NUL would end the C text early; padding NULs are common in old fonts.
    if (unit != 0) text.push_back(unit);
  }
  // A cut between the halves of a surrogate pair would leave a replacement character behind.
  if (kept < units && !text.empty() && U16_IS_LEAD(text.back())) text.pop_back();
  return toUtf8(text);
}

std::string decodeMacRoman(ByteSpan bytes) {
  std::string raw;
  raw.reserve(std::min(bytes.size(), kMaxNameChars));
  for (std::size_t i = 0; i < bytes.size() && i < kMaxNameChars; ++i) {
    if (bytes[i] != 0) raw.push_back(static_cast<char>(bytes[i]));
  }
  if (raw.empty()) return {};

  UErrorCode status = U_ZERO_ERROR;
  // One converter per call: converters carry state and must not be shared between threads.
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("macintosh", &status));
  if (U_FAILURE(status) || !converter) throw std::runtime_error("no Mac Roman converter");
  // Mac Roman maps every byte to one UTF-16 unit.
  std::u16string text(raw.size() * 2, u'\0');
  const int32_t length =
      ucnv_toUChars(converter.get(), text.data(), static_cast<int32_t>(text.size()), raw.data(),
                    static_cast<int32_t>(raw.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("Mac Roman conversion failed");
  text.resize(static_cast<std::size_t>(length));
  return toUtf8(text);
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Raw control characters make a JSON text malformed; readers reject the whole text.
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace tavro::skia
