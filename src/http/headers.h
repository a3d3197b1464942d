// A header set with HTTP semantics: names are case-insensitive (kept in canonical form, such as
// "Content-Type"), a name may carry several values, Set replaces and Add appends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::http {

class Headers {
 public:
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  // The first value of `name`, or "" when it has none.
  std::string_view Get(std::string_view name) const;

  // Every (name, values) entry, in the order the names were first placed.
  const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>>::iterator FindEntry(
      std::string_view name);
  std::vector<std::pair<std::string, std::vector<std::string>>>::const_iterator FindEntry(
      std::string_view canonical) const;

  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

// "content-type" -> "Content-Type". A name that is not a valid token is returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// True for a non-empty name made only of token characters (RFC 9110, section 5.6.2).
bool IsValidHeaderName(std::string_view name);

// ASCII comparison without letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// True when the comma-separated header value holds `token`, compared without letter case.
bool HasToken(std::string_view value, std::string_view token);

}  // namespace tavro::http
