/*
 * Checks which values a button shows in each of its states, and how a page control turns taps into
 * page changes. The button is asked directly and needs no window, while the page control is put in
 * a root screen so that taps reach it by position.
 */
#include <gtest/gtest.h>

#include "ui/Button.h"
#include "ui/PageControl.h"
#include "ui/ViewController.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

TEST(ButtonTest, EachStateShowsItsOwnValuesElseTheNormalOnes) {
  auto button = Button::create({0, 0, 100, 40});
  auto normal = Image::named("bt_normal_back");
  auto pressed = Image::named("bt_pressed_back");
  auto chosen = Image::named("bt_selected_back");
  button->setBackgroundImage(normal);
  button->setBackgroundImage(pressed, kStateHighlighted);
  button->setBackgroundImage(chosen, kStateSelected);
  button->setTitle("发送");
  button->setTitle("已选", kStateSelected);
  button->setTitleColor(Color::gray(), kStateDisabled);

  struct Case {
    const char* what;
    bool highlighted, selected, enabled;
    ImagePtr background;
    const char* title;
  };
  std::vector<Case> cases = {
      {"normal", false, false, true, normal, "发送"},
      {"highlighted", true, false, true, pressed, "发送"},
      {"selected", false, true, true, chosen, "已选"},
      // A combination with nothing of its own shows the normal values, as on the phone.
      {"selected and highlighted", true, true, true, normal, "发送"},
      {"disabled", false, false, false, normal, "发送"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One button serves all the cases, so the three flags are set each time; otherwise a state
    // would leak from one case into the next.
    button->setEnabled(c.enabled);
    button->setHighlighted(c.highlighted && c.enabled);
    button->setSelected(c.selected);
    EXPECT_EQ(button->currentBackgroundImage(), c.background);
    EXPECT_EQ(button->currentTitle(), c.title);
  }
  button->setEnabled(false);
  button->setSelected(false);
  EXPECT_EQ(button->currentTitleColor(), Color::gray());
  // Pictures in front and behind are kept apart. The highlighted state was given a background
  // above but no image, so there is none to return.
  EXPECT_EQ(button->imageForState(kStateHighlighted), nullptr);
  EXPECT_EQ(button->titleForState(kStateSelected), "已选");
}

TEST(ButtonTest, ThePageControlStepsByTaps) {
  Harness h;
  auto screen = std::make_shared<ViewController>();
  auto pages = PageControl::create({0, 400, 320, 36});
  pages->setNumberOfPages(3);
  int changes = 0;
  pages->addAction(ControlEvent::kValueChanged, [&] { ++changes; });
  screen->view().addSubview(pages);
  h.setRoot(screen);
  // The control covers y 420 to 456 in the window, as the root view starts at 20. A tap on its
  // right side steps forward and one on its left side steps back.
  h.tapAt({300, 438});
  EXPECT_EQ(pages->currentPage(), 1);
  h.tapAt({300, 438});
  h.tapAt({300, 438});  // already on the last page
  EXPECT_EQ(pages->currentPage(), 2);
  // Three taps were made, but the one on the last page changed nothing and sent no event.
  EXPECT_EQ(changes, 2);
  h.tapAt({10, 438});
  EXPECT_EQ(pages->currentPage(), 1);
  pages->setHidesForSinglePage(true);
  // Page 1 no longer exists with a single page, so the current page falls back to 0, and the
  // control hides itself.
  pages->setNumberOfPages(1);
  EXPECT_TRUE(pages->isHidden());
  EXPECT_EQ(pages->currentPage(), 0);
}

}  // namespace
}  // namespace tw::ui
