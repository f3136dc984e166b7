/*
 * Drives the document viewer screen from outside: a test writes a file, opens it, and reads back
 * the text view, the status label, the buttons and the alert. Opening goes through show(), which
 * pushes the screen, sets its title and delegate, calls begin() and then advances the harness so
 * that the result can be checked at once. The inputs cover Chinese text, a web page reduced to its
 * words, types that cannot be opened, an empty path and a long document. Tests that leave the
 * screen advance half a second and then look at which controller is on top.
 */
#include <gtest/gtest.h>

#include "app/album/ScreenFixture.h"
#include "app/album/WebViewController.h"
#include "support/Screenshots.h"
#include "ui/Button.h"
#include "ui/Label.h"

namespace tw {
namespace {

// Counts the hand-offs instead of flagging them, so a second call for one answer would show up as
// 2.
class Opener : public WebViewControllerCallBackDelegate {
 public:
  void WebViewControllerCallBackToOpenFileWithOtherApp() override { ++handOffs; }
  int handOffs = 0;
};

class WebViewControllerTest : public testing::AlbumScreenTest {
 protected:
  // The delegate is set before begin(), so it is in place however early the load ends. With
  // withOpener false the viewer runs without a delegate, which the hand-off test needs.
  std::shared_ptr<WebViewController> show(const std::string& path, bool withOpener = true) {
    auto viewer = std::make_shared<WebViewController>(path);
    nav->pushViewController(viewer, false);
    viewer->setTitleLayerTitle(std::filesystem::path(path).filename().string());
    if (withOpener) viewer->setMDelegate(opener);
    viewer->begin();
    harness->advance(0.1);
    return viewer;
  }

  ui::Button* backButton() const { return harness->button(" 返回"); }

  std::shared_ptr<Opener> opener = std::make_shared<Opener>();
};

TEST_F(WebViewControllerTest, ShowsTextInItsTitledScreen) {
  // GB18030, as Chinese text files often are: "传输记录" and a second line.
  const std::string gb = "\xB4\xAB\xCA\xE4\xBC\xC7\xC2\xBC\nline two\n";
  auto viewer = show(write("记录.txt", gb).string());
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
  // Each word here comes from a part that must not show: "ran" and "fetch" from the script,
  // "color" from the style, "example.com" and "passwd" from the addresses. "root:" is in none of
  // them; it would appear if the iframe's file had been read in.
  for (const char* absent : {"ran", "fetch", "example.com", "color", "passwd", "root:"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST_F(WebViewControllerTest, APlayerTypeLeavesTheScreenUnchanged) {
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
  // Half a second is time enough for a pop to finish, so the viewer still being on top shows that
  // exit() did nothing, not that it was slow.
  viewer->exit();
  harness->advance(0.5);
  EXPECT_EQ(top(), viewer.get());

  // Button 0 is 取消. It closes the question without a hand-off, after which the real back button
  // works.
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
    // Both rounds share one opener. Without the reset, the second round would find the 1 left by
    // the first where it expects 0.
    opener->handOffs = 0;
    auto viewer = show(write("deck.ppt", std::string("x")).string(), withOpener);
    ASSERT_TRUE(harness->answerAlert(1));
    // Even with nobody to take the file, the screen can be left.
    EXPECT_TRUE(viewer->canExit());
    // The hand-off comes with a delay: not yet 0.2 s after the answer, but done by 0.4 s.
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
  // The file changes on disk under an open viewer, so "second" can appear only if the reload reads
  // the file again.
  write("notes.txt", std::string("second"));
  ASSERT_TRUE(harness->tap(*harness->button("重载")));
  EXPECT_FALSE(viewer->reloadButton()->isEnabled());
  harness->advance(0.1);
  EXPECT_EQ(viewer->webView()->text(), "second");
  write("notes.txt", std::string("third"));
  // This tap falls in the pause, so its result is not asserted. The text staying "second" is the
  // proof that nothing was reloaded.
  harness->tap(*harness->button("重载"));
  harness->advance(0.1);
  EXPECT_EQ(viewer->webView()->text(), "second");
  // 0.1 + 0.1 + 0.4 makes 0.6 s since the first reload, just past the half second.
  harness->advance(0.4);
  EXPECT_TRUE(viewer->reloadButton()->isEnabled());
  ASSERT_TRUE(harness->tap(*harness->button("重载")));
  harness->advance(0.1);
  EXPECT_EQ(viewer->webView()->text(), "third");
}

TEST_F(WebViewControllerTest, AnEmptyPathLoadsNothingAndCanBeLeft) {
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
  // Content height less visible height is the offset at which the last line touches the bottom
  // edge.
  harness->scroll(*web, {0, web->contentSize().height - web->bounds().height});
  harness->png(support::screenshotPath("document-viewer-long-end"));
  // The lines are numbered 0 to 2999, so this text occurs once, in the last line.
  auto* last = harness->find<ui::Label>(
      [](ui::Label& l) { return l.text().find("第2999行") != std::string::npos; });
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(harness->isShowing(*last));
}

}  // namespace
}  // namespace tw
