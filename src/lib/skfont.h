// Describing font files: one FontSetInfo record per face, through the font library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavro::lib {

// Width, weight and slant pass through from the font library unchanged, sign kept.
enum class FontStretch : int64_t {};
enum class FontWeight : int64_t {};
enum class FontSlant : int64_t {};

// One family name of a face, with its language.
struct FontFamilyInfo {
  std::string FontFamily;
  std::string Language;
};

// One face of one font file. The field order is the order of the JSON members.
struct FontSetInfo {
  std::string PostScript;
  std::string FileName;  // the last component of Path
  std::string FontName;  // FileName less its last extension
  std::vector<FontFamilyInfo> FamilyName;
  FontStretch Stretch{};
  FontWeight Weight{};
  FontSlant Slant{};
  std::string Style;
  std::string Path;  // as the caller passed it
};

// Describes every face of the font file at `path`. Faces that cannot be described are left out
// with a diagnostic line; a file that cannot be read or opened gives an error.
Result<std::vector<FontSetInfo>> SkFontType(const std::string& path);

// Describes face `index` of an open font set: PostScript, FamilyName, Stretch, Weight and Slant.
Result<FontSetInfo> parseFont(void* font_set, unsigned long index);

// Decodes the library's family-name text leniently: line feeds are dropped, a text that is not
// one well-formed JSON array gives no names, elements that are not objects give empty names.
std::vector<FontFamilyInfo> decodeFamilyNames(std::string_view text);

// Describes `files` on up to `threads` threads (0: one per core) and joins their records in the
// order of the files: the same records, in the same order, as describing them one by one.
std::vector<FontSetInfo> DescribeFiles(const std::vector<std::string>& files, unsigned threads = 0);

// Takes the next piece of a listing's answer; false when it cannot go on (the peer is gone).
using FontListSink = std::function<bool(std::string_view piece)>;

// Hands `sink` the text of EncodeFontList(DescribeFiles(files, threads)), in order, as pieces
// of about a batch of files each, while the files are still being described: a listing holds
// only the batches that wait for an earlier one, never its whole answer. Pieces never reach
// the sink concurrently, though they may come from any of the describing threads. Once the
// sink refuses a piece nothing more is described or sent, and the result is false.
bool StreamFontList(std::vector<std::string> files, const FontListSink& sink, unsigned threads = 0);

// Appends the JSON form of one record.
void AppendJson(std::string& out, const FontSetInfo& info);

// The JSON array of the records, "[]" when there are none.
std::string EncodeFontList(const std::vector<FontSetInfo>& records);

}  // namespace tavro::lib
