/*
 * Checks the album's page geometry through its static functions, then drives real album screens on
 * a harness for paging, zooming and GIF playback. Screen tests write their pictures to the
 * fixture's folder, push an album or place a single page in the root view, and wait for the
 * picture, which arrives only while the loop runs. A page may be scrolled away or given another
 * path before its picture comes, so several tests check which page or path a late result ends up
 * with. Pages are 320 x 416 throughout these screen tests.
 */
#include <gtest/gtest.h>

#include "app/album/GifFixture.h"
#include "app/album/ScreenFixture.h"
#include "app/album/WTImageAlbum.h"
#include "support/Screenshots.h"
#include "ui/ImageView.h"

namespace tw {
namespace {

using ui::Rect;
using ui::Size;

// The width sets the scale, which is capped at 1: 2000 x 4000 in a view 320 wide scales by 0.16 to
// 320 x 640. The zoom limit is the larger of 5 and the view's bigger ratio to the picture: 100 x
// 50 in 320 x 460 gives 3.2 and 9.2, so 9.2.
TEST(WTImageAlbumCellFit, FitsThePictureToTheWidthOfItsView) {
  struct Case {
    const char* what;
    Size view, picture;
    Rect frame;
    double maxZoom;
    bool vertical;
  } cases[] = {
      {"tall photo in an upright view", {320, 460}, {2000, 4000}, {0, 0, 320, 640}, 5, true},
      {"a little under twice as tall", {320, 460}, {2000, 3998}, {0, 0, 320, 639.68}, 5, false},
      {"wide photo in a lying view", {480, 300}, {4000, 3000}, {0, 0, 480, 360}, 5, false},
      // Never enlarged; the zoom may then reach the view's larger ratio.
      {"small picture", {320, 460}, {100, 50}, {0, 0, 100, 50}, 9.2, false},
      {"a picture as wide as the view", {320, 460}, {320, 20}, {0, 0, 320, 20}, 23, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fit = WTImageAlbumCell::fitPicture(c.view, c.picture);
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->frame.width, c.frame.width, 1e-9);
    EXPECT_NEAR(fit->frame.height, c.frame.height, 1e-9);
    // The fit leaves the picture at the origin; a short picture is centred later, when the page is
    // laid out.
    EXPECT_EQ(fit->frame.x, 0);
    EXPECT_EQ(fit->frame.y, 0);
    EXPECT_NEAR(fit->contentSize.width, c.frame.width, 1e-9);
    EXPECT_NEAR(fit->contentSize.height, c.frame.height, 1e-9);
    EXPECT_NEAR(fit->maximumZoom, c.maxZoom, 1e-9);
    EXPECT_GE(fit->maximumZoom, WTImageAlbumCell::kLeastMaximumZoom);
    EXPECT_EQ(fit->minimumZoom, 1);
    // The indicator goes by the picture's shape, not by whether it overflows: 639.68 is also
    // taller than the 460 view, but 3998 is just short of twice 2000.
    EXPECT_EQ(fit->showsVerticalScrollIndicator, c.vertical);
  }
  // A damaged file claiming a side of 0 is not fitted (no division by zero).
  for (Size picture : {Size{0, 10}, Size{10, 0}, Size{0, 0}}) {
    EXPECT_FALSE(WTImageAlbumCell::fitPicture({320, 460}, picture).has_value());
  }
  EXPECT_FALSE(WTImageAlbumCell::fitPicture({0, 0}, {10, 10}).has_value());
}

// Orientations 1 and 2 give the upright frame; 3, 4 and the unknown 0 give the lying one. A tablet
// ignores the orientation and uses the page's own bounds.
TEST(WTImageAlbumCellFit, TheLargeImageViewFollowsTheOrientation) {
  const Rect page{0, 0, 320, 416};
  struct Case {
    int orientation;
    bool tablet;
    Rect frame;
  } cases[] = {
      {1, false, {0, 0, 320, 460}}, {2, false, {0, 0, 320, 460}}, {3, false, {0, 0, 480, 300}},
      {4, false, {0, 0, 480, 300}}, {0, false, {0, 0, 480, 300}}, {3, true, page},
  };
  for (const auto& c : cases) {
    Rect frame = WTImageAlbumCell::largeImageFrame(c.orientation, c.tablet, page);
    EXPECT_EQ(frame.width, c.frame.width) << c.orientation << c.tablet;
    EXPECT_EQ(frame.height, c.frame.height) << c.orientation << c.tablet;
  }
}

// The right edge is exclusive: at offset 320 the area ends at 640, where page 2 begins, so only
// page 1 shows, while 319 still touches page 0. Both ends are clamped to the list, as at 800,
// where page 3 does not exist. A last below first means no page, which is why the numbers are
// signed.
TEST(WTImageAlbumPages, OnlyThePagesThatMeetTheAreaAreShown) {
  struct Case {
    double offset;
    uint32_t count;
    int64_t first, last;
  } cases[] = {
      {0, 1, 0, 0},   {0, 3, 0, 0},   {160, 3, 0, 1}, {320, 3, 1, 1},   {319, 3, 0, 1},
      {640, 3, 2, 2}, {800, 3, 2, 2}, {-50, 3, 0, 0}, {-400, 3, 0, -1}, {0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    auto [first, last] = WTImageAlbum::visiblePageRange({c.offset, 0, 320, 416}, 320, c.count);
    EXPECT_EQ(first, c.first) << c.offset << " of " << c.count;
    EXPECT_EQ(last, c.last) << c.offset << " of " << c.count;
  }
}

class WTImageAlbumTest : public testing::AlbumScreenTest {
 protected:
  // The album is pushed before it gets its list, and the loop settles before it is returned, so
  // callers can read visiblePages at once. The pictures may still be loading then; tests that need
  // one call loaded first.
  std::shared_ptr<WTImageAlbum> push(const std::vector<std::string>& paths, size_t index) {
    auto album = std::make_shared<WTImageAlbum>(WTImageAlbum::defaultFrame());
    nav->pushViewController(album, false);
    album->setImageList(paths, index);
    album->setBackgroundColor(ui::Color::clear());
    album->setTitleLayerTitle("album");
    harness->settle();
    return album;
  }

  // Waits for a page's picture.
  bool loaded(WTImageAlbumCell& page) {
    // The image view is fetched anew on each try, because the page may replace it when the picture
    // arrives. Either a still image or animation frames count as loaded.
    return harness->runUntil([&] {
      auto* view = dynamic_cast<ui::ImageView*>(page.imageView());
      return view && (view->image() || !view->animationImages().empty());
    });
  }

  std::string gifFile(const std::string& name, bool animated = true) {
    using namespace testing::gif;
    std::vector<FrameSpec> frames = {
        {0, 0, 4, 4, kRed, 0, 1}, {1, 1, 2, 2, kGreen, 20, 2}, {0, 0, 2, 2, kBlue, 30, 3}};
    // The still variant keeps one frame and has no control block, and the decoder finds no
    // animation in such a file.
    if (!animated) frames.resize(1);
    return write(name, encodeGif(frames, animated)).string();
  }
};

TEST_F(WTImageAlbumTest, ShowsTheListFromTheGivenPageAndIgnoresABadIndex) {
  std::vector<std::string> paths = {write("a.jpg", jpeg(300, 200)).string(),
                                    write("b.jpg", jpeg(200, 300)).string(),
                                    write("c.jpg", jpeg(120, 120)).string()};
  auto album = push(paths, 1);
  EXPECT_EQ(album->curIndex(), 1u);
  EXPECT_EQ(album->imageCount(), 3u);
  // Page 1 starts at 1 x 320, and three pages make 960 of content.
  EXPECT_EQ(album->pagingScrollView()->contentOffset().x, 320);
  EXPECT_EQ(album->pagingScrollView()->contentSize().width, 960);
  auto pages = album->visiblePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->index, 1u);
  EXPECT_EQ(pages[0]->imagePath(), paths[1]);
  EXPECT_EQ(pages[0]->frame().x, 320);
  EXPECT_EQ(pages[0]->frame().width, 320);
  EXPECT_EQ(pages[0]->frame().height, 416);

  // An index equal to the count, or an empty list, changes nothing.
  album->setImageList(paths, 3);
  album->setImageList({}, 0);
  EXPECT_EQ(album->imageCount(), 3u);
  EXPECT_EQ(album->curIndex(), 1u);
  // The refused calls must leave the pages alone as well as the numbers: a reload that failed
  // halfway would show here.
  ASSERT_EQ(album->visiblePages().size(), 1u);
  EXPECT_EQ(album->visiblePages()[0]->index, 1u);
}

TEST_F(WTImageAlbumTest, AOneImageListMakesOnePageFittedAndCentred) {
  auto album = push({write("photo.jpg", jpeg(640, 480)).string()}, 0);
  ASSERT_EQ(album->visiblePages().size(), 1u);
  WTImageAlbumCell& page = *album->visiblePages()[0];
  EXPECT_EQ(page.frame().x, 0);
  ASSERT_TRUE(loaded(page));
  // The picture's arrival alone does not place it; the frames below are read only after the layout
  // has settled.
  harness->settle();
  // Upright: the picture takes the page's width and sits in the middle of its height.
  Rect picture = page.imageView()->frame();
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);
  EXPECT_EQ(picture.x, 0);
  EXPECT_EQ(picture.y, (416 - 240) / 2.0);
  // The picture is larger than the page, so both ratios are below 1 and the least limit of 5
  // applies.
  EXPECT_GE(page.maximumZoomScale(), 5);
  EXPECT_EQ(page.minimumZoomScale(), 1);
  harness->png(support::screenshotPath("image-album-photo"));
}

TEST_F(WTImageAlbumTest, ATallPhotoScrollsDownItsPage) {
  auto album = push({write("tall.jpg", jpeg(1000, 2000)).string()}, 0);
  album->setTitleLayerTitle("tall.jpg");
  WTImageAlbumCell& page = *album->visiblePages()[0];
  ASSERT_TRUE(loaded(page));
  harness->settle();
  // 1000 x 2000 is exactly twice as tall as wide, the smallest ratio that shows the indicator.
  EXPECT_TRUE(page.showsVerticalScrollIndicator);
  EXPECT_EQ(page.contentSize().width, 320);
  EXPECT_EQ(page.contentSize().height, 640);
  // At 640 the picture is taller than the 416 page. Centring it would give a negative y and put
  // its top out of reach, so it starts at 0.
  EXPECT_EQ(page.imageView()->frame().y, 0);
  // 640 - 416 = 224 is the furthest the page can scroll, with the picture's bottom at the page's
  // bottom.
  harness->scroll(page, {0, 640 - 416});
  harness->png(support::screenshotPath("image-album-tall-scrolled"));
  EXPECT_EQ(page.contentOffset().y, 640 - 416);
}

TEST_F(WTImageAlbumTest, PagingRecyclesThePagesThatLeave) {
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i)
    paths.push_back(write("p" + std::to_string(i) + ".jpg", jpeg(80, 60)).string());
  auto album = push(paths, 0);
  // Stopping halfway makes pages 0 and 1 both visible, so two pages exist before the jump to page
  // 2.
  harness->scroll(*album->pagingScrollView(), {160, 0});
  EXPECT_EQ(album->visiblePages().size(), 2u);
  harness->scroll(*album->pagingScrollView(), {640, 0});
  auto pages = album->visiblePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]->index, 2u);
  EXPECT_EQ(pages[0]->imagePath(), paths[2]);
  EXPECT_EQ(album->curIndex(), 2u);
  // Two pages were made in all: the one that left was reused.
  EXPECT_EQ(album->visiblePages().size() + album->recycledPageCount(), 2u);
}

TEST_F(WTImageAlbumTest, ZoomingHoldsTapsAndKeepsTheScale) {
  auto album = push({write("photo.jpg", jpeg(640, 480)).string()}, 0);
  WTImageAlbumCell& page = *album->visiblePages()[0];
  ASSERT_TRUE(loaded(page));
  EXPECT_TRUE(album->respondsToTap());
  harness->zoom(page, 2);
  // Read once the zoom is over, when taps must be answered again.
  EXPECT_TRUE(album->respondsToTap());
  EXPECT_DOUBLE_EQ(page.zoomScale(), 2);
  EXPECT_DOUBLE_EQ(page.imageScale(), 2);
  // The picture fills the page's 320 at scale 1, so scale 2 gives 640.
  EXPECT_NEAR(page.imageView()->frame().width, 640, 1e-6);
  // Beyond the limit the scale stops there.
  harness->zoom(page, 100);
  EXPECT_LE(page.zoomScale(), page.maximumZoomScale());
}

TEST_F(WTImageAlbumTest, ALyingPictureViewIsPlacedAtTheLeftEdge) {
  auto page = WTImageAlbumCell::create({0, 0, 320, 416});
  // Set before the path is given, because the fit depends on it: 3 selects the lying view, 480
  // wide, though the page is only 320.
  page->orientationKeeper = 3;
  root->view().addSubview(page);
  page->displayImagePath(write("wide.jpg", jpeg(4000, 3000)).string(), {});
  ASSERT_TRUE(loaded(*page));
  harness->settle();
  EXPECT_EQ(page->imageView()->frame().width, 480);
  // Centring 480 in 320 would give -80 and hide the picture's left edge beyond the scroll area.
  EXPECT_EQ(page->imageView()->frame().x, 0);
}

TEST_F(WTImageAlbumTest, AnAnimatedGifPlaysItsSnapshotsOverTheTotalDelay) {
  auto album = push({gifFile("anim.gif")}, 0);
  WTImageAlbumCell& page = *album->visiblePages()[0];
  ASSERT_TRUE(loaded(page));
  auto* view = dynamic_cast<ui::ImageView*>(page.imageView());
  ASSERT_EQ(view->animationImages().size(), 3u);
  EXPECT_TRUE(view->isAnimating());
  EXPECT_DOUBLE_EQ(view->animationDuration(), 0.6);  // 10 (for 0) + 20 + 30 hundredths
  // The page lets go of its decoder once the frames are in.
  EXPECT_EQ(page.decoder(), nullptr);
}

TEST_F(WTImageAlbumTest, AStillGifShowsAsAPicture) {
  auto album = push({gifFile("still.gif", false)}, 0);
  WTImageAlbumCell& page = *album->visiblePages()[0];
  ASSERT_TRUE(loaded(page));
  // With no animation found, the file goes through the same large image view as a photo.
  EXPECT_NE(dynamic_cast<BoxLargeImageView2*>(page.imageView()), nullptr);
}

TEST_F(WTImageAlbumTest, APageReusedBeforeItsGifEndsNeverGetsTheOldFrames) {
  auto page = WTImageAlbumCell::create({0, 0, 320, 416});
  root->view().addSubview(page);
  page->displayImagePath(gifFile("first.gif"), {});
  // Checked before the loop runs again, so the decoder is still the page's and its answer cannot
  // have been taken in yet.
  ASSERT_NE(page->decoder(), nullptr);
  // Held weakly: a strong reference would keep the decoder alive, and the wait for its end below
  // could never succeed.
  std::weak_ptr<WTGifDecode> first = page->decoder()->shared_from_this();
  page->displayImagePath(write("second.jpg", jpeg(64, 64)).string(), {});
  // The new path detaches the old decoder at once, not when it finishes.
  EXPECT_EQ(page->decoder(), nullptr);
  ASSERT_TRUE(loaded(*page));
  // Let the first decoder end and its answer, if any, reach the loop.
  ASSERT_TRUE(harness->runUntil([&] { return first.expired(); }));
  harness->settle();
  auto* view = dynamic_cast<ui::ImageView*>(page->imageView());
  // The page must still show the second file's still picture, with no frames from the first.
  EXPECT_NE(dynamic_cast<BoxLargeImageView2*>(view), nullptr);
  EXPECT_TRUE(view->animationImages().empty());
}

TEST_F(WTImageAlbumTest, APageScrolledAwayKeepsItsGifDecoder) {
  auto album = push({gifFile("anim.gif"), write("b.jpg", jpeg(64, 64)).string(),
                     write("c.jpg", jpeg(64, 64)).string()},
                    0);
  // Kept to follow the same page after it leaves visiblePages. It stays usable because the album
  // holds on to recycled pages.
  WTImageAlbumCell* gifPage = album->visiblePages()[0];
  harness->scroll(*album->pagingScrollView(), {160, 0});
  harness->scroll(*album->pagingScrollView(), {320, 0});
  ASSERT_EQ(album->visiblePages().size(), 1u);
  // Page 1 was already made at the halfway stop, so nothing takes the GIF page out of the recycled
  // ones and its path stays the same.
  EXPECT_EQ(album->recycledPageCount(), 1u);
  EXPECT_EQ(gifPage->superview(), nullptr);
  // Being off the screen does not cancel decoding: the frames still reach the page although it has
  // no superview.
  ASSERT_TRUE(loaded(*gifPage));
  EXPECT_EQ(dynamic_cast<ui::ImageView*>(gifPage->imageView())->animationImages().size(), 3u);
}

}  // namespace
}  // namespace tw
