#include "lib/otherlib.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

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

std::string HmacSha256Hex(const SigningKey& key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
           &mac_len) == nullptr) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(mac_len * 2);
  for (unsigned int i = 0; i < mac_len; ++i) {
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
