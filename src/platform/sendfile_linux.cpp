/*
 * Linux sendfile from a copied offset, so the file's own position never moves.
 */
#include <sys/sendfile.h>

#include "platform/sendfile.h"

namespace tavro::platform {

ssize_t SendFileChunk(int sock, int file, int64_t offset, size_t count) {
  off_t off = static_cast<off_t>(offset);
  return ::sendfile(sock, file, &off, count);
}

}  // namespace tavro::platform
