/*
 * Creates the picture buttons of a title bar and, in the add variants, gives them a tap action and
 * puts them into a screen's title layer. The make functions only create a button; the add
 * functions call them and hand the result to one shared helper, which loads the screen's view
 * before it touches the layer.
 */
#include "app/shell/TitleLayerButton.h"

#include "ui/Image.h"

namespace tw {

using namespace ui;

namespace {

std::shared_ptr<Button> titleLayerButton(double x, double y, const char* normal,
                                         const char* pressed, const std::string& title) {
  auto button = Button::create({x, y, 61, 31});
  button->setBackgroundImage(Image::named(normal), kStateNormal);
  button->setBackgroundImage(Image::named(pressed), kStateHighlighted);
  button->setTitle(title, kStateNormal);
  button->setTitleFont(Font::system(14));
  return button;
}

std::shared_ptr<Button> addToTitleLayer(TwoLayerViewController& screen,
                                        std::shared_ptr<Button> button,
                                        std::function<void()> action) {
  // The action moves into the button, so whatever it captures has to stay valid for as long as the
  // button can be tapped.
  button->addAction(ControlEvent::kTouchUpInside, std::move(action));
  screen.view();  // the title layer exists once the view does
  screen.getTitleLayerView()->addSubview(button);
  return button;
}

}  // namespace

double titleLayerButtonY(TwoLayerViewController& screen) {
  // Loading comes first because getTitleLayerView() is null until loadView has run. A layer 44
  // high gives (44 - 31) / 2 = 6.5.
  screen.view();
  return (screen.getTitleLayerView()->frame().height - 31) / 2;
}

std::shared_ptr<Button> makeTitleLayerBackButton(double y) {
  return titleLayerButton(6, y, "bt_normal_back", "bt_press_back", " 返回");
}

std::shared_ptr<Button> makeTitleLayerRightButton(double y, const std::string& title) {
  return titleLayerButton(253, y, "bt_normal_bg", "bt_press_bg", title);
}

std::shared_ptr<Button> addTitleLayerBackButton(TwoLayerViewController& screen, double y,
                                                std::function<void()> action) {
  return addToTitleLayer(screen, makeTitleLayerBackButton(y), std::move(action));
}

std::shared_ptr<Button> addTitleLayerRightButton(TwoLayerViewController& screen, double y,
                                                 const std::string& title,
                                                 std::function<void()> action) {
  return addToTitleLayer(screen, makeTitleLayerRightButton(y, title), std::move(action));
}

}  // namespace tw
