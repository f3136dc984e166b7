// The root screen at the bottom of the stack: its start steps (discovery, the usage report,
// the main page, the tour once, the saved login restored), the incoming send requests of
// nearby devices (one prompt per peer), and logout.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/TwoLayerViewController.h"
#include "app/transfer/TransferAlertView.h"
#include "peer/action/ITpRequestActionListener.h"
#include "ui/AlertView.h"

namespace tw {

class ITpResponseConnection;

class ViewController : public TwoLayerViewController,
                       public ui::AlertViewDelegate,
                       public ITpRequestActionListener,
                       public TransferAlertViewDelegate {
 public:
  static constexpr const char* kBootStatusKey = "BootStatusValue";
  static constexpr const char* kBootStatusShown = "hadShow";
  static constexpr const char* kLogoutTitle = "提示";
  static constexpr const char* kLogoutMessage = "注销将取消正在上传的任务,是否确定注销";
  // The stored login could not be emptied: it would come back at the next start.
  static constexpr const char* kLogoutFailedMessage = "注销未完成,帐号信息未能从本机清除";

  // What the root screen asks of the engines; the defaults are the process's engines.
  struct Engines {
    std::function<void()> startDiscover;
    // Runs on the cloud worker thread; empty: no report.
    std::function<void()> reportUsage;
    // Forgets the member at the cloud service; no answer is awaited.
    std::function<void()> cloudLogout;
    std::function<void()> stopAllUploadTask;
    // Returns the library photos' backup marks to normal: they belong to the member.
    std::function<void()> resetPhotoStatuses;
    // Makes the root screen the peer engine's listener for send requests; empty: none.
    std::function<void(std::weak_ptr<ITpRequestActionListener>)> listenForRequests;
  };
  static Engines processEngines();

  ViewController();
  explicit ViewController(Engines engines);
  const char* className() const override { return "ViewController"; }

  void viewDidLoad() override;

  // The one logout: stops the uploads, forgets the member and the stored records, and pops to
  // this screen. With uploads still waiting or running it asks first.
  void logout();
  void doLogout();
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  TrsMainPageViewController* mainPage() const { return mTrsMainPageViewController.get(); }

  // A peer's send request (main thread): a second one from a peer whose prompt is up, or from
  // the address of one, is refused at once; otherwise the prompt asks the user.
  void onReceiveSendFileAction(const std::vector<std::string>& names,
                               const std::shared_ptr<TpDevice>& device,
                               const std::shared_ptr<TpActionAcception>& acception) override;
  void onReceiveSendFileRequest(const std::vector<std::string>& names,
                                const std::shared_ptr<TpDevice>& device,
                                const std::shared_ptr<ITpResponseConnection>& connection);
  // The prompt has answered: an accepted batch brings the sender's session screen up.
  void transferAlertDidSelectButtonIndex(int index,
                                         const std::shared_ptr<TpDevice>& device) override;
  // Peers whose prompt is up.
  size_t promptCount() const { return deviceDic.size(); }

 private:
  Engines engines_;
  std::map<std::string, std::shared_ptr<ITpResponseConnection>> deviceDic;
  // The addresses of the senders whose prompt is up: a host that names itself by another
  // peer id each time is still one sender.
  std::set<std::string> promptAddresses_;
  std::shared_ptr<TrsMainPageViewController> mTrsMainPageViewController;
  std::weak_ptr<ui::AlertView> logoutAlert_;
};

}  // namespace tw
