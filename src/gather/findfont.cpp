#include "gather/findfont.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "platform/user.h"
#include "unicode/lower.h"

namespace tavro::gather {
namespace {

std::string Reason(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// All names of a folder but "." and "..", sorted by bytes. Fails when the folder cannot be
// opened or read to its end; names read before the failure are dropped.
bool ReadSortedNames(const std::string& dir, std::vector<std::string>& names, std::string& error) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    error = Reason("open", dir, errno);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        error = Reason("readdirent", dir, errno);
        ::closedir(d);
        names.clear();
        return false;
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return true;
}

// The last path element: trailing slashes dropped, then what follows the last slash; "" gives
// "." and a name of slashes only gives "/".
std::string LastElement(std::string_view name) {
  if (name.empty()) return ".";
  while (name.size() > 1 && name.back() == '/')
    name.remove_suffix(1);
  if (name == "/") return "/";
  const size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  return CleanPath(path);
}

void walk(const std::string& root, const std::function<void(const WalkEntry&)>& visit) {
  struct Frame {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Frame> stack;

  // Reports an entry; a folder's names are read first and, when they could be, it is entered.
  auto enter = [&](const std::string& path, const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
      visit(WalkEntry{path, &info, nullptr});
      return;
    }
    Frame frame{path, {}, 0};
    std::string error;
    if (!ReadSortedNames(path, frame.names, error)) {
      visit(WalkEntry{path, &info, &error});
      return;
    }
    visit(WalkEntry{path, &info, nullptr});
    stack.push_back(std::move(frame));
  };

  struct stat info {};
  if (HasNul(root) || ::lstat(root.c_str(), &info) != 0) {
    const std::string error =
        HasNul(root) ? "lstat: invalid argument" : Reason("lstat", root, errno);
    visit(WalkEntry{root, nullptr, &error});
    return;
  }
  enter(root, info);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string child = CleanPath(top.path + "/" + top.names[top.next++]);
    struct stat child_info {};
    if (::lstat(child.c_str(), &child_info) != 0) {
      const std::string error = Reason("lstat", child, errno);
      visit(WalkEntry{child, nullptr, &error});
      continue;
    }
    enter(child, child_info);  // may grow the stack: `top` is not used after this
  }
}

bool isFontFile(std::string_view name) {
  if (name.size() < 4) return false;
  std::string suffix(name.substr(name.size() - 4));
  for (char& c : suffix) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return suffix == ".ttf" || suffix == ".ttc" || suffix == ".otf";
}

std::string expandUser(const std::string& path) {
  if (path.empty() || path.front() != '~') return path;
  const auto& user = platform::CurrentUser();
  if (!user) return path;
  std::string out;
  out.reserve(path.size() + user->home.size());
  for (const char c : path) {
    if (c == '~') {
      out += user->home;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> List(const std::vector<std::string>& dirs) {
  std::vector<std::string> files;
  auto collect = [&files](const WalkEntry& e) {
    if (e.error != nullptr || e.info == nullptr || S_ISDIR(e.info->st_mode)) return;
    if (isFontFile(e.path)) files.push_back(e.path);
  };
  for (const std::string& dir : dirs)
    walk(dir, collect);
  return files;
}

std::vector<std::string> List() {
  return List(getFontDirectories());
}

std::vector<std::string> ListFontFromDir(const std::string& dir) {
  // A NUL would cut the path short at the system call: such a text names no folder.
  if (dir.empty() || HasNul(dir)) return {};
  return List(std::vector<std::string>{dir});
}

std::string stripExtension(std::string_view name) {
  for (size_t i = name.size(); i > 0 && name[i - 1] != '/'; --i) {
    if (name[i - 1] == '.') return std::string(name.substr(0, i - 1));
  }
  return std::string(name);
}

Result<std::string> find(const std::string& name, const std::vector<std::string>& dirs) {
  const std::string lowered = unicode::ToLower(name);
  const std::string stem = stripExtension(lowered);
  std::string exact;
  std::string best;
  size_t best_score = 0;
  bool have_best = false;

  auto match = [&](const WalkEntry& e) {
    if (!exact.empty() || e.error != nullptr || e.info == nullptr) return;
    if (S_ISDIR(e.info->st_mode)) return;
    const std::string own = unicode::ToLower(LastElement(e.path));
    if (!isFontFile(own)) return;
    if (own == lowered) {
      exact = e.path;
      return;
    }
    const std::string candidate = stripExtension(own);
    if (candidate.find(stem) == std::string::npos) return;
    const size_t score = candidate.size() - stem.size();
    if (!have_best || score < best_score) {
      best = e.path;
      best_score = score;
      have_best = true;
    }
  };
  for (const std::string& dir : dirs) {
    walk(dir, match);
    if (!exact.empty()) return exact;
  }
  if (have_best) return best;
  return MakeError("cannot find font '" + name + "' in user or system directories");
}

Result<std::string> Find(const std::string& name, const std::vector<std::string>& dirs) {
  // A NUL would cut the path short at the system call, so "x.txt\0.ttf" could open x.txt:
  // such a name is only ever looked up by its last element.
  if (!HasNul(name)) {
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && isFontFile(name)) {
      return name;
    }
  }
  return find(LastElement(name), dirs);
}

Result<std::string> Find(const std::string& name) {
  return Find(name, getFontDirectories());
}

}  // namespace tavro::gather
