#include "app/transfer/TransferAlertView.h"

#include <cstdio>

#include "app/transfer/PanelLabel.h"
#include "app/transfer/PeerAvatar.h"
#include "peer/action/ITpResponseConnection.h"
#include "peer/action/TpActionAcception.h"
#include "peer/model/TpDevice.h"
#include "peer/store/TpFileManager.h"
#include "rt/Utf8.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/MainThread.h"
#include "ui/Window.h"

namespace tw {

using namespace ui;

TransferAlertView::TransferAlertView(std::vector<std::string> fileList,
                                     std::shared_ptr<TpDevice> device,
                                     std::shared_ptr<ITpResponseConnection> connection,
                                     std::shared_ptr<const TpFileManager> files)
    : View(Rect{0, 0, 320, 460}),
      mDevice(std::move(device)),
      connection(std::move(connection)),
      files_(files ? std::move(files) : TpFileManager::manager()),
      fileCount_(fileList.size()) {
  setBackgroundColor(Color::clear());
}

TransferAlertView::~TransferAlertView() {
  if (timeout_) timeout_->cancel();
  // Gone without an answer (the window went first): the sender still hears no.
  if (!isClosed_ && connection) connection->responseToConnectionWithChoise(false);
}

std::shared_ptr<TransferAlertView> TransferAlertView::create(
    std::vector<std::string> fileList, std::shared_ptr<TpDevice> device,
    std::shared_ptr<ITpResponseConnection> connection, std::shared_ptr<const TpFileManager> files) {
  size_t count = fileList.size();
  auto prompt = std::make_shared<TransferAlertView>(std::move(fileList), std::move(device),
                                                    std::move(connection), std::move(files));
  prompt->build(count);
  return prompt;
}

std::string TransferAlertView::senderLine(const TpDevice& device) {
  auto name = device.getDeviceName();
  if (!name || name->empty()) name = device.getPeerId();
  return rt::shownName(name.value_or("")) + "的";
}

std::string TransferAlertView::addressLine(const TpDevice& device,
                                           const ITpResponseConnection* connection) {
  // Where the request really came from first: the name and the announced address are the
  // sender's own claims.
  if (auto* acception = dynamic_cast<const TpActionAcception*>(connection)) {
    if (auto from = acception->senderAddress(); !from.empty()) return from;
  }
  if (auto ip = device.getIp(); ip && !ip->empty()) return *ip;
  if (device.getDeviceType() == TpDevice::TpDeviceTypeBluetooth) return "蓝牙";
  return device.getPeerId().value_or("");
}

void TransferAlertView::build(size_t fileCount) {
  auto panel = std::make_shared<View>(Rect{33, 95, 254, 289});
  panel->setBackgroundColor(Color::clear());
  addSubview(panel);
  panel->addSubview(ImageView::create({0, 5, 254, 289}, Image::named("transfer_alert_bg.png")));
  panel->addSubview(panelLabel({0, 5, 254, 40}, "是否接收？", Color::white(), Font::boldSystem(20),
                               TextAlignment::kCenter));

  ImagePtr avatar;
  if (mDevice && files_) avatar = PeerAvatar::image(*files_, mDevice->getPeerId().value_or(""), "");
  panel->addSubview(PeerAvatar::imageView({95, 45, 63, 63}, avatar));
  panel->addSubview(ImageView::create({95, 45, 63, 63}, Image::named("trans_alert_icon_bg.png")));

  // The name, then the address in a smaller line, in the space the name line had.
  panel->addSubview(panelLabel({0, 112, 254, 22}, mDevice ? senderLine(*mDevice) : "的",
                               Color::white(), Font::system(16), TextAlignment::kCenter));
  panel->addSubview(panelLabel(
      {0, 133, 254, 15}, mDevice ? addressLine(*mDevice, connection.get()) : std::string(),
      Color::rgb255(190, 206, 235), Font::system(12), TextAlignment::kCenter));

  char count[32];
  std::snprintf(count, sizeof count, "%zu个", fileCount);
  panel->addSubview(panelLabel({0, 148, 127, 30}, count, Color::rgb255(177, 230, 67),
                               Font::system(16), TextAlignment::kRight));
  panel->addSubview(panelLabel({127, 148, 80, 30}, "文件", Color::white(), Font::system(16),
                               TextAlignment::kLeft));

  std::weak_ptr<TransferAlertView> weak =
      std::static_pointer_cast<TransferAlertView>(shared_from_this());
  okBtn_ = Button::create({41.25, 188, 171.5, 41});
  okBtn_->setBackgroundImage(Image::named("retry_btn.png"), kStateNormal);
  okBtn_->setBackgroundImage(Image::named("retry_btn_hover.png"), kStateHighlighted);
  okBtn_->setTitle("接收", kStateNormal);
  okBtn_->setTitleFont(Font::system(22));
  okBtn_->setTitleColor(Color::black(), kStateNormal);
  okBtn_->addAction(ControlEvent::kTouchUpInside, [weak] {
    if (auto self = weak.lock()) self->okBtnAction();
  });
  panel->addSubview(okBtn_);

  cancelBtn_ = Button::create({41.25, 237, 171.5, 41});
  cancelBtn_->setBackgroundImage(Image::named("cancel_btn.png"), kStateNormal);
  cancelBtn_->setBackgroundImage(Image::named("cancel_btn_hover.png"), kStateHighlighted);
  cancelBtn_->setTitle("取消", kStateNormal);
  cancelBtn_->setTitleFont(Font::system(22));
  cancelBtn_->setTitleColor(Color::white(), kStateNormal);
  cancelBtn_->addAction(ControlEvent::kTouchUpInside, [weak] {
    if (auto self = weak.lock()) self->cancelBtnAction();
  });
  panel->addSubview(cancelBtn_);
}

void TransferAlertView::show() {
  if (isClosed_) return;
  // Over every screen, below the status bar: a screen pushed or popped meanwhile (another
  // peer's accepted batch opens its session screen) must not bury the question.
  if (Window* window = Window::keyWindow()) {
    setFrame(window->applicationFrame());
    window->addTopmostView(shared_from_this());
  }
  if (timeout_) timeout_->cancel();
  // The window keeps the prompt until it has answered; one freed unanswered (the window went
  // first) refuses in its destructor.
  std::weak_ptr<TransferAlertView> weak =
      std::static_pointer_cast<TransferAlertView>(shared_from_this());
  timeout_ = mainLoop().after(kTimeoutSeconds, [weak] {
    if (auto self = weak.lock()) self->timeoutCheck();
  });
}

void TransferAlertView::okBtnAction() { answer(true); }

void TransferAlertView::cancelBtnAction() { answer(false); }

void TransferAlertView::timeoutCheck() {
  if (!isClosed_) cancelBtnAction();
}

void TransferAlertView::answer(bool accept) {
  // One answer per prompt: a second tap, or a tap and the time-out in the same turn of the
  // loop, finds it closed.
  if (isClosed_) return;
  isClosed_ = true;
  auto keep = std::static_pointer_cast<TransferAlertView>(shared_from_this());
  if (timeout_) timeout_->cancel();
  timeout_.reset();
  // An accept of which the engine could take no file is a refusal to the peer: the
  // delegate hears the answer the peer got.
  const bool taken =
      connection ? connection->responseToConnectionWithChoise(accept) && accept : accept;
  if (auto d = delegate_.lock()) {
    d->transferAlertDidSelectButtonIndex(taken ? kAccepted : kRefused, mDevice);
  }
  removeFromSuperview();
}

}  // namespace tw
