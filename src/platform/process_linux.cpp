/*
 * Reads the process facts on Linux from /proc and the auxiliary vector; each function answers
 * empty when its source cannot be read.
 */
#include <dirent.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "platform/process.h"

namespace tavro::platform {
namespace {

std::optional<int64_t> CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return std::nullopt;
  int64_t n = 0;
  while (dirent* e = readdir(d)) {
    // Skips "." and ".." (and any other dot name), so the task and fd folders count only threads
    // and descriptors.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

}  // namespace

std::string ExecutablePathAsStarted() {
  const auto* p = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  return p != nullptr ? std::string(p) : std::string();
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no NUL; a result that fills the buffer may have been cut, so it counts as
  // unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

ProcessStats ReadProcessStats() {
  ProcessStats s;
  s.threads = CountEntries("/proc/self/task");
  // The descriptor that CountEntries holds open on /proc/self/fd is listed as well.
  if (auto fds = CountEntries("/proc/self/fd")) s.open_descriptors = *fds - 1;  // minus our own
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  // statm counts pages and its second field is the resident set: 300 pages of 4096 bytes give
  // 1228800 bytes.
  if (statm >> size >> resident) s.resident_bytes = resident * sysconf(_SC_PAGESIZE);
  return s;
}

std::string CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!args.empty() && args.back() == '\0') args.pop_back();  // separators, not terminators
  return args;
}

}  // namespace tavro::platform
