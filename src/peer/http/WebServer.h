#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tw {

class HttpServerCallbacks;

struct WebServerOptions {
  std::string bindAddress = "0.0.0.0";  // every local IPv4 address
  uint16_t port = 2146;                 // 0 picks a free port (tests)
  std::string root;                     // kept for the record; nothing is served from it
  size_t maxThreads = 100;
  double idleTime = 10.0;  // a worker ends after idleTime + 1 s without a connection
  size_t queueSize = 20;
  double readTimeout = 60.0;  // silence limit of a request's body and of an answer
  // A connection whose request head has not come whole within this time is ended.
  double headTimeout = 5.0;
  // Connections held while their heads arrive; when more come, the oldest is ended.
  size_t maxWaitingHeads = 1024;
  // Connections of one address queued or with a worker at once; more are closed unanswered, so
  // a host that sends its bodies slowly cannot take every worker (a peer uses a few at a time).
  // 0: no bound.
  size_t maxBusyPerAddress = 16;
};

// The listening, accepting and worker layer under the peer HTTP server. One listening thread
// waits at most 1 s at a time on the listener and hands accepted connections to the head
// reader, which holds them without a worker until their request heads are whole and then
// queues them (holding them while the queue is full); workers, started while fewer than
// maxThreads run, take connections from the queue and run the request loop on each, then
// close it; one address holds at most maxBusyPerAddress of them. A connection whose answer
// kept it open serves the peer's next request on the same worker when it comes at once, else
// goes back to the head reader, whose head limit then ends it if nothing comes. Starting
// raises the soft descriptor limit towards the hard one.
class WebServer {
 public:
  explicit WebServer(WebServerOptions options = {});
  ~WebServer();  // stops
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Starts the listening thread. Without a listener (the port is taken) the server runs anyway
  // and a later setPorts() may bind it; returns whether the port was bound.
  bool start();
  // Ends every thread: closes the listener, finishes every open connection (a late answer then
  // writes nothing) and waits for the workers. A worker still inside an application callback is
  // waited for.
  void stop();
  // Closes the listener and binds the port anew; true when bound.
  bool setPorts();
  bool isRunning() const;
  uint16_t boundPort() const;  // 0 without a listener

  // Must stay valid until stop() has returned.
  void setCallbacks(HttpServerCallbacks* callbacks);

  size_t openConnections() const;
  size_t workerCount() const;
  uint64_t acceptAttempts() const;  // calls of accept so far

 private:
  struct State;
  std::shared_ptr<State> state_;
  const WebServerOptions options_;
  HttpServerCallbacks* callbacks_ = nullptr;
};

}  // namespace tw
