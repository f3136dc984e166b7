/*
 * Checks the UI test harness itself: finding views, dumping the tree, waiting on the main loop and
 * writing pictures. Each test installs the same small Screen, with one hidden label among its
 * views, and compares what the harness reports with the objects the Screen holds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/testing/Harness.h"

namespace tw::ui::testing {
namespace {

struct Screen {
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();
  std::shared_ptr<Label> title = Label::create({0, 0, 320, 44}, "我的网盘");
  std::shared_ptr<Button> send = Button::create({10, 100, 100, 40});
  std::shared_ptr<Label> hidden = Label::create({0, 200, 100, 20}, "看不见");

  explicit Screen(Harness& h) {
    send->setTitle("发送");
    send->setTag(5);
    hidden->setHidden(true);
    screen->view().setBackgroundColor(Color::white());
    screen->view().addSubview(title);
    screen->view().addSubview(send);
    screen->view().addSubview(hidden);
    h.setRoot(screen);
  }
};

TEST(HarnessTest, FindsWhatAPersonCanSee) {
  Harness h;
  Screen s(h);
  EXPECT_EQ(h.label("我的网盘"), s.title.get());
  EXPECT_EQ(h.button("发送"), s.send.get());
  EXPECT_EQ(h.viewWithTag(5), s.send.get());
  EXPECT_EQ(h.viewOfClass("Button"), s.send.get());
  EXPECT_EQ(h.label("看不见"), nullptr) << "hidden views are not found";
  EXPECT_FALSE(Harness::isShowing(*s.hidden));
  EXPECT_TRUE(Harness::isShowing(*s.title));
  // There are two labels in the tree, but the hidden one is left out.
  EXPECT_EQ(h.findAll<Label>().size(), 1u);

  std::string dump = h.dump();
  EXPECT_NE(dump.find("Window (0,0 320x480)"), std::string::npos) << dump;
  // Four spaces of indent are two levels: window, screen view, button. Unlike the finders, the
  // dump does list hidden views.
  EXPECT_NE(dump.find("    Button (10,100 100x40) tag=5 title=\"发送\""), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("Label (0,200 100x20) hidden"), std::string::npos) << dump;
}

TEST(HarnessTest, WaitsForWorkFromOtherThreads) {
  Harness h;
  Screen s(h);
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The worker only posts; the text is changed on the main loop, which runs inside runUntil.
    mainLoop().post([&] { s.title->setText("完成"); });
  });
  EXPECT_TRUE(h.runUntil([&] { return s.title->text() == "完成"; }, 30));
  // The worker captures locals by reference, so it must finish before they go.
  worker.join();
  EXPECT_FALSE(h.runUntil([] { return false; }, 0.05));
}

TEST(HarnessTest, WritesAPictureOfTheScreen) {
  Harness h;
  Screen s(h);
  auto path = std::filesystem::path(::testing::TempDir()) / "harness-screen.png";
  // A picture left by an earlier run would otherwise satisfy the size check.
  std::filesystem::remove(path);
  ASSERT_TRUE(h.png(path));
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  EXPECT_FALSE(h.png("/nonexistent-folder/x.png"));
}

}  // namespace
}  // namespace tw::ui::testing
