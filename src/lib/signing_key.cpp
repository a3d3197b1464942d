/*
 * Turns the configured key text into 16 bytes and keeps the process key in a function-local
 * static. LoadSigningKey reads the environment variable first and tries the resources file only
 * when the variable is unset; both sources go through ParseSigningKey. SetProcessSigningKey and
 * ProcessSigningKey write and read the same slot without a lock, so the key is set before any
 * reading starts.
 */
#include "lib/signing_key.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tavro::lib {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<SigningKey>& KeySlot() {
  static std::optional<SigningKey> key;
  return key;
}

}  // namespace

std::optional<SigningKey> ParseSigningKey(std::string_view text) {
  // At most one trailing line feed is removed; "\r\n" or two line feeds leave 33 characters and
  // fail.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.size() != 32) return std::nullopt;
  SigningKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Each digit pair maps to one byte, in order; for example, "a0" gives 10*16+0 = 160.
    key[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return key;
}

Result<SigningKey> LoadSigningKey(const std::string& resources_dir) {
  // A set variable wins even when its value is invalid; the file is then not tried.
  if (const char* env = std::getenv(std::string(kSigningKeyEnv).c_str()); env != nullptr) {
    auto key = ParseSigningKey(env);
    if (!key) {
      return MakeError("signing key in " + std::string(kSigningKeyEnv) +
                       " is not 32 hexadecimal digits");
    }
    return *key;
  }
  const std::string path = resources_dir + "/" + std::string(kSigningKeyFile);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return MakeError("signing key missing: " + std::string(kSigningKeyEnv) + " is not set and " +
                     path + " cannot be read");
  }
  // A valid file has 33 bytes at most; reading a little more tells a longer one apart.
  std::string text(64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // gcount gives the number of bytes actually read, so a short file yields a short string that
  // parsing rejects.
  text.resize(static_cast<size_t>(in.gcount()));
  auto key = ParseSigningKey(text);
  // The buffer is wiped right after parsing, whether or not parsing succeeded.
  OPENSSL_cleanse(text.data(), text.size());
  if (!key) return MakeError("signing key in " + path + " is not 32 hexadecimal digits");
  return *key;
}

void SetProcessSigningKey(std::optional<SigningKey> key) {
  KeySlot() = key;
}

const std::optional<SigningKey>& ProcessSigningKey() {
  return KeySlot();
}

}  // namespace tavro::lib
