#include "app/shell/ReleaseNoteViewController.h"

#include <algorithm>

#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/WTUIManager.h"
#include "rt/Settings.h"
#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/Window.h"

namespace tw {

using namespace ui;

namespace {

std::shared_ptr<Label> caption(double y, const char* text) {
  auto label = Label::create({40, y, 40, 30}, text);
  label->setFont(Font::system(14));
  label->setBackgroundColor(Color::clear());
  label->setTextColor(Color::rgb(87 / 255.0, 88 / 255.0, 88 / 255.0));
  return label;
}

}  // namespace

std::string ReleaseNoteViewController::websiteAddress() {
  return rt::Settings::instance().string(kWebsiteSetting, "https://korvin.example/");
}

std::string ReleaseNoteViewController::forumAddress() {
  return rt::Settings::instance().string(kForumSetting, "https://forum.korvin.example/");
}

std::string ReleaseNoteViewController::chatGroup() {
  return rt::Settings::instance().string(kChatGroupSetting, "10010");
}

void ReleaseNoteViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  setTitleLayerTitle("关于");
  setTitle("关于");
  addBackButton();

  contentLayerView->addSubview(ImageView::create({90, 80, 140, 140}, Image::named("logo.png")));
  auto name = Label::create({80, 230, 160, 40},
                            std::string(TrsMainPageViewController::kTitle) + TW_VERSION);
  name->setFont(Font::system(20));
  name->setBackgroundColor(Color::clear());
  name->setTextColor(Color::rgb(64 / 255.0, 64 / 255.0, 64 / 255.0));
  name->setTextAlignment(TextAlignment::kLeft);
  contentLayerView->addSubview(name);
  contentLayerView->addSubview(
      ImageView::create({20, 270, 280, 3}, Image::named("tr_middle_split.png")));

  contentLayerView->addSubview(caption(280, "官网:"));
  addLink({80, 280, 160, 30}, websiteAddress(), 1);
  contentLayerView->addSubview(caption(310, "qq群:"));
  auto group = Label::create({80, 310, 160, 30}, chatGroup());
  group->setFont(Font::system(14));
  group->setBackgroundColor(Color::clear());
  contentLayerView->addSubview(group);
  contentLayerView->addSubview(caption(340, "论坛:"));
  addLink({80, 340, 200, 50}, forumAddress(), 2);
}

// A blue address with a line under each of its lines and a clear button over it.
void ReleaseNoteViewController::addLink(Rect frame, const std::string& address, int lines) {
  auto text = Label::create(frame, address);
  text->setFont(Font::system(14));
  text->setBackgroundColor(Color::clear());
  text->setTextColor(Color::rgb(0, 0, 1));
  text->setNumberOfLines(lines);
  if (lines > 1) text->setLineBreakMode(LineBreakMode::kWordWrap);
  contentLayerView->addSubview(text);

  Size fits = text->sizeThatFits({frame.width, frame.height});
  // Counts the lines the text really takes, at about 17 points each, kept between 1 and the
  // allowed number. A height of 34 gives 2.5, cut to 2; a height of 17 gives 1.
  int shown = lines == 1 ? 1 : std::max(1, std::min(lines, static_cast<int>(fits.height / 17 + 0.5)));
  double lineHeight = fits.height / shown;
  // Takes the text as centred vertically in its frame. For the forum frame (y 340, height 50) with
  // text 34 high, top is 348 and the underlines lie at 364 and 381.
  double top = frame.y + (frame.height - fits.height) / 2;
  for (int i = 0; i < shown; ++i) {
    // A single line is underlined only as far as its text reaches; wrapped lines get the full
    // frame width.
    double width = std::min(frame.width, shown == 1 ? fits.width : frame.width);
    auto underline = std::make_shared<View>(Rect{frame.x, top + lineHeight * (i + 1) - 1, width, 1});
    underline->setBackgroundColor(Color::rgb(0, 0, 1));
    contentLayerView->addSubview(underline);
  }

  auto button = Button::create(frame);
  button->setBackgroundColor(Color::clear());
  // Decided once, while building; the tap then reads the address from the settings again.
  bool website = address == websiteAddress();
  // The action holds a plain this, so the button must not outlive the controller.
  button->addAction(ControlEvent::kTouchUpInside, [this, website] {
    website ? titleLabelbtnPress() : seviceForumbtnPress();
  });
  // Added after the label and underlines so that it lies above them and gets the touches.
  contentLayerView->addSubview(button);
}

void ReleaseNoteViewController::backbtnPress() {
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

void ReleaseNoteViewController::titleLabelbtnPress() { openLink(websiteAddress()); }

void ReleaseNoteViewController::seviceForumbtnPress() { openLink(forumAddress()); }

void ReleaseNoteViewController::openLink(const std::string& address) {
  std::weak_ptr<ViewController> weak = weak_from_this();
  const bool taken = Application::shared().openUrl(address, [weak] {
    if (auto self = std::static_pointer_cast<ReleaseNoteViewController>(weak.lock())) {
      self->showNoProgramSheet();
    }
  });
  if (!taken) showNoProgramSheet();
}

// As "open in" says it when no program takes a file.
void ReleaseNoteViewController::showNoProgramSheet() {
  noProgramSheet_ = ActionSheet::create(kNoProgramTitle, {}, std::string("确定"), std::nullopt);
  if (Window* window = Window::keyWindow()) noProgramSheet_->showFromRect({}, *window, true);
}

}  // namespace tw
