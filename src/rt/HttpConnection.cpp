#include "rt/HttpConnection.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "rt/HttpHeadReader.h"
#include "rt/RunLoop.h"

namespace tw::rt {

namespace {

// Body bytes handed to the owner's loop but not yet taken; beyond this the download pauses, so
// a slow owner cannot make a large answer pile up in memory.
constexpr int64_t kMaxPendingBytes = 8LL << 20;
constexpr long kReceiveBufferBytes = 256L << 10;
// Upload progress reaches the owner's loop at most this often (and once at the end), however
// many blocks go out in between.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// Streamed bodies above curl's default buffer get its largest one: fewer, longer writes.
constexpr int64_t kLargeBody = 64 << 10;
constexpr long kUploadBuffer = 2L << 20;

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Addresses come from peers and from the service: only plain and secure HTTP are fetched.
int checkUrl(const std::string& url) {
  // Rejects spaces, line breaks and other control characters, which could otherwise end the
  // request line early. Bytes from 0x80 up pass.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return HttpConnection::kErrorBadUrl;
  }
  auto hasScheme = [&](std::string_view scheme) {
    return url.size() > scheme.size() &&
           equalsNoCase(std::string_view(url).substr(0, scheme.size()), scheme);
  };
  if (!hasScheme("http://") && !hasScheme("https://"))
    return HttpConnection::kErrorUnsupportedScheme;
  return 0;
}

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Read straight from the descriptor: one system call per block, no copy through a stream
// buffer.
class FileBody : public HttpConnection::BodySource {
 public:
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody() override { close(fd_); }
  int64_t read(char* buffer, size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<int64_t>(n);
      if (errno != EINTR) return -1;
    }
  }
  bool rewind() override { return lseek(fd_, 0, SEEK_SET) == 0; }

 private:
  int fd_;
};

}  // namespace

// ---- Headers ----

void HttpConnection::Headers::add(std::string_view name, std::string_view value) {
  // A repeated name is joined into one entry: Accept with a, then accept with b, become "a, b"
  // under the first spelling.
  for (auto& f : fields_) {
    if (equalsNoCase(f.name, name)) {
      f.value += ", ";
      f.value.append(value);
      return;
    }
  }
  fields_.push_back({std::string(name), std::string(value)});
}

std::optional<std::string> HttpConnection::Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (equalsNoCase(f.name, name)) return f.value;
  }
  return std::nullopt;
}

std::shared_ptr<HttpConnection::BodySource> HttpConnection::fileBody(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<FileBody>(fd);
}

int HttpConnection::codeForCurl(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
      return 0;
    case CURLE_URL_MALFORMAT:
      return kErrorBadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrorUnsupportedScheme;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kErrorHostNotFound;
    case CURLE_COULDNT_CONNECT:
      return kErrorCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kErrorConnectionLost;
    case CURLE_READ_ERROR:
      return kErrorBodyRead;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return kErrorSecureConnection;
    default:
      return kErrorOther;
  }
}

// ---- The sockets of open connections ----

// libcurl names a transfer's connection only by its addresses while the transfer runs; the
// table finds its socket from them. A connection may outlive the handle that opened it, so the
// table, not the handle, is libcurl's context for opening and closing sockets.
class SocketTable {
 public:
  static SocketTable& instance() {
    static SocketTable* const table = new SocketTable;  // sockets may close at exit
    return *table;
  }

  static int onOpened(void* user, curl_socket_t s, curlsocktype) {
    auto* self = static_cast<SocketTable*>(user);
    std::lock_guard lock(self->mutex_);
    // A number closed past the table (a socket libcurl gave up on alone) is taken over here.
    std::erase_if(self->sockets_, [s](const Entry& e) { return e.socket == s; });
    self->sockets_.push_back({s});
    return CURL_SOCKOPT_OK;
  }

  static int onClose(void* user, curl_socket_t s) {
    auto* self = static_cast<SocketTable*>(user);
    {
      std::lock_guard lock(self->mutex_);
      std::erase_if(self->sockets_, [s](const Entry& e) { return e.socket == s; });
    }
    return close(s);
  }

  curl_socket_t find(long localPort, long peerPort) {
    std::lock_guard lock(mutex_);
    for (Entry& e : sockets_) {
      if (e.local <= 0 || e.peer <= 0) {  // a connected socket's ports never change
        e.local = port(e.socket, getsockname);
        e.peer = port(e.socket, getpeername);
      }
      if (e.local == localPort && e.peer == peerPort) return e.socket;
    }
    return CURL_SOCKET_BAD;
  }

 private:
  struct Entry {
    curl_socket_t socket;
    long local = 0;
    long peer = 0;
  };

  static long port(curl_socket_t s, int (*name)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (name(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) return -1;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return -1;
  }

  std::mutex mutex_;
  std::vector<Entry> sockets_;
};

// ---- One easy handle and its callbacks ----

struct HttpEasy {
  CURL* curl = nullptr;
  curl_slist* headerList = nullptr;
  // Just one of connection and result is set, and the callbacks tell the two forms apart by it.
  HttpConnection* connection = nullptr;      // the asynchronous form
  HttpConnection::Result* result = nullptr;  // the synchronous form
  // Not owned. curl keeps pointers into the request's body, so the request must outlive the
  // handle: start() points at the copy in the connection, perform() at its own parameter.
  const HttpConnection::Request* request = nullptr;

  HttpHeadReader head;
  int64_t total = 0;
  int64_t uploaded = 0;
  std::chrono::steady_clock::time_point progressPosted{};
  int64_t bodyRead = 0;
  int64_t bodyBytes = 0;  // of the answer
  bool bodyFailed = false;
  bool answered = false;  // a line of an answer came back

  ~HttpEasy() {
    // The handle goes first, because curl does not copy the header list and may use it as long as
    // the handle lives.
    if (curl) curl_easy_cleanup(curl);
    if (headerList) curl_slist_free_all(headerList);
  }

  bool cancelled() const { return connection && connection->cancelled_.load(); }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpEasy*>(user);
    size_t length = size * count;
    self->answered = true;
    if (self->cancelled()) return 0;
    if (self->head.feed(std::string_view(data, length))) {
      if (self->bodyFollows()) self->acknowledgeHead();
      self->deliverHead();
    }
    return length;
  }

  // A server that writes its head and its body apart, with Nagle's algorithm on, holds the body
  // until the head is acknowledged; on a reused connection the kernel delays that acknowledgement
  // by 40 ms or more, which a short answer would wait out whole.
  // An answer that says it has no body has nothing held up behind its head; acknowledging it
  // at once would only put a packet in front of the next request on the connection.
  bool bodyFollows() const {
    const auto length = head.headers().get("Content-Length");
    return !length || *length != "0";
  }

  void acknowledgeHead() {
    long local = 0, peer = 0;
    if (curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &local) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &peer) != CURLE_OK)
      return;
    const curl_socket_t s = SocketTable::instance().find(local, peer);
    if (s == CURL_SOCKET_BAD) return;
    const int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }

  void deliverHead();

  static size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpEasy*>(user);
    size_t length = size * count;
    self->bodyBytes += static_cast<int64_t>(length);
    if (self->result) {
      self->result->body.append(data, length);
      return length;
    }
    if (self->cancelled()) return 0;
    if (!self->head.done()) self->deliverHead();
    HttpConnection* c = self->connection;
    if (c->pendingBytes_.load() > kMaxPendingBytes) {
      c->paused_.store(true);
      // The owner may have caught up between the check and the pause.
      if (c->pendingBytes_.load() > kMaxPendingBytes) return CURL_WRITEFUNC_PAUSE;
      c->paused_.store(false);
    }
    c->pendingBytes_ += static_cast<int64_t>(length);
    c->deliverData(std::string(data, length));
    return length;
  }

  static size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<HttpEasy*>(user);
    if (self->cancelled()) return CURL_READFUNC_ABORT;
    int64_t left = self->total - self->bodyRead;
    size_t want = size * count;
    if (left <= 0) return 0;
    if (static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
    int64_t n = self->request->bodyStream->read(buffer, want);
    if (n <= 0) {
      // A stream that fails or ends before its announced length must not pass for a whole body.
      self->bodyFailed = true;
      return CURL_READFUNC_ABORT;
    }
    self->bodyRead += n;
    return static_cast<size_t>(n);
  }

  // libcurl sends a body again from its start when the connection it reused for the request
  // was closed by the peer meanwhile.
  static int onSeek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<HttpEasy*>(user);
    if (offset != 0 || origin != SEEK_SET || !self->request->bodyStream->rewind())
      return CURL_SEEKFUNC_CANTSEEK;
    // The count starts over with the stream; otherwise onRead() would end the second sending too
    // soon.
    self->bodyRead = 0;
    self->bodyFailed = false;
    return CURL_SEEKFUNC_OK;
  }

  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<HttpEasy*>(user);
    // curl calls this also while no data moves, so a cancel ends a stalled transfer too; a value
    // other than 0 aborts.
    if (self->cancelled()) return 1;
    if (self->result || ulnow <= self->uploaded) return 0;
    const auto now = std::chrono::steady_clock::now();
    // The end of the body is reported regardless of the time. What is held back goes into the next
    // step: after a report at 100 bytes, 300 may be skipped and 700 then gives a step of 600.
    if (ulnow < self->total && now - self->progressPosted < kProgressInterval) return 0;
    self->progressPosted = now;
    int64_t step = ulnow - self->uploaded;
    self->uploaded = ulnow;
    int64_t sent = ulnow;
    int64_t total = self->total;
    self->connection->post([step, sent, total](HttpConnection& c, HttpConnection::Listener& l) {
      l.onSent(c, step, sent, total);
    });
    return 0;
  }

  // 0, or the failure code that ends the request before it starts.
  int setup(const HttpConnection::Request& r) {
    request = &r;
    if (int bad = checkUrl(r.url)) return bad;
    ensureCurlInitialised();
    curl = curl_easy_init();
    if (!curl) return HttpConnection::kErrorOther;
    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never through a proxy from the environment
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Silence, not total time: a long transfer that keeps moving is never cut off.
    long seconds = static_cast<long>(std::ceil(r.timeoutSeconds > 0 ? r.timeoutSeconds : 1));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, seconds * 1000L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);

    bool hasExpect = false;
    for (const auto& h : r.headers) {
      // The body decides the length; the server does not read chunked bodies.
      if (equalsNoCase(h.name, "Content-Length") || equalsNoCase(h.name, "Transfer-Encoding")) {
        continue;
      }
      if (equalsNoCase(h.name, "Expect")) hasExpect = true;
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      headerList = curl_slist_append(headerList, line.c_str());
    }
    // Peers never answer 100 Continue; waiting for one would stall every large upload.
    if (!hasExpect) headerList = curl_slist_append(headerList, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

    if (r.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      if (r.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (r.bodyStream) {
        total = r.bodyLength < 0 ? 0 : r.bodyLength;
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &HttpEasy::onRead);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &HttpEasy::onSeek);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
        if (total > kLargeBody) curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
      } else {
        const std::string& body = r.body ? *r.body : emptyBody();
        total = static_cast<int64_t>(body.size());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      }
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpEasy::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    // Larger reads than the default 16 KiB: every piece of an answer is a post to the owner's
    // loop, so a large download would otherwise cost tens of thousands of them.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpEasy::onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &HttpEasy::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_PRIVATE, this);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &SocketTable::onOpened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &SocketTable::instance());
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &SocketTable::onClose);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &SocketTable::instance());
    return 0;
  }

  int finalCode(CURLcode code) const {
    if (bodyFailed) return HttpConnection::kErrorBodyRead;
    if (code == CURLE_OPERATION_TIMEDOUT && neverConnected()) {
      return HttpConnection::kErrorConnectTimedOut;
    }
    return HttpConnection::codeForCurl(code);
  }

  // No connection came up, and nothing went out or came back over a reused one.
  bool neverConnected() const {
    curl_off_t connected = 0;
    if (curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK) return false;
    return connected == 0 && uploaded == 0 && !answered;
  }

  static const std::string& emptyBody() {
    static const std::string empty;
    return empty;
  }
};

// Called when the head is complete, or by onWrite() and the engine when body data or the end comes
// before that. The posted task gets copies, because this object may be deleted before the owner's
// loop runs it.
void HttpEasy::deliverHead() {
  head.finish();
  if (result) {
    result->status = head.status();
    result->headers = head.headers();
    return;
  }
  int s = head.status();
  connection->post([s, h = head.headers()](HttpConnection& c, HttpConnection::Listener& l) {
    l.onResponse(c, s, h);
  });
}

// ---- The transfer thread ----

// One thread drives every asynchronous transfer through a curl multi handle and posts each
// event to the loop of the thread that started the transfer.
class HttpTransferEngine {
 public:
  static HttpTransferEngine& instance() {
    static HttpTransferEngine engine;
    return engine;
  }

  void add(std::shared_ptr<HttpConnection> c) { command(Command{Kind::Add, std::move(c)}); }
  // `c` waits for its `after_`.
  // A follower is wanted only once its predecessor is over, which wakes the thread by itself:
  // the thread is woken for it only when that has happened already.
  void follow(std::shared_ptr<HttpConnection> c) {
    const std::shared_ptr<HttpConnection> previous = c->after_;
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(Command{Kind::After, std::move(c)});
    }
    if (previous->over_.load()) curl_multi_wakeup(multi_);
  }
  void remove(std::shared_ptr<HttpConnection> c) { command(Command{Kind::Remove, std::move(c)}); }
  void unpause(std::shared_ptr<HttpConnection> c) { command(Command{Kind::Unpause, std::move(c)}); }

 private:
  enum class Kind { Add, After, Remove, Unpause };
  struct Command {
    Kind kind;
    std::shared_ptr<HttpConnection> connection;
  };

  HttpTransferEngine() {
    ensureCurlInitialised();
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }

  ~HttpTransferEngine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // The wakeup spares the wait for the poll to time out, and the thread has to be joined before
    // the multi handle it uses is cleaned up.
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    curl_multi_cleanup(multi_);
  }

  void command(Command c) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
  }

  // Does nothing when the transfer has ended already, so a late Remove has no effect. The easy
  // handle leaves the multi handle before it is cleaned up, and active_ is erased last because
  // that gives up a reference to the connection; callers hold another one meanwhile.
  void drop(HttpConnection* c) {
    auto* easy = static_cast<HttpEasy*>(c->easy_);
    if (!easy) return;
    curl_multi_remove_handle(multi_, easy->curl);
    delete easy;
    c->easy_ = nullptr;
    active_.erase(c);
  }

  void begin(const std::shared_ptr<HttpConnection>& c) {
    c->stage_ = HttpConnection::Stage::Running;
    active_[c.get()] = c;
    curl_multi_add_handle(multi_, static_cast<HttpEasy*>(c->easy_)->curl);
  }

  // A request that will never start, and those waiting for it.
  void discard(HttpConnection& c) {
    delete static_cast<HttpEasy*>(c.easy_);
    c.easy_ = nullptr;
    c.go_ = nullptr;
    c.stage_ = HttpConnection::Stage::Dropped;
    c.over_.store(true);
    auto followers = std::move(c.followers_);
    waiting_ -= followers.size();
    for (auto& f : followers) discard(*f);
  }

  // The follower of an ended request goes next if its judge says so; true when it does.
  bool judge(std::shared_ptr<HttpConnection> f, const HttpConnection::Outcome& outcome) {
    auto go = std::move(f->go_);
    if (f->easy_ && !f->cancelled_.load() && go && go(outcome)) {
      ready_.push_back(std::move(f));
      return true;
    }
    discard(*f);
    return false;
  }

  // The commands, then the transfers as far as they go without waiting; true when a follower
  // started. While followers wait, the owners hear of a turn's events once the followers that
  // turn starts have gone out; otherwise (a large download, say) each event wakes its owner
  // at once.
  bool turn(std::vector<Command>& commands) {
    std::optional<RunLoop::HeldWakes> held;
    if (waiting_ > 0 || std::any_of(commands.begin(), commands.end(),
                                    [](const Command& c) { return c.kind == Kind::After; })) {
      held.emplace();
    }
    bool started = false;
    for (auto& cmd : commands) {
      HttpConnection* c = cmd.connection.get();
      auto* easy = static_cast<HttpEasy*>(c->easy_);
      switch (cmd.kind) {
        case Kind::Add:
          if (!easy) break;
          if (c->cancelled_.load()) {
            discard(*c);
            break;
          }
          begin(cmd.connection);
          break;
        case Kind::After: {
          auto previous = std::move(c->after_);
          if (!easy || c->cancelled_.load()) {
            discard(*c);
          } else if (previous->stage_ == HttpConnection::Stage::Running ||
                     previous->stage_ == HttpConnection::Stage::Waiting) {
            // A follower of a follower waits with it, and goes only after it.
            c->stage_ = HttpConnection::Stage::Waiting;
            previous->followers_.push_back(cmd.connection);
            ++waiting_;
          } else if (previous->stage_ == HttpConnection::Stage::Ended) {
            started |= judge(cmd.connection, previous->outcome_);
          } else {
            discard(*c);
          }
          break;
        }
        case Kind::Remove:
          drop(c);
          if (c->stage_ != HttpConnection::Stage::Ended) discard(*c);
          break;
        case Kind::Unpause:
          if (easy && active_.count(c)) {
            curl_easy_pause(easy->curl, CURLPAUSE_CONT);
          }
          break;
      }
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      HttpEasy* easy = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &easy);
      if (!easy) continue;
      HttpConnection* c = easy->connection;
      int code = easy->finalCode(msg->data.result);
      auto keep = active_[c];
      if (code == 0 && !easy->head.done()) easy->deliverHead();
      c->post(
          [code](HttpConnection& conn, HttpConnection::Listener& l) { l.onComplete(conn, code); },
          true);
      const HttpConnection::Outcome outcome{code, easy->head.done() ? easy->head.status() : 0,
                                            easy->bodyBytes};
      drop(c);
      c->stage_ = HttpConnection::Stage::Ended;
      c->over_.store(true);
      c->outcome_ = outcome;
      auto followers = std::move(c->followers_);
      waiting_ -= followers.size();
      for (auto& f : followers) started |= judge(f, outcome);
    }
    for (auto& f : ready_) begin(f);
    if (!ready_.empty()) curl_multi_perform(multi_, &running);
    ready_.clear();
    return started;
  }

  void run() {
    for (;;) {
      std::vector<Command> commands;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        commands.swap(commands_);
      }
      // A follower that went out is sent before any wait.
      if (turn(commands)) continue;
      // A command queued without a wake (a follower whose predecessor ended in this turn) is
      // taken before any wait.
      {
        std::lock_guard lock(mutex_);
        if (!commands_.empty()) continue;
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [c, keep] : active_) {
      auto* easy = static_cast<HttpEasy*>(c->easy_);
      curl_multi_remove_handle(multi_, easy->curl);
      delete easy;
      c->easy_ = nullptr;
    }
    active_.clear();
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Command> commands_;
  std::map<HttpConnection*, std::shared_ptr<HttpConnection>> active_;
  std::vector<std::shared_ptr<HttpConnection>> ready_;  // followers to start
  size_t waiting_ = 0;                                  // followers attached to running requests
};

// ---- HttpConnection ----

HttpConnection::HttpConnection(PassKey, Request request, std::weak_ptr<Listener> listener,
                               std::weak_ptr<RunLoop> owner)
    : request_(std::move(request)), listener_(std::move(listener)), owner_(std::move(owner)) {}

// The engine clears easy_ when it is done with a transfer, so this frees a handle whose Add
// command was not carried out.
HttpConnection::~HttpConnection() { delete static_cast<HttpEasy*>(easy_); }

std::shared_ptr<HttpConnection> HttpConnection::prepare(Request request,
                                                        std::weak_ptr<Listener> listener) {
  auto loop = RunLoop::currentShared();
  if (!loop) return nullptr;
  auto connection =
      std::make_shared<HttpConnection>(PassKey{}, std::move(request), std::move(listener), loop);
  auto* easy = new HttpEasy;
  easy->connection = connection.get();
  connection->easy_ = easy;
  if (int code = easy->setup(connection->request_)) {
    delete easy;
    connection->easy_ = nullptr;
    connection->outcome_.code = code;
  }
  return connection;
}

std::shared_ptr<HttpConnection> HttpConnection::start(Request request,
                                                      std::weak_ptr<Listener> listener) {
  auto connection = prepare(std::move(request), std::move(listener));
  if (!connection) return nullptr;
  if (!connection->easy_) {
    const int code = connection->outcome_.code;
    connection->post([code](HttpConnection& c, Listener& l) { l.onComplete(c, code); }, true);
    return connection;
  }
  HttpTransferEngine::instance().add(connection);
  return connection;
}

std::shared_ptr<HttpConnection> HttpConnection::startAfter(
    const std::shared_ptr<HttpConnection>& previous, Request request,
    std::weak_ptr<Listener> listener, std::function<bool(const Outcome&)> go) {
  if (!previous) return nullptr;
  auto connection = prepare(std::move(request), std::move(listener));
  // A request that cannot even be made fails when it is started as it should be, not here.
  if (!connection || !connection->easy_) return nullptr;
  connection->after_ = previous;
  connection->go_ = std::move(go);
  HttpTransferEngine::instance().follow(connection);
  return connection;
}

// Blocks the calling thread and needs no run loop. A transfer that fails midway leaves the part of
// the body that had arrived in the result, next to the code.
HttpConnection::Result HttpConnection::perform(Request request) {
  Result result;
  HttpEasy easy;
  easy.result = &result;
  if (int code = easy.setup(request)) {
    result.code = code;
    return result;
  }
  CURLcode code = curl_easy_perform(easy.curl);
  result.code = easy.finalCode(code);
  return result;
}

void HttpConnection::cancel() {
  {
    // With the lock held no other thread is delivering an event, and those still queued will find
    // the flag set. A second cancel returns at once.
    std::lock_guard lock(deliverMutex_);
    if (cancelled_.exchange(true)) return;
    listener_.reset();
  }
  if (!finished_.load()) HttpTransferEngine::instance().remove(shared_from_this());
}

void HttpConnection::post(std::function<void(HttpConnection&, Listener&)> event, bool last) {
  auto loop = owner_.lock();
  if (!loop) return;
  // The task owns a reference, so the connection lives until the event has run. Cancellation is
  // checked on delivery, since it may come while the task is queued.
  loop->post([self = shared_from_this(), event = std::move(event), last] {
    std::lock_guard lock(self->deliverMutex_);
    if (self->cancelled_.load()) return;
    // Locked before the reset below, so the last event still reaches its listener.
    std::shared_ptr<Listener> listener = self->listener_.lock();
    if (last) {
      self->finished_.store(true);
      self->listener_.reset();
    }
    if (listener) event(*self, *listener);
  });
}

void HttpConnection::deliverData(std::string bytes) {
  auto loop = owner_.lock();
  if (!loop) return;
  loop->post([self = shared_from_this(), bytes = std::move(bytes)] {
    // Subtracted even when the piece is then dropped for a cancel. The download resumes once less
    // than 4 MiB is left, half the limit, so it does not stop and start around 8 MiB with each
    // piece.
    int64_t left = self->pendingBytes_ -= static_cast<int64_t>(bytes.size());
    // Taking the flag asks once per pause, not once for every piece still queued behind it.
    if (left < kMaxPendingBytes / 2 && !self->cancelled_.load() && self->paused_.exchange(false)) {
      HttpTransferEngine::instance().unpause(self);
    }
    std::lock_guard lock(self->deliverMutex_);
    if (self->cancelled_.load()) return;
    if (auto listener = self->listener_.lock()) listener->onData(*self, bytes);
  });
}

}  // namespace tw::rt
