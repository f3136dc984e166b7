// The answer head as the transfer hands it over, one line at a time. Each status line starts a
// new answer (an interim 100 Continue included); the blank line after a final status (200 and
// above) ends the head, and fields after it (trailers) are not kept. A field whose name is no
// token or whose value holds a CR or NUL is dropped.
#pragma once

#include <cstddef>
#include <string_view>

#include "rt/HttpConnection.h"

namespace tw::rt {

class HttpHeadReader {
 public:
  // Fields beyond this many are dropped: a head of thousands of names would make every lookup
  // and every join slow, and no answer this client reads needs so many.
  static constexpr size_t kMaxFields = 128;

  // One line, with or without its line end. True when it ended a final head.
  bool feed(std::string_view line);
  // The head counts as ended without its blank line (the body began, or the transfer ended).
  void finish() { done_ = true; }

  // The three-digit status of the latest status line; 0 when it had none.
  int status() const { return status_; }
  const HttpConnection::Headers& headers() const { return headers_; }
  bool done() const { return done_; }

  // The status a status line carries: exactly three digits after the first blank, else 0.
  static int statusOfLine(std::string_view line);

 private:
  int status_ = 0;
  bool done_ = false;
  size_t fields_ = 0;
  HttpConnection::Headers headers_;
};

}  // namespace tw::rt
