/*
 * Checks how an avatar is cut from a photo, first as plain pixel arithmetic on a generated picture
 * and then through the framing screen. The fixture writes that picture into the avatar scratch
 * folder and opens the framer above a card editor, and both screens share one card. Dragging moves
 * the photo, and the done button stores the cut, refreshes the icon and returns to the editor. The
 * photo is decoded on a worker, so tests with a photo normally wait until loading has ended. Write
 * failures are switched on through a flag that the card's write function reads.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/transfer/TransferScreenFixture.h"
#include "app/transfer/TwMoveAndMergePicViewController.h"
#include "app/transfer/TwTransferEditPhotoVIewController.h"
#include "media/JpegEncoder.h"
#include "rt/AtomicFile.h"
#include "support/Screenshots.h"
#include "ui/ImageView.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// 640 x 480: red left of x 320, green right of it, and a blue band below y 240.
media::Bitmap quadrants() {
  auto b = media::Bitmap::create(640, 480);
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t x = 0; x < 640; ++x) {
      // The row is tested first, so the blue band runs across the full width and red and green
      // exist only above y 240.
      if (y >= 240)
        b->setPixel(x, y, 0, 0, 255, 255);
      else if (x < 320)
        b->setPixel(x, y, 255, 0, 0, 255);
      else
        b->setPixel(x, y, 0, 255, 0, 255);
    }
  }
  return std::move(*b);
}

TEST(AvatarCrop, TakesThePartUnderTheFrameScaledToTheAvatar) {
  const media::Bitmap photo = quadrants();
  // The frame is 320 wide and the avatar 100, so one avatar pixel covers 3.2 photo pixels.
  auto still = TwMoveAndMergePicViewController::addTwoImageToOne(photo, {0, 0});
  ASSERT_TRUE(still);
  EXPECT_EQ(still->width(), 100u);
  EXPECT_EQ(still->height(), 100u);
  // The top-left 320 x 320: red above 240 (75 rows of 100), blue below, no green.
  EXPECT_EQ(still->pixel(50, 10)[0], 255);
  // Column 99 covers x 316.8 to 320, the last one that is still red. Any green here would mean
  // that the cut reaches too far right.
  EXPECT_EQ(still->pixel(99, 10)[1], 0) << "nothing right of x 320";
  // Row 90 starts at 90 * 3.2 = 288, below the edge at 240.
  EXPECT_EQ(still->pixel(50, 90)[2], 255);

  // Dragged 40 right and 10 down: an empty strip 40 wide on the left, 10 high on top.
  auto dragged = TwMoveAndMergePicViewController::addTwoImageToOne(photo, {40, 10});
  ASSERT_TRUE(dragged);
  // Index 3 is the alpha value. The strip ends at 40 * 100 / 320 = 12.5, so column 5 has no photo
  // under it and stays transparent.
  EXPECT_EQ(dragged->pixel(5, 50)[3], 0) << "x < 40 * 100 / 320 is uncovered";
  // 10 * 100 / 320 = 3.125, so row 1 lies above the photo's edge.
  EXPECT_EQ(dragged->pixel(50, 1)[3], 0) << "y < 10 * 100 / 320 is uncovered";
  EXPECT_EQ(dragged->pixel(50, 50)[3], 255);

  // Dragged left by 320: the green half lies under the frame.
  auto left = TwMoveAndMergePicViewController::addTwoImageToOne(photo, {-320, 0});
  // The frame now covers x 320 to 640, and row 10 starts at y 32, above the blue band.
  EXPECT_EQ(left->pixel(50, 10)[1], 255);
}

class FramerTest : public TransferScreenTest {
 protected:
  void SetUp() override {
    // Must run first, because files is used for the engines and the scratch path below.
    TransferScreenTest::SetUp();
    // Starts from the process's own engines and replaces the ones whose effect the tests need to
    // fix or observe.
    auto engines = OwnDeviceCard::processEngines();
    engines.myPeerId = [] { return std::optional<std::string>("00:11:22:33:44:55"); };
    engines.files = files;
    engines.refreshMyIcon = [this] { ++refreshes; };
    engines.announceCard = [] {};
    engines.storeNickName = [](std::string_view) { return 0; };
    // The flag is read at every write, not when the card is made, so a test can store one avatar
    // and make the next write fail.
    engines.writeFile = [this](const std::string& path, std::string_view bytes) {
      return !failWrites && rt::writeFileAtomically(path, bytes, 0644);
    };
    card = std::make_shared<OwnDeviceCard>(engines);
    // The photo has to lie in the avatar temp folder, because the framer removes a pick from there
    // after use and leaves photos elsewhere alone.
    scratch = fs::path(files->getAvatarTempPath()) / "picked.jpg";
    fs::create_directories(scratch.parent_path());
    ASSERT_EQ(media::JpegEncoder::encodeToFile(quadrants(), scratch), media::ImageError::kNone);
    // The editor goes on the stack below the framer, so that leaving the framer has a card editor
    // to return to.
    editor = std::make_shared<TwTransferEditPhotoVIewController>(card);
    push(editor);
  }

  std::shared_ptr<TwMoveAndMergePicViewController> open() {
    auto framer = std::make_shared<TwMoveAndMergePicViewController>(card);
    framer->setImagefilePath(scratch.string());
    push(framer);
    waitForPhoto(*framer);
    return framer;
  }
  // The photo is decoded on a worker and shown from the main loop.
  void waitForPhoto(TwMoveAndMergePicViewController& framer) {
    // ASSERT_TRUE needs a void function, so this wait cannot stand directly in open(), which
    // returns the framer. A failure ends this helper but not the calling test.
    ASSERT_TRUE(harness->runUntil([&] { return !framer.isLoadingPhoto(); }));
  }

  ui::ImageView* editorAvatar() const { return editor->getImgview(); }

  std::shared_ptr<OwnDeviceCard> card;
  std::shared_ptr<TwTransferEditPhotoVIewController> editor;
  fs::path scratch;
  bool failWrites = false;
  // Counts the calls that ask for the own icon to be refreshed.
  int refreshes = 0;
};

TEST_F(FramerTest, ShowsThePhotoAtItsSizeAndDragsItUnderTheFinger) {
  auto framer = open();
  auto* photo = framer->getRealpic();
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->tag(), TwMoveAndMergePicViewController::kPhotoTag);
  EXPECT_EQ(photo->frame().width, 640);
  EXPECT_EQ(photo->frame().height, 480);
  harness->png(support::screenshotPath("transfer-avatar-framer"));
  // The photo moves by the finger's distance, 140 - 100 = 40 and 210 - 200 = 10, wherever on it
  // the finger lands.
  harness->drag({100, 200}, {140, 210});
  EXPECT_NEAR(photo->frame().x, 40, 0.01);
  EXPECT_NEAR(photo->frame().y, 10, 0.01);
  // A second drag adds to the first: 40 - 50 = -10 and 10 - 100 = -90.
  harness->drag({200, 200}, {150, 100});
  EXPECT_NEAR(photo->frame().x, -10, 0.01);
  EXPECT_NEAR(photo->frame().y, -90, 0.01);
  EXPECT_EQ(photo->frame().width, 640) << "never scaled";
}

TEST_F(FramerTest, TheFullSizePhotoIsDecodedOffTheMainLoopAndDoneWaitsForIt) {
  auto framer = std::make_shared<TwMoveAndMergePicViewController>(card);
  framer->setImagefilePath(scratch.string());
  // Pushed without the fixture's push(), whose settle() would give the loop a chance to finish
  // loading.
  nav->pushViewController(framer, false);
  // The screen is up and the loop has not run since: the photo is still being decoded.
  ASSERT_NE(framer->getRealpic(), nullptr);
  EXPECT_TRUE(framer->isLoadingPhoto());
  EXPECT_EQ(framer->getImg(), nullptr);
  // Until the photo is there its view has the frame's width. The real width of 640 is set when the
  // decoded photo is shown.
  EXPECT_EQ(framer->getRealpic()->frame().width, TwMoveAndMergePicViewController::kFrameSide);
  // Pressing done early is remembered, not dropped: nothing is stored now, and the framing follows
  // by itself after loading, without a second press.
  framer->editPress();
  EXPECT_EQ(top(), framer.get()) << "done does not leave without the photo";
  EXPECT_FALSE(card->hasAvatar());

  // Once shown, the photo is framed as the press asked.
  waitForPhoto(*framer);
  EXPECT_EQ(framer->getImg()->pixelWidth(), 640u);
  harness->advance(1);
  EXPECT_EQ(top(), editor.get());
  ASSERT_TRUE(card->hasAvatar());
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(editorAvatar()->image()->pixelWidth(), 100u);
}

TEST_F(FramerTest, DoneStoresTheAvatarTellsTheEngineAndReturnsToTheCardEditor) {
  open();
  harness->tap(*harness->button("完成"));
  harness->advance(1);
  EXPECT_EQ(top(), editor.get());
  ASSERT_TRUE(card->hasAvatar());
  auto stored = ui::Image::fromFile(*card->avatarPath());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->pixelWidth(), 100u);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(editorAvatar()->image()->pixelWidth(), 100u);
  EXPECT_FALSE(fs::exists(scratch)) << "the full-size pick is removed after framing";
}

TEST_F(FramerTest, AFailedWriteKeepsTheOldAvatarOnDiskAndOnScreen) {
  auto old = media::Bitmap::create(100, 100);
  old->fill(9, 9, 9, 255);
  // Stored while writes still work, so there is an old avatar to lose.
  ASSERT_TRUE(card->storeAvatar(*old));
  const std::string before = readFile(*card->avatarPath());
  auto shownBefore = editorAvatar()->image();
  failWrites = true;
  open();
  harness->tap(*harness->button("完成"));
  harness->advance(1);
  EXPECT_EQ(top(), editor.get());
  // The file is compared byte by byte, so a write that had cut it short or replaced it in part
  // would show up.
  EXPECT_EQ(readFile(*card->avatarPath()), before);
  EXPECT_EQ(editorAvatar()->image(), shownBefore);
  // Neither the avatar stored at the start nor the failed one asks for a refresh. The engine is
  // told after a successful framing.
  EXPECT_EQ(refreshes, 0);
  ASSERT_NE(harness->alert(), nullptr) << "the person is told";
  EXPECT_EQ(harness->alert()->message(), TwMoveAndMergePicViewController::kNotStoredMessage);
}

class PopBackCounter : public TwMoveAndMergePicViewControllerDelegate {
 public:
  void OnTwMoveAndMergePicViewControllerPopBack() override { ++backs; }
  int backs = 0;
};

TEST_F(FramerTest, BackTellsTheOpenerAndRemovesTheScratchPick) {
  // The test keeps its own reference, so the counter can be read after the framer has gone.
  auto counter = std::make_shared<PopBackCounter>();
  auto framer = open();
  framer->setDelegate(counter);
  harness->tap(*harness->button(" 返回"));
  harness->advance(1);
  EXPECT_EQ(counter->backs, 1);
  EXPECT_EQ(top(), editor.get());
  EXPECT_FALSE(fs::exists(scratch));
  // Going back drops the framing along with the scratch file, so no avatar comes into being.
  EXPECT_FALSE(card->hasAvatar());
}

TEST_F(FramerTest, WithoutAPhotoDoneOnlyReturns) {
  auto framer = std::make_shared<TwMoveAndMergePicViewController>(card);
  // No path was set and there is nothing to decode, so the test does not wait for a photo.
  push(framer);
  harness->tap(*harness->button("完成"));
  harness->advance(1);
  EXPECT_EQ(top(), editor.get());
  EXPECT_FALSE(card->hasAvatar());
  EXPECT_EQ(refreshes, 0);
}

TEST_F(FramerTest, APhotoOutsideTheScratchFolderIsNeverRemoved) {
  const fs::path own = folder / "mine.jpg";
  // The copy lies outside the avatar temp folder, like a photo that belongs to the user. It is
  // framed and stored as usual, but the file must survive.
  fs::copy_file(scratch, own);
  auto framer = std::make_shared<TwMoveAndMergePicViewController>(card);
  framer->setImagefilePath(own.string());
  push(framer);
  waitForPhoto(*framer);
  harness->tap(*harness->button("完成"));
  harness->advance(1);
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(card->hasAvatar());
}

}  // namespace
}  // namespace tw::testing
