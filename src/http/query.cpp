/*
 * Form-decodes URL queries. Parse splits a raw query at '&', drops pairs that are empty or hold
 * ';', splits each remaining pair at its first '=', and decodes both halves. Find and First then
 * scan the pairs in order for an exact, case-sensitive name.
 */
#include "http/query.h"

namespace tavro::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> UnescapeQueryComponent(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Two hex digits must follow '%': both "%4" at the end and "%zz" make the whole component
      // fail.
      if (i + 2 >= in.size()) return std::nullopt;
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

QueryValues QueryValues::Parse(std::string_view raw) {
  QueryValues q;
  while (!raw.empty()) {
    std::string_view pair;
    if (const size_t amp = raw.find('&'); amp != std::string_view::npos) {
      pair = raw.substr(0, amp);
      raw = raw.substr(amp + 1);
    } else {
      pair = raw;
      raw = {};
    }
    // "a;b=1" is dropped whole, and "&&" yields an empty pair that is skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view name = pair;
    std::string_view value;
    // Only the first '=' splits, so "a=b=c" gives the value "b=c". A pair without '=' gives an
    // empty value.
    if (const size_t eq = pair.find('='); eq != std::string_view::npos) {
      name = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto n = UnescapeQueryComponent(name);
    if (!n) continue;
    auto v = UnescapeQueryComponent(value);
    if (!v) continue;
    q.pairs_.emplace_back(std::move(*n), std::move(*v));
  }
  return q;
}

std::optional<std::string> QueryValues::Find(std::string_view name) const {
  for (const auto& [n, v] : pairs_) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::string QueryValues::First(std::string_view name) const {
  auto v = Find(name);
  return v ? std::move(*v) : std::string();
}

}  // namespace tavro::http
