// About: the logo, the program's name and version, and the support entries (website, chat
// group, forum), whose values are settings.
#pragma once

#include <memory>
#include <string>

#include "app/shell/TwoLayerViewController.h"
#include "ui/ActionSheet.h"

namespace tw {

class ReleaseNoteViewController : public TwoLayerViewController {
 public:
  static constexpr const char* kWebsiteSetting = "about.website";
  static constexpr const char* kForumSetting = "about.forum";
  static constexpr const char* kChatGroupSetting = "about.chat_group";
  // Said when no program opens a link.
  static constexpr const char* kNoProgramTitle = "没有程序可以打开此文件";

  const char* className() const override { return "ReleaseNoteViewController"; }
  void viewDidLoad() override;

  void backbtnPress();
  void titleLabelbtnPress();
  void seviceForumbtnPress();

  static std::string websiteAddress();
  static std::string forumAddress();
  static std::string chatGroup();

 private:
  void addLink(ui::Rect frame, const std::string& address, int lines);
  void openLink(const std::string& address);
  void showNoProgramSheet();

  std::shared_ptr<ui::ActionSheet> noProgramSheet_;
};

}  // namespace tw
