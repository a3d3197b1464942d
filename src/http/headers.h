// A header set with HTTP semantics: names are case-insensitive (kept in canonical form, such as
// "Content-Type"), a name may carry several values, Set replaces and Add appends.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::http {

struct HeaderField {
  std::string name;  // canonical form
  std::string value;
};

class Headers {
 public:
  Headers() { fields_.reserve(8); }

  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  bool Has(std::string_view name) const;
  // The first value of `name`, or "" when it has none.
  std::string_view Get(std::string_view name) const;

  // Every field, in the order placed; a name with several values has several fields.
  const std::vector<HeaderField>& fields() const { return fields_; }

 private:
  // One flat list: responses carry a handful of fields, and scanning them costs less than
  // keeping a map of lists.
  std::vector<HeaderField> fields_;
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
