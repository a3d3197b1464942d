/*
 * CleanPath splits on '/' into a stack of segments, where empty and "." segments vanish and ".."
 * pops the last real segment. It then rejoins them, with a leading '/' for rooted input.
 */
#include "base/path.h"

#include <vector>

namespace tavro {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view seg = p.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // Example: "a/../../b" pops "a", then keeps the second ".." because the stack is empty and
      // the path is relative, giving "../b". Rooted "/../x" drops it and gives "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);  // a relative path keeps leading ".." segments
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Only a relative path can end empty here, for example "a/.." gives "."; a rooted one keeps at
  // least "/".
  if (out.empty()) return ".";
  return out;
}

}  // namespace tavro
