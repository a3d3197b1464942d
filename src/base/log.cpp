/*
 * Puts diagnostic text on standard output. WriteLine copies the line, adds a line feed and loops
 * on write until every byte is out, retrying on EINTR and silently dropping the rest on any other
 * failure. FormatList wraps space-joined items in brackets.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>

namespace tavro {

void WriteLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write: diagnostics are best effort
    done += static_cast<size_t>(n);
  }
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace tavro
