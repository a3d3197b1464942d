// Zero-copy sending of file bytes to a socket.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tavro::platform {

// Sends up to `count` bytes of `file` from `offset` to `sock` without copying them through user
// memory. Returns the bytes sent (0 at the file's end), or -1 with errno set; EAGAIN means the
// socket's buffer is full.
ssize_t SendFileChunk(int sock, int file, int64_t offset, size_t count);

}  // namespace tavro::platform
