#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/task/BpDownloader.h"
#include "cloud/thumb/BpThumbTask.h"
#include "common/fs/BpFileManager.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The downloader's connection events played by hand on the test thread: no run loop, so the
// outcomes it hands back go nowhere, and only the files are looked at.
class BpDownloaderFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tw-downloader-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    local_ = (dir_ / "sub" / "f.bin").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<BpDownloader> make() {
    return std::make_shared<BpDownloader>(std::make_shared<BpTaskInfo>(), "http://127.0.0.1:9/d",
                                          local_);
  }
  static void answer(BpDownloader& d, uint64_t length) {
    BpUrlLoader unused;
    d.onResponse(200, {{"Content-Length", std::to_string(length)}}, unused);
  }
  static void piece(BpDownloader& d, std::string_view bytes) {
    BpUrlLoader unused;
    d.onReceive(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        unused);
  }
  static void end(BpDownloader& d, int32_t code) {
    BpUrlLoader unused;
    d.onComplete(code, unused);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string tmp() const { return BpDownloader::temporaryPath(local_); }

  fs::path dir_;
  std::string local_;
};

TEST_F(BpDownloaderFiles, ASecondDownloadNeverTakesOverTheTemporaryFile) {
  auto first = make();
  auto second = make();
  answer(*first, 10);
  piece(*first, "01234");
  ASSERT_TRUE(BpFileManager::isFileExist(tmp()));
  answer(*second, 3);  // refused: the temporary file is the first one's
  EXPECT_TRUE(BpFileManager::isFileExist(tmp())) << "the refused one removes nothing";
  piece(*second, "abc");
  end(*second, 0);
  piece(*first, "56789");
  end(*first, 0);
  EXPECT_EQ(read(local_), "0123456789");
  EXPECT_FALSE(BpFileManager::isFileExist(tmp()));

  // Once the first has moved its file, the path is free again.
  fs::remove(local_);
  auto third = make();
  answer(*third, 2);
  piece(*third, "ok");
  end(*third, 0);
  EXPECT_EQ(read(local_), "ok");
}

TEST_F(BpDownloaderFiles, AFailedOrStoppedDownloadLeavesNoTemporaryFile) {
  struct Case {
    const char* what;
    std::function<void(BpDownloader&)> after;  // what happens after the first five bytes
  } cases[] = {
      {"connection lost", [](BpDownloader& d) { end(d, -1005); }},
      {"short body", [](BpDownloader& d) { end(d, 0); }},
      {"longer than announced", [](BpDownloader& d) { piece(d, "0123456789"); }},
      {"destroyed mid-body", [](BpDownloader&) {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto d = make();
      answer(*d, 10);
      piece(*d, "01234");
      ASSERT_TRUE(BpFileManager::isFileExist(tmp()));
      c.after(*d);
    }
    EXPECT_FALSE(BpFileManager::isFileExist(tmp()));
    EXPECT_FALSE(BpFileManager::isFileExist(local_));
  }
  // A temporary file left by an earlier run is replaced, not appended to.
  BpFileManager::createFile(tmp());
  std::ofstream(tmp()) << "stale stale stale";
  auto d = make();
  answer(*d, 3);
  piece(*d, "new");
  end(*d, 0);
  EXPECT_EQ(read(local_), "new");
}

TEST_F(BpDownloaderFiles, AThumbnailLargerThanAnyPictureIsRefusedBeforeAnythingIsWritten) {
  auto thumb =
      std::make_shared<BpThumbTask>(std::make_shared<BpTaskInfo>(), "http://127.0.0.1:9/t", local_);
  answer(*thumb, uint64_t{1} << 40);
  EXPECT_FALSE(BpFileManager::isFileExist(tmp()));
  piece(*thumb, "0123456789");
  end(*thumb, 0);
  EXPECT_FALSE(BpFileManager::isFileExist(local_));

  // Up to the bound it is a picture like any other.
  auto fits =
      std::make_shared<BpThumbTask>(std::make_shared<BpTaskInfo>(), "http://127.0.0.1:9/t", local_);
  answer(*fits, 3);
  piece(*fits, "jpg");
  end(*fits, 0);
  EXPECT_EQ(read(local_), "jpg");
}

}  // namespace
}  // namespace tw
