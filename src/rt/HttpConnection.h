#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::rt {

class RunLoop;

// One HTTP request over libcurl. Its events (the final answer head, each body piece, upload
// progress, the end) are delivered on the run loop of the thread that started it, and none
// after cancel(). The transfer itself runs on one process-wide transfer thread.
//
// What goes on the wire is what the caller set: header fields in order (an empty value is sent
// empty), no "Expect: 100-continue", no cookie engine, no content decoding, a Content-Length
// taken from the body (never chunked), only http and https, no redirects and no proxy.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // Transport failures. Negative, so they never meet HTTP statuses, 0, the service's own codes
  // (2000-2004) or its time-out (99999).
  static constexpr int kErrorBadUrl = -1000;
  static constexpr int kErrorTimedOut = -1001;
  static constexpr int kErrorUnsupportedScheme = -1002;
  static constexpr int kErrorHostNotFound = -1003;
  static constexpr int kErrorCannotConnect = -1004;
  static constexpr int kErrorConnectionLost = -1005;
  static constexpr int kErrorBodyRead = -1006;
  static constexpr int kErrorNoRunLoop = -1007;
  // The time-out ran out before any connection was made (no answer to connecting at all).
  static constexpr int kErrorConnectTimedOut = -1008;
  static constexpr int kErrorSecureConnection = -1200;
  static constexpr int kErrorOther = -1099;

  static constexpr double kDefaultTimeoutSeconds = 24.0;

  struct Header {
    std::string name;
    std::string value;
  };

  // Answer fields in the order they came; a repeated field is joined with ", " and names are
  // looked up without case.
  class Headers {
   public:
    void add(std::string_view name, std::string_view value);
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<Header>& fields() const { return fields_; }
    void clear() { fields_.clear(); }

   private:
    std::vector<Header> fields_;
  };

  // A streamed request body. read() runs on the transfer thread.
  class BodySource {
   public:
    virtual ~BodySource() = default;
    // Up to `capacity` bytes; 0 at the end, negative on failure.
    virtual int64_t read(char* buffer, size_t capacity) = 0;
    // Back to the first byte, so the body can go again on a new connection when a reused one
    // turned out closed; false when it cannot.
    virtual bool rewind() { return false; }
  };
  // The bytes of a file from its start; nullptr when it cannot be opened.
  static std::shared_ptr<BodySource> fileBody(const std::string& path);

  struct Request {
    std::string url;
    std::string method = "GET";  // "GET", "POST", or another verb sent with the body
    std::vector<Header> headers;
    // A body from memory, or a streamed one of bodyLength bytes; a streamed body wins.
    std::optional<std::string> body;
    std::shared_ptr<BodySource> bodyStream;
    int64_t bodyLength = 0;
    // Nothing may move for this long (connecting, sending or receiving); not a total limit.
    double timeoutSeconds = kDefaultTimeoutSeconds;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    // The final answer head (an interim 100 is never reported).
    virtual void onResponse(HttpConnection&, int /*status*/, const Headers&) {}
    virtual void onData(HttpConnection&, std::string_view) {}
    // Bytes of the body written in this step, so far, and in all.
    virtual void onSent(HttpConnection&, int64_t /*step*/, int64_t /*sent*/, int64_t /*total*/) {}
    // 0 when the exchange completed, whatever the status; a negative failure code otherwise.
    virtual void onComplete(HttpConnection&, int /*code*/) {}
  };

  struct Result {
    int code = 0;
    int status = 0;
    Headers headers;
    std::string body;
  };

  // Starts on the calling thread's run loop, which must keep running until the end. The
  // listener is not owned. Without a run loop nothing starts and the result is null.
  static std::shared_ptr<HttpConnection> start(Request request, std::weak_ptr<Listener> listener);
  // The same exchange on the calling thread, waiting for its end.
  static Result perform(Request request);

  // What an ended exchange came to: its code as onComplete() has it, the answer's status (0
  // without one) and how many bytes of answer body came.
  struct Outcome {
    int code = 0;
    int status = 0;
    int64_t bodyBytes = 0;
  };
  // Like start(), but the request goes out on the transfer thread the moment `previous` ends,
  // with no hop through any loop in between, if `go` (called there and then with what
  // `previous` came to) says so. When `previous` has ended already it is judged at once; when
  // it is cancelled, or `go` says no, the request never starts and no event of it comes (cancel
  // it to let it go early). `previous` may itself wait for another: the requests then go one
  // after another, and one that never starts takes those behind it along. Null without a run
  // loop or a `previous`.
  static std::shared_ptr<HttpConnection> startAfter(const std::shared_ptr<HttpConnection>& previous,
                                                    Request request,
                                                    std::weak_ptr<Listener> listener,
                                                    std::function<bool(const Outcome&)> go);

  // Any thread. No event is delivered once it returns; an event already being delivered on
  // the owner's thread is waited for (unless cancel() comes from inside it).
  void cancel();
  bool isFinished() const { return finished_.load(); }

  static int codeForCurl(int curlCode);

  struct PassKey {};
  HttpConnection(PassKey, Request request, std::weak_ptr<Listener> listener,
                 std::weak_ptr<RunLoop> owner);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

 private:
  friend class HttpTransferEngine;
  friend struct HttpEasy;

  static std::shared_ptr<HttpConnection> prepare(Request request, std::weak_ptr<Listener> listener);
  void post(std::function<void(HttpConnection&, Listener&)> event, bool last = false);
  void deliverData(std::string bytes);

  Request request_;
  std::weak_ptr<Listener> listener_;
  std::weak_ptr<RunLoop> owner_;
  std::recursive_mutex deliverMutex_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int64_t> pendingBytes_{0};
  std::atomic<bool> paused_{false};
  void* easy_ = nullptr;  // the transfer's state, touched on the transfer thread only
  // A request that waits for another: what it waits for and the judge, until the transfer
  // thread has taken it.
  std::shared_ptr<HttpConnection> after_;
  std::function<bool(const Outcome&)> go_;
  // On the transfer thread only: where this request is, what it came to once ended, and the
  // requests waiting for it.
  enum class Stage { Unseen, Waiting, Running, Ended, Dropped };
  Stage stage_ = Stage::Unseen;
  std::atomic<bool> over_{false};  // Ended or Dropped; read by any thread
  Outcome outcome_;
  std::vector<std::shared_ptr<HttpConnection>> followers_;
};

}  // namespace tw::rt
