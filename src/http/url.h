// Request-target handling: decoding, lexical cleaning and escaping of URL paths, done the way
// browsers and HTTP/1.1 clients expect, so that a path reaches the same route however
// it was spelled.
#pragma once

#include <string>
#include <string_view>

#include "base/path.h"
#include "base/result.h"

namespace tavro::http {

// The parts of a request target that routing and handlers use.
struct Target {
  std::string path;       // percent-decoded path ("" for an authority-form or empty target)
  std::string raw_query;  // everything after the first '?', as received
};

// Splits and decodes a request target: origin form ("/p?q"), absolute form ("http://h/p?q"),
// "*", and, for CONNECT, authority form ("host:port"). Fails on control bytes, on a target that
// is none of these forms and on malformed percent escapes in the path.
Result<Target> ParseTarget(std::string_view target, bool is_connect);

// Percent-decodes a path: "%XX" gives the byte, '+' stays '+'. Fails on a malformed escape.
Result<std::string> UnescapePath(std::string_view in);

// Lexical cleaning: "" -> "/", leading '/' added, runs of '/' folded, "." dropped, ".." removes
// the segment before it (and is dropped at the root); a trailing '/' of the input is kept.
std::string CleanRequestPath(std::string_view p);

// True exactly when CleanRequestPath(p) == p; decided without building the cleaned path.
bool IsCleanRequestPath(std::string_view p);

// Lexical cleaning without the trailing-slash rule (base/path.h).
using tavro::CleanPath;

// Escapes a path for a Location header: every byte but letters, digits, "-_.~" and
// "$&+,/:;=@" becomes %XX (upper-case hex).
std::string EscapePath(std::string_view p);

// Escapes every byte outside printable ASCII as %XX; used on raw queries put into a header.
std::string HexEscapeNonAscii(std::string_view s);

// Escapes the five HTML-special characters for use in an attribute or text.
std::string HtmlEscape(std::string_view s);

}  // namespace tavro::http
