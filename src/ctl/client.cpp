/*
 * Helpers shared by every command. LoadKey finds the signing key and records where it came from.
 * SignedTarget builds a request target whose t, r and s parameters sign the path. ProbePorts walks
 * kServicePorts with a signed version request until an answer looks like the service, and Classify
 * maps a reply to an exit code and a message. A signature refusal counts as finding the service,
 * so key problems surface through Classify rather than as a missing service.
 */
#include "ctl/client.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "json/reader.h"
#include "lib/otherlib.h"
#include "platform/process.h"

namespace tavro::ctl {
namespace {

// Everything before the last '/', or an empty string when there is none; "/a/b/tool" gives "/a/b".
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Percent-encodes all but the unreserved characters, so that the service's form decoding gives
// back exactly the bytes sent ('+', ';', '&' and '%' included).
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '~' || u == '/') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // Each other byte becomes %XX from its two nibbles: a space gives "%20", and the UTF-8 bytes
      // of "é" give "%C3%A9".
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// 16 lowercase hex digits, each from the low 4 bits of one random_device draw, so the text is
// never empty.
std::string RandomText() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i)
    out.push_back(kHex[device() & 15]);
  return out;
}

// Matches exact bodies, including the trailing line feed, so it must be given the untrimmed body.
bool IsRefusal(std::string_view body) {
  return body == "time wrong\n" || body == "rand wrong\n" || body == "sign wrong\n";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// A given key file is the only source tried, and an unreadable file is reported without falling
// back. Error texts name the file, never its contents.
Key LoadKey(const std::optional<std::string>& key_file) {
  Key out;
  if (key_file) {
    out.source = *key_file;
    std::ifstream in(*key_file, std::ios::binary);
    if (!in) {
      out.error = "signing key file " + *key_file + " cannot be read";
      return out;
    }
    // A valid file has 33 bytes at most; reading a little more tells a longer one apart.
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    out.key = lib::ParseSigningKey(text);
    // Wipes the raw key text read from the file before the buffer is freed.
    OPENSSL_cleanse(text.data(), text.size());
    if (!out.key) out.error = "signing key in " + *key_file + " is not 32 hexadecimal digits";
    return out;
  }
  // The tool lies in <bundle>/Contents/MacOS, its key in <bundle>/Contents/Resources.
  const std::string resources =
      ParentFolder(ParentFolder(platform::ExecutablePath())) + "/Resources";
  // `source` names the variable whenever it is set, else the bundle's key file; the key itself
  // comes from LoadSigningKey in both cases.
  const bool from_env = std::getenv(std::string(lib::kSigningKeyEnv).c_str()) != nullptr;
  out.source = from_env ? std::string(lib::kSigningKeyEnv)
                        : resources + "/" + std::string(lib::kSigningKeyFile);
  auto key = lib::LoadSigningKey(resources);
  if (key) {
    out.key = *key;
  } else {
    out.error = key.error().message;
  }
  return out;
}

std::string SignedTarget(const std::optional<lib::SigningKey>& key, std::string_view path,
                         const std::vector<std::pair<std::string, std::string>>& params) {
  // Parameters follow '?' then '&', so `sep` is already '&' when t, r and s are added after any
  // parameters.
  std::string target(path);
  char sep = '?';
  for (const auto& [name, value] : params) {
    target += sep + Encode(name) + "=" + Encode(value);
    sep = '&';
  }
  const std::string t = std::to_string(std::time(nullptr));
  const std::string r = RandomText();
  // Only path + t + r is signed, not the parameters. With no key, s stays empty.
  const std::string s = key ? lib::HmacSha256Hex(*key, std::string(path) + t + r) : std::string();
  // Example: "/font/list" with no parameters gives "/font/list?t=<seconds>&r=<16 hex>&s=<hex or
  // empty>".
  return target + sep + "t=" + t + "&r=" + r + "&s=" + s;
}

std::optional<std::string> ParseVersion(const Reply& reply) {
  // starts_with also accepts a type with parameters, such as "application/json; charset=utf-8".
  if (reply.status != 200 || !reply.content_type.starts_with("application/json")) {
    return std::nullopt;
  }
  auto value = json::Parse(reply.body);
  if (!value || value->type != json::Value::Type::kString) return std::nullopt;
  return value->text;
}

std::vector<PortCheck> ProbePorts(const std::optional<lib::SigningKey>& key) {
  std::vector<PortCheck> checks;
  // Stops at the first port that answers like the service, so that port is always the last entry.
  for (const int port : kServicePorts) {
    PortCheck check;
    check.port = port;
    auto reply = Get(port, SignedTarget(key, "/font/version"), kProbeTimeout);
    if (!reply) {
      // A failed request counts as "nothing listens" only when its message equals kNothingListens
      // exactly; any other failure marks the port as held by something else.
      check.kind = reply.error().message == kNothingListens ? PortCheck::Kind::kNothing
                                                            : PortCheck::Kind::kOther;
      check.detail = reply.error().message;
    } else if (ParseVersion(*reply) ||
               (reply->status == 500 && reply->content_type.starts_with("text/plain") &&
                IsRefusal(reply->body))) {
      // A signature refusal (500, text/plain, exact refusal body) counts as the service, so a
      // wrong or missing key still finds it.
      check.kind = PortCheck::Kind::kService;
      check.reply = std::move(*reply);
    } else {
      check.kind = PortCheck::Kind::kOther;
      check.detail =
          "answers, but not like the service (status " + std::to_string(reply->status) + ")";
    }
    checks.push_back(std::move(check));
    if (checks.back().kind == PortCheck::Kind::kService) break;
  }
  return checks;
}

// Status 200 is success. The remaining cases are tried in order: signature refusals, then the two
// not-found texts, then a generic failure with the trimmed body.
std::optional<Failure> Classify(const Reply& reply, const Key& key) {
  if (reply.status == 200) return std::nullopt;
  const std::string text = Trimmed(reply.body);
  // IsRefusal sees the raw body with its line feed, while `text` is trimmed for the comparisons
  // below.
  if (reply.status == 500 && IsRefusal(reply.body)) {
    std::string why;
    if (text == "time wrong") {
      why = "this computer's clock and the service's differ by more than 15 seconds";
    } else if (text == "sign wrong") {
      // Tells apart a key that is present but rejected from no key at all, whose load error is
      // repeated.
      why = key.key ? "the key from " + key.source +
                          " is not the service's key, or the service has no key"
                    : "no signing key is configured here (" + key.error + ")";
    } else {
      // Only "rand wrong" reaches this branch.
      why = "the request's random text was empty";
    }
    return Failure{kRefused, "the service refused the request: " + text + " (" + why + ")"};
  }
  if (reply.status == 500 &&
      (text == "file name can not be empty" || text.starts_with("cannot find font"))) {
    return Failure{kNotFound, text};
  }
  // An empty body leaves just the status, for example "the service answered with status 404".
  return Failure{kFailed, "the service answered with status " + std::to_string(reply.status) +
                              (text.empty() ? std::string() : ": " + text)};
}

}  // namespace tavro::ctl
