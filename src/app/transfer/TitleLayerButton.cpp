/*
 * Builds the title bar buttons shared by several screens and works out their vertical position.
 * Both functions call view() and drop its result, so that the screen's view is there before its
 * title layer is used.
 */
#include "app/transfer/TitleLayerButton.h"

#include "ui/Image.h"

namespace tw {

using namespace ui;

double titleLayerButtonY(TwoLayerViewController& screen) {
  screen.view();
  // 31 is the button's height: a layer 44 points high gives (44 - 31) / 2 = 6.5.
  return (screen.getTitleLayerView()->frame().height - 31) / 2;
}

std::shared_ptr<Button> addTitleLayerButton(TwoLayerViewController& screen, double x, double y,
                                            const char* normal, const char* pressed,
                                            const std::string& title,
                                            std::function<void()> action) {
  auto button = Button::create({x, y, 61, 31});
  button->setBackgroundImage(Image::named(normal), kStateNormal);
  button->setBackgroundImage(Image::named(pressed), kStateHighlighted);
  button->setTitle(title, kStateNormal);
  button->setTitleFont(Font::system(14));
  button->addAction(ControlEvent::kTouchUpInside, std::move(action));
  screen.view();
  screen.getTitleLayerView()->addSubview(button);
  return button;
}

}  // namespace tw
