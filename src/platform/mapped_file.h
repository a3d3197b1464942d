// Read-only file mappings, and a guard that survives the file shrinking under the mapping.
//
// A font file may be rewritten or truncated by another program while it is being described.
// Touching a mapped page that now lies beyond the file's end raises SIGBUS; inside a guarded
// call that signal ends the call instead of the process.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace tavro::platform {

// A mapping may be moved to and destroyed on any thread. Each thread maps the files it opens next
// to each other and takes them back in batches, so a file's pages may stay mapped (and count as
// resident) after its MappedFile is gone: those of at most kMappingsKeptPerThread files per
// thread, until that thread opens more files or ends.
class MappedFile {
 public:
  static constexpr size_t kMappingsKeptPerThread = 16;

  // Maps the regular file at `path`. Anything else (a folder, a FIFO, a device) is refused
  // without being read, so that opening it can never block. An empty file gives an empty
  // mapping. Errors read "open <path>: <reason>" or "read <path>: <reason>".
  static Result<MappedFile> Open(const std::string& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  friend void ReleaseClosedMappings();
  struct Arena;

  void Unmap();

  char* data_ = nullptr;
  size_t size_ = 0;
  Arena* arena_ = nullptr;  // where the mapping lives; none: a mapping of its own
};

// Takes back, in one go, this thread's mappings of files already closed. For the end of a run of
// files: a thread that now waits for other work keeps no pages of the files it described.
void ReleaseClosedMappings();

// Runs `fn(arg)`. Returns true when it ran to its end, false when a bus error (a mapped file
// cut short) interrupted it; the call is then abandoned where it stood, so what it had
// allocated and not yet handed out is lost. Calls may nest only on different threads.
bool RunGuardedAgainstBusError(void (*fn)(void*), void* arg);

}  // namespace tavro::platform
