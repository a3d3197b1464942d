#include "http/query.h"

#include <gtest/gtest.h>

namespace tavro::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(QueryTest, ParsesLikeFormEncoding) {
  struct Case {
    const char* raw;
    Pairs want;
  };
  const Case cases[] = {
      {"", {}},
      {"t=1&r=x&s=y", {{"t", "1"}, {"r", "x"}, {"s", "y"}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},  // empty pairs dropped
      {"t=1;r=x&s=y", {{"s", "y"}}},            // a pair with ';' is dropped whole
      {"flag&x=", {{"flag", ""}, {"x", ""}}},   // no '=' gives an empty value
      {"a=b=c", {{"a", "b=c"}}},                // split at the first '='
      {"r=a+b%2Bc%20d", {{"r", "a b+c d"}}},    // '+' is a blank, escapes decoded
      {"x=%zz&y=%4&z=ok", {{"z", "ok"}}},       // malformed escapes drop the pair
      {"%74=1", {{"t", "1"}}},                  // names are decoded too
      {"s=1&s=2", {{"s", "1"}, {"s", "2"}}},    // repeats kept in order
      {"n=%00%ff", {{"n", std::string("\0\xff", 2)}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryValues::Parse(c.raw).pairs(), c.want) << c.raw;
  }
}

TEST(QueryTest, FirstValueWins) {
  const auto q = QueryValues::Parse("s=first&s=second&e=");
  EXPECT_EQ(q.First("s"), "first");
  EXPECT_EQ(q.First("missing"), "");
  EXPECT_FALSE(q.Find("missing").has_value());
  ASSERT_TRUE(q.Find("e").has_value());
  EXPECT_EQ(*q.Find("e"), "");
}

}  // namespace
}  // namespace tavro::http
