// Finding font files: walking folder trees for them, and finding one by name.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavro::gather {

// What the walk reports for one entry: its path, its metadata (read without following a link;
// absent when reading it failed) and the error of reading it or, for a folder, of listing it.
struct WalkEntry {
  const std::string& path;
  const struct stat* info;
  const std::string* error;
};

// Walks the tree at `root` depth-first, a folder before its contents, entries of a folder in
// byte order of their names, links never followed below the root. Entry paths are cleaned; the
// root is reported as written. The walk keeps one sorted name list per folder level and uses no
// recursion, so the depth of a tree is limited only by the file system's path length.
void walk(const std::string& root, const std::function<void(const WalkEntry&)>& visit);

// True when the name ends in ".ttf", ".ttc" or ".otf", letter case ignored.
bool isFontFile(std::string_view name);

// Every "~" replaced by the current user's home folder (from the user database); the path
// unchanged when it does not begin with "~" or the user has no record.
std::string expandUser(const std::string& path);

// The standard font folders of this platform, in search order, each with a trailing slash.
std::vector<std::string> getFontDirectories();

// The font files of `dirs`, folder by folder, in walk order.
std::vector<std::string> List(const std::vector<std::string>& dirs);
std::vector<std::string> List();

// The font files below `dir` (a single font file gives itself); "" gives an empty list. A
// leading "~" is not expanded and relative folders are taken from the working folder.
std::vector<std::string> ListFontFromDir(const std::string& dir);

// `name` itself when it is an existing font file that is not a folder; otherwise the best font
// file in `dirs` for its last path element.
Result<std::string> Find(const std::string& name, const std::vector<std::string>& dirs);
Result<std::string> Find(const std::string& name);

// The best font file in `dirs` for a file name: an exact name first (letter case ignored),
// else the file whose stem contains the requested stem with the fewest extra bytes.
Result<std::string> find(const std::string& name, const std::vector<std::string>& dirs);

// The name without its extension: from the last dot after the last slash to the end.
std::string stripExtension(std::string_view name);

// Lexical path cleaning: runs of '/' folded, "." dropped, ".." removing the element before it,
// no trailing '/' but for "/", "" gives ".".
std::string cleanPath(std::string_view path);

}  // namespace tavro::gather
