// Units of the message session come from any peer of the session: split the input into units
// from a few senders (two listed devices and one unknown), feed them to the command layer's
// session, and check that what is kept stays bounded and that the commands it dispatches
// leave sane device state behind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "peer/bluetooth/DataHandler.h"
#include "peer/bluetooth/Device.h"
#include "peer/bluetooth/DevicesManager.h"
#include "peer/bluetooth/PeerSession.h"
#include "peer/bluetooth/TCSession.h"
#include "peer/model/TpPeer.h"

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
  return 0;
}
