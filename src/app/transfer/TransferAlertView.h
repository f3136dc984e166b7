// The question a nearby device's send request puts to the user: who sends (avatar, name and
// the address the request came from) and how many files, with "接收" and "取消". The answer
// goes to the request's connection exactly once, then to the delegate; ten seconds without
// an answer refuse.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rt/RunLoop.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/View.h"

namespace tw {

class ITpResponseConnection;
class TpDevice;
class TpFileManager;

class TransferAlertViewDelegate {
 public:
  virtual ~TransferAlertViewDelegate() = default;
  // 0: accepted (the batch was taken); 1: refused, timed out, or an accept of which no file
  // could be taken.
  virtual void transferAlertDidSelectButtonIndex(int index,
                                                 const std::shared_ptr<TpDevice>& device) = 0;
};

class TransferAlertView : public ui::View {
 public:
  static constexpr double kTimeoutSeconds = 10.0;
  static constexpr int kAccepted = 0;
  static constexpr int kRefused = 1;

  // `files` is the store the sender's avatar is read from (the application's when null).
  TransferAlertView(std::vector<std::string> fileList, std::shared_ptr<TpDevice> device,
                    std::shared_ptr<ITpResponseConnection> connection,
                    std::shared_ptr<const TpFileManager> files = nullptr);
  ~TransferAlertView() override;
  static std::shared_ptr<TransferAlertView> create(
      std::vector<std::string> fileList, std::shared_ptr<TpDevice> device,
      std::shared_ptr<ITpResponseConnection> connection,
      std::shared_ptr<const TpFileManager> files = nullptr);
  const char* className() const override { return "TransferAlertView"; }

  void setDelegate(std::weak_ptr<TransferAlertViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // On top of the navigation stack's top screen; the time-out starts now.
  void show();

  void okBtnAction();
  void cancelBtnAction();
  void timeoutCheck();

  bool isClosed() const { return isClosed_; }
  const std::shared_ptr<TpDevice>& device() const { return mDevice; }
  ui::Button* okButton() const { return okBtn_.get(); }
  ui::Button* cancelButton() const { return cancelBtn_.get(); }
  // The sender as the prompt names it: "<name>的", and where the request came from.
  static std::string senderLine(const TpDevice& device);
  static std::string addressLine(const TpDevice& device, const ITpResponseConnection* connection);

 private:
  void build(size_t fileCount);
  void answer(bool accept);

  std::shared_ptr<TpDevice> mDevice;
  std::shared_ptr<ITpResponseConnection> connection;
  std::shared_ptr<const TpFileManager> files_;
  std::weak_ptr<TransferAlertViewDelegate> delegate_;
  std::shared_ptr<ui::Button> okBtn_, cancelBtn_;
  std::shared_ptr<rt::Timer> timeout_;
  size_t fileCount_ = 0;
  bool isClosed_ = false;
};

}  // namespace tw
