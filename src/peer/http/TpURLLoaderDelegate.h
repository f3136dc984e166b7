#pragma once

#include <cstdint>
#include <string_view>

#include "rt/HttpConnection.h"

namespace tw {

class TpURLLoader;

// Events of a TpURLLoader, on the thread that ran it. A delegate that goes away first cancels
// the loader (or is simply no longer reached: the loader holds it weakly).
class TpURLLoaderDelegate {
 public:
  virtual ~TpURLLoaderDelegate() = default;
  // The answer's head; the fields are looked up without case.
  virtual void onResponse(int32_t /*status*/, const rt::HttpConnection::Headers& /*header*/,
                          TpURLLoader& /*loader*/) {}
  virtual void onReceive(std::string_view /*data*/, TpURLLoader& /*loader*/) {}
  virtual void onSent(int64_t /*bytes*/, int64_t /*allSentSize*/, int64_t /*totalSize*/,
                      TpURLLoader& /*loader*/) {}
  // 0 when the request completed, whatever its status; a negative transport failure otherwise.
  virtual void onComplete(int32_t /*code*/, TpURLLoader& /*loader*/) {}
};

}  // namespace tw
