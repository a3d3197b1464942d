/*
 * Header-name helpers and the Headers list built on them. Names are checked against the token
 * characters, brought to canonical letter case when stored, and compared with ASCII case folding
 * on lookup. Headers keeps its fields in one vector in the order they were placed, so Get and Has
 * use the first match and Del removes every field of a name.
 */
#include "http/headers.h"

#include <algorithm>

namespace tavro::http {
namespace {

// Only ASCII letters, digits and the symbols listed count; every byte of 128 or above is refused.
bool IsTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  if (!IsValidHeaderName(name)) return out;
  // A letter at the start or after a '-' is raised and every other letter lowered. So "x-FOO-bar"
  // becomes "X-Foo-Bar", and "x1a" becomes "X1a" because a digit also ends the capital.
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    // Items are split at commas and trimmed of blanks and tabs, so "keep-alive, Close" holds
    // "close".
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
      item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
      item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
  }
  return false;
}

// Stored names are canonical, so a comparison without letter case finds a name however it is
// spelled, without building its canonical form first.
void Headers::Set(std::string_view name, std::string_view value) {
  // Every earlier field of the name is removed first, so the new value is the only one and sits at
  // the end of the list.
  Del(name);
  fields_.push_back(HeaderField{CanonicalHeaderName(name), std::string(value)});
}

void Headers::Add(std::string_view name, std::string_view value) {
  for (const HeaderField& f : fields_) {
    // A new value for a known name reuses the stored spelling, so all fields of one name are
    // spelled alike.
    if (EqualsIgnoreCase(f.name, name)) {
      fields_.push_back(HeaderField{f.name, std::string(value)});
      return;
    }
  }
  fields_.push_back(HeaderField{CanonicalHeaderName(name), std::string(value)});
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); });
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const HeaderField& f) { return EqualsIgnoreCase(f.name, name); });
}

std::string_view Headers::Get(std::string_view name) const {
  for (const HeaderField& f : fields_) {
    // The view points into fields_ and stays valid only until the list next changes.
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  }
  return {};
}

}  // namespace tavro::http
