/*
 * Writes HTTP/1 responses. ResponseWriter holds body bytes in pending_ until they outgrow
 * kBufferBeforeChunking or the handler finishes. Commit then fixes the status line and framing (a
 * length, chunking or a closing connection) from the request and header set, and writes the head
 * followed by the held bytes. Output passes bytes to the sink in pieces of about kFlushThreshold,
 * or keeps them for TakeOutput when there is no sink. Handlers edit header() before the first
 * WriteHeader or Write, and Finish ends every response.
 */
#include "http/response.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "http/url.h"

namespace tavro::http {
namespace {

// Output buffered beyond this is handed to the sink before more is appended.
constexpr size_t kFlushThreshold = 16 * 1024;

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  // 24 bytes hold any int64_t with its sign, so the conversion cannot run short and its error is
  // ignored.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

// Header values go out on one line: CR and LF become blanks, then blanks and tabs at either end
// are dropped.
void AppendSanitizedValue(std::string& out, std::string_view v) {
  // Trimming comes first, so only inner breaks become blanks: "  a\r\nb " is sent as "a  b".
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && space(v.front()))
    v.remove_prefix(1);
  while (!v.empty() && space(v.back()))
    v.remove_suffix(1);
  for (const char c : v)
    out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

bool ParseContentLength(std::string_view v, int64_t& out) {
  if (v.empty()) return false;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Only plain digits pass. "+5", "-1", "5 " and values beyond int64_t are all refused.
  if (ec != std::errc() || ptr != v.data() + v.size() || n < 0) return false;
  out = n;
  return true;
}

}  // namespace

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return {};
}

bool Request::HeaderHasToken(std::string_view name, std::string_view token) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name) && HasToken(v, token)) return true;
  }
  return false;
}

size_t Request::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& h : headers) {
    if (EqualsIgnoreCase(h.first, name)) ++count;
  }
  return count;
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

bool BodyAllowedForStatus(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

std::string HttpDate() {
  // Formatting costs more than the request that needs it; one text per second and thread.
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  // The cache is per thread, so it needs no lock. The text is rebuilt when the second changes and
  // is returned as a copy.
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached.assign(buf, n);
    cached_second = now;
  }
  return cached;
}

ResponseWriter::ResponseWriter(const Request& request, Sink sink)
    : request_(request), sink_(std::move(sink)), is_head_(request.method == "HEAD") {}

// Commit reads this state to drain the body or close, so it must be set before the response
// commits.
void ResponseWriter::SetRequestBody(BodyState state, int64_t remaining, Drain drain) {
  body_state_ = state;
  body_remaining_ = remaining;
  drain_ = std::move(drain);
}

void ResponseWriter::WriteHeader(int status) {
  // Only the first status counts, and none is taken after commit. Content-Length is read only
  // here, so a length placed in the header set later does not limit writes.
  if (status_ != 0 || committed_) return;
  status_ = status;
  if (const auto cl = header_.Get("Content-Length"); !cl.empty()) {
    int64_t n = 0;
    if (ParseContentLength(cl, n)) {
      content_length_ = n;
    } else {
      std::cerr << "http: invalid Content-Length of \"" << cl << "\"\n";
      header_.Del("Content-Length");
    }
  }
}

bool ResponseWriter::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (!BodyAllowedForStatus(status_)) return false;
  if (failed_) return false;
  // A write that would pass the declared length is refused whole. With 10 declared and 8 written,
  // a 3-byte write returns false and sends nothing.
  if (content_length_ != -1 && written_ + static_cast<int64_t>(data.size()) > content_length_) {
    return false;
  }
  written_ += static_cast<int64_t>(data.size());
  if (!committed_) {
    // Small bodies stay held, so Commit(true) can still give them an exact Content-Length.
    if (pending_.size() + data.size() <= kBufferBeforeChunking) {
      pending_.append(data);
      return true;
    }
    Commit(false);
  }
  EmitBody(data);
  return !failed_;
}

bool ResponseWriter::SendFile(int fd, int64_t offset, int64_t length) {
  if (status_ == 0) WriteHeader(200);
  if (length <= 0) return length == 0;
  // The file sink is used only with a known length, a working sink and a body that fits the length
  // left.
  const bool direct = file_sink_ && sink_ && content_length_ != -1 && !failed_ &&
                      BodyAllowedForStatus(status_) && written_ + length <= content_length_;
  if (!direct) {
    // Through the ordinary body path, so that buffering, chunking and limits apply.
    char buf[64 * 1024];
    int64_t done = 0;
    while (done < length) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(length - done, sizeof buf));
      const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes read means the file ended early, so the send fails.
      if (n <= 0) return false;
      if (!Write(std::string_view(buf, static_cast<size_t>(n)))) return false;
      done += n;
    }
    return true;
  }
  if (!committed_) Commit(false);
  if (is_head_) {
    // Counting the bytes lets Finish see the full length and keep the connection.
    written_ += length;
    return true;
  }
  // The head and any buffered bytes must reach the sink before the file's bytes.
  Flush();
  if (failed_) return false;
  const int64_t sent = file_sink_(fd, offset, length);
  if (sent < 0) {
    failed_ = true;
    return false;
  }
  written_ += sent;
  // A short send is still counted, so Finish sees the shortfall and closes.
  return sent == length;
}

void ResponseWriter::Commit(bool handler_done) {
  committed_ = true;
  const int code = status_;
  // The handler's header set is final from here on; it is edited in place.
  Headers& h = header_;
  std::string set_content_length;
  std::string set_connection;
  std::string set_transfer_encoding;

  const std::string te(h.Get("Transfer-Encoding"));
  const bool has_te = !te.empty();

  // A handler that is done and set no length gets one, even zero, so that the connection can
  // be kept. HEAD is the exception when nothing was written: a handler may well skip the body
  // for HEAD, and a zero would then be a lie.
  if (handler_done && !has_te && BodyAllowedForStatus(code) && !h.Has("Content-Length") &&
      (!is_head_ || !pending_.empty())) {
    // A handler that wrote "hi" and finished gets Content-Length: 2.
    content_length_ = static_cast<int64_t>(pending_.size());
    AppendInt(set_content_length, content_length_);
  }

  const bool http11 = request_.version >= 11;
  const bool wants10_keep_alive =
      request_.version == 10 && request_.HeaderHasToken("Connection", "keep-alive");
  const bool wants_close = http11 && request_.HeaderHasToken("Connection", "close");
  const bool has_cl = content_length_ != -1;

  // An HTTP/1.0 keep-alive holds only when the body's end is clear without closing: HEAD, a known
  // length or no body. Any other HTTP/1.0 response, and an HTTP/1.1 request with Connection:
  // close, ends the connection.
  if (wants10_keep_alive && (is_head_ || has_cl || !BodyAllowedForStatus(code))) {
    if (!h.Has("Connection")) set_connection = "keep-alive";
  } else if (!http11 || wants_close) {
    close_after_ = true;
  }
  if (HasToken(h.Get("Connection"), "close")) close_after_ = true;

  // Whatever is left of the request body must be read before the next request can be, or the
  // connection must not be reused.
  if (body_state_ == BodyState::kExpectContinue) {
    // With Expect: 100-continue the body is not drained; the connection is closed instead.
    close_after_ = true;
  } else if (body_state_ == BodyState::kPending && !close_after_) {
    bool too_big = false;
    // A declared length of kMaxDrain or more is not read at all. Otherwise up to kMaxDrain bytes
    // are drained, and without a drain function the connection closes.
    if (body_remaining_ >= 0 && static_cast<uint64_t>(body_remaining_) >= kMaxDrain) {
      too_big = true;
    } else {
      switch (drain_ ? drain_(kMaxDrain) : DrainResult::kFailed) {
        case DrainResult::kDone:
          break;
        case DrainResult::kTooBig:
          too_big = true;
          break;
        case DrainResult::kFailed:
          close_after_ = true;
          break;
      }
    }
    if (too_big) {
      close_after_ = true;
      // The client is told of the close, which replaces whatever Connection value the handler set.
      h.Del("Connection");
      set_connection = "close";
    }
  }
  body_state_ = BodyState::kNone;

  if (!BodyAllowedForStatus(code)) {
    h.Del("Content-Length");
    h.Del("Transfer-Encoding");
    if (code == 304) h.Del("Content-Type");
  }
  const bool has_date = h.Has("Date");
  bool has_cl_now = content_length_ != -1;
  // A transfer coding other than identity wins over a length, which is then dropped.
  if (has_cl_now && has_te && te != "identity") {
    h.Del("Content-Length");
    has_cl_now = false;
    content_length_ = -1;
  }
  // Framing is chosen in this order: no body, then a known length, then chunking for HTTP/1.1. An
  // identity coding asked for by the handler gives a close-delimited body instead. HTTP/1.0
  // without a length is always close-delimited.
  if (is_head_ || !BodyAllowedForStatus(code)) {
    h.Del("Transfer-Encoding");
  } else if (has_cl_now) {
    h.Del("Transfer-Encoding");
  } else if (http11) {
    if (has_te && te == "identity") {
      chunking_ = false;
      close_after_ = true;
      h.Del("Transfer-Encoding");
    } else {
      chunking_ = true;
      set_transfer_encoding = "chunked";
      if (has_te) h.Del("Transfer-Encoding");
    }
  } else {
    close_after_ = true;
    h.Del("Transfer-Encoding");
  }
  // A Content-Length that WriteHeader did not take up would contradict chunking, so it is removed.
  if (chunking_) h.Del("Content-Length");
  if (close_after_ && !HasToken(h.Get("Connection"), "close")) {
    h.Del("Connection");
    // HTTP/1.1 is told; an HTTP/1.0 client, which asked for keep-alive at most, must not be
    // promised a connection that is about to close.
    set_connection = http11 ? "close" : "";
  }

  std::string head;
  head.reserve(512);
  head += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  AppendInt(head, code);
  head += ' ';
  const std::string_view text = StatusText(code);
  // A code without a listed text reads, for example, "status code 599".
  head += text.empty() ? std::string_view("status code ") : text;
  if (text.empty()) AppendInt(head, code);
  head += "\r\n";

  // Sorted by name; the values of one name keep the order in which they were placed.
  std::vector<const HeaderField*> sorted;
  sorted.reserve(h.fields().size());
  for (const HeaderField& f : h.fields())
    sorted.push_back(&f);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const HeaderField* a, const HeaderField* b) { return a->name < b->name; });
  for (const HeaderField* f : sorted) {
    // Names that are not tokens, which Set and Add store unchanged, are skipped rather than sent.
    if (!IsValidHeaderName(f->name)) continue;
    head += f->name;
    head += ": ";
    AppendSanitizedValue(head, f->value);
    head += "\r\n";
  }
  if (!has_date) {
    head += "Date: ";
    head += HttpDate();
    head += "\r\n";
  }
  if (!set_content_length.empty()) {
    head += "Content-Length: ";
    head += set_content_length;
    head += "\r\n";
  }
  if (!set_connection.empty()) {
    head += "Connection: ";
    head += set_connection;
    head += "\r\n";
  }
  if (!set_transfer_encoding.empty()) {
    head += "Transfer-Encoding: ";
    head += set_transfer_encoding;
    head += "\r\n";
  }
  head += "\r\n";
  Output(head);

  std::string held;
  // Swapping empties pending_, so the held bytes go out once, right after the head.
  held.swap(pending_);
  EmitBody(held);
}

void ResponseWriter::EmitBody(std::string_view data) {
  // Empty data is skipped because an empty chunk would read as the end of the body.
  if (data.empty() || is_head_) return;
  if (chunking_) {
    char size[20];
    // The size is written in lowercase hex: 26 bytes go out as "1a\r\n", then the data, then
    // "\r\n".
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    Output(std::string_view(size, static_cast<size_t>(n)));
    Output(data);
    Output("\r\n");
  } else {
    Output(data);
  }
}

void ResponseWriter::Output(std::string_view bytes) {
  if (failed_) return;
  if (!sink_) {
    out_.append(bytes);
    return;
  }
  if (out_.size() + bytes.size() <= kFlushThreshold) {
    out_.append(bytes);
    return;
  }
  Flush();
  // A piece at or above the threshold goes straight to the sink after the buffer; a smaller one
  // starts a new buffer. A sink failure sets failed_, and all later output is dropped.
  if (bytes.size() >= kFlushThreshold) {
    if (!failed_ && !sink_(bytes)) failed_ = true;
  } else {
    out_.append(bytes);
  }
}

void ResponseWriter::Flush() {
  if (!sink_ || out_.empty() || failed_) return;
  if (!sink_(out_)) failed_ = true;
  out_.clear();
}

bool ResponseWriter::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (!committed_) Commit(true);
  // The last chunk, of size zero, ends a chunked body.
  if (chunking_) Output("0\r\n\r\n");
  if (!is_head_ && content_length_ != -1 && BodyAllowedForStatus(status_) &&
      written_ != content_length_) {
    // Fewer bytes than announced: the peer would wait for the rest or misread what follows.
    close_after_ = true;
  }
  Flush();
  // True when the connection must close after this response, whether because of framing, the
  // request or a failed sink.
  return close_after_ || failed_;
}

std::string ResponseWriter::TakeOutput() {
  std::string out;
  out.swap(out_);
  return out;
}

// Once the response has committed, these headers and this status no longer reach the client.
void SendError(ResponseWriter& w, std::string_view message, int status) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  w.Write(body);
}

void SendRedirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
  // Clean the path part the same way routing does, keeping a trailing slash.
  std::string url(location);
  // Only local paths are cleaned. A trailing slash that cleaning removes is put back, and the
  // query is kept as written.
  if (!url.empty() && url.front() == '/') {
    std::string query;
    if (const size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    const bool trailing = url.size() > 1 && url.back() == '/';
    url = CleanPath(url);
    if (trailing && url.back() != '/') url.push_back('/');
    url += query;
  }
  const bool had_content_type = w.header().Has("Content-Type");
  w.header().Set("Location", HexEscapeNonAscii(url));
  // HEAD gets the type but no body. When the handler set its own Content-Type, no body is written
  // at all.
  if (!had_content_type && (r.method == "GET" || r.method == "HEAD")) {
    w.header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!had_content_type && r.method == "GET") {
    std::string body = "<a href=\"" + HtmlEscape(url) + "\">";
    body += StatusText(status);
    body += "</a>.\n\n";
    w.Write(body);
  }
}

}  // namespace tavro::http
