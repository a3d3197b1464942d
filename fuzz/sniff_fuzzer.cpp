// Content sniffing of a file's first bytes: any bytes give one of the table's types, and only
// the first 512 bytes count.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sniff/sniff.h"

// For every input, checks three things: the type is one in the table, the first kSniffLength bytes
// alone give the same type, and those bytes zero-padded to kSniffLength still give a type from the
// table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the table is built once for all fuzz runs; count() == 1 is a membership test.
  static const std::set<std::string_view> kTypes = {"text/html; charset=utf-8",
                                                    "text/xml; charset=utf-8",
                                                    "application/pdf",
                                                    "application/postscript",
                                                    "text/plain; charset=utf-16be",
                                                    "text/plain; charset=utf-16le",
                                                    "text/plain; charset=utf-8",
                                                    "image/x-icon",
                                                    "image/bmp",
                                                    "image/gif",
                                                    "image/webp",
                                                    "image/png",
                                                    "image/jpeg",
                                                    "audio/aiff",
                                                    "audio/mpeg",
                                                    "application/ogg",
                                                    "audio/midi",
                                                    "video/avi",
                                                    "audio/wave",
                                                    "video/mp4",
                                                    "video/webm",
                                                    "application/vnd.ms-fontobject",
                                                    "font/ttf",
                                                    "font/otf",
                                                    "font/collection",
                                                    "font/woff",
                                                    "font/woff2",
                                                    "application/x-gzip",
                                                    "application/zip",
                                                    "application/x-rar-compressed",
                                                    "application/wasm",
                                                    "application/octet-stream"};
  // A view over the fuzzer's buffer, with no copy. An empty input gives an empty view.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view type = tavro::sniff::DetectContentType(bytes);
  FUZZ_CHECK(kTypes.count(type) == 1);
  // Bytes beyond the first 512 change nothing.
  if (size > tavro::sniff::kSniffLength) {
    FUZZ_CHECK(tavro::sniff::DetectContentType(bytes.substr(0, tavro::sniff::kSniffLength)) ==
               type);
  }
  // The endpoint's own view: the first bytes padded with zeros to 512.
  std::string padded(bytes.substr(0, tavro::sniff::kSniffLength));
  padded.resize(tavro::sniff::kSniffLength, '\0');
  // Only membership is checked: trailing zeros may change the detected type, so it need not equal
  // `type`.
  FUZZ_CHECK(kTypes.count(tavro::sniff::DetectContentType(padded)) == 1);
  return 0;
}
