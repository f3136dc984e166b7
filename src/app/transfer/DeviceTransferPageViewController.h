// The home of the peer transfer ("文件传输"): the own card (avatar and nick name, both leading to
// the card editor), the photo and video send buttons, the Bluetooth switch and the grid of the
// nearby devices, refreshed every 1.5 s while the screen is visible. A device opens its session
// screen; the title bar leads back and to the transfer history.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/TwoLayerViewController.h"
#include "app/transfer/PeerAvatar.h"
#include "app/transfer/TransferEngines.h"
#include "ui/AlertView.h"
#include "ui/ScrollView.h"

namespace tw {

class TpPeer;

class DeviceTransferPageViewController : public TwoLayerViewController,
                                         public ui::AlertViewDelegate,
                                         public ui::ScrollViewDelegate {
 public:
  static constexpr const char* kTitle = "文件传输";
  static constexpr double kRefreshSeconds = 1.5;
  static constexpr int kFirstDeviceTag = 600;
  static constexpr int kNickNameTag = 2;
  static constexpr int kBlueToothButtonTag = 5;
  static constexpr int kBlueToothLabelTag = 1;
  static constexpr int kDeviceCountTag = 8;
  static constexpr double kGridTop = 320;

  DeviceTransferPageViewController();
  explicit DeviceTransferPageViewController(TransferEngines engines);
  ~DeviceTransferPageViewController() override;
  const char* className() const override { return "DeviceTransferPageViewController"; }

  // Makes this screen the main page's transfer screen.
  static void registerAsTransferScreen();

  // Where the grid puts its k-th button, and the scroll height for n devices.
  static ui::Rect gridFrame(int k);
  static double contentHeight(int n);

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void startRefresh();
  void refreshDevicesView();
  void layoutTopScrollImages();
  void backbtnPress();
  void historybtnPress();
  void editbtnPress();
  void picbtnPress();
  void movbtnPress();
  void connectbtnPress();
  void usrDevBtnAction(int tag);
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  ui::ScrollView* scrollview() const { return scrollview_.get(); }
  // The own avatar on the card; the card editor sets its picture when it finishes.
  ui::ImageView* imgview() const { return imgview_.get(); }
  ui::Label* nickNameLabel() const { return nickName_.get(); }
  const std::vector<std::shared_ptr<TpPeer>>& devicesArray() const { return devicesArray_; }
  int curdevcount() const { return curdevcount_; }
  bool isRefreshing() const { return timer_ != nullptr; }
  // Grid rebuilds so far (the refresh skips a rebuild when nothing it shows changed).
  int gridBuilds() const { return gridBuilds_; }

 private:
  // What the grid shows of one device: a change in any of it rebuilds the grid.
  struct Shown {
    std::optional<std::string> peerId;
    std::optional<std::string> name;
    int32_t productId = 0;
    std::optional<PeerAvatar::Stamp> avatar;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> shownOf(const std::vector<std::shared_ptr<TpPeer>>& peers) const;
  std::shared_ptr<ui::Button> gridButton(const TpPeer& peer, int index);
  void stopRefresh();
  void updateBlueToothLabel();
  ui::ImagePtr ownAvatar() const;

  TransferEngines engines_;
  std::shared_ptr<ui::ScrollView> scrollview_;
  std::shared_ptr<ui::ImageView> imgview_;
  std::shared_ptr<ui::Label> nickName_;
  std::shared_ptr<ui::Label> blueToothLabel_;
  std::shared_ptr<ui::Label> countLabel_;
  std::shared_ptr<rt::Timer> timer_;
  int curdevcount_ = 0;
  std::vector<std::shared_ptr<TpPeer>> devicesArray_;
  std::optional<std::vector<Shown>> shown_;
  int gridBuilds_ = 0;
};

}  // namespace tw
