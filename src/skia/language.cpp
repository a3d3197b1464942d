#include "language.h"

#include <unicode/uloc.h>

#include <array>
#include <string>

namespace tavro::skia {
namespace {

constexpr const char* kUndetermined = "und";

// Locale ids and tags fit comfortably: ICU's own limit for a full locale id is 157 bytes.
constexpr int32_t kLocaleCapacity = 192;

// The tag of an ICU locale id, without keywords: a Windows id such as 0x040A carries a collation
// ("es_ES@collation=traditional") that says nothing about the language of a name.
std::string tagOfLocale(const char* locale) {
  std::array<char, kLocaleCapacity> base{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t baseLength = uloc_getBaseName(locale, base.data(), kLocaleCapacity, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || baseLength <= 0) {
    return kUndetermined;
  }
  std::array<char, kLocaleCapacity> tag{};
  const int32_t tagLength =
      uloc_toLanguageTag(base.data(), tag.data(), kLocaleCapacity, false, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || tagLength <= 0) {
    return kUndetermined;
  }
  return std::string(tag.data(), static_cast<std::size_t>(tagLength));
}

// Macintosh language codes 0-94 and 128-151, as Apple's name table documentation lists them.
constexpr std::array<const char*, 95> kMacLanguages = {
    "en",      "fr", "de", "it",      "nl",      "sv", "es", "da",      "pt",      "no",
    "he",      "ja", "ar", "fi",      "el",      "is", "mt", "tr",      "hr",      "zh-Hant",
    "ur",      "hi", "th", "ko",      "lt",      "pl", "hu", "et",      "lv",      "se",
    "fo",      "fa", "ru", "zh-Hans", "nl-BE",   "ga", "sq", "ro",      "cs",      "sk",
    "sl",      "yi", "sr", "mk",      "bg",      "uk", "be", "uz",      "kk",      "az-Cyrl",
    "az-Arab", "hy", "ka", "ro-MD",   "ky",      "tg", "tk", "mn-Mong", "mn-Cyrl", "ps",
    "ku",      "ks", "sd", "bo",      "ne",      "sa", "mr", "bn",      "as",      "gu",
    "pa",      "or", "ml", "kn",      "ta",      "te", "si", "my",      "km",      "lo",
    "vi",      "id", "tl", "ms",      "ms-Arab", "am", "ti", "om",      "so",      "sw",
    "rw",      "rn", "ny", "mg",      "eo",
};
constexpr std::uint16_t kMacLanguagesHighBase = 128;
constexpr std::array<const char*, 24> kMacLanguagesHigh = {
    "cy", "eu", "ca", "la", "qu", "gn", "ay", "tt", "ug",         "dz", "jv",      "su",
    "gl", "af", "br", "iu", "gd", "gv", "ga", "to", "el-polyton", "kl", "az-Latn", "nn",
};

}  // namespace

std::string windowsLanguageTag(std::uint16_t lcid) {
  // The invariant language names no language; ICU gives it the POSIX locale, "en-US-u-va-posix".
  constexpr std::uint16_t kPrimaryLanguageMask = 0x03FF;
  constexpr std::uint16_t kInvariant = 0x007F;
  if ((lcid & kPrimaryLanguageMask) == kInvariant) return kUndetermined;
  std::array<char, kLocaleCapacity> locale{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(lcid, locale.data(), kLocaleCapacity, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) {
    return kUndetermined;
  }
  return tagOfLocale(locale.data());
}

std::string macLanguageTag(std::uint16_t code) {
  if (code < kMacLanguages.size()) return kMacLanguages[code];
  if (code >= kMacLanguagesHighBase) {
    const std::size_t index = code - kMacLanguagesHighBase;
    if (index < kMacLanguagesHigh.size()) return kMacLanguagesHigh[index];
  }
  return kUndetermined;
}

std::string canonicalLanguageTag(std::string_view tag) {
  if (tag.empty() || tag.size() >= kLocaleCapacity) return kUndetermined;
  const std::string terminated(tag);
  std::array<char, kLocaleCapacity> locale{};
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  const int32_t length =
      uloc_forLanguageTag(terminated.c_str(), locale.data(), kLocaleCapacity, &parsed, &status);
  // A tag that ICU reads only in part is not the tag that the font meant.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0 ||
      parsed != static_cast<int32_t>(terminated.size())) {
    return kUndetermined;
  }
  return tagOfLocale(locale.data());
}

}  // namespace tavro::skia
