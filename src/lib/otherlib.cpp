#include "lib/otherlib.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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
// than hashing a short message. Each thread keeps one keyed context and resets it per message.
struct ThreadMac {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  SigningKey key{};
  bool keyed = false;

  ThreadMac() {
    mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac != nullptr) ctx = EVP_MAC_CTX_new(mac);
  }
  ~ThreadMac() {
    OPENSSL_cleanse(key.data(), key.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
  ThreadMac(const ThreadMac&) = delete;
  ThreadMac& operator=(const ThreadMac&) = delete;

  bool Start(const SigningKey& k) {
    if (ctx == nullptr) return false;
    if (keyed && k == key) return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    keyed = EVP_MAC_init(ctx, k.data(), k.size(), params) == 1;
    if (keyed) key = k;
    return keyed;
  }
};

}  // namespace

std::string HmacSha256Hex(const SigningKey& key, std::string_view message) {
  thread_local ThreadMac state;
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_len = 0;
  if (!state.Start(key) ||
      EVP_MAC_update(state.ctx, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      EVP_MAC_final(state.ctx, mac, &mac_len, sizeof mac) != 1) {
    state.keyed = false;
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
