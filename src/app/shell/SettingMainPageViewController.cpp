/*
 * Shows device capacity, cache size and free space, and offers clearing the cache, the About
 * screen and login or logout. Disk figures are read at once by showSpace(), while the cache size
 * comes from TwFileManager through onGetCacheSize(). Questions go out through ask() with a tag,
 * and clickedButtonAtIndex() carries out the confirmed one by that tag. Clearing puts up a waiting
 * view, and onCompletedWithStatus() takes it down and measures everything again.
 */
#include "app/shell/SettingMainPageViewController.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "app/shell/BPSystem.h"
#include "app/shell/ReleaseNoteViewController.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/ViewController.h"
#include "app/shell/WTUIManager.h"
#include "cloud/task/BpTaskManager.h"
#include "peer/task/TpTaskManager.h"
#include "rt/AppHome.h"
#include "ui/Image.h"

namespace tw {

using namespace ui;

namespace {

std::shared_ptr<Label> textLabel(Rect frame, const std::string& text, Color color = Color::black()) {
  auto label = Label::create(frame, text);
  label->setFont(Font::system(16));
  label->setBackgroundColor(Color::clear());
  label->setTextColor(color);
  return label;
}

}  // namespace

// Units are powers of 1024 and change at 1048576 and 1073741824 bytes: 512 gives "0.50KB" and
// 1572864 gives "1.50MB".
std::string SettingMainPageViewController::cacheSizeText(uint64_t n) {
  char text[64];
  if (n < (1ull << 20)) {
    std::snprintf(text, sizeof text, "%.2fKB", static_cast<double>(n) / 1024);
  } else if (n < (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.2fMB", static_cast<double>(n) / (1 << 20));
  } else {
    std::snprintf(text, sizeof text, "%.2fGB", static_cast<double>(n) / (1 << 30));
  }
  return text;
}

// Stays in gigabytes even for small amounts: 9126805504 bytes give "8.50GB" and 0 gives "0.00GB".
std::string SettingMainPageViewController::gigabytesText(uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2fGB",
                static_cast<double>(static_cast<float>(bytes) / static_cast<float>(1 << 30)));
  return text;
}

// The caption is a child of the button, so its frame counts from the button's corner. The row does
// nothing on a tap until the caller adds an action to the returned button.
std::shared_ptr<Button> SettingMainPageViewController::rowButton(Rect frame, const char* picture,
                                                                 Rect captionFrame,
                                                                 const std::string& caption,
                                                                 bool white) {
  auto button = Button::create(frame);
  button->setBackgroundImage(Image::named(picture), kStateNormal);
  button->addSubview(textLabel(captionFrame, caption, white ? Color::white() : Color::black()));
  contentLayerView->addSubview(button);
  return button;
}

void SettingMainPageViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  setTitleLayerTitle("设置");
  setTitle("设置");
  addBackButton();

  settingInfo = ImageView::create({10, 15, 300, 134}, Image::named("middle_backgroud1"));
  settingInfo->addSubview(textLabel({10, 0, 80, 40}, "设备容量"));
  auto capacity = textLabel({220, 0, 90, 40}, "");
  // The value labels are not kept as members; showSpace() and onGetCacheSize() find them again by
  // tag inside settingInfo.
  capacity->setTag(kTagCapacity);
  settingInfo->addSubview(capacity);
  settingInfo->addSubview(textLabel({10, 45, 80, 45}, "本地缓存"));
  // Placeholder text that stands until onGetCacheSize() brings the figure.
  auto cache = textLabel({220, 45, 90, 45}, "正在计算大小");
  cache->setTag(kTagCacheSize);
  settingInfo->addSubview(cache);
  settingInfo->addSubview(textLabel({10, 90, 80, 45}, "剩余空间"));
  auto free = textLabel({220, 90, 90, 45}, "");
  free->setTag(kTagFreeSpace);
  settingInfo->addSubview(free);
  contentLayerView->addSubview(settingInfo);
  showSpace();
  // Asked for only after the labels are in place, so the answer finds its label however early it
  // comes. The cast needs this controller to be held by a shared_ptr already.
  TwFileManager::getCacheSizeWithListener(
      std::static_pointer_cast<SettingMainPageViewController>(shared_from_this()));

  rowButton({10, 164, 300, 46}, "middle_backgroud2", {10, 0, 160, 40}, "清除本地缓存", false)
      ->addAction(ControlEvent::kTouchUpInside, [this] { clearmembtnPress(); });
  rowButton({10, 225, 300, 46}, "middle_backgroud2", {10, 0, 80, 40}, "关于", false)
      ->addAction(ControlEvent::kTouchUpInside, [this] { aboutbtnPress(); });
  // Read once for this layout, so the account text and the last row's caption agree with each
  // other; logoutbtnPress() asks again when tapped.
  bool signedIn = BPSystem::isLoged();
  std::string account = "帐号";
  if (signedIn) account = "帐号:" + BPSystem::getUser()->mUserName.value_or("") + " ";
  rowButton({10, 280, 300, 46}, "middle_backgroud3", {10, 0, 200, 40}, account, false);
  auto last = rowButton({10, 358, 300, 44}, "middle_logout", {120, 1, 100, 40},
                        signedIn ? "注销帐号" : "用户登录", true);
  last->addAction(ControlEvent::kTouchUpInside, [this] { logoutbtnPress(); });
  // Login leads to the cloud home; without the cloud screens there is nowhere to go.
  if (!signedIn && !TrsMainPageViewController::cloudScreenMaker()) last->setEnabled(false);
}

void SettingMainPageViewController::showSpace() {
  struct statvfs st {};
  uint64_t total = 0, free = 0;
  // If the call fails, both figures stay 0 and the labels show "0.00GB".
  if (::statvfs(rt::appHome().c_str(), &st) == 0) {
    // Block counts are in units of f_frsize. Widening before the multiplication keeps the product
    // in 64 bits even where the fields are narrower.
    total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    // f_bavail leaves out blocks reserved for privileged users, so this is the space the program
    // can really fill.
    free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }
  if (auto* l = dynamic_cast<Label*>(settingInfo->viewWithTag(kTagCapacity))) {
    l->setText(gigabytesText(total));
  }
  if (auto* l = dynamic_cast<Label*>(settingInfo->viewWithTag(kTagFreeSpace))) {
    l->setText(gigabytesText(free));
  }
}

void SettingMainPageViewController::backbtnPress() {
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

// Only shows the question and returns; the answer arrives later in clickedButtonAtIndex(), which
// knows the question by its tag.
void SettingMainPageViewController::ask(AlertTag tag, const std::string& title,
                                        const std::string& message) {
  auto alert = AlertView::create(title, message, weakAs<AlertViewDelegate>(this), "取消", {"确定"});
  alert->setTag(tag);
  alert->show();
}

void SettingMainPageViewController::clearmembtnPress() {
  BpTaskManager::stopAllUploadTask();
  // With transfers unfinished, the user first agrees to stop them, and the question about clearing
  // follows from that answer.
  if (TpTaskManager::defaultManager().getUncompleteTaskCount() > 0) {
    ask(kAlertRunningTasks, "", "有传输任务正在运行，是否要停止任务");
  } else {
    ask(kAlertClear, "", "是否清空缓存");
  }
}

void SettingMainPageViewController::aboutbtnPress() {
  if (auto* nav = WTUIManager::mainNavigationController()) {
    nav->pushViewController(std::make_shared<ReleaseNoteViewController>(), true);
  }
}

void SettingMainPageViewController::logoutbtnPress() {
  if (BPSystem::isLoged()) {
    ask(kAlertLogout, "提示", "注销当前用户");
    return;
  }
  auto* nav = WTUIManager::mainNavigationController();
  const auto& maker = TrsMainPageViewController::cloudScreenMaker();
  // The maker may be empty, and calling an empty one would fail; viewDidLoad() disables the button
  // in that case when nobody is signed in.
  if (nav && maker) nav->pushViewController(maker(), true);
}

void SettingMainPageViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  // Index 1 is the confirm button; any other answer leaves things as they are.
  if (index != 1) return;
  switch (alert.tag()) {
    case kAlertLogout:
      if (auto* nav = WTUIManager::mainNavigationController()) {
        // Logout is handed to the first ViewController found in the navigation stack; if there is
        // none, nothing happens.
        for (const auto& screen : nav->viewControllers()) {
          if (auto* root = dynamic_cast<tw::ViewController*>(screen.get())) {
            root->logout();
            break;
          }
        }
      }
      break;
    case kAlertRunningTasks:
      // Tasks are stopped before they are removed from the manager, and only then does the clear
      // question follow.
      TpTaskManager::defaultManager().stopAllTask();
      TpTaskManager::defaultManager().removeAllTask();
      ask(kAlertClear, "", "是否清空缓存");
      break;
    case kAlertClear: {
      // Set before clearing starts, because onCompletedWithStatus() ignores a report that comes
      // while modelview is null.
      modelview = std::make_shared<View>(Rect{0, 0, 320, 460});
      modelview->setBackgroundColor(Color::clear());
      modelview->addSubview(ImageView::create({0, 0, 320, 155}, Image::named("download_bg.png")));
      modelview->addSubview(textLabel({40, 34, 240, 40}, "正在清除缓存文件，请稍候", Color::white()));
      view().addSubview(modelview);
      TwFileManager::clearCacheWithListener(
          std::static_pointer_cast<SettingMainPageViewController>(shared_from_this()));
      break;
    }
    default:
      break;
  }
}

void SettingMainPageViewController::onGetCacheSize(uint64_t bytes) {
  // The panel does not exist before viewDidLoad(), and a size report then has nowhere to go.
  if (!settingInfo) return;
  if (auto* l = dynamic_cast<Label*>(settingInfo->viewWithTag(kTagCacheSize))) {
    l->setText(cacheSizeText(bytes));
  }
}

void SettingMainPageViewController::onCompletedWithStatus(int) {
  // A null view means no clearing is being waited for, so a repeated report changes nothing.
  if (!modelview) return;
  modelview->removeFromSuperview();
  modelview.reset();
  // Clearing changes both the free space and the cache size, so both are taken anew, whatever the
  // status was.
  showSpace();
  TwFileManager::getCacheSizeWithListener(
      std::static_pointer_cast<SettingMainPageViewController>(shared_from_this()));
}

}  // namespace tw
