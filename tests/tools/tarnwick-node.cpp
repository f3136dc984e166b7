// tarnwick-node: runs one peer engine with its own application home (TARNWICK_HOME) and
// prints each event as one line on standard output. Commands, one per line on standard input:
//   list            the merged device list, one "peer" line each, then "end"
//   me              the own card
//   search          one alive and one search datagram
//   start, stop     start or stop discovery (stop sends the byebyes)
//   nick <name>     store a new nick name and announce it
//   avatar <path>   take the file as the own avatar and hand it to the listed peers
//   network         tell the engine that the network changed (it also watches for itself)
//   card <ip>       ask the engine at <ip> (port 2146) for its card: "card ..." or "error card"
//   send <peer_id> <path>...           announce local files to a listed peer, each under its
//                                      last path component: a "refused <path>" line for each
//                                      that is no regular readable file, then "ok send <id>" or
//                                      "error send"; a path in double quotes may hold blanks
//   share <peer_id> <name> <url> <size>  offer a file by the address it can be fetched from
//   task <peer_id>  the peer's files, one line each, then "end":
//                   "file <index> <type> <status> <error> <progress> <size> <name> <local path>",
//                   a name or path in double quotes when it holds a blank
//   count <peer_id> the peer's files in one line, for watchers that poll often:
//                   "count <files> <done> <failed> <unfinished>"
//   stopfile <peer_id> <index>         stop one file of the peer's task (either direction)
//   answer <n> yes|no                  answer prompt <n> (under --accept ask)
//   quit            stop discovery, save the transfer history and end (also at the end of
//                   input)
// Options: --bluetooth also starts the Bluetooth transport (between instances on this machine,
// through the rendezvous folder): "list" then ends each line with "type <device type>", and
// "send" to a Bluetooth peer goes over it; --nick <name> stores a nick name before anything starts;
// --no-start leaves discovery stopped until "start"; --accept always|refuse|never|ask says how send
// requests of other engines are answered (default ask: each prints "prompt <n> <peer_id> <names>",
// names joined by "|", and waits for "answer"; never keeps them unanswered). The engine's
// HTTP server answers other engines' card requests with the own card, printing "asked ..."
// for each asker. Events besides the answers: "finished <peer_id> <seconds>" when the outgoing
// files of a peer have all ended, with the wall-clock time (seconds since 1970, to the
// microsecond) they did, so a watcher can time a batch without counting its own polls.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tw_common.h"
#include "peer/action/ITpRequestActionListener.h"
#include "peer/action/TpActionAcception.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/bluetooth/BlueToothInterface.h"
#include "peer/http/HTTPServer.h"
#include "peer/http/TpURLLoader.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpSpider.h"
#include "peer/model/TpWifiContext.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "peer/xml/TpActionParser.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace {

std::mutex outMutex;

void say(const std::string& line) {
  std::lock_guard lock(outMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string wallClockNow() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return text;
}

std::string describe(const tw::TpPeer& p) {
  return p.mPeerId.value_or("-") + " " + p.mIp.value_or("-") + " " + p.mPort.value_or("-") + " " +
         std::to_string(p.mProductId) + " " + p.mDeviceName.value_or("");
}

class Printer : public tw::QvSsdpListener {
 public:
  void onPeerStored(const std::shared_ptr<tw::TpPeer>& peer, bool isNew) override {
    say((isNew ? "found " : "updated ") + describe(*peer));
  }
  void onPeerRemoved(const std::string& peerId) override { say("gone " + peerId); }
  void onSearchAnswered(const std::string& ip) override { say("answered " + ip); }
  void onDatagramDropped(const std::string& source, const std::string& reason) override {
    say("dropped " + source + " " + reason);
  }
  void onReceiverState(bool listening, const std::string& error) override {
    say(listening ? "receiver listening" : "receiver error " + error);
  }
};

// One card request to another engine, kept alive until its end.
class CardFetch : public tw::TpURLLoaderDelegate {
 public:
  static void start(const std::string& ip, const std::shared_ptr<tw::TpPeer>& me) {
    auto target = tw::TpPeer::init();
    target->mIp = ip;
    target->mPort = "2146";
    auto url = tw::TpURLLoader::urlForPeer(*target, "/qv_server_info?cmd");
    if (!url) {
      say("error card bad address " + ip);
      return;
    }
    auto fetch = std::make_shared<CardFetch>();
    fetch->self_ = fetch;
    fetch->loader_.setUrl(*url);
    for (const auto& [name, value] : tw::HTTPTools::cookiePairs(*me)) {
      fetch->loader_.addCookieWithKey(name, value);
    }
    fetch->loader_.setHttpMethodPostWithData(tw::TpActionParser::xmlStringFromDevice(*me, true));
    fetch->loader_.setMDelegate(fetch);
    fetch->loader_.run();
  }

  void onResponse(int32_t status, const tw::rt::HttpConnection::Headers&,
                  tw::TpURLLoader&) override {
    status_ = status;
  }
  void onReceive(std::string_view data, tw::TpURLLoader&) override { body_.append(data); }
  void onComplete(int32_t code, tw::TpURLLoader&) override {
    auto peer =
        code == 0 && status_ == 200 ? tw::TpActionParser::deviceFromServerInfo(body_) : nullptr;
    if (peer) {
      say("card " + describe(*peer));
    } else {
      say("error card " + std::to_string(code) + " " + std::to_string(status_));
    }
    // Released after the loader has returned from this call.
    tw::rt::RunLoop::current()->post([keep = std::move(self_)] {});
  }

 private:
  tw::TpURLLoader loader_;
  std::shared_ptr<CardFetch> self_;
  int32_t status_ = 0;
  std::string body_;
};

// Answers the send requests of other engines by the policy of the command line.
class Prompter : public tw::ITpRequestActionListener {
 public:
  enum Policy { kAlways, kRefuse, kNever, kAsk };
  explicit Prompter(Policy policy) : policy_(policy) {}

  void onReceiveSendFileAction(const std::vector<std::string>& names,
                               const std::shared_ptr<tw::TpDevice>& device,
                               const std::shared_ptr<tw::TpActionAcception>& acception) override {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : "|") + name;
    const std::string from = device ? device->getPeerId().value_or("-") : "-";
    switch (policy_) {
      case kAlways:
        say("accepted " + from + " " + joined);
        acception->responseToConnectionWithChoise(true);
        break;
      case kRefuse:
        say("refused " + from + " " + joined);
        acception->responseToConnectionWithChoise(false);
        break;
      case kNever:
      case kAsk:
        open_[next_] = acception;
        if (policy_ == kAsk) say("prompt " + std::to_string(next_) + " " + from + " " + joined);
        ++next_;
        break;
    }
  }
  bool answer(int n, bool yes) {
    auto it = open_.find(n);
    if (it == open_.end()) return false;
    auto acception = std::move(it->second);
    open_.erase(it);
    acception->responseToConnectionWithChoise(yes);
    return true;
  }

 private:
  const Policy policy_;
  int next_ = 1;
  std::map<int, std::shared_ptr<tw::TpActionAcception>> open_;
};

std::shared_ptr<tw::TpPeer> listedPeer(tw::TpSpider& spider, const std::string& peerId) {
  for (const auto& peer : spider.getDeviceList()) {
    if (peer->mPeerId == peerId) return peer;
  }
  return nullptr;
}

// The words of a command, split at blanks. A word in double quotes keeps its blanks (a name
// with spaces); inside the quotes, \" and \\ stand for " and \. Empty quotes are an empty word.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        word += text[i];
      }
      ++i;  // the closing quote
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') word += text[i++];
    }
    out.push_back(std::move(word));
  }
  return out;
}

// A text as one word of a line: in double quotes when it holds a blank or a quote.
std::string word(const std::string& text) {
  if (text.find_first_of(" \t\"") == std::string::npos && !text.empty()) return text;
  std::ostringstream out;
  out << std::quoted(text);
  return out.str();
}

void transferCommand(const std::string& command, const std::vector<std::string>& args,
                     tw::TpSpider& spider, tw::TpActionExecutor& executor, Prompter& prompter) {
  auto& tasks = tw::TpTaskManager::defaultManager();
  if (command == "send" || command == "share") {
    auto peer = args.empty() ? nullptr : listedPeer(spider, args[0]);
    std::optional<tw::TpToken> token;
    if (peer && command == "send" && args.size() > 1) {
      std::vector<std::string> paths(args.begin() + 1, args.end()), names;
      for (const auto& path : paths) names.push_back(path.substr(path.rfind('/') + 1));
      std::vector<std::string> refused;
      token = executor.sendFileWithLocalPath(paths, names, peer, {}, {}, &refused);
      for (const auto& path : refused) say("refused " + path);
    } else if (peer && command == "share" && args.size() == 4) {
      token = executor.shareFile({{args[1], args[2], std::strtoull(args[3].c_str(), nullptr, 10)}},
                                 peer, {}, {});
    }
    say(token ? "ok " + command + " " + token->mTransId : "error " + command);
  } else if (command == "task") {
    auto task = args.empty() ? nullptr : tasks.getTaskInfoWithPeerId(args[0]);
    size_t index = 0;
    if (task) {
      for (const auto& f : task->mFileList()) {
        say("file " + std::to_string(index++) + " " + std::to_string(f->mTaskType()) + " " +
            std::to_string(f->mStatus()) + " " + std::to_string(f->mErrorCode()) + " " +
            std::to_string(f->mProgress()) + " " + std::to_string(f->mSize()) + " " +
            word(f->mCloudPath()) + " " + word(f->mFullLocalPath()));
      }
    }
    say("end");
  } else if (command == "count") {
    auto task = args.empty() ? nullptr : tasks.getTaskInfoWithPeerId(args[0]);
    const auto counts = task ? task->statusCounts() : tw::TpTaskInfo::StatusCounts{};
    say("count " + std::to_string(counts.files) + " " + std::to_string(counts.done) + " " +
        std::to_string(counts.failed) + " " +
        std::to_string(counts.files - counts.done - counts.failed));
  } else if (command == "stopfile") {
    auto task = args.size() == 2 ? tasks.getTaskInfoWithPeerId(args[0]) : nullptr;
    const auto files = task ? task->mFileList() : std::vector<std::shared_ptr<tw::TpFile>>{};
    const size_t index = args.size() == 2 ? std::strtoul(args[1].c_str(), nullptr, 10) : 0;
    if (index < files.size()) {
      task->stopFileTask(files[index]);
      task->startTask();
      say("ok stopfile");
    } else {
      say("error stopfile");
    }
  } else if (command == "answer") {
    const bool ok = args.size() == 2 && (args[1] == "yes" || args[1] == "no") &&
                    prompter.answer(std::atoi(args[0].c_str()), args[1] == "yes");
    say(ok ? "ok answer" : "error answer");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A synced std::cin reads a line one character at a time; a batch's command line is tens of
  // kilobytes. Output goes through stdio only (say), so nothing else depends on the sync.
  std::ios::sync_with_stdio(false);
  bool startNow = true;
  bool blueTooth = false;
  Prompter::Policy policy = Prompter::kAsk;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--accept" && i + 1 < argc) {
      const std::string value = argv[++i];
      const std::map<std::string, Prompter::Policy> policies = {{"always", Prompter::kAlways},
                                                                {"refuse", Prompter::kRefuse},
                                                                {"never", Prompter::kNever},
                                                                {"ask", Prompter::kAsk}};
      auto it = policies.find(value);
      if (it == policies.end()) {
        std::fprintf(stderr, "--accept takes always, refuse, never or ask\n");
        return 2;
      }
      policy = it->second;
    } else if (arg == "--nick" && i + 1 < argc) {
      tw::tw_common::setNickName(argv[++i]);
    } else if (arg == "--bluetooth") {
      blueTooth = true;
    } else if (arg == "--no-start") {
      startNow = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--bluetooth] [--nick <name>] [--no-start] [--accept "
                   "always|refuse|never|ask]\n",
                   argv[0]);
      return 2;
    }
  }

  auto loop = tw::rt::RunLoop::main();
  auto wifi = tw::TpWifiContext::defaultWifiContext();
  auto printer = std::make_shared<Printer>();
  wifi->ssdp()->svr().setListener(printer);
  // The receiver's first attempt came before the printer was there.
  say(wifi->ssdp()->svr().isListening() ? "receiver listening" : "receiver not listening");
  auto spider = tw::TpSpider::defaultSpider();
  auto card = spider->getMyDevice();
  // The engine answers card requests, send requests and uploads of other engines.
  auto executor = tw::TpActionExecutor::defaultExecutor();
  auto prompter = std::make_shared<Prompter>(policy);
  executor->setRequestActionListener(prompter);
  auto asked = tw::rt::NotificationCenter::defaultCenter().addObserver(
      tw::TpActionExecutor::kGetDeviceInfoFinishedNotification, [](const tw::rt::Notification& n) {
        if (auto* asker = std::any_cast<std::shared_ptr<tw::TpPeer>>(&n.object); asker && *asker) {
          say("asked " + describe(**asker));
        }
      });
  // Posted as each outgoing file ends; the task is done once none is waiting or transferring.
  auto finished = tw::rt::NotificationCenter::defaultCenter().addObserver(
      tw::TpTaskInfo::kTaskDidFinishedNotification, [](const tw::rt::Notification& n) {
        auto* file = std::any_cast<std::shared_ptr<tw::TpFile>>(&n.object);
        auto task = file && *file ? (*file)->mTask() : nullptr;
        if (!task || task->mStatus() != tw::TpFileStatusDone || !task->mDevice()) return;
        say("finished " + task->mDevice()->getPeerId().value_or("-") + " " + wallClockNow());
      });
  if (blueTooth) {
    tw::BlueToothInterface::defaultBlueToothInterface()->attach(executor,
                                                                tw::TpTransports::shared());
    spider->setSpiderType(tw::TpSpider::SpiderTypeWifi | tw::TpSpider::SpiderTypeBluetooth);
  }
  auto server = tw::HTTPServer::server();
  say(server->port() != 0 ? "http listening" : "http not listening");
  say("ready " + describe(*card));
  if (startNow) spider->startDiscover();

  std::thread input([loop, spider, wifi, executor, prompter, blueTooth] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const std::string command = line.substr(0, line.find(' '));
      const std::string rest =
          line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (command == "quit") break;
      loop->post([command, rest, spider, wifi, executor, prompter, blueTooth] {
        if (command == "list") {
          for (const auto& peer : spider->getDeviceList()) {
            say("peer " + describe(*peer) +
                (blueTooth ? " type " + std::to_string(peer->getDeviceType()) : ""));
          }
          say("end");
        } else if (command == "me") {
          say("me " + describe(*spider->getMyDevice()));
        } else if (command == "search") {
          wifi->ssdp()->sendRequsetPacket();
          say("ok search");
        } else if (command == "start") {
          spider->startDiscover();
          say("ok start");
        } else if (command == "stop") {
          spider->stopDiscover();
          say("ok stop");
        } else if (command == "nick") {
          const bool stored = tw::tw_common::setNickName(rest) == 0;
          if (stored) spider->ownCardChanged();
          say(stored ? "ok nick" : "error nick");
        } else if (command == "avatar") {
          // As the avatar framer does: the file, then the engine's cached copy, then the peers.
          auto me = spider->getMyDevice();
          auto path = me && me->mPeerId ? tw::TpFileManager::manager()->getAvatarPath(*me->mPeerId)
                                        : std::nullopt;
          std::error_code ec;
          const bool stored =
              path && tw::TpFileManager::manager()->ensureAvatarHome() &&
              std::filesystem::copy_file(rest, *path,
                                         std::filesystem::copy_options::overwrite_existing, ec);
          if (stored) {
            executor->refreshMyIcon();
            spider->ownAvatarChanged();
          }
          say(stored ? "ok avatar" : "error avatar");
        } else if (command == "card") {
          CardFetch::start(rest, spider->getMyDevice());  // the card as it is now
        } else if (command == "network") {
          spider->networkStatusChanged();
          say("ok network");
        } else if (command == "send" || command == "share" || command == "task" ||
                   command == "count" || command == "stopfile" || command == "answer") {
          transferCommand(command, words(rest), *spider, *executor, *prompter);
        } else if (!command.empty()) {
          say("error unknown command " + command);
        }
      });
    }
    loop->post([loop, spider] {
      spider->stopDiscover();
      // As the application does when it ends: unfinished files fail and every task is saved.
      tw::rt::NotificationCenter::defaultCenter().post(tw::TpTaskManager::kAppTerminateNotification,
                                                       {});
      say("bye");
      loop->stop();
    });
  });
  loop->run();
  input.join();
  wifi->ssdp()->svr().shutdown();
  // Requests still waiting on an answer are refused, so the server's workers can end.
  executor->releaseWaitingRequests();
  executor->cancelAll();
  server->stopServer();
  return 0;
}
