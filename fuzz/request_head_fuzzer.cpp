// The request head path of a connection, driven with bytes alone: the server's RequestParser
// (Beast's HTTP/1 grammar) with the server's limits reads a head the way a connection does,
// BuildRequest or RefusalForReadError turn it into a Request or a refusal, the Router resolves it
// and the handler or the built-in answer writes into a ResponseWriter. Requests follow one another
// on the same byte stream for as long as the answer keeps the connection open, request bodies are
// drained as the server drains them.
//
// Each input is served twice: once as one read, once in small reads whose size the first byte
// chooses. Both must give the same bytes (Date values aside). Every answer must be a well-formed
// HTTP/1.x response whose framing a client can follow: exactly one Content-Length or chunked
// body or none, and a body ended by closing only when the connection is closed afterwards.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "http/headers.h"
#include "http/request_head.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "http/router.h"
#include "http/server.h"
#include "http/url.h"
#include "lib/signing_key.h"
#include "main/endpoints.h"

namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;
using namespace tavro::http;

// At most this many requests are served from one input.
constexpr int kMaxRequests = 32;
// The largest body the test routes write: beyond the buffering limit, so that chunked and
// close-delimited bodies are produced too.
constexpr size_t kMaxEchoBody = 3 * ResponseWriter::kBufferBeforeChunking;

// A byte stream that hands out its bytes in reads of at most `piece` bytes, then reports the
// end of the stream.
class PieceStream {
 public:
  PieceStream(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    if (pos_ == bytes_.size()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    const size_t n = boost::asio::buffer_copy(
        buffers, boost::asio::buffer(bytes_.data() + pos_, std::min(piece_, bytes_.size() - pos_)));
    pos_ += n;
    return n;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  std::string_view bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

size_t ParseSize(std::string_view text, size_t limit) {
  size_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return std::min(n, limit);
}

// "/echo?v=..&n=..&code=..&h=..&hv=..&close=1": a handler whose answer the request decides.
// It declares no length, so the writer picks the framing; it never lies about its body.
void Echo(ResponseWriter& w, const Request& r) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Echo", r.query.First("v"));  // request bytes, CR and LF included
  if (const std::string name = r.query.First("h"); !name.empty()) {
    // Any name but the framing headers the writer owns.
    const std::string canonical = CanonicalHeaderName(name);
    if (canonical != "Content-Length" && canonical != "Transfer-Encoding" &&
        canonical != "Connection" && canonical != "Date") {
      w.header().Add(name, r.query.First("hv"));
    }
  }
  if (r.query.First("close") == "1") w.header().Set("Connection", "close");
  if (const size_t code = ParseSize(r.query.First("code"), 599); code >= 200) {
    w.WriteHeader(static_cast<int>(code));
  }
  const std::string body(ParseSize(r.query.First("n"), kMaxEchoBody), 'x');
  for (size_t i = 0; i < body.size(); i += 1000) {
    w.Write(std::string_view(body).substr(i, 1000));
  }
}

// "/sized?n=..": declares its length and writes exactly that much.
void Sized(ResponseWriter& w, const Request& r) {
  const size_t n = ParseSize(r.query.First("n"), kMaxEchoBody);
  w.header().Set("Content-Length", std::to_string(n));
  w.Write(std::string(n, 'y'));
}

// "/tree/...": a subtree route that answers its path.
void Tree(ResponseWriter& w, const Request& r) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Write(r.path);
}

const Router& Routes() {
  static const Router* routes = [] {
    auto* r = new Router();
    // The service's own endpoints, with a fixed key so that the signature check runs in full.
    tavro::lib::SetProcessSigningKey(
        tavro::lib::ParseSigningKey("000102030405060708090a0b0c0d0e0f"));
    FUZZ_CHECK(tavro::service::RegisterEndpoints(*r).has_value());
    FUZZ_CHECK(r->Handle("/echo", Echo, Dispatch::kImmediate).has_value());
    FUZZ_CHECK(r->Handle("/sized", Sized).has_value());
    FUZZ_CHECK(r->Handle("/tree/", Tree).has_value());
    return r;
  }();
  return *routes;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The handler's headers sorted by name, then one Date, then what the writer adds, in the order
// Content-Length, Connection, Transfer-Encoding.
void CheckHeaderOrder(const Fields& fields) {
  size_t date = fields.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].first == "Date") {
      FUZZ_CHECK(date == fields.size());  // exactly one
      date = i;
    }
  }
  FUZZ_CHECK(date != fields.size());
  for (size_t i = 1; i < date; ++i)
    FUZZ_CHECK(fields[i - 1].first <= fields[i].first);
  static constexpr std::string_view kFraming[] = {"Content-Length", "Connection",
                                                  "Transfer-Encoding"};
  size_t next = 0;
  for (size_t i = date + 1; i < fields.size(); ++i) {
    while (next < std::size(kFraming) && kFraming[next] != fields[i].first)
      ++next;
    FUZZ_CHECK(next < std::size(kFraming));
    ++next;
  }
}

bool HasTokenIn(const Fields& fields, std::string_view name, std::string_view token) {
  for (const auto& [n, v] : fields) {
    if (n == name && HasToken(v, token)) return true;
  }
  return false;
}

// What the writer was asked to produce, for the checks that depend on the request.
struct Expectation {
  bool refusal = false;  // a fixed refusal, not an answer of the ResponseWriter
  bool head_request = false;
  unsigned version = 11;  // 10 or 11
  bool closes = true;     // the connection is closed after this answer
  // For "/echo" without a status of its own: the body length the handler wrote.
  std::optional<size_t> echo_body;
};

// Checks one answer and returns it with Date values blanked, so that two runs compare equal.
std::string CheckResponse(std::string_view out, const Expectation& e) {
  FUZZ_CHECK(out.substr(0, 7) == "HTTP/1.");
  const size_t head_end = out.find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string_view::npos);
  const std::string_view head = out.substr(0, head_end + 2);
  const std::string_view body = out.substr(head_end + 4);

  // Status line: "HTTP/1.x ddd reason".
  const size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  FUZZ_CHECK(status_line.size() >= 13 && status_line[8] == ' ' && status_line[12] == ' ');
  FUZZ_CHECK(status_line.substr(0, 8) == (e.version >= 11 ? "HTTP/1.1" : "HTTP/1.0"));
  int status = 0;
  for (const char c : status_line.substr(9, 3)) {
    FUZZ_CHECK(c >= '0' && c <= '9');
    status = status * 10 + (c - '0');
  }
  FUZZ_CHECK(status >= 100);

  // Header lines: no CR or LF inside a line, a token name, ": ", then the value.
  Fields fields;
  std::string masked(status_line);
  masked += "\r\n";
  for (size_t pos = line_end + 2; pos < head.size();) {
    const size_t end = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    const size_t colon = line.find(": ");
    FUZZ_CHECK(colon != std::string_view::npos);
    const std::string name(line.substr(0, colon));
    const std::string value(line.substr(colon + 2));
    FUZZ_CHECK(IsValidHeaderName(name));
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '));
    fields.emplace_back(name, value);
    masked += name == "Date" ? std::string("Date: *") : std::string(line);
    masked += "\r\n";
  }

  if (e.refusal) {
    // A fixed text without a Date; the connection ends after it.
    FUZZ_CHECK(status >= 400);
    FUZZ_CHECK(HasTokenIn(fields, "Connection", "close"));
  } else {
    CheckHeaderOrder(fields);
  }

  // Framing.
  size_t content_lengths = 0;
  size_t transfer_encodings = 0;
  std::string_view content_length;
  for (const auto& [n, v] : fields) {
    if (n == "Content-Length") {
      ++content_lengths;
      content_length = v;
    }
    if (n == "Transfer-Encoding") ++transfer_encodings;
  }
  FUZZ_CHECK(content_lengths <= 1 && transfer_encodings <= 1);
  FUZZ_CHECK(content_lengths + transfer_encodings <= 1);
  const bool chunked = HasTokenIn(fields, "Transfer-Encoding", "chunked");
  FUZZ_CHECK(chunked == (transfer_encodings == 1));
  const bool no_body =
      e.head_request || (status >= 100 && status < 200) || status == 204 || status == 304;
  if (no_body) {
    FUZZ_CHECK(body.empty());
  } else if (chunked) {
    // Chunks, then the last chunk, and nothing after it.
    std::string_view rest = body;
    for (;;) {
      const size_t eol = rest.find("\r\n");
      FUZZ_CHECK(eol != std::string_view::npos && eol > 0);
      size_t n = 0;
      auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + eol, n, 16);
      FUZZ_CHECK(ec == std::errc() && ptr == rest.data() + eol);
      rest.remove_prefix(eol + 2);
      if (n == 0) break;
      FUZZ_CHECK(rest.size() >= n + 2 && rest.substr(n, 2) == "\r\n");
      rest.remove_prefix(n + 2);
    }
    FUZZ_CHECK(rest == "\r\n");
  } else if (content_lengths == 1) {
    size_t n = 0;
    auto [ptr, ec] =
        std::from_chars(content_length.data(), content_length.data() + content_length.size(), n);
    FUZZ_CHECK(ec == std::errc() && ptr == content_length.data() + content_length.size());
    FUZZ_CHECK(body.size() == n);
  } else {
    // Ended by closing: only allowed when the connection is indeed closed.
    FUZZ_CHECK(e.closes);
  }

  // The client must learn whether the connection stays open.
  if (e.version >= 11 && e.closes) FUZZ_CHECK(HasTokenIn(fields, "Connection", "close"));
  if (e.version == 10 && !e.closes) FUZZ_CHECK(HasTokenIn(fields, "Connection", "keep-alive"));

  // A body without a declared length: a Content-Length up to the buffering limit, beyond it
  // chunked on HTTP/1.1 and ended by closing on HTTP/1.0.
  if (e.echo_body && !e.head_request) {
    if (*e.echo_body <= ResponseWriter::kBufferBeforeChunking) {
      FUZZ_CHECK(content_lengths == 1 && content_length == std::to_string(*e.echo_body));
    } else {
      FUZZ_CHECK(content_lengths == 0);
      FUZZ_CHECK(chunked == (e.version >= 11));
    }
  }

  masked += "\r\n";
  masked += body;
  return masked;
}

struct Served {
  std::string transcript;       // every answer, checked and with Date values blanked
  bool ended_silently = false;  // the stream ended inside a head, which got no answer
};

// Serves `bytes` as one connection would, in reads of at most `piece` bytes.
Served Serve(std::string_view bytes, size_t piece) {
  static constexpr Expectation kRefusal{.refusal = true, .version = 11, .closes = true};
  const Router& router = Routes();
  PieceStream stream(bytes, piece);
  boost::beast::flat_buffer buffer;
  Served served;
  std::string& transcript = served.transcript;

  for (int n = 0; n < kMaxRequests; ++n) {
    RequestParser parser;
    const uint64_t limit = ServerOptions{}.header_limit;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<uint64_t>(limit, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(boost::none);

    error_code ec;
    bhttp::read_header(stream, buffer, parser, ec);
    if (ec) {
      if (auto refusal = RefusalForReadError(ec)) {
        transcript += CheckResponse(refusal->wire, kRefusal);
      } else {
        served.ended_silently = true;
      }
      break;
    }

    auto built = BuildRequest(std::move(parser.head), "127.0.0.1:50000");
    if (auto* refusal = std::get_if<Refusal>(&built)) {
      transcript += CheckResponse(refusal->wire, kRefusal);
      break;
    }
    const Request& req = std::get<Request>(built);
    FUZZ_CHECK(req.version == 10 || req.version == 11);

    const PendingBody body = PendingBodyOf(req, parser);
    auto drain = [&](uint64_t drain_limit) {
      return DrainBody(stream, buffer, parser, drain_limit);
    };

    const Resolution res = router.Resolve(req);
    if (res.kind == Resolution::Kind::kRoute) {
      FUZZ_CHECK(res.route != nullptr);
      // Handlers only ever see clean paths; CONNECT is routed as it came.
      if (req.method != "CONNECT") FUZZ_CHECK(CleanRequestPath(req.path) == req.path);
    }
    if (res.kind == Resolution::Kind::kRedirect) {
      FUZZ_CHECK(!res.location.empty() && res.location.front() == '/');
    }

    ResponseWriter w(req, nullptr);
    w.SetRequestBody(body.state, body.remaining, drain);
    if (res.kind == Resolution::Kind::kRoute) {
      res.route->handler(w, req);
    } else {
      ServeBuiltin(res, w, req);
    }
    Expectation e;
    e.closes = w.Finish();
    e.head_request = req.method == "HEAD";
    e.version = req.version;
    if (res.kind == Resolution::Kind::kRoute && res.route->pattern == "/echo" &&
        req.query.First("code").empty()) {
      e.echo_body = ParseSize(req.query.First("n"), kMaxEchoBody);
    }
    transcript += CheckResponse(w.TakeOutput(), e);
    if (e.closes || !parser.is_done()) break;
  }
  return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Served whole = Serve(bytes, bytes.size() + 1);
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
  const Served pieces = Serve(bytes, piece);
  // How the bytes were split up by the network must not change any answer, with one exception:
  // Beast judges a request line as soon as it has the line, but waits for the whole head when
  // an earlier read left it short. A malformed line in a head that the end of the stream cuts
  // off is therefore refused with 400 when it came in one read and passes without an answer
  // when it came in pieces.
  if (whole.transcript != pieces.transcript) {
    const Served& silent = pieces.ended_silently ? pieces : whole;
    const Served& answered = pieces.ended_silently ? whole : pieces;
    FUZZ_CHECK(silent.ended_silently && !answered.ended_silently);
    const std::string_view t = answered.transcript;
    FUZZ_CHECK(t.substr(0, silent.transcript.size()) == silent.transcript);
    const auto bad_request = RefusalForReadError(bhttp::error::bad_version);
    FUZZ_CHECK(bad_request && t.substr(silent.transcript.size()) == bad_request->wire);
  }
  // REQUEST_HEAD_FUZZER_PRINT=1 shows the answers, for looking at a reproducer.
  static const bool print = std::getenv("REQUEST_HEAD_FUZZER_PRINT") != nullptr;
  if (print) std::fwrite(whole.transcript.data(), 1, whole.transcript.size(), stderr);
  return 0;
}
