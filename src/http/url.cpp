/*
 * Handles request-target text. ParseTarget rejects control bytes, splits off the query, strips a
 * scheme and authority from absolute forms, and percent-decodes the path with UnescapePath.
 * CleanRequestPath and IsCleanRequestPath produce and test the cleaned form. EscapePath,
 * HexEscapeNonAscii and HtmlEscape turn text into percent-escaped or entity-escaped forms.
 */
#include "http/url.h"

#include <algorithm>
#include <vector>

namespace tavro::http {
namespace {

// Gives -1 for any byte that is not a hex digit, which UnescapePath treats as a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// A URL scheme: a letter, then letters, digits, '+', '-' or '.', ended by ':'.
// Returns the length of the scheme, 0 when the text does not start with one.
size_t SchemeLength(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit, '+', '-' or '.' may not start a scheme, so "1http:" has none.
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') return i;  // an empty scheme (":x") gives 0, which callers treat as none
    return 0;
  }
  // Text without any ':' has no scheme.
  return 0;
}

}  // namespace

Result<std::string> UnescapePath(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // An escape needs two more bytes: "%4" at the end fails, while "%41" gives 4*16+1 = 65.
    if (i + 2 >= in.size()) return MakeError("invalid URL escape");
    const int hi = HexValue(in[i + 1]);
    const int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return MakeError("invalid URL escape");
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Result<Target> ParseTarget(std::string_view target, bool is_connect) {
  // Control bytes are rejected anywhere in the target, the query included, before any other check.
  for (char c : target) {
    if (IsControl(static_cast<unsigned char>(c))) {
      return MakeError("invalid control character in URL");
    }
  }
  Target t;
  // Checked before rest.front() is read below.
  if (target.empty()) return MakeError("empty url");
  if (target == "*") {
    t.path = "*";
    return t;
  }
  std::string_view rest = target;
  if (is_connect && rest.front() != '/') {
    // Authority form: the target names a host, not a path.
    return t;
  }
  // The query is split off before decoding, so an escaped '?' (%3F) stays part of the path.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    t.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest.front() != '/') {
    const size_t scheme = SchemeLength(rest);
    if (scheme == 0) return MakeError("invalid URI for request");
    rest = rest.substr(scheme + 1);
    if (rest.substr(0, 2) == "//") {
      // Absolute form: skip the authority; the path starts at the next '/'.
      rest = rest.substr(2);
      const size_t slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else if (rest.empty() || rest.front() != '/') {
      // "mailto:x" and the like carry no path that can be routed.
      return MakeError("invalid URI for request");
    }
  }
  auto path = UnescapePath(rest);
  if (!path) return path.error();
  t.path = std::move(path.value());
  return t;
}

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted;
  if (p.front() != '/') {
    rooted = "/";
    rooted.append(p);
    p = rooted;
  }
  std::string np = CleanPath(p);
  // Keeps a trailing slash of the input on the result, unless the result is "/", so that a subtree
  // path can still match a subtree pattern.
  if (p.back() == '/' && np != "/") np.push_back('/');
  return np;
}

bool IsCleanRequestPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  // Walks the segments between slashes: "/a//b" fails on the empty segment and "/a/./b" on ".",
  // while the trailing slash of "/a/" gives an empty last segment that is accepted.
  size_t start = 1;
  for (;;) {
    const size_t end = std::min(p.find('/', start), p.size());
    const std::string_view seg = p.substr(start, end - start);
    if (end < p.size() && seg.empty()) return false;  // "//"
    if (seg == "." || seg == "..") return false;
    if (end >= p.size()) return true;
    start = end + 1;
  }
}

std::string EscapePath(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (const char ch : p) {
    const auto c = static_cast<unsigned char>(ch);
    // Letters, digits, "-_.~$&+,/:;=@" stay as they are; every other byte becomes %XX in
    // upper-case hex, a space giving "%20" (0x20 >> 4 = 2, 0x20 & 15 = 0).
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' ||
                      c == '+' || c == ',' || c == '/' || c == ':' || c == ';' || c == '=' ||
                      c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

std::string HexEscapeNonAscii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Unlike EscapePath, only bytes from 0x80 up, control bytes and the space are escaped; '%' and
    // all other ASCII pass through.
    if (c >= 0x80 || IsControl(c) || c == ' ') {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // Replaces the five HTML-special characters with entities; all other bytes pass unchanged.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace tavro::http
