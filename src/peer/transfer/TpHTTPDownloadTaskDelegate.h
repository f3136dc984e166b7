// Hears the end of a download task (the downloader, which then forgets it).
#pragma once

#include <cstdint>

namespace tw {

class TpHTTPDownloadTask;

class TpHTTPDownloadTaskDelegate {
 public:
  virtual ~TpHTTPDownloadTaskDelegate() = default;
  // 0, a transport failure, 404 for an answer other than 200, or 400 for a body longer than
  // announced.
  virtual void taskDidFinish(TpHTTPDownloadTask& /*task*/, int32_t /*code*/) {}
};

}  // namespace tw
