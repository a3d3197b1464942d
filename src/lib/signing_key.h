// The signing key shared with the web application: 16 bytes, configured as 32 hexadecimal
// digits in the environment variable TAVRO_FONT_SIGNING_KEY or, when that is unset, in the file
// Contents/Resources/signing.key of the application bundle. The key is never written anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavro::lib {

using SigningKey = std::array<uint8_t, 16>;

inline constexpr std::string_view kSigningKeyEnv = "TAVRO_FONT_SIGNING_KEY";
inline constexpr std::string_view kSigningKeyFile = "signing.key";

// Parses 32 hexadecimal digits (either case), optionally followed by one line feed.
std::optional<SigningKey> ParseSigningKey(std::string_view text);

// Reads the key from the environment or from `resources_dir`/signing.key. The error says
// where it looked and what was wrong, and never holds the key's text.
Result<SigningKey> LoadSigningKey(const std::string& resources_dir);

// The key that SignSha256 uses. Set once at start-up, before any request is served.
void SetProcessSigningKey(std::optional<SigningKey> key);
const std::optional<SigningKey>& ProcessSigningKey();

}  // namespace tavro::lib
