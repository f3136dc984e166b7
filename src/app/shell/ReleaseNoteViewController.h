// About: the logo, the program's name and version, and the support entries (website, chat
// group, forum), whose values are settings.
#pragma once

#include <string>

#include "app/shell/TwoLayerViewController.h"

namespace tw {

class ReleaseNoteViewController : public TwoLayerViewController {
 public:
  static constexpr const char* kWebsiteSetting = "about.website";
  static constexpr const char* kForumSetting = "about.forum";
  static constexpr const char* kChatGroupSetting = "about.chat_group";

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
};

}  // namespace tw
