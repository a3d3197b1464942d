#include "main/sign.h"

#include <openssl/crypto.h>

#include <ctime>
#include <limits>

#include "lib/otherlib.h"

namespace tavro::service {

int64_t parseSignedTime(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate the magnitude as unsigned so that the most negative value fits.
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t limit = negative ? kMaxPos + 1 : kMaxPos;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (!overflow && magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (overflow) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (negative)
    return magnitude == kMaxPos + 1 ? std::numeric_limits<int64_t>::min()
                                    : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

Result<void> signAt(const http::Request& r, int64_t now) {
  const int64_t t = parseSignedTime(r.query.First("t"));
  if (t == 0) return MakeError(std::string(kTimeWrong));
  // |now - t| without overflow for every t: the unsigned difference of the two's-complement
  // values is exact, as the distance always fits in 64 unsigned bits.
  const auto un = static_cast<uint64_t>(now);
  const auto ut = static_cast<uint64_t>(t);
  const uint64_t distance = t > now ? ut - un : un - ut;
  if (distance > static_cast<uint64_t>(kSignatureWindow)) {
    return MakeError(std::string(kTimeWrong));
  }
  const std::string rand = r.query.First("r");
  if (rand.empty()) return MakeError(std::string(kRandWrong));

  std::string message = r.path;
  message += std::to_string(t);
  message += rand;
  const std::string given = r.query.First("s");
  const std::string expected = lib::SignSha256(message);
  // Constant-time comparison, so that response timing tells nothing about the expected value.
  const bool match = !expected.empty() && given.size() == expected.size() &&
                     CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
  if (!match) return MakeError(std::string(kSignWrong));
  return {};
}

Result<void> sign(const http::Request& r) {
  return signAt(r, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace tavro::service
