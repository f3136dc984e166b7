// The launched program on the harness (ShellTest) with the transfer screens over a registry of
// their own: the real TpSpider over transports whose tables the test fills, avatars in the
// test's folder, counted searches, and session screens whose sends are recorded instead of
// going out.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/ShellFixture.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/transfer/DeviceTransferPageViewController.h"
#include "app/transfer/PeerAvatar.h"
#include "app/transfer/TransferEngines.h"
#include "app/transfer/TransferSessionOpener.h"
#include "media/Bitmap.h"
#include "media/PngEncoder.h"
#include "peer/model/TpDeviceContext.h"
#include "peer/model/TpPeer.h"
#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "ui/render/Renderer.h"

namespace tw::testing {

// A transport whose table the test fills.
struct FakeTransport : TpDeviceContext {
  std::shared_ptr<TpPeer> getCurDevice() override { return me; }
  void startDiscover() override { ++starts; }
  void stopDiscover() override { ++stops; }
  TpPeerTable getDeviceList() override { return table; }
  TpPeerTable table;
  std::shared_ptr<TpPeer> me;
  int starts = 0;
  int stops = 0;
};

inline std::shared_ptr<TpPeer> makePeer(const std::string& id, const std::string& name,
                                        int32_t product = TpPeer::TpProductIdPhone,
                                        const std::string& ip = "127.0.0.1") {
  auto p = TpPeer::init();
  p->mPeerId = id;
  p->mDeviceName = name;
  p->mProductId = product;
  p->mIp = ip;
  p->mPort = "8080";
  return p;
}

class TransferHomeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // On Wi-Fi, so no network alert covers the screens.
    host->status = NetStatusWiFi;
    internet->status = NetStatusWiFi;
    wifi = std::make_shared<FakeTransport>();
    bluetooth = std::make_shared<FakeTransport>();
    spider = std::make_shared<TpSpider>([this](unsigned type) -> std::shared_ptr<TpDeviceContext> {
      if (type == TpDeviceContext::kWifiContext) return wifi;
      if (type == TpDeviceContext::kBlueToothContext) return bluetooth;
      return nullptr;
    });
    files = std::make_shared<TpFileManager>(folder / "Documents");
    TransferEngines e;
    e.spider = spider;
    e.searchNow = [this] { ++searches; };
    e.files = files;
    e.nickName = [this] { return nick; };
    PeerAvatar::clearCache();
    TpTaskManager::Config taskConfig;
    taskConfig.files = files;
    // No transports: nothing reaches out from here.
    taskConfig.taskContext.transports = std::make_shared<TpTransports>();
    tasks = std::make_shared<TpTaskManager>(taskConfig);
    TransferDevInteractionViewController::Engines session;
    session.tasks = tasks.get();
    session.sendFiles = [this](const std::vector<std::string>& paths,
                               const std::vector<std::string>&,
                               const std::shared_ptr<TpDevice>& device,
                               std::weak_ptr<ITpResponseActionListener>) -> std::optional<TpToken> {
      sends.push_back({paths, {}, device});
      return std::nullopt;
    };
    session.shareFiles = [this](
                             const std::vector<TpActionParser::ShareItem>& items,
                             const std::shared_ptr<TpDevice>& device,
                             std::weak_ptr<ITpResponseActionListener>) -> std::optional<TpToken> {
      std::vector<std::string> names;
      for (const auto& item : items) names.push_back(item.name);
      sends.push_back({{}, names, device});
      return std::nullopt;
    };
    session.listedPeers = [this] { return spider->getDeviceList(); };
    session.cancelDownload = [](const std::string&, const std::shared_ptr<TpFile>&) {};
    session.saveThread = []() -> rt::Thread* { return nullptr; };
    session.opener = FileOpener::Services{};
    session.forwardFiles = [](const std::vector<std::string>&, ui::ViewController&) {};
    e.session = session;
    TransferEngines::setDefault(e);
  }

  void TearDown() override {
    TrsMainPageViewController::setTransferScreenMaker({});
    TransferEngines::setDefault(std::nullopt);
    PeerAvatar::clearCache();
    ShellTest::TearDown();
  }

  void list(std::initializer_list<std::shared_ptr<TpPeer>> peers) {
    wifi->table.clear();
    for (const auto& p : peers) wifi->table[*p->mPeerId] = p;
  }

  // A small picture stored as the peer's avatar, as a received card leaves it.
  // `side` changes the file, as a new picture from the peer would.
  void storeAvatar(const std::string& peerId, uint8_t red, uint32_t side = 16) {
    auto bitmap = media::Bitmap::create(side, side);
    ASSERT_TRUE(bitmap);
    bitmap->fill(red, 80, 160, 255);
    auto png = media::PngEncoder::encode(*bitmap);
    ASSERT_TRUE(png);
    ASSERT_TRUE(files->ensureAvatarHome());
    std::ofstream(*files->getAvatarPath(peerId), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  }

  // The avatar `view` (drawn from storeAvatar with `red`) as the window shows it: its middle in
  // the avatar's colour (a frame picture may tint it a little), its outermost corner pixel not,
  // as the rounded frame over it leaves that corner out.
  void expectClippedAvatar(ui::View& view, uint8_t red) {
    harness->window().layoutPass();
    ui::Renderer renderer(harness->window().bounds().size(), 1);
    renderer.render(harness->window());
    auto isAvatar = [&](double x, double y) {
      const uint8_t* row = renderer.pixels() + renderer.stride() * int(y);
      uint32_t px = 0;
      std::memcpy(&px, row + 4 * int(x), 4);
      const int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
      return std::abs(r - red) < 30 && std::abs(g - 80) < 30 && std::abs(b - 160) < 30;
    };
    const ui::Rect f = ui::testing::Harness::windowFrame(view);
    EXPECT_TRUE(isAvatar(f.x + f.width / 2, f.y + f.height / 2)) << "the avatar shows";
    EXPECT_FALSE(isAvatar(f.x, f.y)) << "its corner is clipped to the frame";
  }

  void push(std::shared_ptr<ui::ViewController> screen) {
    app->navigationController()->pushViewController(std::move(screen), false);
    harness->settle();
  }
  ui::ViewController* top() const { return app->navigationController()->topViewController(); }

  std::shared_ptr<FakeTransport> wifi, bluetooth;
  std::shared_ptr<TpSpider> spider;
  std::shared_ptr<TpFileManager> files;
  std::optional<std::string> nick = std::string("我的手机");
  int searches = 0;
  std::shared_ptr<TpTaskManager> tasks;
  // What the session screens were asked to send: local paths, or the names of drive files.
  struct Send {
    std::vector<std::string> paths, shared;
    std::shared_ptr<TpDevice> device;
  };
  std::vector<Send> sends;
  // The session screen on top, if that is what is on top.
  TransferDevInteractionViewController* session() const {
    return dynamic_cast<TransferDevInteractionViewController*>(top());
  }
};

}  // namespace tw::testing
