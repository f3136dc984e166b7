// A server delegate that records what it was handed and lets a test decide how to answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer/http/HTTPServerDelegate.h"
#include "peer/http/HttpRequest.h"

namespace tw::test {

class RecordingDelegate : public HTTPServerDelegate {
 public:
  struct Seen {
    std::string method;
    std::string url;
    std::vector<size_t> pieces;
    std::string body;
    int finished = 0;
  };

  using Hook = std::function<void(const std::shared_ptr<HttpRequest>&)>;
  // Hooks run on the worker threads; they are swapped under the lock so that a test may
  // replace one between requests.
  void setOnHead(Hook hook) {
    std::lock_guard lock(mutex_);
    onHead_ = std::move(hook);
  }
  void setOnFinished(Hook hook) {
    std::lock_guard lock(mutex_);
    onFinished_ = std::move(hook);
  }

  void onReceiveRequest(const std::shared_ptr<HttpRequest>& request) override {
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      hook = onHead_;
      Seen s;
      s.method = request->HTTPMethod();
      s.url = request->requestURL();
      seen_.push_back(std::move(s));
      last_ = request;
      cv_.notify_all();
    }
    if (hook) hook(request);
  }

  void onReceiveRequestPostData(const std::shared_ptr<HttpRequest>&, const char* data,
                                size_t length) override {
    std::lock_guard lock(mutex_);
    if (seen_.empty()) return;
    seen_.back().pieces.push_back(length);
    seen_.back().body.append(data, length);
  }

  void onReceivePostRequestFinished(const std::shared_ptr<HttpRequest>& request) override {
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      hook = onFinished_;
      if (!seen_.empty()) seen_.back().finished++;
      ++finishedCount_;
      cv_.notify_all();
    }
    if (hook) hook(request);
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::shared_ptr<HttpRequest> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // Waits until `n` heads arrived; the limit only keeps a broken server from hanging the test.
  bool waitForHeads(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }
  bool waitForFinished(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return finishedCount_ >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::shared_ptr<HttpRequest> last_;
  int finishedCount_ = 0;
  Hook onHead_;
  Hook onFinished_;
};

// A gate that parked workers wait on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  bool waitForWaiting(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace tw::test
