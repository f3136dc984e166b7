// The document viewer: a screen whose web view shows a local file that is neither a picture
// nor a video. When the file cannot be shown it says so and offers the file to another program
// through the screen that opened it.
#pragma once

#include <memory>
#include <string>

#include "app/album/DocumentWebView.h"
#include "app/shell/TwoLayerViewController.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/Label.h"

namespace tw {

// The opener: it knows which file it opened and offers it to other programs.
class WebViewControllerCallBackDelegate {
 public:
  virtual ~WebViewControllerCallBackDelegate() = default;
  virtual void WebViewControllerCallBackToOpenFileWithOtherApp() = 0;
};

class WebViewController : public TwoLayerViewController,
                          public DocumentWebViewDelegate,
                          public ui::AlertViewDelegate {
 public:
  static constexpr const char* kLoadFailedStatus = "打开文件失败";
  static constexpr const char* kLoadFailedQuestion = "打开文件失败,是否用第三方程序打开?";
  static constexpr double kReloadPauseSeconds = 0.5;
  static constexpr double kHandOffDelaySeconds = 0.3;

  explicit WebViewController(std::string path);
  ~WebViewController() override;
  const char* className() const override { return "WebViewController"; }

  void viewDidLoad() override;
  void viewDidUnload() override;

  void setMDelegate(std::weak_ptr<WebViewControllerCallBackDelegate> delegate) {
    mDelegate = std::move(delegate);
  }
  // Loads the file; nothing for an empty path.
  void begin();
  // The back button: nothing while the failure question is open.
  void exit();
  void reload();

  bool canExit() const { return isCanExit; }
  const std::string& url() const { return mUrl; }
  DocumentWebView* webView() const { return mWebView.get(); }
  ui::Label* statusLabel() const { return mLabel.get(); }
  ui::Button* reloadButton() const { return mReloadButton.get(); }

  // DocumentWebViewDelegate
  void webViewDidFailLoadWithError(DocumentWebView& webView, int code) override;
  // ui::AlertViewDelegate
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

 private:
  std::string mUrl;
  std::shared_ptr<DocumentWebView> mWebView;
  std::shared_ptr<ui::Label> mLabel;
  std::shared_ptr<ui::Button> mReloadButton;
  std::shared_ptr<ui::AlertView> mFailureAlert;
  std::weak_ptr<WebViewControllerCallBackDelegate> mDelegate;
  bool isCanExit = true;
};

}  // namespace tw
