/*
 * Carries whole messages over a peer session in three steps: the sender announces an id and a
 * length, the receiver answers ready, and the sender then sends the blocks. sendData keeps the
 * message in mRequests until onReady takes it out; on the other side onAnnounce opens a file in
 * mFiles and onBlock fills it until it is delivered. Messages are matched by id and peer together,
 * so two peers may use the same id. mHeld is the sum of the buffer sizes in mFiles and has to
 * follow each change to them.
 */
#include "peer/bluetooth/TCSession.h"

#include <algorithm>
#include <random>

#include "peer/bluetooth/PeerSession.h"
#include "peer/bluetooth/TCPacket.h"

namespace tw {
namespace {

uint32_t readLE32(std::string_view p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p.data());
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

TCSession::IdSource randomIds() {
  // The engine is shared because std::function copies its target: copies of the source then
  // continue one sequence instead of repeating it.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return static_cast<uint32_t>((*engine)()); };
}

}  // namespace

TCSession::TCSession(IdSource ids) : mIds(ids ? std::move(ids) : randomIds()) {}

void TCSession::setSession(PeerSession* session) {
  // The handler captures this object, so the old session must still be alive here and loses the
  // handler before it is forgotten.
  if (mSession) mSession->setDataReceiveHandler({});
  mSession = session;
  if (mSession) {
    mSession->setDataReceiveHandler(
        [this](std::string_view unit, const std::string& peer) { receiveData(unit, peer); });
  }
}

void TCSession::send(std::string_view unit, const std::string& peer) {
  if (!mSession) return;
  mTo.assign(1, peer);
  mSession->sendData(unit, mTo);
}

void TCSession::sendData(std::string data, const std::string& peer) {
  const size_t waiting = std::count_if(mRequests.begin(), mRequests.end(),
                                       [&](const Request& r) { return r.peer == peer; });
  if (waiting >= kMaxWaitingPerPeer) {
    // Requests are appended at the back, so the first match is this peer's oldest. It is given up
    // to make room, and a later ready for it finds nothing.
    auto oldest = std::find_if(mRequests.begin(), mRequests.end(),
                               [&](const Request& r) { return r.peer == peer; });
    mRequests.erase(oldest);
  }
  const uint32_t id = mIds();
  std::string length;
  const auto size = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) length.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  send(TCPacket(id, 0, TCPacket::TCPacketFlagAnnounce, length).encodeToData(), peer);
  mRequests.push_back({id, peer, std::move(data)});
}

void TCSession::receiveData(std::string_view unit, const std::string& peer) {
  auto packet = TCPacket::initWithData(unit);
  if (!packet) {
    if (mDelegate) mDelegate->tcsessionCouldNotHandleDataFromPeer(*this, peer);
    return;
  }
  const uint8_t flags = packet->packetFlags[0];
  // Flags are tested as bits with ready first, so a packet with both bits set (3) counts as ready.
  // With neither bit set it is a block.
  if (flags & TCPacket::TCPacketFlagReady) {
    onReady(packet->uniqueID, peer);
  } else if (flags & TCPacket::TCPacketFlagAnnounce) {
    onAnnounce(packet->uniqueID, packet->packetData, peer);
  } else {
    onBlock(packet->uniqueID, packet->blockAddress, packet->packetData, peer);
  }
}

void TCSession::onReady(uint32_t id, const std::string& peer) {
  // The last match wins, and only the peer the message was announced to may ask for it.
  auto it = std::find_if(mRequests.rbegin(), mRequests.rend(),
                         [&](const Request& r) { return r.uid == id && r.peer == peer; });
  if (it == mRequests.rend()) return;
  // Taken out of the list before sending, so the bytes stay put whatever happens to mRequests
  // meanwhile, and a second ready for the same id sends nothing.
  Request request = std::move(*it);
  mRequests.erase(std::next(it).base());
  const std::string_view message = request.data;
  for (size_t offset = 0; offset < message.size(); offset += TCPacket::kBlockSize) {
    // substr stops at the end of the message: 1200 bytes go out as 512, 512 and 176, at offsets 0,
    // 512 and 1024.
    const auto block = message.substr(offset, TCPacket::kBlockSize);
    TCPacket(id, static_cast<uint32_t>(offset), TCPacket::TCPacketFlagData, block)
        .encodeInto(mUnit);
    send(mUnit, peer);
  }
  // Frees the block buffer, which was reused for the whole message, instead of keeping it between
  // messages.
  mUnit.clear();
  mUnit.shrink_to_fit();
  if (mDelegate) mDelegate->tcsessionFinishedSendingData(*this);
}

void TCSession::onAnnounce(uint32_t id, std::string_view payload, const std::string& peer) {
  if (payload.size() < 4) {
    if (mDelegate) mDelegate->tcsessionCouldNotHandleDataFromPeer(*this, peer);
    return;
  }
  const uint64_t length = readLE32(payload);
  const auto sameId = [&](const std::unique_ptr<TCFile>& f) {
    return f->uniqueID == id && f->peerID == peer;
  };
  const size_t inProgress =
      std::count_if(mFiles.begin(), mFiles.end(), [&](const auto& f) { return f->peerID == peer; });
  // A repeated id from the same peer is refused while the first message is unfinished, as its
  // blocks could not be told apart.
  if (length > kMaxMessageLength || inProgress >= kMaxMessagesPerPeer ||
      std::any_of(mFiles.begin(), mFiles.end(), sameId)) {
    if (mDelegate) mDelegate->tcsessionCouldNotHandleDataFromPeer(*this, peer);
    return;
  }
  auto file = std::make_unique<TCFile>(length, id, peer);
  const bool empty = file->complete();
  // The file is listed before ready goes out, so the blocks that answer it have somewhere to go.
  mFiles.push_back(std::move(file));
  send(TCPacket(id, 0, TCPacket::TCPacketFlagReady, TCPacket::kReadyPayload).encodeToData(), peer);
  if (mDelegate) mDelegate->tcsessionStartGettingDataFromPeer(*this, peer);
  if (empty) {
    // An empty message has no blocks: it is complete as soon as it is announced.
    auto it = std::find_if(mFiles.begin(), mFiles.end(), sameId);
    if (it == mFiles.end()) return;
    std::unique_ptr<TCFile> done = std::move(*it);
    mFiles.erase(it);
    if (mDelegate)
      mDelegate->tcsessionRecievedData(*this, std::move(done->totalData), done->peerID);
  }
}

void TCSession::onBlock(uint32_t id, uint32_t address, std::string_view payload,
                        const std::string& peer) {
  auto it = std::find_if(mFiles.begin(), mFiles.end(), [&](const std::unique_ptr<TCFile>& f) {
    return f->uniqueID == id && f->peerID == peer;
  });
  // Blocks of a message that was finished, refused or dropped are ignored without telling the
  // delegate.
  if (it == mFiles.end()) return;
  const size_t growth = (*it)->growthFor(address, payload.size());
  // Checked before storing, so the limit holds before memory is taken. A block that fills a gap or
  // repeats has growth 0 and passes even at the limit; one that would exceed it costs its whole
  // message.
  if (growth > 0 && mHeld + growth > kMaxHeldBytes) {
    mHeld -= (*it)->totalData.size();
    mFiles.erase(it);
    if (mDelegate) mDelegate->tcsessionCouldNotHandleDataFromPeer(*this, peer);
    return;
  }
  const size_t before = (*it)->totalData.size();
  if (!(*it)->storeBlock(address, payload)) return;
  // Counts the real growth, which for a block past a gap includes the gap: a first block at 1024
  // with 512 bytes adds 1536.
  mHeld += (*it)->totalData.size() - before;
  if (!(*it)->complete()) return;
  // Unlisted and uncounted before delivery, so the delegate may send or drop peers from its
  // callback without meeting this message again.
  std::unique_ptr<TCFile> done = std::move(*it);
  mFiles.erase(it);
  mHeld -= done->totalData.size();
  if (mDelegate) mDelegate->tcsessionRecievedData(*this, std::move(done->totalData), done->peerID);
}

// Forgets both directions for a peer, unfinished incoming messages and those still waiting for a
// ready, without calling the delegate. An unknown peer changes nothing.
void TCSession::dropPeer(const std::string& peer) {
  std::erase_if(mFiles, [&](const std::unique_ptr<TCFile>& f) {
    if (f->peerID != peer) return false;
    mHeld -= f->totalData.size();
    return true;
  });
  std::erase_if(mRequests, [&](const Request& r) { return r.peer == peer; });
}

}  // namespace tw
