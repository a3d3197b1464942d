#include "lib/otherlib.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavro::lib {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<std::string> CheckFreeIpPort(std::string_view ip, int port) {
  const std::string address = std::string(ip) + ":" + std::to_string(port);
  asio::io_context io;
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  auto results =
      resolver.resolve(std::string(ip), std::to_string(port), tcp::resolver::passive, ec);
  if (ec || results.empty()) return MakeError("lookup " + address + ": " + ec.message());
  const tcp::endpoint ep = results.begin()->endpoint();
  tcp::acceptor acceptor(io);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return MakeError("listen tcp " + address + ": bind: " + ec.message());
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return MakeError("listen tcp " + address + ": " + ec.message());
  std::string host = local.address().to_string();
  if (local.address().is_v6()) host = "[" + host + "]";
  acceptor.close(ec);
  return host + ":" + std::to_string(local.port());
}

namespace {

// Setting up an HMAC from scratch looks its algorithms up again each time, which costs more
// than hashing a short message. A keyed context is made once per key and copied per message.
// The contexts live as long as the process and are never freed: no library call runs in a
// thread's or the process's exit, where it could race with the library's own clean-up.
const EVP_MAC_CTX* KeyedTemplate(const SigningKey& key) {
  static std::mutex mu;
  static auto* templates = new std::vector<std::pair<SigningKey, EVP_MAC_CTX*>>();
  std::lock_guard lock(mu);
  for (const auto& [k, ctx] : *templates) {
    if (k == key) return ctx;
  }
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  if (ctx == nullptr) return nullptr;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  templates->emplace_back(key, ctx);
  return ctx;
}

struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace

std::string HmacSha256Hex(const SigningKey& key, std::string_view message) {
  const EVP_MAC_CTX* keyed = KeyedTemplate(key);
  if (keyed == nullptr) return {};
  std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_dup(keyed));
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_len = 0;
  if (!ctx ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      EVP_MAC_final(ctx.get(), mac, &mac_len, sizeof mac) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(mac_len * 2);
  for (size_t i = 0; i < mac_len; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 15]);
  }
  return out;
}

std::string SignSha256(std::string_view message) {
  const auto& key = ProcessSigningKey();
  if (!key) return {};
  return HmacSha256Hex(*key, message);
}

}  // namespace tavro::lib
