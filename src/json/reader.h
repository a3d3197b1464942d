// A strict JSON reader: it accepts exactly one well-formed value (RFC 8259) with white space
// around it, and builds a small tree. Strings come out as valid UTF-8: escapes are decoded, a
// lone surrogate escape gives U+FFFD, and every byte that is not part of valid UTF-8 gives
// U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::json {

struct Member;

struct Value {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;             // kString: the decoded string; kNumber: the number as written
  std::vector<Value> items;     // kArray
  std::vector<Member> members;  // kObject, in text order
};

struct Member {
  std::string name;
  Value value;
};

// Nesting deeper than this is refused as malformed: the reader recurses, and a hostile text must
// not exhaust a thread's stack.
inline constexpr int kMaxDepth = 1000;

// The value of `text`, or nothing when it is not exactly one well-formed JSON value.
std::optional<Value> Parse(std::string_view text);

}  // namespace tavro::json
