#include "app/transfer/TransferSendDevListViewController.h"

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/DeviceSearchAnimation.h"
#include "app/transfer/PanelLabel.h"
#include "app/transfer/PeerAvatar.h"
#include "app/transfer/TransferSessionOpener.h"
#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"
#include "rt/Utf8.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

namespace {
const Color kNameColor = Color::rgb(0.22, 0.309, 0.47);

}  // namespace

TransferSendDevListViewController::TransferSendDevListViewController()
    : TransferSendDevListViewController(TransferEngines::defaults()) {}

TransferSendDevListViewController::TransferSendDevListViewController(TransferEngines engines)
    : engines_(std::move(engines)) {}

// The timer's callback holds a bare this, so it has to be cancelled before the object goes.
TransferSendDevListViewController::~TransferSendDevListViewController() { stopTimer(); }

std::shared_ptr<TransferSendDevListViewController> TransferSendDevListViewController::pushWithFiles(
    SendFileInfo files) {
  auto chooser = std::make_shared<TransferSendDevListViewController>();
  chooser->setToSendFileList(std::move(files));
  if (auto* nav = WTUIManager::mainNavigationController()) nav->pushViewController(chooser, true);
  return chooser;
}

void TransferSendDevListViewController::loadView() {
  TwoLayerViewController::loadView();
  setTitleLayerTitleText(kTitle);
  addTitleLayerBackButton(*this, 6, [this] { backbtnPress(); });

  tableView_ = TableView::create({0, 0, 320, 400});
  tableView_->setBackgroundColor(Color::clear());
  tableView_->setSeparatorStyle(TableView::SeparatorStyle::kNone);
  tableView_->setAutoresizingMask(kFlexibleHeight);
  tableView_->setRowHeight(kRowHeight);
  tableView_->setDataSource(weakAs<TableViewDataSource>(this));
  tableView_->setDelegate(weakAs<TableViewDelegate>(this));
  contentLayerView->addSubview(tableView_);

  // The guide reports back through its delegate, and its exit is handled like a press of the back
  // button, so it can close the whole chooser.
  if (DeviceGuideController::shouldShow()) {
    auto guide = DeviceGuideController::create();
    guide->mDelegate = weakAs<DeviceGuideControllerRequestSuperViewExitDelegate>(this);
    view().addSubview(guide);
  }
}

void TransferSendDevListViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  if (engines_.spider) engines_.spider->startDiscover();
}

void TransferSendDevListViewController::viewWillAppear(bool animated) {
  TwoLayerViewController::viewWillAppear(animated);
  // The devices known now are shown at once; the timer keeps them fresh.
  reloadDevices();
  startTimer();
  if (engines_.searchNow) engines_.searchNow();
}

void TransferSendDevListViewController::viewWillDisappear(bool animated) {
  stopTimer();
  TwoLayerViewController::viewWillDisappear(animated);
}

void TransferSendDevListViewController::startTimer() {
  // An earlier timer is cancelled first: viewWillAppear and the no-device panel both lead here,
  // and two live timers would count empty ticks twice as fast.
  stopTimer();
  timer_ = every(kRefreshSeconds, [this] { handleTimer(); });
}

void TransferSendDevListViewController::stopTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void TransferSendDevListViewController::backbtnPress() {
  stopTimer();
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

void TransferSendDevListViewController::reloadDevices() {
  // Without a spider the list is empty, which leaves just the search row. shown_ changes before
  // reloadData because the row callbacks read it.
  shown_ =
      engines_.spider ? engines_.spider->getDeviceList() : std::vector<std::shared_ptr<TpPeer>>{};
  if (tableView_) tableView_->reloadData();
}

void TransferSendDevListViewController::handleTimer() {
  reloadDevices();
  // One tick with a device sets the count back to 0, so 39 empty ticks, a device and another empty
  // tick give 1. The 40th empty tick in a row, after 40 * 1.5 = 60 s, brings up the panel.
  mSearch = shown_.empty() ? mSearch + 1 : 0;
  if (mSearch >= kEmptyTicksBeforePanel) {
    // Ticks stop while the panel is up, or another panel would be added after 40 more;
    // DeviceeSearchFailViewRunTimer starts them again.
    stopTimer();
    auto panel = DeviceSearchFailView::create(engines_.spider);
    panel->mDelegate = weakAs<DeviceeSearchFailViewRunTimerDelegate>(this);
    view().addSubview(panel);
    mSearch = 0;
  }
}

int TransferSendDevListViewController::numberOfRows(TableView&, int) {
  // Three devices give four rows, 0 to 2 for the devices and 3 for the search row; no devices
  // still gives one row.
  return static_cast<int>(shown_.size()) + 1;
}

std::shared_ptr<TableViewCell> TransferSendDevListViewController::cellForRow(TableView&,
                                                                             IndexPath indexPath) {
  size_t row = static_cast<size_t>(indexPath.row);
  // The bounds test comes first, as the last row has no entry in shown_. A null entry is drawn as
  // a search row too.
  if (row < shown_.size() && shown_[row]) return deviceCell(*shown_[row]);
  return searchCell();
}

std::shared_ptr<TableViewCell> TransferSendDevListViewController::deviceCell(const TpPeer& peer) {
  auto cell = TableViewCell::create();
  cell->setSelectionStyle(TableViewCell::SelectionStyle::kNone);
  auto row = std::make_shared<View>(Rect{0, 0, 320, kRowHeight});
  row->setBackgroundColor(Color::clear());
  ImagePtr avatar;
  if (engines_.files) {
    avatar = PeerAvatar::image(*engines_.files, peer.getPeerId().value_or(""), "tr_middle_head");
  } else {
    avatar = Image::named("tr_middle_head");
  }
  row->addSubview(PeerAvatar::imageView({5, 3, 63, 63}, avatar));
  row->addSubview(ImageView::create({5, 3, 63, 63}, Image::named("tr_middle_head_z")));
  row->addSubview(ImageView::create({290, 28, 14, 16}, Image::named("list_right")));
  row->addSubview(ImageView::create({6, 68, 303, 2}, Image::named("tr_middle_split.png")));
  row->addSubview(panelLabel({80, 18, 150, 36}, rt::shownName(peer.getDeviceName().value_or("")),
                             kNameColor, Font::system(18)));
  cell->contentView().addSubview(row);
  return cell;
}

std::shared_ptr<TableViewCell> TransferSendDevListViewController::searchCell() {
  auto cell = TableViewCell::create();
  cell->setSelectionStyle(TableViewCell::SelectionStyle::kNone);
  auto row = std::make_shared<View>(Rect{0, 0, 320, kRowHeight});
  row->setBackgroundColor(Color::clear());
  row->addSubview(panelLabel({90, 18, 150, 36}, kSearchText, kNameColor, Font::system(18)));
  row->addSubview(DeviceSearchAnimation::create({50, 20, 30, 30}));
  cell->contentView().addSubview(row);
  return cell;
}

void TransferSendDevListViewController::didSelectRow(TableView&, IndexPath indexPath) {
  size_t row = static_cast<size_t>(indexPath.row);
  // The row is the one the user saw: it is looked up in the list the table was drawn from,
  // never in one read now, whose order or members may have moved since.
  if (row >= shown_.size() || !shown_[row]) return;
  const auto tapped = shown_[row];
  const auto id = tapped->getPeerId();
  std::shared_ptr<TpPeer> live;
  // Matching is by id, not by position or pointer: if B was tapped in row 1 of [A, B] and the
  // registry now gives [B, C], B is still found. A peer without an id is never matched and is
  // handled as one that left.
  if (engines_.spider && id) {
    for (const auto& peer : engines_.spider->getDeviceList()) {
      if (peer && peer->getPeerId() == id) {
        live = peer;
        break;
      }
    }
  }
  if (!live) {
    // The device left since the table was drawn: nothing is sent, and the list shows so.
    reloadDevices();
    return;
  }
  auto session = TransferSessionOpener::push(live);
  // push gives null without a navigation stack, and then nothing is sent.
  if (session) TransferSessionOpener::sendFiles(*session, toSendFileList_);
}

void TransferSendDevListViewController::DeviceGuideControllerSuperViewExit() { backbtnPress(); }

void TransferSendDevListViewController::DeviceeSearchFailViewRunTimer() {
  mSearch = 0;
  startTimer();
}

}  // namespace tw
