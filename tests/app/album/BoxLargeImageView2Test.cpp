#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/album/BoxLargeImageView2.h"
#include "app/album/ScreenFixture.h"
#include "ui/render/Renderer.h"

namespace tw {
namespace {

class Receiver : public BoxLargeImageView2Delegate {
 public:
  void boxLargeImageViewDidLoadImage(BoxLargeImageView2&, const ui::ImagePtr& image) override {
    images.push_back(image);
  }
  std::vector<ui::ImagePtr> images;
};

class BoxLargeImageView2Test : public testing::AlbumScreenTest {
 protected:
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

TEST_F(BoxLargeImageView2Test, LoadsWhenPlacedAndTellsItsDelegate) {
  auto view = std::make_shared<BoxLargeImageView2>(ui::Rect{0, 0, 320, 460},
                                                   write("photo.jpg", jpeg(4000, 3000)).string());
  view->setBudgetMB(30);
  view->setDelegate(receiver);
  EXPECT_FALSE(view->isLoading());
  root->view().addSubview(view);
  EXPECT_TRUE(view->isLoading());
  ASSERT_TRUE(harness->runUntil([&] { return !receiver->images.empty(); }, 60));
  EXPECT_EQ(receiver->images[0]->size().width, 3238);
  EXPECT_EQ(receiver->images[0]->size().height, 2428);
  EXPECT_EQ(view->image(), receiver->images[0]);
  EXPECT_FALSE(view->isLoading());
}

TEST_F(BoxLargeImageView2Test, WithoutAPathNothingStarts) {
  auto view = std::make_shared<BoxLargeImageView2>(ui::Rect{0, 0, 320, 460});
  view->setDelegate(receiver);
  root->view().addSubview(view);
  EXPECT_FALSE(view->isLoading());
  view->beginLoadLargeImage();
  EXPECT_FALSE(view->isLoading());
}

TEST_F(BoxLargeImageView2Test, LeavingItsParentStopsTheLoadAndTellsNobody) {
  auto view = std::make_shared<BoxLargeImageView2>(ui::Rect{0, 0, 320, 460},
                                                   write("photo.jpg", jpeg(4000, 3000)).string());
  view->setBudgetMB(30);
  view->setDelegate(receiver);
  root->view().addSubview(view);
  view->removeFromSuperview();
  EXPECT_FALSE(view->isLoading());
  harness->runUntil([] { return false; }, 2);
  EXPECT_TRUE(receiver->images.empty());
  EXPECT_EQ(view->image(), nullptr);
  // Placed again, it loads from the beginning.
  root->view().addSubview(view);
  ASSERT_TRUE(harness->runUntil([&] { return !receiver->images.empty(); }, 60));
}

// The picture is far larger than the view: its filtered copy at the size on screen is made at
// the first frame and drawn again from at the next, and looks like the picture drawn directly.
TEST_F(BoxLargeImageView2Test, DrawsAPictureShownSmallerFromACopyKeptBetweenFrames) {
  auto view = std::make_shared<BoxLargeImageView2>(ui::Rect{0, 0, 320, 460},
                                                   write("photo.jpg", jpeg(4000, 3000)).string());
  view->setBudgetMB(30);
  view->setDelegate(receiver);
  root->view().addSubview(view);
  ASSERT_TRUE(harness->runUntil([&] { return !receiver->images.empty(); }, 60));
  const ui::ImagePtr picture = view->image();
  ASSERT_EQ(picture->pixelWidth(), 3238u);

  struct Case {
    double scale;
    uint32_t copyWidth, copyHeight;  // 0: drawn as it is
  } cases[] = {{1, 320, 460}, {2, 640, 920}, {11, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    ui::Renderer frame({320, 460}, c.scale);
    frame.render(*view);
    const ui::ImagePtr copy = view->scaledImage();
    if (c.copyWidth == 0) {
      EXPECT_EQ(copy, nullptr);
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->pixelWidth(), c.copyWidth);
    EXPECT_EQ(copy->pixelHeight(), c.copyHeight);
    ui::Renderer next({320, 460}, c.scale);
    next.render(*view);
    EXPECT_EQ(view->scaledImage(), copy) << "made again for a frame of the same size";
    EXPECT_EQ(view->image(), picture);

    // The same frame drawn straight from the picture.
    auto direct = ui::ImageView::create({0, 0, 320, 460}, picture);
    ui::Renderer straight({320, 460}, c.scale);
    straight.render(*direct);
    int worst = 0;
    for (int y = 0; y < next.pixelHeight(); ++y) {
      const uint8_t* a = next.pixels() + size_t(next.stride()) * y;
      const uint8_t* b = straight.pixels() + size_t(straight.stride()) * y;
      for (int x = 0; x < next.pixelWidth() * 4; ++x)
        worst = std::max(worst, std::abs(a[x] - b[x]));
    }
    EXPECT_LE(worst, 8);
  }
  // A new picture gets a copy of its own.
  view->setImage(ui::Image::fromBitmap(*media::Bitmap::create(2000, 2000)));
  ui::Renderer frame({320, 460}, 2);
  frame.render(*view);
  ASSERT_NE(view->scaledImage(), nullptr);
  EXPECT_EQ(view->scaledImage()->pixelHeight(), 920u);
}

}  // namespace
}  // namespace tw
