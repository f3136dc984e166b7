// tarnwick-node: runs one peer engine with its own application home (TARNWICK_HOME) and
// prints each event as one line on standard output. Commands, one per line on standard input:
//   list            the merged device list, one "peer" line each, then "end"
//   me              the own card
//   search          one alive and one search datagram
//   start, stop     start or stop discovery (stop sends the byebyes)
//   nick <name>     store a new nick name (announced from the next start on)
//   network         tell the engine that the network changed
//   card <ip>       ask the engine at <ip> (port 2146) for its card: "card ..." or "error card"
//   quit            stop discovery and end (also at the end of input)
// Options: --nick <name> stores a nick name before anything starts; --no-start leaves
// discovery stopped until "start". The engine's HTTP server answers other engines' card
// requests with the own card, printing "asked ..." for each asker.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/tw_common.h"
#include "peer/http/HTTPServer.h"
#include "peer/http/ServerInfoResponder.h"
#include "peer/http/TpURLLoader.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpSpider.h"
#include "peer/model/TpWifiContext.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "peer/xml/TpActionParser.h"
#include "rt/RunLoop.h"

namespace {

std::mutex outMutex;

void say(const std::string& line) {
  std::lock_guard lock(outMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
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

}  // namespace

int main(int argc, char** argv) {
  bool startNow = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--nick" && i + 1 < argc) {
      tw::tw_common::setNickName(argv[++i]);
    } else if (arg == "--no-start") {
      startNow = false;
    } else {
      std::fprintf(stderr, "usage: %s [--nick <name>] [--no-start]\n", argv[0]);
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
  auto card = wifi->ssdp()->getCurDevice();
  // Other engines may ask for this engine's card over HTTP.
  auto me = spider->getMyDevice();
  auto responder = std::make_shared<tw::ServerInfoResponder>(
      [me] { return me; }, tw::ServerInfoResponder::IconSource{},
      [](const std::shared_ptr<tw::TpPeer>& asker) { say("asked " + describe(*asker)); });
  auto server = tw::HTTPServer::server();
  server->setDelegate(responder);
  say(server->port() != 0 ? "http listening" : "http not listening");
  say("ready " + describe(*card));
  if (startNow) spider->startDiscover();

  std::thread input([loop, spider, wifi, me] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const std::string command = line.substr(0, line.find(' '));
      const std::string rest =
          line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (command == "quit") break;
      loop->post([command, rest, spider, wifi, me] {
        if (command == "list") {
          for (const auto& peer : spider->getDeviceList()) say("peer " + describe(*peer));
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
          say(tw::tw_common::setNickName(rest) == 0 ? "ok nick" : "error nick");
        } else if (command == "card") {
          CardFetch::start(rest, me);
        } else if (command == "network") {
          spider->networkStatusChanged();
          say("ok network");
        } else if (!command.empty()) {
          say("error unknown command " + command);
        }
      });
    }
    loop->post([loop, spider] {
      spider->stopDiscover();
      say("bye");
      loop->stop();
    });
  });
  loop->run();
  input.join();
  wifi->ssdp()->svr().shutdown();
  server->stopServer();
  return 0;
}
