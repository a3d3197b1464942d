// The tool's commands. Each prints what it found and returns the process's exit code.
#pragma once

#include <optional>
#include <string>

#include "ctl/client.h"

namespace tavro::ctl {

int RunVersion(const Key& key);
// `folder`: list the fonts below it instead of the standard folders.
int RunList(const Key& key, bool json, const std::optional<std::string>& folder);
// `output`: the file to write, "-" for standard output; by default a file named after `name` in
// the working folder, which must not exist yet.
int RunGet(const Key& key, const std::string& name, const std::optional<std::string>& output);
int RunDoctor(const Key& key);

}  // namespace tavro::ctl
