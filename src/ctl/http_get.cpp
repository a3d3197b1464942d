/*
 * Get makes one GET request to the loopback address over a fresh connection, in four stages:
 * connect, write the request, read the header, then read the body in pieces. Before each stage the
 * stream's deadline is set again, so `timeout` limits each single wait, not the whole transfer.
 * After the header arrives, the chooser sees the status and headers and decides where the body
 * goes. Each piece then goes either to the chosen sink or into Reply::body. All stages share one
 * io_context, which RunOne runs until the current operation finishes. Any failure becomes an error
 * written in words by Describe.
 */
#include "ctl/http_get.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>

namespace tavro::ctl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Runs one asynchronous operation to its end. The stream's deadline turns a silent peer into
// beast::error::timeout, which the blocking calls of Asio cannot do.
template <class Start>
beast::error_code RunOne(asio::io_context& io, Start start) {
  // The handler only records the error code; the operation's other result, such as a byte count,
  // is not needed by any caller.
  beast::error_code result;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  // After an earlier run() has returned, the context counts as stopped, so run() would return at
  // once without this restart.
  io.restart();
  io.run();
  return result;
}

std::string Describe(const beast::error_code& ec, std::chrono::milliseconds timeout) {
  if (ec == beast::error::timeout) {
    // The seconds are rounded up so the message never states less than the real wait: 1500 ms
    // gives (1500+999)/1000 = 2 s, and 1000 ms gives 1 s.
    return "no answer within " + std::to_string((timeout.count() + 999) / 1000) + " s";
  }
  // A refused connection is the only case that maps to kNothingListens, so callers can tell a
  // closed port from a program that holds the port but answers wrongly.
  if (ec == asio::error::connection_refused) return std::string(kNothingListens);
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::connection_reset) {
    return "the connection was closed without an answer";
  }
  if (ec == http::error::partial_message) return "the answer ended early";
  return ec.message();
}

}  // namespace

Result<Reply> Get(int port, std::string_view target, std::chrono::milliseconds timeout,
                  const SinkChooser& choose) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(port));

  stream.expires_after(timeout);
  if (auto ec = RunOne(io, [&](auto h) { stream.async_connect(endpoint, h); })) {
    return MakeError(Describe(ec, timeout));
  }

  // HTTP/1.1 (11) with "Connection: close", since each connection carries exactly this one
  // request.
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "tavro-fontctl");
  request.set(http::field::connection, "close");
  stream.expires_after(timeout);
  if (auto ec = RunOne(io, [&](auto h) { http::async_write(stream, request, h); })) {
    return MakeError(Describe(ec, timeout));
  }

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);  // a font collection can be far larger than any default
  stream.expires_after(timeout);
  if (auto ec = RunOne(io, [&](auto h) { http::async_read_header(stream, buffer, parser, h); })) {
    return MakeError(Describe(ec, timeout));
  }

  Reply reply;
  auto& response = parser.get();
  // The status and headers are copied into the reply before the chooser is called. A header that
  // is absent becomes an empty string.
  reply.status = static_cast<int>(response.result_int());
  reply.content_type = std::string(response[http::field::content_type]);
  reply.content_disposition = std::string(response[http::field::content_disposition]);
  const BodySink sink = choose ? choose(reply) : BodySink();

  std::array<char, 64 * 1024> chunk{};
  while (!parser.is_done()) {
    // With buffer_body, `data` and `size` give the free space; the read lowers `size` by the bytes
    // it stores. If 1000 bytes arrive, size drops from 65536 to 64536 and n below is 1000.
    response.body().data = chunk.data();
    response.body().size = chunk.size();
    // The deadline is renewed for every piece, so a large but steady download is never cut off,
    // while a stall of `timeout` still ends it.
    stream.expires_after(timeout);
    auto ec = RunOne(io, [&](auto h) { http::async_read(stream, buffer, parser, h); });
    // The chunk is full: not an error, just the moment to hand its bytes on.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return MakeError(Describe(ec, timeout));
    const size_t n = chunk.size() - response.body().size;
    // body_size counts the bytes whether they went to the sink or into reply.body.
    reply.body_size += n;
    const std::string_view bytes(chunk.data(), n);
    if (sink) {
      // A refusing sink ends the transfer at once; the rest of the body is not read.
      if (!sink(bytes)) return MakeError("the received bytes could not be written");
    } else {
      reply.body.append(bytes);
    }
  }
  return reply;
}

}  // namespace tavro::ctl
