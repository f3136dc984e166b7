/*
 * Tests the base view without the harness: resizing with the parent, the order of hooks, layout
 * passes, the tree and its coordinates, and redraw requests. Views are built directly and, where
 * it matters, added to a window, because layout passes and redraw requests go through that window.
 * Layout and drawing are marked as pending and handled later, so tests call layoutPass or
 * markDrawn to reach a known state before checking the next change.
 */
#include <gtest/gtest.h>

#include "ui/View.h"
#include "ui/Window.h"

namespace tw::ui {
namespace {

TEST(ViewTest, AutoresizingSharesTheParentsChangeAmongTheFlexibleParts) {
  struct Case {
    const char* what;
    unsigned mask;
    Rect after;
  };
  // A 100 x 50 child at (10, 20) in a 200 x 100 parent that grows to 300 x 200.
  std::vector<Case> cases = {
      {"fixed", kAutoresizingNone, {10, 20, 100, 50}},
      {"flexible width", kFlexibleWidth, {10, 20, 200, 50}},
      {"flexible left margin", kFlexibleLeftMargin, {110, 20, 100, 50}},
      {"flexible right margin", kFlexibleRightMargin, {10, 20, 100, 50}},
      {"flexible height and top",
       kFlexibleHeight | kFlexibleTopMargin,
       {10, 20 + 100 * 20 / 70.0, 100, 50 + 100 * 50 / 70.0}},
      {"both margins keep it centred",
       kFlexibleLeftMargin | kFlexibleRightMargin,
       {10 + 100 * 10 / 100.0, 20, 100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto parent = std::make_shared<View>(Rect{0, 0, 200, 100});
    auto child = std::make_shared<View>(Rect{10, 20, 100, 50});
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    parent->setFrame({0, 0, 300, 200});
    Rect f = child->frame();
    // Compared with a tolerance because shares such as 100 * 20 / 70 have no exact floating-point
    // value.
    EXPECT_NEAR(f.x, c.after.x, 1e-9);
    EXPECT_NEAR(f.y, c.after.y, 1e-9);
    EXPECT_NEAR(f.width, c.after.width, 1e-9);
    EXPECT_NEAR(f.height, c.after.height, 1e-9);
  }
}

TEST(ViewTest, HooksTellAViewWhereItGoes) {
  struct Hooked : View {
    using View::View;
    std::vector<std::string> log;
    int layouts = 0;
    void willMoveToSuperview(View* to) override { log.push_back(to ? "will-add" : "will-remove"); }
    // Reads superview() after the move, so it also checks that the link is already updated when
    // this hook runs.
    void didMoveToSuperview() override { log.push_back(superview() ? "added" : "removed"); }
    void willMoveToWindow(Window* w) override { log.push_back(w ? "to-window" : "off-window"); }
    void layoutSubviews() override { ++layouts; }
  };
  auto window = std::make_shared<Window>();
  auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
  auto child = std::make_shared<Hooked>(Rect{0, 0, 10, 10});
  parent->addSubview(child);
  // Adding the parent must also tell the child, whose own superview has not changed. On removal
  // the child hears about the window between the two superview hooks.
  window->addSubview(parent);
  EXPECT_EQ(child->window(), window.get());
  child->removeFromSuperview();
  EXPECT_EQ(child->log, (std::vector<std::string>{"will-add", "added", "to-window", "will-remove",
                                                  "off-window", "removed"}));
  // Layout runs in the layout pass once per change of size, not on every call.
  parent->addSubview(child);
  window->layoutPass();
  int before = child->layouts;
  window->layoutPass();
  EXPECT_EQ(child->layouts, before);
  // Two size changes before one pass add up to a single layout, since the request is only carried
  // out in the pass.
  child->setFrame({0, 0, 20, 20});
  child->setFrame({0, 0, 30, 30});
  window->layoutPass();
  EXPECT_EQ(child->layouts, before + 1);
  child->setCenter({50, 50});  // a move is not a new size
  window->layoutPass();
  EXPECT_EQ(child->layouts, before + 1);
}

TEST(ViewTest, TagsOrderAndCoordinates) {
  auto root = std::make_shared<View>(Rect{0, 0, 320, 480});
  auto a = std::make_shared<View>(Rect{10, 10, 100, 100});
  auto b = std::make_shared<View>(Rect{5, 5, 50, 50});
  b->setTag(7);
  a->addSubview(b);
  root->addSubview(a);
  // The search goes below direct children: b is inside a, not directly inside root.
  EXPECT_EQ(root->viewWithTag(7), b.get());
  EXPECT_EQ(root->viewWithTag(8), nullptr);
  // The origins add up on the way out, 5 + 10 = 15 on each axis, and are subtracted on the way
  // back in.
  EXPECT_EQ(b->convertPoint({0, 0}, nullptr), (Point{15, 15}));
  EXPECT_EQ(root->convertPoint({15, 15}, b.get()), (Point{0, 0}));
  EXPECT_EQ(b->convertRect(b->bounds(), root.get()), Rect(15, 15, 50, 50));

  // A view can't be put inside itself or its own subviews.
  b->addSubview(a);
  EXPECT_EQ(a->superview(), root.get());

  auto c = std::make_shared<View>();
  // Index 0 is the back of the stack and the end of the list is the front. Placing c again above a
  // moves it within the list, as it is already a child of root.
  root->insertSubview(c, 0);
  EXPECT_EQ(root->subviews().front(), c);
  root->insertSubviewAbove(c, *a);
  EXPECT_EQ(root->subviews().back(), c);
  root->sendSubviewToBack(*c);
  EXPECT_EQ(root->subviews().front(), c);

  // The frame of a turned view is the box around it; the size stays.
  auto turned = std::make_shared<View>(Rect{0, 0, 100, 20});
  // A quarter turn swaps the sides of the surrounding box, 100 by 20 becoming 20 by 100. The
  // tolerance absorbs the rounded value of pi.
  turned->setTransform(Transform::rotation(3.14159265358979 / 2));
  EXPECT_NEAR(turned->frame().width, 20, 1e-9);
  EXPECT_NEAR(turned->frame().height, 100, 1e-9);
  EXPECT_EQ(turned->bounds().size(), (Size{100, 20}));
}

TEST(ViewTest, EveryVisibleChangeOnAWindowAsksForAFrame) {
  auto window = std::make_shared<Window>();
  auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
  // The counter is shared by all views and other tests may have raised it, so the check compares
  // with a starting value instead of zero.
  uint64_t start = View::displayGeneration();
  view->setBackgroundColor(Color::red());
  EXPECT_EQ(View::displayGeneration(), start) << "off the window nothing shows";
  window->addSubview(view);
  // Clears the request that may come from adding the view, so that the next one can only be due to
  // the colour change.
  window->markDrawn();
  EXPECT_FALSE(window->needsDisplay());
  view->setBackgroundColor(Color::blue());
  EXPECT_TRUE(window->needsDisplay());
  window->markDrawn();
  view->setTag(3);  // not visible
  EXPECT_FALSE(window->needsDisplay());
}

}  // namespace
}  // namespace tw::ui
