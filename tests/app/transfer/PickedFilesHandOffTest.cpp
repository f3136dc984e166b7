/*
 * Taps a video in a picker opened from a session screen, then checks that exactly one send carries
 * its path and name and that the session is on top again.
 */
#include <gtest/gtest.h>

#include "app/transfer/PickedFilesHandOff.h"
#include "app/transfer/TransferFixture.h"
#include "app/transfer/TransferVideoSelectViewCtroller.h"
#include "platform/testing/FakeCamera.h"
#include "ui/TableView.h"

namespace tw::testing {
namespace {

class PickerHandOffTest : public TransferTest {};

TEST_F(PickerHandOffTest, FromASessionScreenTheChosenVideoGoesToItsPeerAndThePickerCloses) {
  // The file is on disk before the picker is pushed, so that row 0 can show it.
  const fs::path video = *store->getSpiderHomePathForType(1) + "trip.mp4";
  fs::create_directories(video.parent_path());
  std::ofstream(video) << "frames";
  listed = {peer};
  auto session = open();
  auto picker = std::make_shared<TransferVideoSelectViewCtroller>(
      std::make_shared<plat::testing::FakeCamera>(), store);
  // This link makes the choice go straight to the session's peer; without it the picker opens the
  // device chooser.
  picker->setInteractionView(session);
  nav->pushViewController(picker, false);
  harness->settle();
  auto* row = picker->tableView()->cellForRow({0, 0});
  ASSERT_NE(row, nullptr);
  harness->tap(*row);
  harness->advance(1);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].paths, std::vector<std::string>{video.string()});
  EXPECT_EQ(sends[0].names, std::vector<std::string>{"trip.mp4"});
  EXPECT_EQ(nav->topViewController(), session.get());
}

}  // namespace
}  // namespace tw::testing
