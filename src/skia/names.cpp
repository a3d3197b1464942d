/*
 * Reads the records of a `name` table and picks from them the names that a face reports. NameTable
 * keeps only the records with the requested ids whose text lies inside the table, plus the format
 * 1 language-tag records, bounded by the table's size. familyNamesJson builds the family list in
 * three passes. It takes the decodable family records as candidates, groups them by raw platform
 * and language id, then merges the groups by the BCP 47 tag that each id resolves to, and writes
 * one JSON object per tag. preferredName scans the same records for a single name.
 */
#include "names.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "language.h"
#include "text.h"

namespace tavro::skia {
namespace {

// Sizes in bytes of the table header (format, count and storage offset, read at 0, 2 and 4), of
// one name record and of one language-tag record.
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kRecordSize = 12;
constexpr std::size_t kLanguageTagRecordSize = 4;
// Language ids from here up index the table's own language-tag records rather than a platform's
// list.
constexpr std::uint16_t kFirstStoredLanguageId = 0x8000;
constexpr std::uint16_t kWindowsEnglishUs = 0x0409;
// Marks a slot that no candidate has filled; it is the largest size_t, so std::min with any real
// position replaces it.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool isFamilyId(std::uint16_t nameId) {
  return nameId == kNameFamily || nameId == kNameTypographicFamily;
}

// One language of a family list and where its names stand in the candidate list.
struct LanguageNames {
  // Smallest candidate positions of this language's typographic family (id 16) and family (id 1)
  // records.
  std::size_t firstTypographic = kNone;
  std::size_t firstFamily = kNone;

  void note(std::uint16_t nameId, std::size_t position) {
    std::size_t& slot = nameId == kNameTypographicFamily ? firstTypographic : firstFamily;
    slot = std::min(slot, position);
  }
  // Joins two id groups that resolve to one tag, keeping the earlier position of each kind.
  void merge(const LanguageNames& other) {
    firstTypographic = std::min(firstTypographic, other.firstTypographic);
    firstFamily = std::min(firstFamily, other.firstFamily);
  }
  // Every group gets one note when it is created, so at least one slot is set and this never
  // returns kNone.
  std::size_t chosen() const { return firstTypographic != kNone ? firstTypographic : firstFamily; }
};

// The records that make up the family list, in the order in which their languages appear.
std::vector<const NameRecord*> familyCandidates(const NameTable& names) {
  // The pointers refer into names.records(), so they stay valid only while `names` lives.
  std::vector<const NameRecord*> candidates;
  auto take = [&](std::uint16_t platform) {
    for (const NameRecord& record : names.records()) {
      if (record.platform == platform && isFamilyId(record.nameId) &&
          isDecodable(record.platform, record.encoding)) {
        candidates.push_back(&record);
      }
    }
  };
  // Windows records are taken alone when any qualify; only without them do the Mac records, then
  // the Unicode records, fill the list, each in table order.
  take(kPlatformWindows);
  if (candidates.empty()) {
    take(kPlatformMac);
    take(kPlatformUnicode);
  }
  return candidates;
}

}  // namespace

NameTable::NameTable(ByteSpan table, std::initializer_list<std::uint16_t> nameIds) : table_(table) {
  // A table shorter than its header yields no records and no language tags.
  if (!inRange(table, 0, kHeaderSize)) return;
  const std::uint16_t format = readU16(table, 0);
  // A count larger than the table holds is cut to the records that are there.
  const std::size_t count =
      std::min<std::size_t>(readU16(table, 2), (table.size() - kHeaderSize) / kRecordSize);
  storageOffset_ = readU16(table, 4);

  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kRecordSize;
    const std::uint16_t nameId = readU16(table, at + 6);
    // Records with other name ids are skipped before their text is checked.
    if (std::find(nameIds.begin(), nameIds.end(), nameId) == nameIds.end()) continue;
    const std::uint16_t length = readU16(table, at + 8);
    // The text offset is relative to the storage area; the sum is formed in size_t so that it
    // cannot wrap before inRange checks it.
    const std::size_t offset = storageOffset_ + readU16(table, at + 10);
    if (!inRange(table, offset, length)) continue;
    records_.push_back(NameRecord{readU16(table, at), readU16(table, at + 2),
                                  readU16(table, at + 4), nameId, table.subspan(offset, length)});
  }

  // The tag count follows every record that the header claims, not only the ones kept, so it is
  // located with the uncapped count; a table too short for it leaves zero tags.
  const std::size_t tagCountAt = kHeaderSize + std::size_t{readU16(table, 2)} * kRecordSize;
  if (format == 1 && inRange(table, tagCountAt, 2)) {
    languageTagsOffset_ = tagCountAt + 2;
    // The cap keeps every tag record inside the table, which lets storedLanguageTag read them
    // without a range check.
    languageTagCount_ = std::min<std::size_t>(
        readU16(table, tagCountAt), (table.size() - languageTagsOffset_) / kLanguageTagRecordSize);
  }
}

std::optional<ByteSpan> NameTable::storedLanguageTag(std::uint16_t languageId) const {
  // An id below 0x8000 gives a negative difference that converts to a huge index, so it also falls
  // out of range.
  const std::size_t index = languageId - kFirstStoredLanguageId;
  if (index >= languageTagCount_) return std::nullopt;
  const std::size_t at = languageTagsOffset_ + index * kLanguageTagRecordSize;
  const std::uint16_t length = readU16(table_, at);
  const std::size_t offset = storageOffset_ + readU16(table_, at + 2);
  if (!inRange(table_, offset, length)) return std::nullopt;
  return table_.subspan(offset, length);
}

std::string NameTable::languageTag(const NameRecord& record) const {
  // Unicode-platform records carry no language of their own.
  if (record.platform == kPlatformUnicode) return "und";
  if (record.language >= kFirstStoredLanguageId) {
    const auto stored = storedLanguageTag(record.language);
    return stored ? canonicalLanguageTag(decodeUtf16Be(*stored)) : "und";
  }
  return record.platform == kPlatformWindows ? windowsLanguageTag(record.language)
                                             : macLanguageTag(record.language);
}

std::string decodeName(const NameRecord& record) {
  // Mac records are read as Mac Roman and all others as UTF-16BE; the callers here pass only
  // records that passed isDecodable.
  return record.platform == kPlatformMac ? decodeMacRoman(record.text) : decodeUtf16Be(record.text);
}

std::string familyNamesJson(ByteSpan nameTable) {
  const NameTable names(nameTable, {kNameFamily, kNameTypographicFamily});
  const std::vector<const NameRecord*> candidates = familyCandidates(names);

  // Languages are first told apart by their raw ids, so that ICU is asked once per language
  // rather than once per record.
  std::vector<std::pair<const NameRecord*, LanguageNames>> byId;
  std::unordered_map<std::uint32_t, std::size_t> idIndex;
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const NameRecord& record = *candidates[position];
    // All Unicode-platform records share one group, since languageTag gives them "und" whatever
    // their id. The platform fills the high 16 bits: Windows 0x0409 becomes key 0x00030409, apart
    // from Mac id 0x0409.
    const std::uint16_t language = record.platform == kPlatformUnicode ? 0 : record.language;
    const std::uint32_t key = (std::uint32_t{record.platform} << 16) | language;
    auto found = idIndex.find(key);
    if (found == idIndex.end()) {
      // Past kMaxLanguages distinct ids, records of new ids are dropped, while records of ids
      // already seen still update their group.
      if (byId.size() >= kMaxLanguages) continue;
      found = idIndex.emplace(key, byId.size()).first;
      byId.emplace_back(&record, LanguageNames{});
    }
    byId[found->second].second.note(record.nameId, position);
  }

  // Different ids can name one language (encodings 1 and 10 share ids; unknown ids are all
  // "und"): the family list has one entry per tag.
  std::vector<std::pair<std::string, LanguageNames>> byTag;
  std::unordered_map<std::string, std::size_t> tagIndex;
  for (const auto& [record, positions] : byId) {
    // All records of a group share a platform and a language id, so the group's first record gives
    // the tag for all of them.
    std::string tag = names.languageTag(*record);
    auto found = tagIndex.find(tag);
    if (found == tagIndex.end()) {
      found = tagIndex.emplace(tag, byTag.size()).first;
      byTag.emplace_back(std::move(tag), LanguageNames{});
    }
    byTag[found->second].second.merge(positions);
  }

  std::string json = "[";
  std::string entry;
  for (const auto& [tag, positions] : byTag) {
    // json holds only "[" until the first entry is appended, so every later entry starts with a
    // comma.
    entry = json.size() > 1 ? ",{\"fontFamily\":" : "{\"fontFamily\":";
    appendJsonString(entry, decodeName(*candidates[positions.chosen()]));
    entry += ",\"language\":";
    appendJsonString(entry, tag);
    entry.push_back('}');
    // The list stops where the text would outgrow its budget, closing bracket included.
    if (json.size() + entry.size() + 1 > kMaxFamilyText) break;
    json += entry;
  }
  json.push_back(']');
  return json;
}

// Returns at the first Windows record in language 0x0409. Other matches only remember the first
// record of their platform, so table order decides among them, and Unicode-platform records are
// never used.
std::optional<std::string> preferredName(const NameTable& names, std::uint16_t nameId) {
  const NameRecord* firstWindows = nullptr;
  const NameRecord* firstMac = nullptr;
  for (const NameRecord& record : names.records()) {
    if (record.nameId != nameId || !isDecodable(record.platform, record.encoding)) continue;
    if (record.platform == kPlatformWindows) {
      if (record.language == kWindowsEnglishUs) return decodeName(record);
      if (!firstWindows) firstWindows = &record;
    } else if (record.platform == kPlatformMac && !firstMac) {
      firstMac = &record;
    }
  }
  if (firstWindows) return decodeName(*firstWindows);
  if (firstMac) return decodeName(*firstMac);
  return std::nullopt;
}

}  // namespace tavro::skia
