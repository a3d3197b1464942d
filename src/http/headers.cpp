#include "http/headers.h"

#include <algorithm>

namespace tavro::http {
namespace {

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

// Stored names are canonical, so a comparison without letter case finds a name however it
// is spelled, without building its canonical form first.
std::vector<std::pair<std::string, std::vector<std::string>>>::iterator Headers::FindEntry(
    std::string_view name) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const auto& e) { return EqualsIgnoreCase(e.first, name); });
}

std::vector<std::pair<std::string, std::vector<std::string>>>::const_iterator Headers::FindEntry(
    std::string_view name) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const auto& e) { return EqualsIgnoreCase(e.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  auto it = FindEntry(name);
  if (it == entries_.end()) {
    entries_.emplace_back(CanonicalHeaderName(name), std::vector<std::string>{std::string(value)});
  } else {
    it->second.assign(1, std::string(value));
  }
}

void Headers::Add(std::string_view name, std::string_view value) {
  auto it = FindEntry(name);
  if (it == entries_.end()) {
    entries_.emplace_back(CanonicalHeaderName(name), std::vector<std::string>{std::string(value)});
  } else {
    it->second.emplace_back(value);
  }
}

void Headers::Del(std::string_view name) {
  auto it = FindEntry(name);
  if (it != entries_.end()) entries_.erase(it);
}

bool Headers::Has(std::string_view name) const {
  return FindEntry(name) != entries_.end();
}

std::string_view Headers::Get(std::string_view name) const {
  auto it = FindEntry(name);
  if (it == entries_.end() || it->second.empty()) return {};
  return it->second.front();
}

}  // namespace tavro::http
