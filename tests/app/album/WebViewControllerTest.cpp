/*
 * Opens a document viewer on the fixture's navigation stack for files written to a temporary
 * folder, then checks the text, status label, alert and back button that result. Reading happens
 * on a worker thread and its answer comes back through the main loop, so the tests pump that loop
 * in real time until loading stops. The harness clock is separate and moves when a test advances
 * it, which keeps half-second pauses and screen transitions exact. One helper leaves the load
 * running for tests that look at the screen meanwhile; the other waits for it to end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/album/ScreenFixture.h"
#include "app/album/WebViewController.h"
#include "support/Screenshots.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"

namespace tw {
namespace {

// Counts the hand-offs, so a test can tell both whether one happened and when.
class Opener : public WebViewControllerCallBackDelegate {
 public:
  void WebViewControllerCallBackToOpenFileWithOtherApp() override { ++handOffs; }
  int handOffs = 0;
};

class WebViewControllerTest : public testing::AlbumScreenTest {
 protected:
  // Opened as the openers do; the load is left running. `reader` null: the real one.
  std::shared_ptr<WebViewController> open(const std::string& path, bool withOpener = true,
                                          DocumentWebView::Reader reader = {}) {
    auto viewer = std::make_shared<WebViewController>(path);
    nav->pushViewController(viewer, false);
    viewer->setTitleLayerTitle(std::filesystem::path(path).filename().string());
    if (withOpener) viewer->setMDelegate(opener);
    if (reader) viewer->webView()->setReader(std::move(reader));
    // Comes last, so the delegate and any substitute reader are in place before the load can need
    // them.
    viewer->begin();
    return viewer;
  }
  std::shared_ptr<WebViewController> show(const std::string& path, bool withOpener = true) {
    auto viewer = open(path, withOpener);
    waitForLoad(*viewer);
    harness->advance(0.1);
    return viewer;
  }
  // The load's worker answers on the main loop; the screens' clock stays where it is.
  void waitForLoad(WebViewController& viewer) {
    // Real time, because the harness clock stands still here. A load that never ends fails the
    // assertion below after 60 seconds instead of hanging the run. That assertion returns from
    // this helper alone, so the calling test carries on.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (viewer.webView()->isLoading() && std::chrono::steady_clock::now() < limit) {
      harness->settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    harness->settle();
    ASSERT_FALSE(viewer.webView()->isLoading());
  }

  ui::Button* backButton() const { return harness->button(" 返回"); }

  // Held by the fixture for the whole test, so the count can still be read after a viewer has
  // gone.
  std::shared_ptr<Opener> opener = std::make_shared<Opener>();
};

TEST_F(WebViewControllerTest, ShowsTextInItsTitledScreen) {
  // GB18030, as Chinese text files often are: "传输记录" and a second line.
  const std::string gb = "\xB4\xAB\xCA\xE4\xBC\xC7\xC2\xBC\nline two\n";
  auto viewer = show(write("记录.txt", gb).string());
  // The file holds two bytes for each Chinese character and the expected literal is UTF-8, so
  // equality shows that the text was converted and not passed through.
  EXPECT_EQ(viewer->webView()->text(), "传输记录\nline two\n");
  EXPECT_EQ(viewer->statusLabel()->text(), "");
  EXPECT_EQ(harness->alert(), nullptr);
  EXPECT_NE(harness->button("重载"), nullptr);
  ui::Rect frame = harness->windowFrame(*viewer->webView());
  EXPECT_EQ(frame.height, 416);
  harness->png(support::screenshotPath("document-viewer-text"));
}

TEST_F(WebViewControllerTest, APageIsShownAsTextAndNothingInItRuns) {
  const std::string page =
      "<html><head><title>t</title><script>document.write('ran');fetch('http://example.com/')"
      "</script><style>p{color:red}</style></head><body><h1>标题</h1><p>正文 &amp; more</p>"
      "<img src=\"http://example.com/x.png\"><iframe src=\"file:///etc/passwd\"></iframe>"
      "</body></html>";
  auto viewer = show(write("page.html", page).string());
  const std::string& text = viewer->webView()->text();
  EXPECT_NE(text.find("标题"), std::string::npos);
  EXPECT_NE(text.find("正文 & more"), std::string::npos);
  // Each word marks one way the page could leak through: "ran" and "fetch" come from the script,
  // "color" from the style, "example.com" from the script and the image, "passwd" from the frame's
  // address. "root:" is nowhere in the page and would appear only if the framed file itself had
  // been read.
  for (const char* absent : {"ran", "fetch", "example.com", "color", "passwd", "root:"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST_F(WebViewControllerTest, APlayerTypeLeavesTheScreenUnchanged) {
  // Three bytes are no playable song, yet neither the question nor a failure status may appear for
  // this type.
  auto viewer = show(write("song.mp3", std::string("ID3")).string());
  EXPECT_EQ(harness->alert(), nullptr);
  EXPECT_EQ(viewer->statusLabel()->text(), "");
  EXPECT_TRUE(viewer->canExit());
}

TEST_F(WebViewControllerTest, BackIsBlockedOnlyWhileTheQuestionIsOpen) {
  auto viewer = show(write("file.xls", std::string("\xD0\xCF\x11\xE0", 4)).string());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "打开文件失败,是否用第三方程序打开?");
  EXPECT_EQ(harness->alert()->buttonTitles(), (std::vector<std::string>{"取消", "确定"}));
  EXPECT_EQ(viewer->statusLabel()->text(), "打开文件失败");
  harness->png(support::screenshotPath("document-viewer-failed"));
  EXPECT_FALSE(viewer->canExit());
  // Leaving must do nothing while the question is open. Half a second is as long as the successful
  // exits in these tests are given, so a pop would have shown by then.
  viewer->exit();
  harness->advance(0.5);
  EXPECT_EQ(top(), viewer.get());

  // Button 0 is 取消: it lifts the block without handing the file on.
  ASSERT_TRUE(harness->answerAlert(0));
  EXPECT_TRUE(viewer->canExit());
  EXPECT_EQ(opener->handOffs, 0);
  ASSERT_TRUE(harness->tap(*backButton()));
  harness->advance(0.5);
  EXPECT_EQ(top(), root.get());
}

TEST_F(WebViewControllerTest, ConfirmingHandsTheFileOnAndFreesTheBackButton) {
  for (bool withOpener : {true, false}) {
    SCOPED_TRACE(withOpener);
    // Both rounds share one opener, so the count starts again at zero.
    opener->handOffs = 0;
    auto viewer = show(write("deck.ppt", std::string("x")).string(), withOpener);
    ASSERT_TRUE(harness->answerAlert(1));
    // Even with nobody to take the file, the screen can be left.
    EXPECT_TRUE(viewer->canExit());
    // The hand-off comes with a delay: it has not happened 0.2 s after the answer and has happened
    // by 0.4 s. The back button is free before that.
    harness->advance(0.2);
    EXPECT_EQ(opener->handOffs, 0);
    harness->advance(0.2);
    EXPECT_EQ(opener->handOffs, withOpener ? 1 : 0);
    ASSERT_TRUE(harness->tap(*backButton()));
    harness->advance(0.5);
    EXPECT_EQ(top(), root.get());
  }
}

TEST_F(WebViewControllerTest, ReloadPausesItsButtonForHalfASecond) {
  auto path = write("notes.txt", std::string("first"));
  auto viewer = show(path.string());
  EXPECT_EQ(viewer->webView()->text(), "first");
  // The file changes on disk under the same path, so the new text can appear only through a fresh
  // read.
  write("notes.txt", std::string("second"));
  ASSERT_TRUE(harness->tap(*harness->button("重载")));
  EXPECT_FALSE(viewer->reloadButton()->isEnabled());
  waitForLoad(*viewer);
  harness->advance(0.1);
  EXPECT_EQ(viewer->webView()->text(), "second");
  write("notes.txt", std::string("third"));
  // This tap falls 0.1 s after the first reload, inside the pause, so its result is not asserted
  // and "third" must stay unread.
  harness->tap(*harness->button("重载"));
  harness->advance(0.1);
  EXPECT_EQ(viewer->webView()->text(), "second");
  // Brings the clock to 0.6 s after the first reload (0.1 + 0.1 + 0.4), past the half second.
  // Waiting for the load added nothing to it.
  harness->advance(0.4);
  EXPECT_TRUE(viewer->reloadButton()->isEnabled());
  ASSERT_TRUE(harness->tap(*harness->button("重载")));
  waitForLoad(*viewer);
  EXPECT_EQ(viewer->webView()->text(), "third");
}

TEST_F(WebViewControllerTest, AnEmptyPathLoadsNothingAndCanBeLeft) {
  // No load is running here, so the helper's wait ends at once and the checks see the untouched
  // screen.
  auto viewer = show("");
  EXPECT_FALSE(viewer->webView()->isLoading());
  EXPECT_EQ(viewer->webView()->text(), "");
  EXPECT_EQ(harness->alert(), nullptr);
  viewer->exit();
  harness->advance(0.5);
  EXPECT_EQ(top(), root.get());
}

TEST_F(WebViewControllerTest, ALongDocumentScrolls) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "第" + std::to_string(i) + "行 some words on the line\n";
  auto viewer = show(write("long.txt", text).string());
  harness->settle();
  auto* web = viewer->webView();
  EXPECT_EQ(web->text(), text);
  EXPECT_GT(web->contentSize().height, 3000 * 10);
  harness->scroll(*web, {0, web->contentSize().height - web->bounds().height});
  harness->png(support::screenshotPath("document-viewer-long-end"));
  auto* last = harness->find<ui::Label>(
      [](ui::Label& l) { return l.text().find("第2999行") != std::string::npos; });
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(harness->isShowing(*last));
}

TEST_F(WebViewControllerTest, APageOfManyScriptAndStyleTagsIsReadWhileTheWindowAnswers) {
  std::string page = "<html><body>";
  // Odd rounds open in capitals and close in small letters, even rounds the other way about, so a
  // tag closes correctly only if case is ignored.
  for (int i = 0; i < 16384; ++i) page += i % 2 ? "<SCRIPT></script>" : "<style></STYLE>";
  for (int i = 0; i < 16384; ++i) page += "<script>";  // never closed: the rest is script
  // The paragraph goes in front of everything, because text after an unclosed script tag would
  // count as script.
  page = "<p>before the tags</p>" + page;
  const auto path = write("tags.html", page);

  // The read waits for the test, unless it runs on the main thread (where waiting would hang
  // the test rather than fail it).
  const auto mainThread = std::this_thread::get_id();
  std::promise<void> release;
  // A shared future can be copied into the reader. The flags are captured by reference, so they
  // must outlive the load, which the wait further down ensures; they are atomic because the worker
  // writes them while this thread reads.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> onMainThread{false};
  std::atomic<bool> readStarted{false};
  auto viewer = open(path.string(), true, [&, released](const std::filesystem::path& p) {
    readStarted = true;
    if (std::this_thread::get_id() == mainThread) {
      onMainThread = true;
    } else {
      released.wait();
    }
    return plat::DocumentReader::read(p);
  });

  // While the reader works, the main loop runs what is posted to it, its timers and its frames.
  bool posted = false;
  ui::mainLoop().post([&] { posted = true; });
  int fired = 0;
  // Due at 0.25 s, so advancing by 0.5 s must fire it exactly once even though the reader is still
  // held.
  ui::mainLoop().after(0.25, [&] { ++fired; });
  harness->advance(0.5);
  EXPECT_TRUE(posted);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(onMainThread);
  EXPECT_TRUE(viewer->webView()->isLoading());
  EXPECT_EQ(viewer->webView()->text(), "");

  // The checks since the viewer was opened are EXPECTs, so a failed one still reaches this line
  // and the held worker is let go.
  release.set_value();
  waitForLoad(*viewer);
  EXPECT_TRUE(readStarted);
  EXPECT_FALSE(onMainThread);
  EXPECT_EQ(viewer->webView()->text(), "before the tags");
  EXPECT_EQ(harness->alert(), nullptr);
}

TEST_F(WebViewControllerTest, ADocumentCutAtTheBoundSaysSoAboveItsText) {
  struct Case {
    const char* label;
    uint64_t bound;
    bool cut;
  } cases[] = {{"whole", 1 << 20, false}, {"cut", 64, true}};
  std::string text;
  for (int i = 0; i < 40; ++i) text += "第" + std::to_string(i) + "行\n";
  const auto path = write("cut.txt", text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The bound is captured by value, so the reader on the worker does not depend on the loop
    // variable.
    auto viewer = open(path.string(), true, [bound = c.bound](const std::filesystem::path& p) {
      return plat::DocumentReader::read(p, bound);
    });
    waitForLoad(*viewer);
    harness->advance(0.1);
    auto* web = viewer->webView();
    EXPECT_EQ(web->isTruncated(), c.cut);
    EXPECT_EQ(web->text().size() < text.size(), c.cut);
    auto* notice = harness->label(DocumentWebView::kTruncatedNotice);
    ASSERT_EQ(notice != nullptr, c.cut);
    if (c.cut) {
      EXPECT_TRUE(harness->isShowing(*notice));
      // Above the first line of the text, where it is seen on opening.
      auto* first =
          harness->find<ui::Label>([](ui::Label& l) { return l.text().rfind("第0行", 0) == 0; });
      ASSERT_NE(first, nullptr);
      // The half point allows for rounding in the two frames.
      EXPECT_LT(harness->windowFrame(*notice).maxY(), harness->windowFrame(*first).y + 0.5);
      harness->png(support::screenshotPath("document-viewer-cut"));
    }
    // Leaves the viewer, so the next round searches for its labels without this one on the stack.
    viewer->exit();
    harness->advance(0.5);
  }
}

}  // namespace
}  // namespace tw
