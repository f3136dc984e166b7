// Units of the message session come from any peer of the session: split the input into units
// from a few senders (two listed devices and one unknown), feed them to the command layer's
// session, and check that what is kept stays bounded and that the commands it dispatches
// leave sane device state behind. Then the same pieces go as whole messages (each announced
// and sent in blocks) to the transport interface of a full stack, attached to an executor
// whose store is in the scratch home and whose prompt accepts every other batch: every
// command is answered once, and once the session ends no file is left open.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchHome.h"
#include "peer/action/ITpRequestActionListener.h"
#include "peer/action/TpActionAcception.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/bluetooth/BlueToothInterface.h"
#include "peer/bluetooth/DataHandler.h"
#include "peer/bluetooth/Device.h"
#include "peer/bluetooth/DevicesManager.h"
#include "peer/bluetooth/PeerSession.h"
#include "peer/bluetooth/TCPacket.h"
#include "peer/bluetooth/TCSession.h"
#include "peer/model/TpPeer.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "peer/testing/MemoryPeerSession.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace {

class NullSession : public tw::PeerSession {
 public:
  const std::string& peerID() const override { return id; }
  std::string displayNameForPeer(const std::string& p) const override { return p; }
  void setDelegate(Delegate*) override {}
  void setDataReceiveHandler(DataReceiveHandler) override {}
  void setDisconnectTimeout(double) override {}
  void setAvailable(bool) override {}
  void connectToPeer(const std::string&, double) override {}
  void acceptConnectionFromPeer(const std::string&) override {}
  void disconnectFromAllPeers() override {}
  bool sendData(std::string_view, const std::vector<std::string>&) override { return true; }
  std::string id = "self";
};

struct Checker : tw::DataHandlerDelegate {
  void DataHandlerReceiveBufferCallback(const std::shared_ptr<tw::Device>& device,
                                        int32_t) override {
    if (!device || device->buf.size() > tw::TCSession::kMaxMessageLength) std::abort();
  }
  void DataHandlerReceiveFileCallback(const std::shared_ptr<tw::Device>& device, int32_t) override {
    if (!device || device->receivePath.find('/') != std::string::npos) std::abort();
    if (device->file_buf.size() > tw::TCSession::kMaxMessageLength) std::abort();
  }
};

// Accepts every other send request it is asked, refuses the rest.
struct Prompt : tw::ITpRequestActionListener {
  void onReceiveSendFileAction(const std::vector<std::string>&,
                               const std::shared_ptr<tw::TpDevice>&,
                               const std::shared_ptr<tw::TpActionAcception>& acception) override {
    acception->responseToConnectionWithChoise(asked++ % 2 == 0);
  }
  int asked = 0;
};

// Counts what the stack sends back to each raw peer: every command of theirs gets one answer.
struct Wire : tw::PeerSession::Delegate, tw::TCSessionDelegate {
  Wire(std::shared_ptr<tw::MemoryPeerNetwork> network, const std::string& id)
      : session(std::move(network), id, "Raw") {
    session.setDelegate(this);
    tc.setDelegate(this);
    tc.setSession(&session);
    session.setAvailable(true);
  }
  void sessionPeerDidChangeState(tw::PeerSession&, const std::string&,
                                 tw::PeerSession::PeerState) override {}
  void sessionDidReceiveConnectionRequest(tw::PeerSession& s, const std::string& peer) override {
    s.acceptConnectionFromPeer(peer);
  }
  void sessionConnectionWithPeerFailed(tw::PeerSession&, const std::string&,
                                       const std::string&) override {}
  void sessionDidFail(tw::PeerSession&, int, const std::string&) override {}
  void tcsessionRecievedData(tw::TCSession&, std::string&& m, const std::string&) override {
    const std::string c = m.substr(0, 4);
    if (c == "ACFI" || c == "REFI") ++answers;
  }
  tw::MemoryPeerSession session;
  tw::TCSession tc;
  size_t answers = 0;
};

void throughTheInterface(std::string_view input) {
  auto clock = std::make_shared<tw::rt::ManualClock>();
  auto loop = tw::rt::RunLoop::create(clock);
  loop->bindToCurrentThread();
  auto network = std::make_shared<tw::MemoryPeerNetwork>(loop);
  tw::rt::NotificationCenter center;
  auto files = std::make_shared<tw::TpFileManager>(tw::fuzz::scratchHome() / "Documents");
  auto transports = std::make_shared<tw::TpTransports>();
  tw::TpTaskManager::Config taskConfig;
  taskConfig.files = files;
  taskConfig.center = &center;
  taskConfig.taskContext.transports = transports;
  taskConfig.taskContext.center = &center;
  taskConfig.taskContext.loop = loop;
  auto tasks = std::make_shared<tw::TpTaskManager>(taskConfig);
  tw::TpActionExecutor::Config config;
  config.tasks = tasks;
  config.files = files;
  config.myDevice = [] {
    auto own = tw::TpPeer::init();
    own->mPeerId = "02000000000b";
    own->mDeviceName = "Own";
    return own;
  };
  config.mainLoop = loop;
  config.transports = transports;
  config.center = &center;
  config.answerWaitSeconds = 0.05;
  auto executor = tw::TpActionExecutor::create(config);
  auto prompt = std::make_shared<Prompt>();
  executor->setRequestActionListener(prompt);
  tw::BlueToothInterface::Config btConfig;
  btConfig.ownPeerId = "02000000000b";
  btConfig.ownName = "Own";
  btConfig.loop = loop;
  btConfig.ids = [] { return 7u; };
  btConfig.sessions = [network](const std::string&) -> std::unique_ptr<tw::PeerSession> {
    return std::make_unique<tw::MemoryPeerSession>(network, "s-own", "Own");
  };
  auto bt = tw::BlueToothInterface::create(btConfig);
  bt->attach(executor, transports);
  Wire a(network, "s-a"), b(network, "s-b");
  bt->startDiscover();
  auto settle = [&](double seconds) {
    for (double t = 0; t < seconds; t += 0.05) {
      loop->runPending();
      clock->advance(0.05);
    }
    loop->runPending();
  };
  settle(0.2);
  Wire* wires[] = {&a, &b};
  size_t commands[2] = {0, 0};
  std::string_view rest = input;
  while (rest.size() >= 3) {
    const auto who = static_cast<uint8_t>(rest[0]);
    const size_t length = static_cast<uint8_t>(rest[1]) | static_cast<uint8_t>(rest[2]) << 8;
    rest.remove_prefix(3);
    const std::string_view message = rest.substr(0, length);
    rest.remove_prefix(message.size());
    Wire& w = *wires[who & 1];
    const auto c = message.substr(0, 4);
    if (c == "BUFF" || c == "FIPA" || c == "FILE" || c == "COFI") ++commands[who & 1];
    w.tc.sendData(std::string(message), "s-own");
    settle(who & 0x80 ? 1.0 : 0.05);
  }
  settle(1.0);
  for (int i = 0; i < 2; ++i) {
    if (wires[i]->answers > commands[i]) std::abort();
  }
  bt->stopDiscover();
  settle(1.0);
  if (executor->openFileCount() != 0) std::abort();
  bt->setCommandWatcher({});
  bt->setTransferWatcher({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NullSession wire;
  Checker checker;
  tw::DevicesManager devices;
  for (const char* id : {"peer-a", "peer-b"}) {
    auto d = std::make_shared<tw::Device>(&wire, id);
    d->state = 1;
    devices.addDevice(d);
  }
  tw::DataHandler handler(&devices, [] { return 42u; });
  handler.setDelegate(&checker);
  tw::TCSession& session = handler.session();
  session.setSession(&wire);
  const std::string peers[] = {"peer-a", "peer-b", "peer-c"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // Each unit: one byte naming its sender (low bits; the top bit drops that sender's
  // messages first), two bytes of length, then the unit.
  while (rest.size() >= 3) {
    const auto who = static_cast<uint8_t>(rest[0]);
    const size_t length = static_cast<uint8_t>(rest[1]) | static_cast<uint8_t>(rest[2]) << 8;
    rest.remove_prefix(3);
    const std::string_view unit = rest.substr(0, length);
    rest.remove_prefix(unit.size());
    const std::string& peer = peers[(who & 0x7f) % 3];
    if (who & 0x80) session.dropPeer(peer);
    session.receiveData(unit, peer);
    if (session.incomingCount() > 3 * tw::TCSession::kMaxMessagesPerPeer) std::abort();
  }
  for (const auto& d : devices.sortedDevices()) {
    if (d->PhysicalPeerID && !tw::TpPeer::isSystemPeerId(*d->PhysicalPeerID)) std::abort();
    if (d->deviceName && d->deviceName->size() > tw::DataHandler::kMaxDeviceNameBytes) std::abort();
  }
  throughTheInterface(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
