// The current user's record in the system's user database.
#pragma once

#include <optional>
#include <string>

namespace tavro::platform {

struct UserRecord {
  std::string name;
  std::string home;  // from the user database, not from HOME
};

// The record of the process's real user id, looked up on first use and kept, found or not, for
// the rest of the process's life. Safe under concurrent first use.
const std::optional<UserRecord>& CurrentUser();

// The lookup itself, uncached.
std::optional<UserRecord> LookUpCurrentUser();

}  // namespace tavro::platform
