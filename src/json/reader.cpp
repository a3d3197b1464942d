/*
 * Parses JSON by recursive descent over a string_view with a single cursor, pos_. Run skips white
 * space, reads one value and requires the input to end there. ParseValue dispatches on the first
 * byte to the object, array, string, literal and number readers; each one advances pos_ past what
 * it consumed or returns false. Depth grows by one for each enclosing array or object and is
 * checked against kMaxDepth before each value is read. ParseString and ParseEscape decode strings
 * into UTF-8, appending code points through AppendUtf8.
 */
#include "json/reader.h"

#include "json/utf8.h"

#include <cstdint>

namespace tavro::json {
namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes; callers pass only values up to U+10FFFF that are
// not surrogates. For example, U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

constexpr uint32_t kReplacement = 0xfffd;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Value> Run() {
    SkipSpace();
    Value v;
    if (!ParseValue(v, 0)) return std::nullopt;
    SkipSpace();
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool ParseValue(Value& v, int depth) {
    // depth counts the arrays and objects that enclose this value, and a value under more than
    // kMaxDepth of them fails the whole parse.
    if (depth > kMaxDepth || pos_ >= s_.size()) return false;
    switch (s_[pos_]) {
      case '{':
        return ParseObject(v, depth + 1);
      case '[':
        return ParseArray(v, depth + 1);
      case '"':
        v.type = Value::Type::kString;
        return ParseString(v.text);
      case 't':
        v.type = Value::Type::kBool;
        // Only the leading byte has been checked so far; Literal fails on anything else, such as
        // "tru" or "trux".
        v.boolean = true;
        return Literal("true");
      case 'f':
        v.type = Value::Type::kBool;
        return Literal("false");
      case 'n':
        v.type = Value::Type::kNull;
        return Literal("null");
      default:
        // Every other leading byte is tried as a number, so a stray character fails there.
        v.type = Value::Type::kNumber;
        return ParseNumber(v.text);
    }
  }

  bool Digits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
      ++pos_;
    return pos_ > start;
  }

  // Follows the JSON number grammar: an optional minus, then a lone 0 or a run of digits, then an
  // optional fraction and an optional exponent, each needing at least one digit. "-0.5e+3" is kept
  // as written, and "1." fails. "01" stops after the 0 and is refused later by Run's end check or
  // by the separator check of the enclosing array or object.
  bool ParseNumber(std::string& out) {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!Digits()) return false;
    }
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }

  bool Hex4(uint32_t& out) {
    // Needs four bytes left; on a bad digit pos_ has already moved, but the caller then fails the
    // whole parse.
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool ParseString(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;  // raw control characters are not allowed inside strings
      if (c == '\\') {
        if (!ParseEscape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      uint32_t cp = 0;
      // Invalid bytes become U+FFFD one byte at a time, so malformed input bytes never reach the
      // decoded text.
      const size_t len = Utf8SequenceLength(s_, pos_, cp);
      if (len == 0) {
        AppendUtf8(out, kReplacement);
        ++pos_;
      } else {
        out.append(s_.substr(pos_, len));
        pos_ += len;
      }
    }
  }

  bool ParseEscape(std::string& out) {
    ++pos_;  // backslash
    if (pos_ >= s_.size()) return false;
    const char e = s_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    uint32_t cp = 0;
    if (!Hex4(cp)) return false;
    if (cp >= 0xd800 && cp <= 0xdbff) {
      // A high surrogate makes one character with a low surrogate escape right after it.
      if (s_.substr(pos_, 2) == "\\u") {
        const size_t save = pos_;
        pos_ += 2;
        uint32_t low = 0;
        // A malformed second escape fails the whole string rather than falling back to U+FFFD.
        if (!Hex4(low)) return false;
        if (low >= 0xdc00 && low <= 0xdfff) {
          AppendUtf8(out, 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00));
          return true;
        }
        pos_ = save;  // not a pair: the second escape is decoded on its own
      }
      AppendUtf8(out, kReplacement);
      return true;
    }
    // A low surrogate with no high one before it also becomes U+FFFD.
    if (cp >= 0xdc00 && cp <= 0xdfff) cp = kReplacement;
    AppendUtf8(out, cp);
    return true;
  }

  bool ParseArray(Value& v, int depth) {
    v.type = Value::Type::kArray;
    ++pos_;
    SkipSpace();
    // An empty array is accepted only right after the '['. A ']' after a comma is read as a value
    // and fails as a number, so trailing commas are refused.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      Value item;
      if (!ParseValue(item, depth)) return false;
      v.items.push_back(std::move(item));
      SkipSpace();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  bool ParseObject(Value& v, int depth) {
    v.type = Value::Type::kObject;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      // Member names must be strings. Duplicate names are kept in text order, since nothing here
      // checks for them.
      if (pos_ >= s_.size() || s_[pos_] != '"') return false;
      std::string name;
      if (!ParseString(name)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return false;
      ++pos_;
      SkipSpace();
      Value member;
      if (!ParseValue(member, depth)) return false;
      v.members.push_back(Member{std::move(name), std::move(member)});
      SkipSpace();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// Each call builds its own Parser, so separate calls share no state.
std::optional<Value> Parse(std::string_view text) {
  return Parser(text).Run();
}

}  // namespace tavro::json
