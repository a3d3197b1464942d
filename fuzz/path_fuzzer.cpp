// Request-target handling of outside input: ParseTarget, UnescapePath, CleanRequestPath,
// CleanPath, EscapePath and the two escapers for headers and HTML.
//
// Checked: cleaning is idempotent and leaves no empty, "." or ".." segment behind; escaping
// gives printable ASCII that decodes to the input again; the target parser hands back exactly
// the parts of the target it was given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/url.h"
#include "model_unescape.h"

namespace {

using namespace tavro::http;

bool IsPrintableAscii(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool HasControl(std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// No empty, "." or ".." segment anywhere after the leading '/' (a final '/' aside).
void CheckNoDotOrEmptySegments(std::string_view c) {
  FUZZ_CHECK(c.find("//") == std::string_view::npos);
  FUZZ_CHECK(c.find("/./") == std::string_view::npos);
  FUZZ_CHECK(c.find("/../") == std::string_view::npos);
  FUZZ_CHECK(!EndsWith(c, "/.") && !EndsWith(c, "/.."));
}

void CheckUnescapeAndEscape(std::string_view p) {
  const auto unescaped = UnescapePath(p);
  const auto model = fuzz_model::Unescape(p, false);
  FUZZ_CHECK(unescaped.has_value() == model.has_value());
  if (unescaped) {
    FUZZ_CHECK(*unescaped == *model);
    FUZZ_CHECK(unescaped->size() <= p.size());
  }
  if (p.find('%') == std::string_view::npos) FUZZ_CHECK(unescaped && *unescaped == p);

  const std::string escaped = EscapePath(p);
  FUZZ_CHECK(IsPrintableAscii(escaped));
  const auto back = UnescapePath(escaped);
  FUZZ_CHECK(back && *back == p);

  FUZZ_CHECK(IsPrintableAscii(HexEscapeNonAscii(p)));
  if (IsPrintableAscii(p)) FUZZ_CHECK(HexEscapeNonAscii(p) == p);
  FUZZ_CHECK(HtmlEscape(p).find_first_of("<>\"'") == std::string::npos);
}

void CheckCleanRequestPath(std::string_view p) {
  const std::string c = CleanRequestPath(p);
  FUZZ_CHECK(!c.empty() && c.front() == '/');
  FUZZ_CHECK(CleanRequestPath(c) == c);
  // The router's quick test must agree with cleaning, or a path would skip its redirect.
  FUZZ_CHECK(IsCleanRequestPath(p) == (c == p));
  FUZZ_CHECK(IsCleanRequestPath(c));
  CheckNoDotOrEmptySegments(c);
  // A trailing '/' survives cleaning, and cleaning adds none of its own.
  if (c != "/") FUZZ_CHECK((c.back() == '/') == (!p.empty() && p.back() == '/'));
  // The same segments as CleanPath gives for the rooted input.
  const std::string rooted = !p.empty() && p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string without_trailing = c;
  if (without_trailing.size() > 1 && without_trailing.back() == '/') without_trailing.pop_back();
  FUZZ_CHECK(CleanPath(rooted) == without_trailing);
}

void CheckCleanPath(std::string_view p) {
  const std::string c = CleanPath(p);
  FUZZ_CHECK(!c.empty());
  FUZZ_CHECK(CleanPath(c) == c);
  if (p.empty()) FUZZ_CHECK(c == ".");
  FUZZ_CHECK((c.front() == '/') == (!p.empty() && p.front() == '/'));
  FUZZ_CHECK(c == "/" || c.back() != '/');
  FUZZ_CHECK(c.find("//") == std::string::npos);
  FUZZ_CHECK(c.find("/./") == std::string::npos);
  if (c.front() == '/') {
    CheckNoDotOrEmptySegments(c);
  } else {
    // A relative result keeps its leading ".." segments only; "." stands alone.
    std::string_view rest = c;
    while (rest.substr(0, 3) == "../")
      rest.remove_prefix(3);
    if (rest != ".." && rest != ".") {
      const std::string tail = "/" + std::string(rest);
      CheckNoDotOrEmptySegments(tail);
    }
  }
}

void CheckParseTarget(std::string_view target, bool is_connect) {
  const auto t = ParseTarget(target, is_connect);
  if (!t) return;
  FUZZ_CHECK(!target.empty());
  FUZZ_CHECK(!HasControl(target));
  if (target == "*") {
    FUZZ_CHECK(t->path == "*" && t->raw_query.empty());
    return;
  }
  if (is_connect && target.front() != '/') {
    FUZZ_CHECK(t->path.empty() && t->raw_query.empty());
    return;
  }
  const size_t q = target.find('?');
  FUZZ_CHECK(t->raw_query == (q == std::string_view::npos ? "" : target.substr(q + 1)));
  const std::string_view before_query = target.substr(0, q);
  if (target.front() == '/') {
    const auto path = UnescapePath(before_query);
    FUZZ_CHECK(path && t->path == *path);
  } else {
    // Absolute form: the decoded path is a suffix-derived part of the target, or empty.
    FUZZ_CHECK(t->path.empty() || t->path.front() == '/');
    FUZZ_CHECK(t->path.size() <= before_query.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view p(reinterpret_cast<const char*>(data), size);
  CheckUnescapeAndEscape(p);
  CheckCleanRequestPath(p);
  CheckCleanPath(p);
  CheckParseTarget(p, false);
  CheckParseTarget(p, true);
  // The decoded form is what routing cleans; it may hold any byte, '/' and '.' included.
  if (auto decoded = UnescapePath(p)) {
    CheckCleanRequestPath(*decoded);
    CheckCleanPath(*decoded);
  }
  return 0;
}
