// What every command shares: the key, signed request targets, finding the service on its port
// list, and turning the service's answers into messages and exit codes.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctl/http_get.h"
#include "lib/signing_key.h"

namespace tavro::ctl {

// The exit codes, as --help lists them.
enum ExitCode : int {
  kOk = 0,
  kFailed = 1,     // anything else: a write failed, the service answered an unexpected error
  kUsage = 2,      // the command line is wrong
  kNoService = 3,  // no port of the list answers like the service
  kRefused = 4,    // the service refused the signature (time wrong, rand wrong, sign wrong)
  kNotFound = 5,   // the service has no such font, or the name was empty
  kNoKey = 6,      // no usable signing key is configured
};

// The ports the service tries, in its order.
inline constexpr std::array<int, 5> kServicePorts = {31248, 32496, 34992, 39984, 49968};
// Finding the service must not wait long on a port that some other program holds.
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};
// A full listing reads every font file before it answers.
inline constexpr std::chrono::milliseconds kRequestTimeout{120000};

struct Key {
  std::optional<lib::SigningKey> key;
  std::string source;  // where it came from: the variable's name or a file's path
  std::string error;   // why there is none; never holds the key's text
};

// The key from `key_file` when given; else from TAVRO_FONT_SIGNING_KEY; else from the
// signing.key of the bundle that holds this executable.
Key LoadKey(const std::optional<std::string>& key_file);

// "/font/list/path?path=...&t=...&r=...&s=...": `params` percent-encoded, then the signature of
// path + t + r. Without a key the signature is left empty, which the service refuses.
std::string SignedTarget(const std::optional<lib::SigningKey>& key, std::string_view path,
                         const std::vector<std::pair<std::string, std::string>>& params = {});

// What answers on one port of the list.
struct PortCheck {
  enum class Kind { kNothing, kService, kOther };
  int port = 0;
  Kind kind = Kind::kNothing;
  std::string detail;  // kNothing and kOther: what happened there
  Reply reply;         // kService: the answer to the signed version request
};

// Asks the ports in order for the version, signed with `key`, until one answers like the service
// (its version, or one of its signature refusals). Every port asked is in the result, the
// service's last.
std::vector<PortCheck> ProbePorts(const std::optional<lib::SigningKey>& key);

struct Failure {
  int code = kFailed;
  std::string message;
};

// Nothing for a success; else the exit code and a message that says what to do about it.
std::optional<Failure> Classify(const Reply& reply, const Key& key);

// The service's version from its answer's body, a JSON string; nothing when it is not one.
std::optional<std::string> ParseVersion(const Reply& reply);

}  // namespace tavro::ctl
