// URL query parsing in the form-encoding rules that web pages use (application/x-www-form-
// urlencoded): pairs split at '&', '+' as a blank, %XX escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::http {

// The decoded pairs of a query, in query order; a name may occur several times.
class QueryValues {
 public:
  // Parses a raw query. Pairs that hold ';', empty pairs and pairs with a malformed escape are
  // dropped; the others are kept.
  static QueryValues Parse(std::string_view raw_query);

  // The first value of `name`, or "" when the name does not occur.
  std::string First(std::string_view name) const;
  // The first value of `name`, or nothing when the name does not occur.
  std::optional<std::string> Find(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// Form-decodes one name or value: '+' becomes a blank, "%XX" the byte. Nothing on a malformed
// escape.
std::optional<std::string> UnescapeQueryComponent(std::string_view in);

}  // namespace tavro::http
