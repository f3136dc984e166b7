/*
 * Feeds small in-memory GIFs to the decoder and checks the frames, delays and composed snapshots
 * it returns. The tests share one four-frame file on a 4 x 4 screen, which they use as it is or
 * patch first: bytes are overwritten, inserted or cut at offsets counted from the 13-byte file
 * header or from an image descriptor found by imageOffset. Decoding runs either in one decode call
 * or as splitFrames followed by composite, so that the one-frame files in between can be checked
 * too. Where a result exists, frames and snapshots are read by the same index, so dropping a frame
 * has to shift both together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "app/album/GifFixture.h"
#include "app/album/WTGifDecode.h"
#include "media/ImageDecoder.h"

namespace tw {
namespace {

using namespace testing::gif;

// Offset of the n-th image descriptor's 0x2C.
size_t imageOffset(const std::vector<uint8_t>& gif, int n) {
  // The search goes by the control block's first three bytes, because a lone 0x2C could also turn
  // up in colour or image data. A control block is 8 bytes long, so adding 8 to its start lands on
  // the descriptor. This holds only while each control block stands directly before its image.
  const uint8_t gce[] = {0x21, 0xF9, 0x04};
  auto at = gif.begin();
  for (int i = 0; i <= n; ++i) {
    // Later rounds start one byte on, or the search would find the same block again.
    at = std::search(i == 0 ? at : at + 1, gif.end(), gce, gce + 3);
    EXPECT_NE(at, gif.end());
  }
  return static_cast<size_t>(at - gif.begin()) + 8;
}

// GIF stores 16-bit numbers low byte first: 60000 is 0xEA60 and goes in as 0x60, 0xEA.
void putLe16(std::vector<uint8_t>& gif, size_t at, uint16_t v) {
  gif[at] = static_cast<uint8_t>(v);
  gif[at + 1] = static_cast<uint8_t>(v >> 8);
}

std::array<uint8_t, 4> rgba(const media::Bitmap& b, uint32_t x, uint32_t y) {
  const uint8_t* p = b.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<uint8_t, 4> kClear{0, 0, 0, 0};
constexpr std::array<uint8_t, 4> kRedPx{255, 0, 0, 255};
constexpr std::array<uint8_t, 4> kGreenPx{0, 255, 0, 255};
constexpr std::array<uint8_t, 4> kBluePx{0, 0, 255, 255};
constexpr std::array<uint8_t, 4> kWhitePx{255, 255, 255, 255};

// Red background kept; green square disposed to the background; blue square restored to the
// previous picture; a white dot last.
const std::vector<FrameSpec> kFourFrames = {
    {0, 0, 4, 4, kRed, 0, 1},
    {1, 1, 2, 2, kGreen, 20, 2},
    {0, 0, 2, 2, kBlue, 30, 3},
    {3, 0, 1, 1, kWhite, 10, 0},
};

// The cancel flag for runs that should reach their end; it stays false. The cancellation case
// passes a flag of its own.
const std::atomic<bool> kGoOn{false};

TEST(WTGifDecodeTest, FramesCarryTheirDelaysDisposalsAndAreas) {
  std::optional<GifAnimation> anim = WTGifDecode::decode(encodeGif(kFourFrames), kGoOn);
  ASSERT_TRUE(anim);
  ASSERT_EQ(anim->frames.size(), 4u);
  ASSERT_EQ(anim->snapshots.size(), 4u);
  EXPECT_DOUBLE_EQ(anim->frames[0].delay, 10);  // a zero delay plays as 10
  EXPECT_DOUBLE_EQ(anim->frames[1].delay, 20);
  EXPECT_DOUBLE_EQ(anim->frames[2].delay, 30);
  // Delays are in hundredths of a second and the raised first one counts: 10 + 20 + 30 + 10 = 70,
  // or 0.7 seconds.
  EXPECT_DOUBLE_EQ(anim->totalSeconds, 0.7);
  EXPECT_EQ(anim->frames[0].disposalMethod, 1);
  EXPECT_EQ(anim->frames[1].disposalMethod, 2);
  EXPECT_EQ(anim->frames[2].disposalMethod, 3);
  EXPECT_EQ(anim->frames[3].disposalMethod, 0);
  EXPECT_EQ(anim->frames[1].area.left, 1);
  EXPECT_EQ(anim->frames[1].area.top, 1);
  EXPECT_EQ(anim->frames[1].area.width, 2);
  EXPECT_EQ(anim->frames[1].area.height, 2);
  EXPECT_EQ(anim->frames[1].header.size(), 8u);
}

TEST(WTGifDecodeTest, SnapshotsFollowTheDisposalMethods) {
  std::optional<GifAnimation> anim = WTGifDecode::decode(encodeGif(kFourFrames), kGoOn);
  ASSERT_TRUE(anim);
  ASSERT_EQ(anim->snapshots.size(), 4u);
  const auto& s = anim->snapshots;
  EXPECT_EQ(s[0].width(), 4u);
  // The pixel (2, 2) lies in the green square but outside the blue one, so it follows the green
  // frame's life: red, then green, then cleared.
  EXPECT_EQ(rgba(s[0], 2, 2), kRedPx);
  EXPECT_EQ(rgba(s[1], 2, 2), kGreenPx);
  EXPECT_EQ(rgba(s[1], 0, 0), kRedPx);
  // Disposal 2 left the green square transparent.
  EXPECT_EQ(rgba(s[2], 2, 2), kClear);
  // Blue covers x and y from 0 to 1, including the pixel (1, 1) that was cleared a moment before,
  // while (3, 3) has been red since the first frame.
  EXPECT_EQ(rgba(s[2], 0, 0), kBluePx);
  EXPECT_EQ(rgba(s[2], 1, 1), kBluePx);
  EXPECT_EQ(rgba(s[2], 3, 3), kRedPx);
  // Disposal 3 brought back the canvas as it was before the blue square.
  EXPECT_EQ(rgba(s[3], 0, 0), kRedPx);
  // Clear and not green: the picture saved before the blue square already had the green one
  // disposed of. Saving it before that disposal would bring green back here.
  EXPECT_EQ(rgba(s[3], 1, 1), kClear);
  EXPECT_EQ(rgba(s[3], 3, 0), kWhitePx);
}

TEST(WTGifDecodeTest, EachFrameIsAOneFrameGif89aTheImageLayerDecodes) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  file[4] = '7';  // an 87a file is read the same way
  std::vector<AnimatedGifFrame> frames = WTGifDecode::splitFrames(file, kGoOn);
  ASSERT_EQ(frames.size(), 4u);
  for (const AnimatedGifFrame& frame : frames) {
    // The signature takes 6 bytes and the screen descriptor 7, so a file of 13 bytes or fewer
    // could hold no image.
    ASSERT_GT(frame.data.size(), 13u);
    EXPECT_EQ(std::string(frame.data.begin(), frame.data.begin() + 6), "GIF89a");
    EXPECT_EQ(frame.data.back(), 0x3B);
    int error = 0;
    struct Cursor {
      const std::vector<uint8_t>* bytes;
      size_t at;
    } cursor{&frame.data, 0};
    // giflib reads the frame as a second opinion, independent of the image layer used further
    // down.
    GifFileType* gif = DGifOpen(
        &cursor,
        [](GifFileType* g, GifByteType* out, int n) {
          auto* c = static_cast<Cursor*>(g->UserData);
          // The read stops at the end of the vector. A short count makes giflib report an error,
          // so a truncated frame fails the test instead of reading past its bytes.
          int take = static_cast<int>(std::min<size_t>(n, c->bytes->size() - c->at));
          std::memcpy(out, c->bytes->data() + c->at, take);
          c->at += take;
          return take;
        },
        &error);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_EQ(gif->ImageCount, 1);
    DGifCloseFile(gif, &error);
    media::DecodeResult decoded = media::ImageDecoder::decode(frame.data);
    ASSERT_TRUE(decoded.ok());
    // The size is that of the whole screen even for the 2 x 2 and 1 x 1 frames, since each split
    // file keeps the original screen descriptor.
    EXPECT_EQ(decoded.bitmap.width(), 4u);
    EXPECT_EQ(decoded.bitmap.height(), 4u);
  }
}

TEST(WTGifDecodeTest, ExtensionsOtherThanControlBlocksAddNoFrame) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  // A loop count (whose count bytes are zero) and an application block whose payload holds the
  // bytes of a control block label, put before the second frame.
  const uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                          'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  // The payload is one 7-byte sub-block holding a zero, a control label, an image separator, an
  // extension introducer and a trailer. A reader that scans for such bytes, instead of stepping
  // over sub-blocks by their length, would find a false frame or a false end here.
  const uint8_t binary[] = {0x21, 0xFF, 0x0B, 'X',  'X',  'X',  'X',  'X',  'X',  'X',  'X', '1',
                            '.',  '0',  0x07, 0x00, 0xF9, 0x04, 0x2C, 0x21, 0x3B, 0x01, 0x00};
  // Going back 8 bytes gives the start of the second frame's control block. Inserting between that
  // block and its image would part the two.
  size_t at = imageOffset(file, 1) - 8;
  file.insert(file.begin() + at, std::begin(binary), std::end(binary));
  // Both go in at the same offset, so the one inserted last, the loop count, comes first in the
  // file.
  file.insert(file.begin() + at, std::begin(loop), std::end(loop));
  std::optional<GifAnimation> anim = WTGifDecode::decode(file, kGoOn);
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->frames.size(), 4u);
  EXPECT_DOUBLE_EQ(anim->totalSeconds, 0.7);
}

TEST(WTGifDecodeTest, ACutFileDeliversTheFramesBeforeTheCut) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  // Keeps the 10-byte descriptor, the code size and the length byte of the first sub-block, but
  // none of the data that length promises.
  file.resize(imageOffset(file, 3) + 12);  // inside the last frame's image data
  std::optional<GifAnimation> anim = WTGifDecode::decode(file, kGoOn);
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->frames.size(), 3u);
  EXPECT_DOUBLE_EQ(anim->totalSeconds, 0.6);
}

TEST(WTGifDecodeTest, EveryPrefixOfAFileIsReadWithinItsBounds) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  size_t lastFrames = 0;
  for (size_t size = 0; size <= file.size(); ++size) {
    // Each prefix gets a vector of its own size, so a read past the cut also leaves the vector and
    // does not quietly find the rest of the file.
    std::vector<uint8_t> prefix(file.begin(), file.begin() + size);
    std::optional<GifAnimation> anim = WTGifDecode::decode(prefix, kGoOn);
    size_t frames = anim ? anim->frames.size() : 0;
    // More bytes may add frames but never take one away; no result counts as 0. The loop includes
    // the full size, hence the 4 at the end.
    EXPECT_GE(frames, lastFrames) << size;
    lastFrames = frames;
  }
  EXPECT_EQ(lastFrames, 4u);
}

TEST(WTGifDecodeTest, DataWithoutAnimationGivesNoResult) {
  // Set before decoding starts, so even a good file must give no result.
  std::atomic<bool> cancelled{true};
  std::vector<uint8_t> animated = encodeGif(kFourFrames);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const std::atomic<bool>* cancel;
  } cases[] = {
      {"empty", {}, &kGoOn},
      {"short", {'G', 'I', 'F'}, &kGoOn},
      {"not a gif", {'P', 'N', 'G', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0}, &kGoOn},
      {"header only", {'G', 'I', 'F', '8', '9', 'a'}, &kGoOn},
      {"image without control block", encodeGif({{0, 0, 4, 4, kRed, 0, 0}}, false), &kGoOn},
      {"cancelled", animated, &cancelled},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(WTGifDecode::decode(c.bytes, *c.cancel)) << c.name;
  }
}

TEST(WTGifDecodeTest, HugeClaimedSizesAreRefused) {
  std::vector<uint8_t> screen = encodeGif(kFourFrames);
  // Bytes 6 to 9 hold the screen's width and height. At 4 bytes a pixel, 65535 x 65535 would need
  // about 17 GB for one canvas, so the claim has to be refused before anything is allocated for
  // it.
  putLe16(screen, 6, 65535);
  putLe16(screen, 8, 65535);
  EXPECT_FALSE(WTGifDecode::decode(screen, kGoOn));

  // A frame claiming a huge image inside a small screen is dropped; its neighbours stay.
  std::vector<uint8_t> frame = encodeGif(kFourFrames);
  // Within a descriptor, left, top, width and height start at offsets 1, 3, 5 and 7.
  putLe16(frame, imageOffset(frame, 1) + 5, 65535);
  putLe16(frame, imageOffset(frame, 1) + 7, 65535);
  std::optional<GifAnimation> anim = WTGifDecode::decode(frame, kGoOn);
  ASSERT_TRUE(anim);
  ASSERT_FALSE(anim->frames.empty());
  EXPECT_EQ(anim->snapshots[0].width(), 4u);
}

TEST(WTGifDecodeTest, AFrameThatFailsKeepsTheLaterFramesOnTheirOwnRecords) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  // With no colour table of the frame's own, the code size directly follows the 10-byte
  // descriptor, at offset 10.
  file[imageOffset(file, 1) + 10] = 13;  // an LZW code size no decoder accepts
  std::optional<GifAnimation> anim = WTGifDecode::decode(file, kGoOn);
  ASSERT_TRUE(anim);
  ASSERT_EQ(anim->frames.size(), 3u);
  // The blue frame has moved up to index 1 and must bring its own delay and disposal, not inherit
  // those of the failed green one. The total leaves out green's 20: 10 + 30 + 10 = 50 hundredths.
  EXPECT_DOUBLE_EQ(anim->frames[1].delay, 30);
  EXPECT_EQ(anim->frames[1].disposalMethod, 3);
  EXPECT_EQ(anim->frames[1].area.width, 2);
  EXPECT_DOUBLE_EQ(anim->totalSeconds, 0.5);
  EXPECT_EQ(rgba(anim->snapshots[1], 1, 1), kBluePx);
}

TEST(WTGifDecodeTest, AFrameOffTheScreenDrawsNothing) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  putLe16(file, imageOffset(file, 1) + 1, 60000);
  putLe16(file, imageOffset(file, 1) + 3, 60000);
  std::optional<GifAnimation> anim = WTGifDecode::decode(file, kGoOn);
  ASSERT_TRUE(anim);
  ASSERT_EQ(anim->frames.size(), 4u);
  // The frame still counts and keeps its delay, but leaves red where green would have been. Its
  // disposal to the background then clears nothing either, so (2, 2) is red in the next snapshot
  // too.
  EXPECT_EQ(rgba(anim->snapshots[1], 1, 1), kRedPx);
  EXPECT_EQ(rgba(anim->snapshots[2], 2, 2), kRedPx);
}

TEST(WTGifDecodeTest, TheFrameCountIsCapped) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  std::vector<uint8_t> controls;
  const uint8_t gce[] = {0x21, 0xF9, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};
  // These control blocks have no image behind them, yet each counts towards the cap. The four real
  // frames alone could never reach it.
  for (size_t i = 0; i < WTGifDecode::kMaxFrames + 500; ++i) {
    controls.insert(controls.end(), std::begin(gce), std::end(gce));
  }
  file.insert(file.begin() + imageOffset(file, 0) - 8, controls.begin(), controls.end());
  EXPECT_EQ(WTGifDecode::splitFrames(file, kGoOn).size(), WTGifDecode::kMaxFrames);
}

TEST(WTGifDecodeTest, AFullColourTableIsCopiedWhole) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  // Widen the global table to 256 entries (size field 7, 768 bytes).
  file[10] = static_cast<uint8_t>((file[10] & 0xF8) | 7);
  // The table had 4 colours of 3 bytes. The 756 new bytes go behind those 12, so the indices used
  // by the images still name the same colours.
  std::vector<uint8_t> extra(768 - 12);
  for (size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<uint8_t>(i);
  file.insert(file.begin() + 13 + 12, extra.begin(), extra.end());
  std::vector<AnimatedGifFrame> frames = WTGifDecode::splitFrames(file, kGoOn);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(std::equal(file.begin() + 13, file.begin() + 13 + 768, frames[2].data.begin() + 13));
  // The control block must start right after the 768 table bytes; a table copied short would put
  // something else here.
  EXPECT_EQ(frames[2].data[13 + 768], 0x21);
  // The frames are moved from here, so checks on their bytes have to come before this call.
  std::optional<GifAnimation> anim = WTGifDecode::composite(std::move(frames), kGoOn);
  ASSERT_TRUE(anim);
  EXPECT_EQ(rgba(anim->snapshots[2], 0, 0), kBluePx);
}

TEST(WTGifDecodeTest, AFileWithoutAnyColourTableGivesWholeOneFrameFiles) {
  std::vector<uint8_t> file = encodeGif(kFourFrames);
  // Drop the global table and its flag: no frame has a table of its own either.
  file[10] = static_cast<uint8_t>(file[10] & 0x7F);
  const size_t table = 3 * 4;
  // The table's 12 bytes must go together with the flag, or they would be read as the blocks that
  // follow the screen descriptor.
  file.erase(file.begin() + 13, file.begin() + 13 + table);
  std::vector<AnimatedGifFrame> frames = WTGifDecode::splitFrames(file, kGoOn);
  ASSERT_EQ(frames.size(), 4u);
  for (const AnimatedGifFrame& frame : frames) {
    ASSERT_GT(frame.data.size(), 13u + 8u);
    // The screen claims no table, and the control block follows the screen at once.
    EXPECT_EQ(frame.data[10] & 0x80, 0);
    EXPECT_EQ(frame.data[13], 0x21);
    EXPECT_EQ(frame.data[14], 0xF9);
    EXPECT_EQ(frame.data.back(), 0x3B);
    // Whatever the image layer makes of it, it is read within its bounds.
    (void)media::ImageDecoder::decode(frame.data);
  }
}

TEST(WTGifDecodeTest, SnapshotsStopAtTheirMemoryCap) {
  // Each snapshot of the 4 x 4 screen takes 64 bytes: a cap of 150 holds two of the four.
  std::optional<GifAnimation> anim =
      WTGifDecode::composite(WTGifDecode::splitFrames(encodeGif(kFourFrames), kGoOn), kGoOn, 150);
  // Two snapshots take 128 bytes and a third would need 192. The frame list and the total are cut
  // to match: 10 + 20 hundredths make 0.3 seconds.
  ASSERT_TRUE(anim);
  EXPECT_EQ(anim->snapshots.size(), 2u);
  EXPECT_EQ(anim->frames.size(), 2u);
  EXPECT_DOUBLE_EQ(anim->totalSeconds, 0.3);
  // The cap by default is the largest device's picture budget.
  EXPECT_LE(WTGifDecode::kMaxSnapshotBytes, uint64_t{128} << 20);
  // One byte less than a single snapshot needs: with nothing to show there is no result, not an
  // empty animation.
  EXPECT_FALSE(
      WTGifDecode::composite(WTGifDecode::splitFrames(encodeGif(kFourFrames), kGoOn), kGoOn, 63));
}

}  // namespace
}  // namespace tw
