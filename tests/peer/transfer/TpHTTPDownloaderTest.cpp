// Downloads of shared files against a small source on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpResponse.h"
#include "peer/transfer/TpHTTPDownloadTask.h"
#include "peer/transfer/TpHTTPDownloader.h"
#include "peer/transfer/TwoEngines.h"

namespace tw::test {
namespace {

// "/ok" the body with its length, "/bare" the body ended by the close, "/says/<n>" that body
// under the length <n>, anything else 404.
class Source : public HTTPServerDelegate {
 public:
  explicit Source(std::string body) : body(std::move(body)) {}
  void onReceiveRequest(const std::shared_ptr<HttpRequest>& request) override {
    const std::string& url = request->requestURL();
    HttpResponse answer(request);
    if (url == "/ok") {
      answer.setStatusCodeWithMessage(200, "OK");
      answer.setBody(body);
      answer.response();
    } else if (url == "/bare") {
      answer.setStatusCodeWithMessage(200, "OK");
      answer.responseFile(bareFile);
    } else if (url.rfind("/says/", 0) == 0) {
      // The body ended by the close, under whatever length the path names.
      answer.setStatusCodeWithMessage(200, "OK");
      answer.setHeader("Content-Length", url.substr(6));
      answer.responseFile(bareFile);
    } else {
      request->response(404, "Not Found");
    }
  }
  std::string body;
  std::string bareFile;
};

class TpHTTPDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-download-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    loop_ = rt::RunLoop::create();
    loop_->bindToCurrentThread();
    WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    server_ = HTTPServer::create(options);
    source_ = std::make_shared<Source>(pattern(150000));
    source_->bareFile = (dir_ / "bare-source").string();
    writeFile(source_->bareFile, source_->body);
    server_->setDelegate(source_);
    server_->startServer();
    peer_ = TpPeer::init();
    peer_->mPeerId = "0c0000000003";
    peer_->setDeviceType(TpDevice::TpDeviceTypeWifi);
    task_ = TpTaskInfo::initWithDevice(peer_, {});
    downloader_ = TpHTTPDownloader::create();
  }
  void TearDown() override {
    downloader_.reset();
    server_->stopServer();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  std::shared_ptr<TpFile> fileFor(const std::string& name, uint64_t size) {
    auto file = TpFile::initWithLocalPath((dir_ / "image" / name).string(), size, name);
    file->setMTaskType(TpTaskTypeDownload);
    file->setMTask(task_);
    task_->addFiles({file});
    return file;
  }
  bool waitEnd(const std::shared_ptr<TpFile>& file) {
    return waitFor(*loop_, [&] {
      return !isUnfinishedStatus(file->mStatus()) && downloader_->taskCount() == 0;
    });
  }

  std::filesystem::path dir_;
  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<HTTPServer> server_;
  std::shared_ptr<Source> source_;
  std::shared_ptr<TpPeer> peer_;
  std::shared_ptr<TpTaskInfo> task_;
  std::shared_ptr<TpHTTPDownloader> downloader_;
};

TEST_F(TpHTTPDownloaderTest, KeysNeedAnAddressAndAPeer) {
  auto file = fileFor("a.jpg", 1);
  EXPECT_EQ(downloader_->startDownload(std::nullopt, file), -1);
  auto orphan = TpFile::initWithLocalPath((dir_ / "o.jpg").string(), 1, "o.jpg");
  EXPECT_EQ(downloader_->startDownload(url("/ok"), orphan), -1);
  EXPECT_EQ(downloader_->startDownload(url("/ok"), nullptr), -1);
}

TEST_F(TpHTTPDownloaderTest, WholeBodyLandsAtTheLocalPathAndTheSameDownloadRunsOnce) {
  auto file = fileFor("a.jpg", source_->body.size());
  EXPECT_EQ(downloader_->startDownload(url("/ok"), file), 0);
  EXPECT_EQ(downloader_->startDownload(url("/ok"), file), 1);
  ASSERT_TRUE(waitEnd(file));
  EXPECT_EQ(file->mStatus(), TpFileStatusDone);
  EXPECT_EQ(file->mProgress(), source_->body.size());
  EXPECT_EQ(readFile(file->mFullLocalPath()), source_->body);
  // Over: it may run again, and cancelling it now changes nothing.
  downloader_->cancel(url("/ok"), file);
  EXPECT_EQ(file->mStatus(), TpFileStatusDone);
  EXPECT_TRUE(std::filesystem::exists(file->mFullLocalPath()));
}

TEST_F(TpHTTPDownloaderTest, FailedDownloadsLeaveNothingUnderTheName) {
  struct Case {
    std::string address;
    uint64_t announced;  // the body is 150000 bytes
  } cases[] = {
      {url("/none"), 10},           // 404
      {url("/bare"), 150001},       // no length: one byte more is announced than arrives
      {url("/bare"), 149999},       // no length: more bytes than announced
      {"file:///etc/hostname", 1},  // only http is fetched
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + std::to_string(c.announced));
    auto file = fileFor("f" + std::to_string(n++) + ".jpg", c.announced);
    ASSERT_EQ(downloader_->startDownload(c.address, file), 0);
    ASSERT_TRUE(waitEnd(file));
    EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
    EXPECT_EQ(file->mErrorCode(), TpFileErrorStopped);
    EXPECT_FALSE(std::filesystem::exists(file->mFullLocalPath()));
    size_t left = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_ / "image")) left += !e.is_directory();
    EXPECT_EQ(left, 0u);
  }
}

TEST_F(TpHTTPDownloaderTest, LengthThatDisagreesWithTheAcceptedSizeFailsBeforeAnyWrite) {
  // The body is 150000 bytes each time; the accepted size is what the user said yes to.
  struct Case {
    std::string path;
    uint64_t accepted;
  } cases[] = {
      {"/ok", 100},                  // the server's own length, larger than accepted
      {"/ok", 150001},               // and smaller
      {"/says/-1", 150000},          // no length at all
      {"/says/1000000000000", 100},  // a length that would fill the disk
      {"/says/12x", 150000},         // not a number
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.accepted));
    auto file = fileFor("l" + std::to_string(n++) + ".jpg", c.accepted);
    ASSERT_EQ(downloader_->startDownload(url(c.path), file), 0);
    ASSERT_TRUE(waitEnd(file));
    EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
    EXPECT_EQ(file->mErrorCode(), TpFileErrorStopped);
    EXPECT_EQ(file->mSize(), c.accepted);
    EXPECT_EQ(file->mProgress(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file->mFullLocalPath()));
  }
  // The same length written another way is still the accepted size.
  EXPECT_TRUE(TpHTTPDownloadTask::isLength(" 00150000 ", 150000));
  EXPECT_TRUE(TpHTTPDownloadTask::isLength("0", 0));
  EXPECT_FALSE(TpHTTPDownloadTask::isLength("", 0));
  EXPECT_FALSE(TpHTTPDownloadTask::isLength("+150000", 150000));
}

TEST_F(TpHTTPDownloaderTest, BodyWithoutLengthMeetsTheAnnouncedSize) {
  auto file = fileFor("bare.jpg", source_->body.size());
  ASSERT_EQ(downloader_->startDownload(url("/bare"), file), 0);
  ASSERT_TRUE(waitEnd(file));
  EXPECT_EQ(file->mStatus(), TpFileStatusDone);
  EXPECT_EQ(readFile(file->mFullLocalPath()), source_->body);
}

TEST_F(TpHTTPDownloaderTest, EarlierFileOfTheSameNameIsNeverTouched) {
  auto file = fileFor("taken.jpg", source_->body.size());
  writeFile(file->mFullLocalPath(), "earlier");
  ASSERT_EQ(downloader_->startDownload(url("/none"), file), 0);
  ASSERT_TRUE(waitEnd(file));
  EXPECT_EQ(readFile(file->mFullLocalPath()), "earlier");
  // Even a complete download does not replace it.
  auto again = fileFor("taken.jpg", source_->body.size());
  ASSERT_EQ(downloader_->startDownload(url("/ok"), again), 0);
  ASSERT_TRUE(waitEnd(again));
  EXPECT_EQ(again->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(again->mErrorCode(), TpFileErrorWriteFailed);
  EXPECT_EQ(readFile(file->mFullLocalPath()), "earlier");
}

TEST_F(TpHTTPDownloaderTest, CancelStopsAtOnceAndRemovesThePart) {
  auto file = fileFor("c.jpg", source_->body.size());
  ASSERT_EQ(downloader_->startDownload(url("/ok"), file), 0);
  downloader_->cancel(url("/ok"), file);
  EXPECT_EQ(downloader_->taskCount(), 0u);
  // Either it had not started (still waiting) or it was stopped; never done, nothing on disk.
  loop_->runFor(0.05);
  EXPECT_NE(file->mStatus(), TpFileStatusDone);
  EXPECT_FALSE(std::filesystem::exists(file->mFullLocalPath()));
}

}  // namespace
}  // namespace tw::test
