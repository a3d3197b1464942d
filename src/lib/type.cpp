/*
 * Prepares start-up on the host: it ends other running copies of this executable and installs the
 * per-user launch-agent file from the application bundle. ProcessName feeds KillProcessGroup.
 * CopyApp resolves the bundle through getCurrentAppPath, checks the target with fileIsExisted, and
 * copies it with copyFile only when the target is absent. Failures along that path are dropped.
 */
#include "lib/type.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/path.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "platform/user.h"

namespace tavro::lib {
namespace {

constexpr std::string_view kBundleName = "TavroLocalFont.app";

// Closes a descriptor when its scope ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<pid_t> ProcessName() {
  const std::vector<pid_t> ids = platform::ListProcessIds();
  const pid_t own = ::getpid();
  WriteLine("currentPid: " + std::to_string(own));
  std::vector<pid_t> others;
  for (const pid_t id : ids) {
    // The comparison is exact: a process whose executable name merely starts with executableName
    // is kept out.
    if (id != own && platform::ProcessExecutableName(id) == executableName) others.push_back(id);
  }
  return others;
}

void KillProcessGroup() {
  // Every name is read before the first signal goes out.
  for (const pid_t id : ProcessName()) {
    (void)::kill(id, SIGKILL);  // gone meanwhile or not ours to signal: passed over
  }
}

// Example: "/Apps/TavroLocalFont.app/Contents/MacOS/x" gives folder
// "/Apps/TavroLocalFont.app/Contents/MacOS", keeps "/Apps" and returns "/Apps/TavroLocalFont.app".
// "./bin/x" started in "/h" gives "/h/bin/TavroLocalFont.app".
std::string getCurrentAppPath(const std::string& executable,
                              const std::optional<std::string>& start_folder) {
  std::string path = executable;
  if (path.empty()) return "./";
  if (path.front() != '/') {
    // A relative path without a known start folder cannot be resolved, so "./" is returned rather
    // than a bundle path.
    if (!start_folder) return "./";
    if (path.starts_with("./") && path.size() > 2) path.erase(0, 2);
    path = *start_folder + "/" + path;
  }
  const size_t slash = path.rfind('/');
  // The path starts with '/' here, so rfind always finds one; a slash at index 0 means the
  // executable sits in the root folder.
  const std::string folder = CleanPath(slash == 0 ? std::string("/") : path.substr(0, slash));
  // Keep the components up to the first one that is the bundle's folder.
  std::string kept;
  size_t start = 0;
  for (;;) {
    const size_t end = folder.find('/', start);
    const std::string_view part = std::string_view(folder).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (part == kBundleName) break;
    // The first part of an absolute folder is empty, so the result keeps its leading slash.
    if (start > 0) kept.push_back('/');
    kept.append(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return kept + "/" + std::string(kBundleName);
}

std::string getCurrentAppPath() {
  return getCurrentAppPath(platform::ExecutablePathAsStarted(), platform::StartFolder());
}

bool fileIsExisted(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // Any other stat failure, such as a permission error, counts as existing, so the copy is not
  // attempted.
  return errno != ENOENT;
}

Result<void> copyFile(const std::string& src, const std::string& dst) {
  Fd in{::open(src.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return MakeError("copyFile.Open src: " + src);
  // Declared after `in`, so closed before it on every way out.
  Fd out{::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) return MakeError("copyFile.Create dst: " + dst);
  char buf[32 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakeError("copyFile.Copy src: " + src + ", dst: " + dst);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of zero bytes is treated as a failure, so the loop cannot spin forever.
      if (w <= 0) return MakeError("copyFile.Copy src: " + src + ", dst: " + dst);
      done += w;
    }
  }
  struct stat info {};
  if (::stat(src.c_str(), &info) != 0) return MakeError("copyFile.Stat src: " + src);
  if (::chmod(dst.c_str(), info.st_mode & 07777) != 0)
    return MakeError("copyFile.Chmod dst: " + dst);
  return {};
}

void copyDaemonPlistTo(const std::string& home, const std::string& bundle) {
  const std::string src = bundle + "/Contents/Resources/" + std::string(daemonPlist);
  const std::string dst = home + std::string(agentFolder) + std::string(daemonPlist);
  // An existing file is never overwritten, and a failed copy is silently ignored.
  if (!fileIsExisted(dst)) (void)copyFile(src, dst);
}

void copyDaemonPlist() {
  const auto& user = platform::CurrentUser();
  if (!user) return;
  copyDaemonPlistTo(user->home, getCurrentAppPath());
}

void CopyApp() {
  copyDaemonPlist();
}

}  // namespace tavro::lib
