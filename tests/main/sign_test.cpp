// The signature check: parameter parsing, the time window and the HMAC comparison, against a
// fixed clock.
#include "main/sign.h"

#include <gtest/gtest.h>

#include <limits>

#include "lib/otherlib.h"
#include "lib/signing_key.h"

namespace tavro::service {
namespace {

// Fixed clock handed to signAt in place of the current time. The window cases are exact offsets
// from it: 1700000000 - 15 = 1699999985 passes and 1699999984 fails.
constexpr int64_t kNow = 1700000000;
// Installed as the process key in SetUp and also used by Mac, so every signature Mac builds is one
// signAt should accept while the fixture is active.
const lib::SigningKey kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Sets both the raw query and its parsed form on the request. Decoding rules that the cases depend
// on, such as '+' becoming a space and percent escapes, come from http::QueryValues::Parse.
http::Request MakeRequest(const std::string& path, const std::string& raw_query) {
  http::Request r;
  r.method = "GET";
  r.path = path;
  r.raw_query = raw_query;
  r.query = http::QueryValues::Parse(raw_query);
  return r;
}

// Reference signature: lowercase hex HMAC-SHA256 under kKey. The cases build the message as the
// path, then t, then r, joined with no separators.
std::string Mac(const std::string& message) {
  return lib::HmacSha256Hex(kKey, message);
}

// Setting the key before each test and clearing it after keeps a leftover key out of the no-key
// test and out of other suites in the same process.
class SignTest : public testing::Test {
 protected:
  void SetUp() override { lib::SetProcessSigningKey(kKey); }
  void TearDown() override { lib::SetProcessSigningKey(std::nullopt); }
};

// SignSha256 takes no key argument; it signs with the process key that SetUp installed.
TEST_F(SignTest, SignSha256IsLowerHexHmacOfTheMessage) {
  // The expected value was computed independently with
  // printf '/font/version1700000000abc' | openssl dgst -sha256 -mac HMAC -macopt hexkey:0011...ff
  EXPECT_EQ(lib::SignSha256("/font/version1700000000abc"),
            "1f15db2879b17b9421117bf0232d6e6ac40f5f5031f54115fa93267997fb2dff");
}

TEST_F(SignTest, Cases) {
  const std::string path = "/font/version";
  // Rows that alter t's spelling still reuse good. They pass only if signAt signs the plain
  // numeric value, as with leading zeros or an escaped plus. A blank or fractional t fails on time
  // before the signature is looked at.
  const std::string good = Mac(path + "1700000000abc");
  struct Case {
    const char* name;
    std::string query;
    std::string_view want;  // "" for success
  };
  const Case cases[] = {
      {"valid", "t=1700000000&r=abc&s=" + good, ""},
      {"no parameters", "", kTimeWrong},
      {"t empty", "t=&r=abc&s=" + good, kTimeWrong},
      {"t zero", "t=0&r=abc&s=" + good, kTimeWrong},
      {"t with a fraction", "t=1700000000.5&r=abc&s=" + good, kTimeWrong},
      {"t with a leading space", "t=%201700000000&r=abc&s=" + good, kTimeWrong},
      {"t in milliseconds", "t=1700000000000&r=abc&s=" + Mac(path + "1700000000000abc"),
       kTimeWrong},
      {"t 15 s early", "t=1699999985&r=abc&s=" + Mac(path + "1699999985abc"), ""},
      {"t 15 s late", "t=1700000015&r=abc&s=" + Mac(path + "1700000015abc"), ""},
      {"t 16 s early", "t=1699999984&r=abc&s=" + Mac(path + "1699999984abc"), kTimeWrong},
      {"t 16 s late", "t=1700000016&r=abc&s=" + Mac(path + "1700000016abc"), kTimeWrong},
      {"t far beyond 64 bits", "t=99999999999999999999999&r=abc&s=" + good, kTimeWrong},
      {"t most negative", "t=-9223372036854775808&r=abc&s=" + good, kTimeWrong},
      {"t with leading zeros signs its plain form", "t=001700000000&r=abc&s=" + good, ""},
      {"t with an escaped plus", "t=%2B1700000000&r=abc&s=" + good, ""},
      {"t with a bare plus is a blank", "t=+1700000000&r=abc&s=" + good, kTimeWrong},
      {"r missing", "t=1700000000&s=" + good, kRandWrong},
      {"r empty", "t=1700000000&r=&s=" + good, kRandWrong},
      {"r is decoded before signing", "t=1700000000&r=a+b%26c&s=" + Mac(path + "1700000000a b&c"),
       ""},
      {"s missing", "t=1700000000&r=abc", kSignWrong},
      {"s in upper case",
       "t=1700000000&r=abc&s=" +
           [&] {
             // Builds an upper-case copy of good. The unsigned char cast keeps toupper defined for
             // every byte. Rejection of the copy shows the hex comparison is case-sensitive.
             std::string up = good;
             for (char& c : up)
               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return up;
           }(),
       kSignWrong},
      {"s one character short", "t=1700000000&r=abc&s=" + good.substr(1), kSignWrong},
      {"s one character added", "t=1700000000&r=abc&s=" + good + "0", kSignWrong},
      {"first s counts", "t=1700000000&r=abc&s=" + good + "&s=bad", ""},
      {"second s does not", "t=1700000000&r=abc&s=bad&s=" + good, kSignWrong},
      {"first t counts", "t=1700000000&t=5&r=abc&s=" + good, ""},
      {"other parameters are not signed", "fn=x.ttf&t=1700000000&r=abc&path=/tmp&s=" + good, ""},
      {"semicolons join one dropped pair", "t=1700000000;r=abc;s=" + good, kTimeWrong},
      {"signature of another path", "t=1700000000&r=abc&s=" + Mac("/font/list1700000000abc"),
       kSignWrong},
  };
  for (const Case& c : cases) {
    const auto result = signAt(MakeRequest(path, c.query), kNow);
    if (c.want.empty()) {
      // The streamed error() is evaluated only when the assertion fails, that is, when result
      // holds an error.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    } else {
      // ASSERT ends the test on an unexpected success, so error() is never read from a result that
      // holds a value.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message, c.want) << c.name;
    }
  }
}

// With now at one end of the range and t at the other, their difference does not fit in int64_t,
// yet both are rejected. Offsets of exactly 15 at max and min are still accepted.
TEST_F(SignTest, WindowHoldsAtTheEdgesOfTheClock) {
  // No overflow when now and t lie at opposite ends of the 64-bit range.
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // Signs path "/p" + t + "x" to match r=x in the query.
  const auto q = [](int64_t t) {
    return "t=" + std::to_string(t) + "&r=x&s=" + Mac("/p" + std::to_string(t) + "x");
  };
  EXPECT_FALSE(signAt(MakeRequest("/p", q(max)), min).has_value());
  EXPECT_FALSE(signAt(MakeRequest("/p", q(min)), max).has_value());
  EXPECT_TRUE(signAt(MakeRequest("/p", q(max)), max - 15).has_value());
  EXPECT_TRUE(signAt(MakeRequest("/p", q(min)), min + 15).has_value());
}

TEST_F(SignTest, WithoutAKeyEverySignatureIsWrong) {
  // Clears the key that SetUp installed, so signAt runs with no process key.
  lib::SetProcessSigningKey(std::nullopt);
  // Not even the signature under an empty key, nor an empty signature, passes.
  for (const std::string& s : {std::string(), std::string(64, '0')}) {
    const auto result = signAt(MakeRequest("/font/version", "t=1700000000&r=abc&s=" + s), kNow);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, kSignWrong);
  }
}

// An optional sign and leading zeros are accepted. An empty string, a sign alone, or any other
// character gives 0. Values beyond int64_t clamp to max or min. Both 0 and the clamped values lie
// outside the window around kNow, which matches the kTimeWrong rows for these inputs.
TEST(ParseSignedTimeTest, Forms) {
  const std::pair<const char*, int64_t> cases[] = {
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"12", 12},
      {"+12", 12},
      {"-12", -12},
      {"0012", 12},
      {"1e3", 0},
      {"1_000", 0},
      {" 1", 0},
      {"1 ", 0},
      {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(parseSignedTime(text), want) << text;
}

TEST(SigningKeyTest, ParsesThirtyTwoHexDigits) {
  // Accepted: exactly 32 hex digits in either case, optionally followed by one newline. The
  // rejected list covers 31 or 33 digits, a non-hex digit, two newlines and a leading space.
  EXPECT_EQ(lib::ParseSigningKey("00112233445566778899aabbccddeeff"), kKey);
  EXPECT_EQ(lib::ParseSigningKey("00112233445566778899AABBCCDDEEFF\n"), kKey);
  for (const char* bad :
       {"", "0011", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
        "00112233445566778899aabbccddeefg", "00112233445566778899aabbccddeeff\n\n",
        " 00112233445566778899aabbccddeeff"}) {
    EXPECT_FALSE(lib::ParseSigningKey(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tavro::service
