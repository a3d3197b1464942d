// Faces as HarfBuzz sees them, and what the library reports about one face.
#pragma once

#include <hb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sfnt.h"

namespace tavro::skia {

struct BlobDestroyer {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct FaceDestroyer {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
using BlobPtr = std::unique_ptr<hb_blob_t, BlobDestroyer>;
using FacePtr = std::unique_ptr<hb_face_t, FaceDestroyer>;

// A blob over the caller's bytes, which HarfBuzz neither copies nor frees; `length` > 0.
BlobPtr wrapBytes(const char* data, unsigned int length);

ByteSpan bytesOf(hb_blob_t* blob);

// A face whose tables come from `dir` inside `file`. We walk the directory ourselves instead of
// calling hb_face_create: that re-checks the whole collection header for every face, and on
// damaged read-only data copies the whole file each time to repair it.
FacePtr createFace(hb_blob_t* file, TableDirectory dir);

std::string familyNamesOf(hb_face_t* face);
std::optional<std::string> postscriptNameOf(hb_face_t* face);
std::string styleNameOf(hb_face_t* face);
int weightOf(hb_face_t* face);
int widthOf(hb_face_t* face);
int italicOf(hb_face_t* face);

}  // namespace tavro::skia
