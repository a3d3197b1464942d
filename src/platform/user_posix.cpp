/*
 * Looks up the real user's passwd entry, growing the buffer until it fits; CurrentUser keeps the
 * first answer.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/user.h"

namespace tavro::platform {

std::optional<UserRecord> LookUpCurrentUser() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no bound.
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<size_t>(size));
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small; it doubles up to 1 MiB, after which the lookup counts
    // as failed.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return UserRecord{pw.pw_name != nullptr ? pw.pw_name : "",
                      pw.pw_dir != nullptr ? pw.pw_dir : ""};
  }
}

const std::optional<UserRecord>& CurrentUser() {
  static const std::optional<UserRecord> user = LookUpCurrentUser();
  return user;
}

}  // namespace tavro::platform
