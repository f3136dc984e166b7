#include <gtest/gtest.h>

#include "app/album/BoxLargeImageView2.h"
#include "app/album/ScreenFixture.h"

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

}  // namespace
}  // namespace tw
