/*
 * Turns a table directory over a font file's bytes into a HarfBuzz face, and reads names, weight,
 * width and slant from that face's tables. createFace gives HarfBuzz a callback that cuts each
 * requested table out of the shared file blob, so no table is copied, and the face holds a
 * reference on that blob until HarfBuzz destroys it. Weight, width and slant come from OS/2 when
 * it is long enough, otherwise from head's macStyle bits or fixed defaults.
 */
#include "face.h"

#include <new>

#include "names.h"

namespace tavro::skia {
namespace {

constexpr std::uint32_t kNameTag = makeTag('n', 'a', 'm', 'e');
constexpr std::uint32_t kOs2Tag = makeTag('O', 'S', '/', '2');
constexpr std::uint32_t kHeadTag = makeTag('h', 'e', 'a', 'd');

// OS/2 fields up to fsSelection, which all table versions share.
constexpr std::size_t kOs2WeightClass = 4;
constexpr std::size_t kOs2WidthClass = 6;
constexpr std::size_t kOs2FsSelection = 62;
// fsSelection at offset 62 is two bytes wide, so 64 bytes hold every field read.
constexpr std::size_t kOs2MinSize = 64;
constexpr std::size_t kHeadMacStyle = 44;
// Likewise macStyle at offset 44 ends at byte 46.
constexpr std::size_t kHeadMinSize = 46;

constexpr std::uint16_t kFsSelectionItalic = 1u << 0;
constexpr std::uint16_t kFsSelectionOblique = 1u << 9;
constexpr std::uint16_t kMacStyleBold = 1u << 0;
constexpr std::uint16_t kMacStyleItalic = 1u << 1;

constexpr int kNormalWeight = 400;
constexpr int kBoldWeight = 700;
constexpr int kNormalWidth = 5;
// The slant codes that italicOf returns.
constexpr int kUpright = 0;
constexpr int kItalic = 1;
constexpr int kOblique = 2;

struct FaceTables {
  hb_blob_t* file;
  TableDirectory dir;
};

// Called by HarfBuzz when the face goes away; drops the face's reference on the file blob.
void destroyFaceTables(void* userData) {
  auto* tables = static_cast<FaceTables*>(userData);
  hb_blob_destroy(tables->file);
  delete tables;
}

// findTable gives a span inside data, so the difference of the pointers is the table's offset in
// the file; the sub-blob shares those bytes, and a missing or empty table gives nullptr.
hb_blob_t* referenceFaceTable(hb_face_t*, hb_tag_t tag, void* userData) {
  const auto* tables = static_cast<const FaceTables*>(userData);
  const ByteSpan data = bytesOf(tables->file);
  const auto table = findTable(data, tables->dir, tag);
  if (!table || table->empty()) return nullptr;
  return hb_blob_create_sub_blob(tables->file,
                                 static_cast<unsigned int>(table->data() - data.data()),
                                 static_cast<unsigned int>(table->size()));
}

// hb_face_reference_table returns a new reference, which BlobPtr takes over.
BlobPtr referenceTable(hb_face_t* face, std::uint32_t tag) {
  return BlobPtr(hb_face_reference_table(face, tag));
}

struct Os2Fields {
  std::uint16_t weightClass;
  std::uint16_t widthClass;
  std::uint16_t fsSelection;
};

// An OS/2 table too short to hold the fields that we read counts as no OS/2 table.
std::optional<Os2Fields> readOs2(hb_face_t* face) {
  const BlobPtr blob = referenceTable(face, kOs2Tag);
  const ByteSpan table = bytesOf(blob.get());
  if (table.size() < kOs2MinSize) return std::nullopt;
  return Os2Fields{readU16(table, kOs2WeightClass), readU16(table, kOs2WidthClass),
                   readU16(table, kOs2FsSelection)};
}

std::uint16_t readMacStyle(hb_face_t* face) {
  const BlobPtr blob = referenceTable(face, kHeadTag);
  const ByteSpan table = bytesOf(blob.get());
  // A head table too short for macStyle counts as no style bits: neither bold nor italic.
  return table.size() < kHeadMinSize ? 0 : readU16(table, kHeadMacStyle);
}

}  // namespace

BlobPtr wrapBytes(const char* data, unsigned int length) {
  // Read-only mode with no destroy callback wraps the caller's bytes without copying them.
  BlobPtr blob(hb_blob_create(data, length, HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  // HarfBuzz answers a failed allocation with its shared empty blob.
  if (hb_blob_get_length(blob.get()) != length) throw std::bad_alloc();
  return blob;
}

ByteSpan bytesOf(hb_blob_t* blob) {
  unsigned int length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  if (!data) return {};
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(data), length);
}

FacePtr createFace(hb_blob_t* file, TableDirectory dir) {
  // The face's own reference on the file, released by destroyFaceTables.
  auto* tables = new FaceTables{hb_blob_reference(file), dir};
  // On failure HarfBuzz has already released `tables` and answers with its shared empty face.
  FacePtr face(hb_face_create_for_tables(referenceFaceTable, tables, destroyFaceTables));
  if (face.get() == hb_face_get_empty()) throw std::bad_alloc();
  return face;
}

std::string familyNamesOf(hb_face_t* face) {
  const BlobPtr blob = referenceTable(face, kNameTag);
  return familyNamesJson(bytesOf(blob.get()));
}

std::optional<std::string> postscriptNameOf(hb_face_t* face) {
  const BlobPtr blob = referenceTable(face, kNameTag);
  const NameTable names(bytesOf(blob.get()), {kNamePostScript});
  return preferredName(names, kNamePostScript);
}

std::string styleNameOf(hb_face_t* face) {
  const BlobPtr blob = referenceTable(face, kNameTag);
  const NameTable names(bytesOf(blob.get()), {kNameSubfamily, kNameTypographicSubfamily});
  // The typographic subfamily wins, then the subfamily; a face with neither gives "".
  if (auto name = preferredName(names, kNameTypographicSubfamily)) return *name;
  return preferredName(names, kNameSubfamily).value_or(std::string());
}

int weightOf(hb_face_t* face) {
  if (const auto os2 = readOs2(face)) return os2->weightClass;
  // Without a usable OS/2 table, a set bold bit gives 700 and anything else 400.
  return (readMacStyle(face) & kMacStyleBold) != 0 ? kBoldWeight : kNormalWeight;
}

int widthOf(hb_face_t* face) {
  if (const auto os2 = readOs2(face)) return os2->widthClass;
  return kNormalWidth;
}

int italicOf(hb_face_t* face) {
  const auto os2 = readOs2(face);
  const std::uint16_t fsSelection = os2 ? os2->fsSelection : 0;
  // Oblique is tested first, so a face with both fsSelection bits set counts as oblique (2).
  if ((fsSelection & kFsSelectionOblique) != 0) return kOblique;
  // macStyle is consulted even when OS/2 is present, so either source can mark a face italic.
  if ((fsSelection & kFsSelectionItalic) != 0 || (readMacStyle(face) & kMacStyleItalic) != 0) {
    return kItalic;
  }
  return kUpright;
}

}  // namespace tavro::skia
