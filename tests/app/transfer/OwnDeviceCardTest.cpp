/*
 * Checks how the user's own device card shortens nicknames and stores the avatar. Nicknames run
 * through a table of inputs and expected cuts. The avatar tests build a card from the process
 * engines with some functions replaced, so a write can fail on demand or the own peer id can be
 * absent.
 */
#include <gtest/gtest.h>

#include "app/transfer/OwnDeviceCard.h"
#include "app/transfer/TransferScreenFixture.h"
#include "rt/AtomicFile.h"
#include "ui/Utf16.h"

namespace tw::testing {
namespace {

TEST(OwnDeviceCardNickName, IsCutToTwelveUnitsWithoutSplittingACharacter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"短名字", "短名字"},
      {"abcdefghijkl", "abcdefghijkl"},
      {"abcdefghijklm", "abcdefghijkl"},
      {"一二三四五六七八九十十一十二", "一二三四五六七八九十十一"},
      // The 12th unit is the first half of an emoji: the emoji is left out whole.
      {"abcdefghijk\U0001F600x", "abcdefghijk"},
      {"abcdefghij\U0001F600x", "abcdefghij\U0001F600"},
  };
  // The limit counts UTF-16 units, and an emoji takes two: ten letters plus the emoji make exactly
  // 12 and stay, while eleven plus the emoji make 13 and lose it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string cut = OwnDeviceCard::cutNickName(c.in);
    EXPECT_EQ(cut, c.out);
    EXPECT_LE(ui::utf16Length(cut), OwnDeviceCard::kNickNameMaxUnits);
    EXPECT_EQ(ui::toUtf8(ui::toUtf16(cut)), cut) << "still valid text";
  }
}

class OwnDeviceCardTest : public TransferScreenTest {};

TEST_F(OwnDeviceCardTest, AFailedAvatarWriteKeepsTheOldAvatar) {
  bool fail = false;
  auto engines = OwnDeviceCard::processEngines();
  engines.myPeerId = [] { return std::optional<std::string>("00:11:22:33:44:55"); };
  engines.files = files;
  engines.refreshMyIcon = [] {};
  engines.announceCard = [] {};
  // Built before writeFile is replaced, with the same peer id and files as `card`, so both cards
  // work on one avatar file.
  OwnDeviceCard real(engines);
  // `fail` is captured by reference, so flipping it later changes what the next write does.
  engines.writeFile = [&](const std::string& path, std::string_view bytes) {
    if (fail) return false;
    return rt::writeFileAtomically(path, bytes, 0644);
  };
  OwnDeviceCard card(engines);
  auto picture = media::Bitmap::create(100, 100);
  picture->fill(10, 200, 10, 255);
  ASSERT_TRUE(card.storeAvatar(*picture));
  ASSERT_TRUE(card.hasAvatar());
  const std::string before = readFile(*card.avatarPath());
  // More than 64 bytes rules out an empty or stub file, which would make the comparison after the
  // failed write worthless.
  ASSERT_GT(before.size(), 64u);

  fail = true;
  picture->fill(200, 10, 10, 255);
  EXPECT_FALSE(card.storeAvatar(*picture));
  EXPECT_EQ(readFile(*card.avatarPath()), before);
  fail = false;
  EXPECT_TRUE(real.storeAvatar(*picture));
  EXPECT_NE(readFile(*card.avatarPath()), before);
  EXPECT_EQ(card.avatarImage()->pixelWidth(), 100u);
}

TEST_F(OwnDeviceCardTest, WithoutAnOwnDeviceNothingIsStored) {
  auto engines = OwnDeviceCard::processEngines();
  engines.myPeerId = [] { return std::optional<std::string>(); };
  engines.files = files;
  OwnDeviceCard card(engines);
  auto picture = media::Bitmap::create(4, 4);
  EXPECT_FALSE(card.storeAvatar(*picture));
  EXPECT_FALSE(card.hasAvatar());
  EXPECT_EQ(card.avatarImage(), nullptr);
}

}  // namespace
}  // namespace tw::testing
