// One HTTP GET to the service on the loopback address, with every wait bounded, so that a port
// held by some other program never makes the tool hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavro::ctl {

struct Reply {
  int status = 0;
  std::string content_type;
  std::string content_disposition;
  std::string body;        // the body, unless a sink took it
  uint64_t body_size = 0;  // bytes of body received, wherever they went
};

// Takes body bytes as they arrive; false stops the transfer (the bytes could not be kept).
using BodySink = std::function<bool(std::string_view)>;
// Sees the status and headers before any body byte: returns where the body goes, or an empty
// sink to keep it in Reply::body.
using SinkChooser = std::function<BodySink(const Reply& head)>;

// The error of Get when the port is closed: nothing runs there, as opposed to a program that
// holds the port but does not answer like the service.
inline constexpr std::string_view kNothingListens = "nothing listens there";

// GET `target` ("/font/version?t=...") from 127.0.0.1:`port` on a new connection. `timeout`
// bounds connecting and each wait for more bytes. The error tells what went wrong in words.
Result<Reply> Get(int port, std::string_view target, std::chrono::milliseconds timeout,
                  const SinkChooser& choose = {});

}  // namespace tavro::ctl
