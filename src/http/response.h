// The response writer handed to handlers. It follows the conventions that web clients of this
// service depend on byte for byte:
//  - headers go out sorted by name, then Date, then the framing headers that the writer adds
//    (Content-Length, Connection, Transfer-Encoding);
//  - a body of at most 2,048 bytes without a declared length gets a Content-Length; a longer one
//    is chunked for HTTP/1.1 and ended by closing the connection for HTTP/1.0;
//  - HEAD responses carry the GET's status and headers but no body;
//  - CR and LF inside header values go out as blanks, and values are trimmed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "http/request.h"

namespace tavro::http {

// What the server knows about the request body when the response is committed.
enum class BodyState {
  kNone,            // no body, or already read to its end
  kPending,         // unread body of known or unknown length
  kExpectContinue,  // the client waits for "100 Continue" before sending it
};

// Result of dropping the rest of a request body before the response head is written.
enum class DrainResult { kDone, kTooBig, kFailed };

class ResponseWriter {
 public:
  // `sink` takes wire bytes and returns false once the peer is gone. Without a sink the writer
  // keeps every byte for the caller (TakeOutput), which suits handlers that answer at once.
  using Sink = std::function<bool(std::string_view)>;
  // Reads and drops at most `limit` bytes of the request body.
  using Drain = std::function<DrainResult(uint64_t limit)>;
  // Sends `length` bytes of an open file from `offset` straight to the peer; returns the bytes
  // sent (fewer when the file ended early), or -1 when the peer is gone.
  using FileSink = std::function<int64_t(int fd, int64_t offset, int64_t length)>;

  ResponseWriter(const Request& request, Sink sink);

  // The header set to be sent. Changes after the head has been written have no effect.
  Headers& header() { return header_; }

  // Sets the status; only the first call counts. Write calls it with 200 when nobody did.
  void WriteHeader(int status);

  // Appends to the body. Returns false when the body is not allowed (status 204, 304, 1xx),
  // would exceed a declared Content-Length, or the peer is gone.
  bool Write(std::string_view data);

  // Appends `length` bytes of the open file `fd`, from `offset`, to the body: zero-copy when
  // the head can be committed first and the server offers it, else through a small buffer.
  // Returns false when fewer bytes could be sent (the file ended early, the peer is gone).
  bool SendFile(int fd, int64_t offset, int64_t length);

  // --- used by the server ---
  void SetRequestBody(BodyState state, int64_t remaining, Drain drain);
  void SetFileSink(FileSink sink) { file_sink_ = std::move(sink); }
  // Completes the response after the handler returned. Returns true when the connection must
  // be closed afterwards.
  bool Finish();
  // Wire bytes not handed to a sink yet.
  std::string TakeOutput();
  bool failed() const { return failed_; }
  int status() const { return status_; }

  // Bodies longer than this without a declared length are not buffered for a Content-Length.
  static constexpr size_t kBufferBeforeChunking = 2048;
  // Unread request body beyond this is not drained: the connection is closed instead.
  static constexpr uint64_t kMaxDrain = 256 * 1024;

 private:
  void Commit(bool handler_done);
  void EmitBody(std::string_view data);
  void Output(std::string_view bytes);
  void Flush();

  const Request& request_;
  Sink sink_;
  Drain drain_;
  FileSink file_sink_;
  BodyState body_state_ = BodyState::kNone;
  int64_t body_remaining_ = -1;

  Headers header_;
  int status_ = 0;
  bool is_head_ = false;
  bool committed_ = false;
  bool chunking_ = false;
  bool close_after_ = false;
  bool failed_ = false;
  int64_t content_length_ = -1;  // declared or computed; -1 when unknown
  int64_t written_ = 0;          // body bytes accepted from the handler
  std::string pending_;          // body bytes held back before the head is committed
  std::string out_;              // wire bytes not yet given to the sink
};

// Status text of a status code ("Not Found"); "" for codes without one.
std::string_view StatusText(int status);

// True when a response with this status may carry a body.
bool BodyAllowedForStatus(int status);

// The error response: plain-text `message` and a line feed, with the given status.
void SendError(ResponseWriter& w, std::string_view message, int status);

// A redirect to `location` (a path, possibly with a query) with the given status.
void SendRedirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

// The current time in the HTTP date format ("Tue, 15 Dec 2026 19:15:38 GMT").
std::string HttpDate();

}  // namespace tavro::http
