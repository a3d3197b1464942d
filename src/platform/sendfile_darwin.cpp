#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>

#include "platform/sendfile.h"

namespace tavro::platform {

ssize_t SendFileChunk(int sock, int file, int64_t offset, size_t count) {
  off_t len = static_cast<off_t>(count);
  const int rc = ::sendfile(file, sock, static_cast<off_t>(offset), &len, nullptr, 0);
  // A would-block or interrupted call may still have sent part: report that part.
  if (rc == 0 || ((errno == EAGAIN || errno == EINTR) && len > 0)) return static_cast<ssize_t>(len);
  return -1;
}

}  // namespace tavro::platform
