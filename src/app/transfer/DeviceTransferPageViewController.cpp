#include "app/transfer/DeviceTransferPageViewController.h"

#include <cstdio>

#include "app/shell/TitleLayerButton.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/BlueToothQuestion.h"
#include "app/transfer/DeviceHistoryRecordViewController.h"
#include "app/transfer/DeviceSearchAnimation.h"
#include "app/transfer/OwnDeviceCard.h"
#include "app/transfer/PanelLabel.h"
#include "app/transfer/SelectPhotoToSendController.h"
#include "app/transfer/TransferSessionOpener.h"
#include "app/transfer/TransferVideoSelectViewCtroller.h"
#include "app/transfer/TwTransferEditPhotoVIewController.h"
#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"
#include "rt/Utf8.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

namespace {
const Color kCardColor = Color::rgb(0.22, 0.309, 0.47);
const Color kDeviceColor = Color::rgb(0.435, 0.56, 0.792);
const Color kCountColor = Color::rgb(0.545, 0.784, 0.023);

void push(std::shared_ptr<ViewController> screen) {
  // Does nothing without a navigation controller or a screen, so the button handlers need no
  // checks of their own.
  if (auto* nav = WTUIManager::mainNavigationController(); nav && screen) {
    nav->pushViewController(std::move(screen), true);
  }
}

const char* badgeOf(int32_t productId) {
  switch (productId) {
    case TpPeer::TpProductIdPhone:
    case TpPeer::TpProductIdPhoneOther:
      return "tr_bottom_phone";
    case TpPeer::TpProductIdPc:
      return "tr_bottom_pc";
    default:
      return nullptr;
  }
}
}  // namespace

DeviceTransferPageViewController::DeviceTransferPageViewController()
    : DeviceTransferPageViewController(TransferEngines::defaults()) {}

DeviceTransferPageViewController::DeviceTransferPageViewController(TransferEngines engines)
    : engines_(std::move(engines)) {}

// The timer's action holds a bare this, so it must not outlive the screen.
DeviceTransferPageViewController::~DeviceTransferPageViewController() { stopRefresh(); }

void DeviceTransferPageViewController::registerAsTransferScreen() {
  TrsMainPageViewController::setTransferScreenMaker(
      [] { return std::make_shared<DeviceTransferPageViewController>(); });
}

Rect DeviceTransferPageViewController::gridFrame(int k) {
  // Four columns of 80 fill the width of 320: k = 5 is column 1 of row 1, at x 80 and y kGridTop +
  // 100.
  return {80.0 * (k % 4), kGridTop + 100.0 * (k / 4), 80, 100};
}

double DeviceTransferPageViewController::contentHeight(int n) {
  // No device still leaves room for one row, as the grid's empty look.
  int rows = (n - 1) / 4 + 1;
  // Division truncates toward zero, so n = 0 gives (-1) / 4 + 1 = 1 row, as n = 4 does, and n = 5
  // gives 2. The extra half row leaves 50 points below the last one.
  return kGridTop + 100.0 * (rows + 0.5);
}

void DeviceTransferPageViewController::loadView() {
  TwoLayerViewController::loadView();
  setTitleLayerTitleText(kTitle);

  addTitleLayerBackButton(*this, 6, [this] { backbtnPress(); });

  auto history = Button::create({253, (titleLayerViewSize.height - 31) / 2, 61, 31});
  history->setImage(Image::named("head_history_btn"), kStateNormal);
  history->setImage(Image::named("head_history_btn_press"), kStateSelected);
  history->addAction(ControlEvent::kTouchUpInside, [this] { historybtnPress(); });
  titleLayerView->addSubview(history);

  scrollview_ = std::make_shared<ScrollView>(Rect{0, 0, 320, 416});
  scrollview_->canCancelContentTouches = false;
  scrollview_->indicatorStyle = ScrollView::IndicatorStyle::kWhite;
  scrollview_->setClipsToBounds(true);
  scrollview_->setScrollEnabled(true);
  scrollview_->setPagingEnabled(false);
  scrollview_->showsHorizontalScrollIndicator = false;
  scrollview_->setDelegate(weakAs<ScrollViewDelegate>(this));
  contentLayerView->addSubview(scrollview_);

  auto& s = *scrollview_;
  s.addSubview(ImageView::create({0, 0, 320, 86}, Image::named("tr_middle_backgroud1")));
  auto editMark = ImageView::create({290, 29, 21, 21}, Image::named("tr_middle_edit"));
  s.addSubview(editMark);
  auto edit = Button::create({280, 19, 41, 41});
  edit->addAction(ControlEvent::kTouchUpInside, [this] { editbtnPress(); });
  s.addSubview(edit);

  imgview_ = PeerAvatar::imageView({6, 11, 63, 63}, ownAvatar());
  s.addSubview(imgview_);
  s.addSubview(ImageView::create({6, 11, 63, 63}, Image::named("tr_middle_head_z")));
  auto avatarButton = Button::create({6, 11, 63, 63});
  avatarButton->addAction(ControlEvent::kTouchUpInside, [this] { editbtnPress(); });
  s.addSubview(avatarButton);

  nickName_ =
      panelLabel({75, 20, 160, 40}, engines_.nickName ? engines_.nickName().value_or("") : "",
                 kCardColor, Font::system(18));
  nickName_->setTag(kNickNameTag);
  s.addSubview(nickName_);
  // The mark lies over the label's end.
  s.addSubview(editMark);

  auto pic = Button::create({12, 142, 140, 112});
  pic->setImage(Image::named("tr_middle_pic"), kStateNormal);
  pic->setImage(Image::named("tr_middle_pic_press"), kStateSelected);
  pic->addAction(ControlEvent::kTouchUpInside, [this] { picbtnPress(); });
  s.addSubview(pic);
  auto mov = Button::create({167, 142, 140, 112});
  mov->setImage(Image::named("tr_middle_mov"), kStateNormal);
  mov->setImage(Image::named("tr_middle_mov_press"), kStateSelected);
  mov->addAction(ControlEvent::kTouchUpInside, [this] { movbtnPress(); });
  s.addSubview(mov);
  s.addSubview(panelLabel({10, 96, 80, 40}, "发送", kCardColor, Font::system(20)));

  auto connect = Button::create({244, 100, 64, 28});
  connect->setTag(kBlueToothButtonTag);
  connect->setImage(Image::named("tr_middle_connect"), kStateNormal);
  connect->setImage(Image::named("tr_middle_connect_press"), kStateSelected);
  connect->addAction(ControlEvent::kTouchUpInside, [this] { connectbtnPress(); });
  blueToothLabel_ = panelLabel({8, 2, 56, 24}, "", kDeviceColor, Font::system(12));
  blueToothLabel_->setTag(kBlueToothLabelTag);
  connect->addSubview(blueToothLabel_);
  s.addSubview(connect);
  updateBlueToothLabel();

  s.addSubview(ImageView::create({8, 270, 303, 2}, Image::named("tr_middle_split")));
  s.addSubview(panelLabel({10, 280, 120, 40}, "附近的人", kCardColor, Font::system(20)));
  s.addSubview(DeviceSearchAnimation::create({260, 280, 30, 30}));
  countLabel_ = panelLabel({95, 277, 100, 40}, "(0)", kCountColor, Font::system(17));
  countLabel_->setTag(kDeviceCountTag);
  s.addSubview(countLabel_);

  s.setContentSize({s.bounds().width, contentHeight(0)});
  if (engines_.spider) engines_.spider->startDiscover();
  curdevcount_ = 0;
  shown_.reset();
}

ImagePtr DeviceTransferPageViewController::ownAvatar() const {
  auto me = engines_.spider ? engines_.spider->getMyDevice() : nullptr;
  // Without an own device or a file store there is nothing to look up, so the stock picture stands
  // in.
  if (!me || !engines_.files) return Image::named("tr_middle_head_press");
  return PeerAvatar::image(*engines_.files, me->getPeerId().value_or(""), "tr_middle_head_press");
}

void DeviceTransferPageViewController::viewWillAppear(bool animated) {
  TwoLayerViewController::viewWillAppear(animated);
  // The card editor may have stored a new avatar, also when it was left without "完成".
  if (imgview_) imgview_->setImage(ownAvatar());
  startRefresh();
  // The devices known now show at once rather than a tick later.
  refreshDevicesView();
  if (engines_.searchNow) engines_.searchNow();
}

void DeviceTransferPageViewController::viewWillDisappear(bool animated) {
  stopRefresh();
  TwoLayerViewController::viewWillDisappear(animated);
}

void DeviceTransferPageViewController::startRefresh() {
  // Cancels a running timer first, so a second appearance without a disappearance cannot leave two
  // ticking.
  stopRefresh();
  timer_ = every(kRefreshSeconds, [this] { refreshDevicesView(); });
}

void DeviceTransferPageViewController::stopRefresh() {
  if (timer_) timer_->cancel();
  // Dropping the pointer makes further calls harmless; backbtnPress, viewWillDisappear and the
  // destructor can all run in turn.
  timer_.reset();
}

std::vector<DeviceTransferPageViewController::Shown> DeviceTransferPageViewController::shownOf(
    const std::vector<std::shared_ptr<TpPeer>>& peers) const {
  std::vector<Shown> out;
  out.reserve(peers.size());
  for (const auto& peer : peers) {
    Shown s;
    if (peer) {
      s.peerId = peer->getPeerId();
      s.name = peer->getDeviceName();
      s.productId = peer->mProductId;
      // The stamp stands for the stored picture, so a changed avatar alone makes the snapshots
      // differ.
      if (engines_.files && s.peerId) s.avatar = PeerAvatar::stamp(*engines_.files, *s.peerId);
    }
    // A null peer still gets its blank entry, which keeps snapshot and list the same length and
    // order.
    out.push_back(std::move(s));
  }
  return out;
}

void DeviceTransferPageViewController::refreshDevicesView() {
  if (!scrollview_) return;
  auto list =
      engines_.spider ? engines_.spider->getDeviceList() : std::vector<std::shared_ptr<TpPeer>>{};
  // Rebuilt whenever what the grid shows changed: which devices, in which order, with which
  // names, types and avatars. A count alone would keep a departed device's button when
  // another arrived in the same tick.
  auto shown = shownOf(list);
  if (shown_ && *shown_ == shown) return;
  shown_ = std::move(shown);
  devicesArray_ = std::move(list);
  curdevcount_ = static_cast<int>(devicesArray_.size());
  char text[32];
  std::snprintf(text, sizeof text, "(%d)", curdevcount_);
  countLabel_->setText(text);

  // Gathered before removal, because removing a view changes the list being walked. The tag test
  // spares the fixed controls, so their tags must stay below kFirstDeviceTag.
  std::vector<View*> old;
  for (const auto& v : scrollview_->subviews()) {
    if (v->tag() >= kFirstDeviceTag) old.push_back(v.get());
  }
  for (View* v : old) v->removeFromSuperview();
  for (size_t i = 0; i < devicesArray_.size(); ++i) {
    // The tag keeps the list position even past a null: for A, null, B the buttons get offsets 0
    // and 2, while the layout puts them in places 0 and 1.
    if (devicesArray_[i]) scrollview_->addSubview(gridButton(*devicesArray_[i], int(i)));
  }
  ++gridBuilds_;
  layoutTopScrollImages();
}

std::shared_ptr<Button> DeviceTransferPageViewController::gridButton(const TpPeer& peer,
                                                                     int index) {
  auto b = Button::create({0, 0, 80, 100});
  b->setTag(kFirstDeviceTag + index);
  ImagePtr avatar =
      engines_.files
          ? PeerAvatar::image(*engines_.files, peer.getPeerId().value_or(""), "tr_middle_head")
          : Image::named("tr_middle_head");
  b->addSubview(PeerAvatar::imageView({8, 1, 63, 63}, avatar));
  b->addSubview(ImageView::create({8, 1, 63, 63}, Image::named("tr_middle_head_z")));
  if (const char* badge = badgeOf(peer.mProductId)) {
    b->addSubview(ImageView::create({10, 69, 14, 12}, Image::named(badge)));
  }
  auto name = panelLabel({24, 55, 60, 40}, rt::shownName(peer.getDeviceName().value_or("")),
                         kDeviceColor, Font::system(11));
  name->setTextAlignment(TextAlignment::kLeft);
  b->addSubview(name);
  int tag = kFirstDeviceTag + index;
  b->addAction(ControlEvent::kTouchUpInside, [this, tag] { usrDevBtnAction(tag); });
  return b;
}

void DeviceTransferPageViewController::layoutTopScrollImages() {
  int k = 0;
  for (const auto& v : scrollview_->subviews()) {
    if (v->tag() < kFirstDeviceTag) continue;
    // k counts grid buttons, not subviews, so places have no gaps and the content height fits the
    // buttons really there.
    Rect place = gridFrame(k++);
    Rect f = v->frame();
    v->setFrame({place.x, place.y, f.width, f.height});
  }
  scrollview_->setContentSize({scrollview_->bounds().width, contentHeight(k)});
}

void DeviceTransferPageViewController::backbtnPress() {
  stopRefresh();
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

void DeviceTransferPageViewController::historybtnPress() {
  push(std::make_shared<DeviceHistoryRecordViewController>());
}

void DeviceTransferPageViewController::editbtnPress() {
  // The card the editor works on is this screen's: the same registry and avatar store.
  auto card = OwnDeviceCard::processEngines();
  if (auto spider = engines_.spider) {
    card.myPeerId = [spider]() -> std::optional<std::string> {
      auto me = spider->getMyDevice();
      return me ? me->getPeerId() : std::nullopt;
    };
  }
  if (engines_.files) card.files = engines_.files;
  auto editor = std::make_shared<TwTransferEditPhotoVIewController>(
      std::make_shared<OwnDeviceCard>(std::move(card)));
  editor->setLable(nickName_);
  push(editor);
}

void DeviceTransferPageViewController::picbtnPress() {
  push(std::make_shared<SelectPhotoToSendController>());
}

void DeviceTransferPageViewController::movbtnPress() {
  push(std::make_shared<TransferVideoSelectViewCtroller>());
}

void DeviceTransferPageViewController::updateBlueToothLabel() {
  bool on = engines_.spider && engines_.spider->getSpiderType() == TpSpider::kWifiAndBlueTooth;
  blueToothLabel_->setText(on ? "关闭蓝牙" : "连接蓝牙");
}

void DeviceTransferPageViewController::connectbtnPress() {
  if (engines_.spider && engines_.spider->getSpiderType() == TpSpider::kWifiAndBlueTooth) {
    engines_.spider->setSpiderType(TpSpider::SpiderTypeWifi);
    updateBlueToothLabel();
    return;
  }
  BlueToothQuestion::ask(weakAs<AlertViewDelegate>(this));
}

void DeviceTransferPageViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  if (!BlueToothQuestion::is(alert) || index != 1 || !engines_.spider) return;
  if (engines_.spider->getSpiderType() != TpSpider::kWifiAndBlueTooth) {
    engines_.spider->setSpiderType(TpSpider::kWifiAndBlueTooth);
  }
  updateBlueToothLabel();
}

void DeviceTransferPageViewController::usrDevBtnAction(int tag) {
  size_t index = static_cast<size_t>(tag - kFirstDeviceTag);
  // The first test catches tags below the base, whose difference would wrap to a huge size_t; the
  // second catches a tag past the list's end. With kFirstDeviceTag + 2 the third device is opened.
  if (tag < kFirstDeviceTag || index >= devicesArray_.size()) return;
  TransferSessionOpener::push(devicesArray_[index]);
}

}  // namespace tw
