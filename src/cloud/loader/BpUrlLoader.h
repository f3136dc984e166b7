#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/runner/BpFuture.h"
#include "rt/HttpConnection.h"

namespace tw {

// One HTTP request to the service: arguments and cookies kept in maps and joined into the
// address and the "Cookie" field when it starts; events go to one listener, on the run loop of
// the thread that called run.
class BpUrlLoader : public BpFuture,
                    public rt::HttpConnection::Listener,
                    public std::enable_shared_from_this<BpUrlLoader> {
 public:
  // What run hands to the connection; built by buildRequest so that it can be checked alone.
  struct Request {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::vector<uint8_t> body;
    std::shared_ptr<rt::HttpConnection::BodySource> stream;  // a body read as it is sent
    int64_t streamSize = 0;
  };

  static constexpr double kRequestTimeOut = 24.0;  // idle seconds
  // run fails with this code, sending nothing, when a cookie or header field was refused.
  static constexpr int32_t kErrUnsafeFieldValue = -1098;

  // Empty, GET, no body; then the arguments and cookies every request of the service carries.
  BpUrlLoader();
  ~BpUrlLoader() override;

  void setUrl(std::string url) { mUrl = std::move(url); }
  const std::string& getUrl() const { return mUrl; }
  std::string getParamUrl() const;

  // Each stores the pair, replacing an earlier value of the key; nothing happens without a key
  // or a value. A cookie holding ";", CR, LF or NUL (or a key holding "="), or a header field
  // holding CR, LF or NUL, is refused, and the request then fails at run with
  // kErrUnsafeFieldValue: such a value comes from the service and must not pick the cookies
  // or header lines that are sent.
  void addArgWithKey(std::string_view key, const std::optional<std::string>& value);
  void addCookieWithKey(std::string_view key, const std::optional<std::string>& value);
  void setHeaderFieldWithKey(std::string_view key, const std::optional<std::string>& value);
  // The stored date of the cached answer; one that could not go out as one field is not sent.
  void setExistTime(std::optional<std::string> date);

  void setListener(std::shared_ptr<IBpUrlLoaderListenner> listener);
  void setHttpMethodGet();
  void setHttpMethodPostWithData(std::vector<uint8_t> data);
  void setHttpMethodPostWithInputStream(std::shared_ptr<rt::HttpConnection::BodySource> stream,
                                        int64_t size);
  const std::vector<uint8_t>& getPostData() const { return mPostData; }
  bool isGet() const { return mIsGet; }
  bool hasRefusedField() const { return mRefusedField; }

  const std::map<std::string, std::string>& arguments() const { return mArgus; }
  const std::map<std::string, std::string>& cookies() const { return mCookies; }

  Request buildRequest() const;

  // Starts the request on the calling thread's run loop; without one it fails (on no loop,
  // so synchronously) with HttpConnection::kErrorNoRunLoop.
  void run() override;
  void cancel() override;

  // The connection's events.
  void onResponse(rt::HttpConnection&, int status, const rt::HttpConnection::Headers&) override;
  void onData(rt::HttpConnection&, std::string_view data) override;
  void onSent(rt::HttpConnection&, int64_t step, int64_t sent, int64_t total) override;
  void onComplete(rt::HttpConnection&, int code) override;

 protected:
  // For subclasses that stand in for the network (tests): hand an event to the listener, as
  // the connection does. Dropped once cancelled.
  void deliverResponse(int32_t status, const BpHttpHeaders& headers);
  void deliverSent(int64_t sent, int64_t allSent, int64_t total);
  void deliverReceive(std::span<const uint8_t> data);
  void deliverComplete(int32_t errCode);

 private:
  void refuseField(const char* what, std::string_view key);
  std::shared_ptr<rt::HttpConnection> connection() const;
  std::shared_ptr<IBpUrlLoaderListenner> listener() const;

  // Guards the connection and the listener: a transfer's loader may be cancelled from the main
  // thread while its events arrive on the worker thread.
  mutable std::mutex mLock;

  std::shared_ptr<IBpUrlLoaderListenner> mListener;
  std::shared_ptr<rt::HttpConnection> mConnection;
  std::string mUrl;
  std::map<std::string, std::string> mCookies;
  std::optional<std::string> mLastModifiedTime;
  std::map<std::string, std::string> mArgus;
  std::map<std::string, std::string> mHeaderFields;
  bool mIsGet = true;
  std::shared_ptr<rt::HttpConnection::BodySource> mInputStream;
  std::vector<uint8_t> mPostData;
  int64_t mFileSize = 0;
  bool mRefusedField = false;
};

}  // namespace tw
