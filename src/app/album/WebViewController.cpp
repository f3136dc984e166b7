/*
 * Shows one local file in a web view and handles the case where it fails to load. begin loads the
 * view and then the file; a failure arrives in webViewDidFailLoadWithError, which blocks exit and
 * asks a question. The answer comes back through clickedButtonAtIndex, which unblocks exit and may
 * call the opener after a short delay. isCanExit carries that state between the three.
 */
#include "app/album/WebViewController.h"

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "platform/DocumentReader.h"
#include "rt/Log.h"
#include "ui/Image.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

WebViewController::WebViewController(std::string path) : mUrl(std::move(path)) {}

WebViewController::~WebViewController() {
  if (mWebView) {
    mWebView->stopLoading();
    mWebView->setWebDelegate({});
  }
  if (mFailureAlert) mFailureAlert->setDelegate({});
  // Drops the pending task that reload registered under this object.
  mainLoop().cancelAll(this);
}

void WebViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  const double buttonY = titleLayerButtonY(*this);
  std::weak_ptr<ViewController> weak = weak_from_this();
  addTitleLayerBackButton(*this, buttonY, [weak] {
    if (auto self = weak.lock()) static_cast<WebViewController&>(*self).exit();
  });
  mReloadButton = addTitleLayerRightButton(*this, buttonY, "重载", [weak] {
    if (auto self = weak.lock()) static_cast<WebViewController&>(*self).reload();
  });

  mWebView = std::make_shared<DocumentWebView>(Rect{0, 44, 320, 416});
  mWebView->setBackgroundColor(Color::clear());
  mWebView->scalesPageToFit = true;
  mWebView->setWebDelegate(weakAs<DocumentWebViewDelegate>(this));
  // The label is added after the web view, so the status text lies on top of the page.
  view().addSubview(mWebView);

  Rect b = view().bounds();
  mLabel = Label::create({0, (b.height - 25) / 2, 320, 25});
  mLabel->setBackgroundColor(Color::clear());
  mLabel->setTextAlignment(TextAlignment::kCenter);
  view().addSubview(mLabel);

  isCanExit = true;
}

void WebViewController::viewDidUnload() {
  if (mWebView) {
    mWebView->stopLoading();
    mWebView->setWebDelegate({});
  }
  mWebView.reset();
  mLabel.reset();
  mReloadButton.reset();
  TwoLayerViewController::viewDidUnload();
}

void WebViewController::begin() {
  if (mUrl.empty()) return;
  // Loading the view is what creates mWebView, which the next line uses unchecked.
  view();
  mWebView->loadFile(mUrl);
}

void WebViewController::exit() {
  if (!isCanExit) return;
  if (mWebView) {
    mWebView->stopLoading();
    // From here a load failure no longer reaches the screen, so no question can open while it is
    // being popped.
    mWebView->setWebDelegate({});
  }
  auto* nav = WTUIManager::mainNavigationController();
  if (nav && nav->topViewController() == this) nav->popViewController(true);
}

void WebViewController::reload() {
  // The disabled button doubles as the guard: further calls within half a second do nothing.
  if (!mReloadButton || !mReloadButton->isEnabled()) return;
  mReloadButton->setEnabled(false);
  // Held weakly because viewDidUnload may drop the button before the pause is over.
  std::weak_ptr<Button> button = mReloadButton;
  mainLoop().after(
      kReloadPauseSeconds,
      [button] {
        if (auto b = button.lock()) b->setEnabled(true);
      },
      this);
  mLabel->setText("");
  mWebView->reload();
}

void WebViewController::webViewDidFailLoadWithError(DocumentWebView&, int code) {
  // A player takes audio and video; the page staying empty is not a failure.
  if (code == plat::DocumentReader::kPlugInHandledLoad) return;
  isCanExit = false;
  if (mLabel) mLabel->setText(kLoadFailedStatus);
  rt::logf("%s didFailLoadWithError, error:%d", __func__, code);
  // One question at a time: a repeated failure still updates the label and the log but opens no
  // second alert.
  if (mFailureAlert && (mFailureAlert->isVisible() || mFailureAlert->isWaiting())) return;
  mFailureAlert = AlertView::create("", kLoadFailedQuestion, weakAs<AlertViewDelegate>(this),
                                    std::string("取消"), {"确定"});
  mFailureAlert->show();
}

void WebViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  if (&alert != mFailureAlert.get()) return;
  // Either answer ends the question, and the back button works again at once, whether or not
  // the opener takes the file.
  isCanExit = true;
  // Index 0 is the cancel button and 1 the first of the other buttons, here the one that agrees.
  if (index != 1) return;
  // The opener hears it even when this screen has been left meanwhile.
  auto delegate = mDelegate;
  // Registered without an owner, so the destructor's cancelAll(this) leaves it in place; it
  // captures the delegate and not this.
  mainLoop().after(kHandOffDelaySeconds, [delegate] {
    if (auto d = delegate.lock()) d->WebViewControllerCallBackToOpenFileWithOtherApp();
  });
}

}  // namespace tw
