#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/album/BoxLargeImageView2.h"
#include "app/album/ScreenFixture.h"
#include "ui/MainThread.h"
#include "ui/render/Renderer.h"

namespace {

// Every picture's pixels end in a Cairo image surface. This test binary's own definition of
// the maker stands before Cairo's, so a test can see on which thread each surface is made.
struct SurfaceMade {
  int width, height;
  bool onMainThread;
};
std::atomic<bool> recordingSurfaces{false};
std::mutex surfacesLock;
std::vector<SurfaceMade> surfacesMade;

}  // namespace

extern "C" cairo_surface_t* cairo_image_surface_create(cairo_format_t format, int width,
                                                       int height) {
  using Maker = cairo_surface_t* (*)(cairo_format_t, int, int);
  static const Maker cairos =
      reinterpret_cast<Maker>(::dlsym(RTLD_NEXT, "cairo_image_surface_create"));
  if (recordingSurfaces.load()) {
    std::lock_guard<std::mutex> hold(surfacesLock);
    surfacesMade.push_back({width, height, tw::ui::isMainThread()});
  }
  return cairos(format, width, height);
}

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
  // The condition is never true, so the loop turns for the full two seconds and a late result
  // would have time to arrive.
  harness->runUntil([] { return false; }, 2);
  EXPECT_TRUE(receiver->images.empty());
  EXPECT_EQ(view->image(), nullptr);
  // Placed again, it loads from the beginning.
  root->view().addSubview(view);
  ASSERT_TRUE(harness->runUntil([&] { return !receiver->images.empty(); }, 60));
}

// Making a picture of 3238 x 2428 pixels drawable costs as much as a frame: the result and the
// pictures shown while it loads (a quarter of its size on each side) are made on the worker,
// and the main thread only shows them.
TEST_F(BoxLargeImageView2Test, MakesThePictureAndItsPreviewsDrawableOffTheMainThread) {
  auto view = std::make_shared<BoxLargeImageView2>(ui::Rect{0, 0, 320, 460},
                                                   write("photo.jpg", jpeg(4000, 3000)).string());
  view->setBudgetMB(30);
  view->setDelegate(receiver);
  {
    std::lock_guard<std::mutex> hold(surfacesLock);
    surfacesMade.clear();
  }
  recordingSurfaces = true;
  root->view().addSubview(view);
  const bool loaded = harness->runUntil([&] { return !receiver->images.empty(); }, 60);
  recordingSurfaces = false;
  ASSERT_TRUE(loaded);
  const ui::ImagePtr picture = receiver->images[0];
  ASSERT_EQ(picture->pixelWidth(), 3238u);

  const uint32_t divisor = LargeImageDownsizer::kPreviewDivisor;
  struct Kind {
    const char* what;
    int width, height;
  } kinds[] = {
      {"the picture", int(picture->pixelWidth()), int(picture->pixelHeight())},
      {"a preview", int(picture->pixelWidth() / divisor), int(picture->pixelHeight() / divisor)},
  };
  std::lock_guard<std::mutex> hold(surfacesLock);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    int made = 0;
    for (const SurfaceMade& surface : surfacesMade) {
      if (surface.width != kind.width || surface.height != kind.height) continue;
      ++made;
      EXPECT_FALSE(surface.onMainThread);
    }
    EXPECT_GE(made, 1);
  }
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
