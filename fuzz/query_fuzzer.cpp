// Query parsing of outside input: QueryValues::Parse and UnescapeQueryComponent.
//
// Besides crashes and sanitizer reports this checks that the parser agrees with a plain model
// of the rules (split at '&', drop empty pairs, pairs with ';' and pairs with a bad escape,
// split each pair at its first '='), that First and Find agree with the pair list, and that
// escaping arbitrary bytes and decoding them again gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "http/query.h"
#include "model_unescape.h"

namespace {

using tavro::http::QueryValues;
using tavro::http::UnescapeQueryComponent;

std::vector<std::pair<std::string, std::string>> ModelParse(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find('&', start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view pair = raw.substr(start, end - start);
    start = end + 1;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    auto n = fuzz_model::Unescape(name, true);
    auto v = fuzz_model::Unescape(value, true);
    if (n && v) pairs.emplace_back(std::move(*n), std::move(*v));
  }
  return pairs;
}

// Every byte as "%XX", in either letter case as the byte's low bit says, so that both hex
// spellings are decoded.
std::string EscapeAll(std::string_view in) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string out;
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    const char* digits = (c & 1) != 0 ? kLower : kUpper;
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  // The component decoder: agrees with the model, never grows its input, and is the identity
  // on text without '%' and '+'.
  const auto unescaped = UnescapeQueryComponent(raw);
  FUZZ_CHECK(unescaped == fuzz_model::Unescape(raw, true));
  if (unescaped) FUZZ_CHECK(unescaped->size() <= raw.size());
  if (raw.find_first_of("%+") == std::string_view::npos) FUZZ_CHECK(unescaped == std::string(raw));

  // Escaping every byte and decoding it again gives the input back.
  FUZZ_CHECK(UnescapeQueryComponent(EscapeAll(raw)) == std::string(raw));

  // The query parser: the same pairs as the model, in the same order.
  const QueryValues q = QueryValues::Parse(raw);
  const auto expected = ModelParse(raw);
  FUZZ_CHECK(q.pairs() == expected);

  // First and Find: the value of the first pair of that name; "" and nothing when none.
  for (size_t i = 0; i < q.pairs().size(); ++i) {
    const auto& [name, value] = q.pairs()[i];
    size_t first = 0;
    while (q.pairs()[first].first != name)
      ++first;
    FUZZ_CHECK(q.First(name) == q.pairs()[first].second);
    FUZZ_CHECK(q.Find(name) == q.pairs()[first].second);
    if (first == i) FUZZ_CHECK(q.First(name) == value);
  }
  if (!q.pairs().empty()) FUZZ_CHECK(q.First(q.pairs().front().first) == q.pairs().front().second);

  // A name that cannot occur (it would need a '&' after decoding, which the input lacks).
  if (raw.find('&') == std::string_view::npos && raw.find('%') == std::string_view::npos) {
    FUZZ_CHECK(!q.Find("&").has_value());
    FUZZ_CHECK(q.First("&").empty());
  }

  // A pair built from escaped halves of the input parses to exactly those halves.
  const std::string_view name = raw.substr(0, raw.size() / 2);
  const std::string_view value = raw.substr(raw.size() / 2);
  const std::string built = "n" + EscapeAll(name) + "=" + EscapeAll(value) + "&&x;y=1&t=%zz";
  const QueryValues one = QueryValues::Parse(built);
  FUZZ_CHECK(one.pairs().size() == 1);
  FUZZ_CHECK(one.pairs()[0].first == "n" + std::string(name));
  FUZZ_CHECK(one.pairs()[0].second == value);
  FUZZ_CHECK(one.First("n" + std::string(name)) == value);
  return 0;
}
