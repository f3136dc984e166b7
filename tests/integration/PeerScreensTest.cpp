// The whole peer transfer through the screens: two instances of the program (its real screens
// and engines without a display, driven by tarnwick-screens) in network namespaces of their
// own find each other on their transfer homes, send photos and a file through the pickers, the
// device chooser, the incoming prompt and the session screens, and keep their history. Each
// screen is drawn into the screen tests' folder of the build for a look (peer-transfer-*.png).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "media/Bitmap.h"
#include "media/JpegEncoder.h"
#include "support/FileText.h"
#include "support/Screenshots.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing_support::EngineFixture;
using testing_support::NetLab;
using testing_support::NodeProcess;

// Waits bound failures only; the machine is shared and loaded.
constexpr double kScreenSeconds = 20;
constexpr double kTransferSeconds = 60;
const std::string kClipBytes = "a short movie, as far as the test is concerned";

using support::readFile;

std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One instance of the program in its namespace, driven through its screens.
class Screens {
 public:
  Screens(const NetLab::Node& node, fs::path home, std::string nick,
          std::vector<std::string> env = {})
      : node_(node), home_(std::move(home)), nick_(std::move(nick)), env_(std::move(env)) {}

  bool start() {
    fs::create_directories(home_);
    process_ = std::make_unique<NodeProcess>(
        node_.ns, home_.string(), node_.link,
        std::vector<std::string>{"--nick", nick_, "--skip-tour"}, TW_SCREENS_PATH, env_);
    return process_->waitForPrefix("ready ", 0, kScreenSeconds) >= 0;
  }
  bool quit() {
    if (!process_) return true;
    const bool ended = process_->quit(kScreenSeconds);
    process_.reset();
    return ended;
  }

  // Sends one command and waits for its answer: the driver answers each command with one line
  // (a block ending in "end" for listings), in order. "" when none came.
  std::string ask(const std::string& command, double seconds = 15) {
    const size_t from = process_->lineCount();
    process_->send(command);
    const int at = process_->waitFor([](const std::string&) { return true; }, from, seconds + 10);
    if (at < 0) return "";
    return process_->lines()[static_cast<size_t>(at)];
  }
  bool ok(const std::string& command, double seconds = 15) {
    return ask(command, seconds).rfind("ok ", 0) == 0;
  }
  bool tap(const std::string& what) { return ok("tap " + what); }
  bool tapPicture(const std::string& name, int n = 0) {
    return ok("tappicture " + name + " " + std::to_string(n));
  }
  bool tapClass(const std::string& name, int n = 0) {
    return ok("tapclass " + name + " " + std::to_string(n));
  }
  bool waitText(const std::string& text, double seconds = kScreenSeconds) {
    return ok("wait " + std::to_string(seconds) + " " + text, seconds);
  }
  bool waitTop(const std::string& screen, double seconds = kScreenSeconds) {
    return ok("waittop " + std::to_string(seconds) + " " + screen, seconds);
  }
  std::string top() { return ask("top"); }
  std::vector<std::string> texts() {
    const size_t from = process_->lineCount();
    process_->send("texts");
    const int end = process_->waitFor([](const std::string& l) { return l == "end"; }, from);
    std::vector<std::string> out;
    const auto lines = process_->lines();
    for (size_t i = from; end >= 0 && i < static_cast<size_t>(end); ++i) {
      if (lines[i].rfind("text ", 0) == 0) out.push_back(lines[i].substr(5));
    }
    return out;
  }
  std::string alert() { return ask("alert"); }
  // Until the n-th session row shows a picture read from a file: its thumbnail, not a kind
  // icon. The screen refreshes its rows every 2 s.
  bool waitRowThumbnail(int n, double seconds = kScreenSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const std::string command = "pictures TransferInteractionCell " + std::to_string(n);
    do {
      if (ask(command).find(" file") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  void screenshot(const std::string& name) {
    EXPECT_TRUE(ok("png " + support::screenshotPath("peer-transfer-" + name).string())) << name;
  }

  // Waits until `pred` holds for the texts the screen shows.
  bool waitTexts(const std::function<bool(const std::vector<std::string>&)>& pred,
                 double seconds = kTransferSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred(texts())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return pred(texts());
  }
  static bool hasText(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  static size_t countText(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }

  const NetLab::Node& node() const { return node_; }
  const fs::path& home() const { return home_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  fs::path spider() const { return home_ / "Documents" / "Tarnwick" / "Cache" / "Spider"; }

 private:
  const NetLab::Node& node_;
  fs::path home_;
  std::string nick_;
  std::vector<std::string> env_;
  std::unique_ptr<NodeProcess> process_;
};

// The instances run the program, not the engine driver: of the fixture they take the
// namespaces and the scratch folder.
class PeerScreens : public EngineFixture {
 protected:
  // A with three photos in its library and a file in its video folder, B with neither; both
  // started. Without a network (`connected` false) they can meet over Bluetooth only, through
  // a rendezvous folder of their own. `large` photos take megabytes each once exported.
  void startPair(bool connected, bool large = false) {
    ASSERT_TRUE(addNodes(2, connected));
    const fs::path& root = scratch();
    makePhotos(root / "photos", 3, large);
    const fs::path clip =
        root / "a" / "Documents" / "Tarnwick" / "Cache" / "Spider" / "Home" / "video" / "clip.mp4";
    fs::create_directories(clip.parent_path());
    std::ofstream(clip, std::ios::binary) << kClipBytes;
    for (const char* who : {"a", "b"}) {
      fs::create_directories(root / who);
      std::ofstream(root / who / "settings.json")
          << "{\"bluetooth.rendezvous\": \"" << (root / "rendezvous").string() << "\"}";
    }
    a_ = std::make_unique<Screens>(
        net(0), root / "a", "甲的手机",
        std::vector<std::string>{"TARNWICK_PLATFORM_PHOTOS=" + (root / "photos").string()});
    b_ = std::make_unique<Screens>(
        net(1), root / "b", "乙的电脑",
        std::vector<std::string>{"TARNWICK_PLATFORM_PHOTOS=" + (root / "no-photos").string()});
    ASSERT_TRUE(a_->start());
    ASSERT_TRUE(b_->start());
  }
  void TearDown() override {
    if (a_) a_->quit();
    if (b_) b_->quit();
    a_.reset();
    b_.reset();
    EngineFixture::TearDown();
  }

  // `n` JPEG photos of 480 x 360, each of a colour of its own with a darker band across it;
  // `large` ones are 1600 x 1200 and grainy, so that no encoder makes them small.
  static void makePhotos(const fs::path& dir, int n, bool large = false) {
    fs::create_directories(dir);
    const uint32_t w = large ? 1600 : 480, h = large ? 1200 : 360;
    uint32_t grain = 12345;
    for (int i = 0; i < n; ++i) {
      auto bitmap = media::Bitmap::create(w, h);
      for (uint32_t y = 0; y < h; ++y) {
        const bool band = y > h / 3 && y < h * 5 / 9;
        for (uint32_t x = 0; x < w; ++x) {
          grain = grain * 1103515245u + 12345u;
          const int noise = large ? static_cast<int>((grain >> 16) % 96) - 48 : 0;
          auto shade = [noise](int v) {
            return static_cast<uint8_t>(std::clamp(v + noise, 0, 255));
          };
          bitmap->setPixel(x, y, shade(band ? 40 : 80 * i + 60), shade(band ? 40 : 150),
                           shade(band ? 90 : 255 - 70 * i), 255);
        }
      }
      media::JpegEncoder::encodeToFile(*bitmap, dir / ("IMG_000" + std::to_string(i) + ".jpg"));
    }
  }

  // Both on their transfer homes, each listing the other.
  void openHomes() {
    for (Screens* s : {a_.get(), b_.get()}) {
      ASSERT_TRUE(s->tapPicture("middle_transfer"));
      ASSERT_TRUE(s->waitTop("DeviceTransferPageViewController"));
    }
    ASSERT_TRUE(a_->waitText("乙的电脑")) << "A's home lists B";
    ASSERT_TRUE(b_->waitText("甲的手机")) << "B's home lists A";
  }

  std::unique_ptr<Screens> a_, b_;
};

TEST_F(PeerScreens, PhotosAndAFileGoThroughTheScreensAndTheHistoryKeepsThem) {
  ASSERT_NO_FATAL_FAILURE(startPair(true));
  ASSERT_NO_FATAL_FAILURE(openHomes());
  a_->screenshot("01-a-home");
  b_->screenshot("01-b-home");

  // A picks three photos of its folder library and sends them to B through the chooser.
  ASSERT_TRUE(a_->tapPicture("tr_middle_pic"));
  ASSERT_TRUE(a_->waitTop("SelectPhotoToSendController"));
  ASSERT_TRUE(a_->waitText("系统相册(3)"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a_->tapClass("UIImageViewAdditions", i));
  a_->screenshot("02-a-photo-picker");
  ASSERT_TRUE(a_->tap("发送"));
  ASSERT_TRUE(a_->waitTop("TransferSendDevListViewController"));
  if (a_->waitText("开始发送", 2)) {
    ASSERT_TRUE(a_->tap("开始发送"));
  }
  ASSERT_TRUE(a_->waitText("乙的电脑"));
  a_->screenshot("03-a-chooser");
  ASSERT_TRUE(a_->tap("乙的电脑"));
  ASSERT_TRUE(a_->waitTop("TransferDevInteractionViewController"));
  a_->screenshot("04-a-session-waiting");

  // B is asked, by A's name, and accepts: its session screen with A opens.
  ASSERT_TRUE(b_->waitText("是否接收？"));
  EXPECT_TRUE(Screens::hasText(b_->texts(), "甲的手机的")) << "the prompt names the sender";
  b_->screenshot("05-b-prompt");
  ASSERT_TRUE(b_->tap("接收"));
  ASSERT_TRUE(b_->waitTop("TransferDevInteractionViewController"));

  // The three photos arrive whole in B's image folder, and both rows show them done.
  const fs::path received = b_->spider() / "Home" / "image";
  const auto arrived = [&] { return filesIn(received).size() == 3; };
  for (int i = 0; i < 200 && !arrived(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(arrived());
  std::vector<std::string> sentBytes, receivedBytes;
  for (const auto& f : filesIn(a_->spider() / "Alumb")) sentBytes.push_back(readFile(f));
  for (const auto& f : filesIn(received)) receivedBytes.push_back(readFile(f));
  std::sort(sentBytes.begin(), sentBytes.end());
  std::sort(receivedBytes.begin(), receivedBytes.end());
  EXPECT_EQ(receivedBytes, sentBytes) << "the bytes are those A exported";
  const auto allDone = [](const std::vector<std::string>& t) {
    for (const auto& line : t) {
      if (line == "等待接收" || line.find("失败") != std::string::npos ||
          line.find('/') != std::string::npos) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(a_->waitTexts(allDone)) << "A's rows are done after a refresh";
  EXPECT_TRUE(b_->waitTexts(allDone)) << "B's rows are done after a refresh";
  EXPECT_TRUE(a_->waitRowThumbnail(0)) << "a sent photo's row shows its thumbnail";
  EXPECT_TRUE(b_->waitRowThumbnail(0)) << "a received picture's row shows its thumbnail";
  a_->screenshot("06-a-session-done");
  b_->screenshot("06-b-session-done");

  // B opens a received picture in the image album.
  ASSERT_TRUE(b_->tapClass("TransferInteractionCell", 0));
  ASSERT_TRUE(b_->waitTop("WTImageAlbum"));
  b_->screenshot("07-b-image-album");
  ASSERT_TRUE(b_->ok("nav 2"));
  ASSERT_TRUE(b_->waitTop("TransferDevInteractionViewController"));

  // A sends a file from its video folder through the session screen's send panel.
  ASSERT_TRUE(a_->tap("发送文件"));
  ASSERT_TRUE(a_->tapPicture("send_video"));
  ASSERT_TRUE(a_->waitTop("TransferVideoSelectViewCtroller"));
  a_->screenshot("08-a-video-picker");
  ASSERT_TRUE(a_->tap("clip.mp4"));
  ASSERT_TRUE(a_->waitTop("TransferDevInteractionViewController"));
  ASSERT_TRUE(b_->waitText("是否接收？"));
  ASSERT_TRUE(b_->tap("接收"));
  const fs::path clip = b_->spider() / "Home" / "video" / "clip.mp4";
  for (int i = 0; i < 200 && readFile(clip) != kClipBytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(readFile(clip), kClipBytes);
  EXPECT_TRUE(a_->waitTexts(allDone));

  // A third batch nobody answers: B's prompt refuses it by itself, and A says so.
  ASSERT_TRUE(a_->tap("发送文件"));
  ASSERT_TRUE(a_->tapPicture("send_img"));
  ASSERT_TRUE(a_->waitTop("SelectPhotoToSendController"));
  ASSERT_TRUE(a_->waitText("系统相册(3)"));
  ASSERT_TRUE(a_->tapClass("UIImageViewAdditions", 0));
  ASSERT_TRUE(a_->tap("发送"));
  ASSERT_TRUE(a_->waitTop("TransferDevInteractionViewController"));
  ASSERT_TRUE(b_->waitText("是否接收？"));
  b_->screenshot("09-b-unanswered-prompt");
  EXPECT_TRUE(a_->waitText("发送失败(拒绝接收)", kTransferSeconds));
  a_->screenshot("10-a-session-refused");
  EXPECT_TRUE(b_->waitTexts(
      [](const std::vector<std::string>& t) { return !Screens::hasText(t, "是否接收？"); },
      kScreenSeconds))
      << "the prompt went with its refusal";

  // A renames itself and picks a new avatar through the card editor, the avatar picker and
  // the framer; B's home shows both.
  ASSERT_TRUE(a_->ok("nav 1"));
  ASSERT_TRUE(a_->waitTop("DeviceTransferPageViewController"));
  ASSERT_TRUE(a_->tapPicture("tr_middle_edit"));
  ASSERT_TRUE(a_->waitTop("TwTransferEditPhotoVIewController"));
  // The new avatar first: peers ask for the card again when the name they see changes.
  ASSERT_TRUE(a_->tap("选择相片"));
  ASSERT_TRUE(a_->waitTop("LocalPhotoListSelectedViewController"));
  ASSERT_TRUE(a_->waitText("系统相册(3)"));
  a_->screenshot("11-a-avatar-picker");
  ASSERT_TRUE(a_->tapClass("UIImageViewAdditions", 1));
  ASSERT_TRUE(a_->waitTop("TwMoveAndMergePicViewController"));
  a_->screenshot("12-a-framer");
  ASSERT_TRUE(a_->tap("完成"));
  ASSERT_TRUE(a_->waitTop("TwTransferEditPhotoVIewController"));
  ASSERT_TRUE(a_->tapClass("TextField", 0));
  ASSERT_TRUE(a_->ok("backspace 12"));
  ASSERT_TRUE(a_->ok("type 甲的新名字"));
  ASSERT_TRUE(a_->ok("return"));
  a_->screenshot("13-a-card-editor");
  ASSERT_TRUE(a_->tap("完成"));
  ASSERT_TRUE(a_->waitTop("DeviceTransferPageViewController"));
  EXPECT_TRUE(a_->waitText("甲的新名字"));
  a_->screenshot("14-a-home-renamed");
  const fs::path ownAvatar = a_->spider() / "Avatar" / a_->node().peerId;
  ASSERT_TRUE(fs::exists(ownAvatar));
  ASSERT_TRUE(b_->ok("nav 1"));
  ASSERT_TRUE(b_->waitTop("DeviceTransferPageViewController"));
  EXPECT_TRUE(b_->waitText("甲的新名字")) << "B's home shows the new name";
  const fs::path avatarAtB = b_->spider() / "Avatar" / a_->node().peerId;
  for (int i = 0; i < 100 && readFile(avatarAtB) != readFile(ownAvatar); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(readFile(avatarAtB), readFile(ownAvatar)) << "B holds A's new avatar";
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a refresh of B's grid
  b_->screenshot("15-b-home-renamed-peer");

  // Both histories list the batches; a delete on B sticks across a restart.
  ASSERT_TRUE(a_->tapPicture("head_history_btn"));
  ASSERT_TRUE(a_->waitTop("DeviceHistoryRecordViewController"));
  ASSERT_TRUE(a_->waitText("您向他发送了3个文件")) << "the rows are read on a worker";
  const auto aHistory = a_->texts();
  EXPECT_EQ(Screens::countText(aHistory, "您向他发送了3个文件"), 1u);
  EXPECT_EQ(Screens::countText(aHistory, "您向他发送了1个文件"), 2u);
  a_->screenshot("16-a-history");
  ASSERT_TRUE(b_->tapPicture("head_history_btn"));
  ASSERT_TRUE(b_->waitTop("DeviceHistoryRecordViewController"));
  ASSERT_TRUE(b_->waitText("他向您发送了3个文件"));
  auto bHistory = b_->texts();
  EXPECT_EQ(Screens::countText(bHistory, "他向您发送了3个文件"), 1u);
  EXPECT_EQ(Screens::countText(bHistory, "他向您发送了1个文件"), 1u);
  b_->screenshot("16-b-history");
  const size_t rowsBefore = Screens::countText(bHistory, "他向您发送了3个文件") +
                            Screens::countText(bHistory, "他向您发送了1个文件");
  ASSERT_TRUE(b_->ok("swipe TableViewCell 0"));
  ASSERT_TRUE(b_->tap("Delete"));
  const auto rowsOf = [](const std::vector<std::string>& t) {
    return Screens::countText(t, "他向您发送了3个文件") +
           Screens::countText(t, "他向您发送了1个文件");
  };
  // The delete runs on a worker; the row goes when it is done.
  EXPECT_TRUE(
      b_->waitTexts([&](const auto& t) { return rowsOf(t) + 1 == rowsBefore; }, kScreenSeconds));
  const size_t rowsAfter = rowsOf(b_->texts());
  EXPECT_EQ(rowsAfter + 1, rowsBefore);
  ASSERT_TRUE(b_->quit());
  ASSERT_TRUE(b_->start());
  ASSERT_TRUE(b_->tapPicture("middle_transfer"));
  ASSERT_TRUE(b_->waitTop("DeviceTransferPageViewController"));
  ASSERT_TRUE(b_->tapPicture("head_history_btn"));
  ASSERT_TRUE(b_->waitTop("DeviceHistoryRecordViewController"));
  EXPECT_TRUE(b_->waitTexts([&](const auto& t) { return rowsOf(t) > 0; }, kScreenSeconds));
  bHistory = b_->texts();
  EXPECT_EQ(Screens::countText(bHistory, "他向您发送了3个文件") +
                Screens::countText(bHistory, "他向您发送了1个文件"),
            rowsAfter)
      << "the delete stuck";
  b_->screenshot("17-b-history-after-restart");
}

TEST_F(PeerScreens, TheSameSendGoesOverBluetooth) {
  ASSERT_NO_FATAL_FAILURE(startPair(false));
  // Without a network each says so once at its start.
  for (Screens* s : {a_.get(), b_.get()}) {
    ASSERT_TRUE(s->waitText("网络错误，请检查网络"));
    ASSERT_TRUE(s->ok("answer 0"));
  }
  for (Screens* s : {a_.get(), b_.get()}) {
    ASSERT_TRUE(s->tapPicture("middle_transfer"));
    ASSERT_TRUE(s->waitTop("DeviceTransferPageViewController"));
    ASSERT_TRUE(s->tap("连接蓝牙"));
    ASSERT_EQ(s->alert(), "alert 提示|请当前用户确认在系统设置已经打开蓝牙设备|取消|确定");
    ASSERT_TRUE(s->ok("answer 1"));
    ASSERT_TRUE(s->waitText("关闭蓝牙"));
  }
  ASSERT_TRUE(a_->waitText("乙的电脑", kTransferSeconds)) << "A's home lists B over Bluetooth";
  a_->screenshot("20-a-home-bluetooth");
  ASSERT_TRUE(a_->tap("乙的电脑"));
  ASSERT_TRUE(a_->waitTop("TransferDevInteractionViewController"));
  ASSERT_TRUE(a_->tap("发送文件"));
  ASSERT_TRUE(a_->tapPicture("send_video"));
  ASSERT_TRUE(a_->waitTop("TransferVideoSelectViewCtroller"));
  ASSERT_TRUE(a_->tap("clip.mp4"));
  ASSERT_TRUE(a_->waitTop("TransferDevInteractionViewController"));
  ASSERT_TRUE(b_->waitText("是否接收？", kTransferSeconds));
  b_->screenshot("21-b-prompt-bluetooth");
  ASSERT_TRUE(b_->tap("接收"));
  const fs::path clip = b_->spider() / "Home" / "video" / "clip.mp4";
  for (int i = 0; i < 200 && readFile(clip) != kClipBytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(readFile(clip), kClipBytes);
  a_->screenshot("22-a-session-bluetooth");
}

// B goes off the network in the middle of A's batch (frozen, then its link down): A's session
// screen shows the whole rest of the batch failed together once the peer is found gone, not
// one row after another. How many files got through before B froze depends on the machine's
// speed (a slow build may send all but the last), so the test asks that whatever was left
// failed, and that two failed rows never showed while another still waited.
TEST_F(PeerScreens, APeerGoneMidBatchFailsItsRowsTogether) {
  ASSERT_NO_FATAL_FAILURE(startPair(true, true));
  ASSERT_NO_FATAL_FAILURE(openHomes());
  ASSERT_TRUE(a_->tapPicture("tr_middle_pic"));
  ASSERT_TRUE(a_->waitTop("SelectPhotoToSendController"));
  ASSERT_TRUE(a_->waitText("系统相册(3)"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a_->tapClass("UIImageViewAdditions", i));
  ASSERT_TRUE(a_->tap("发送"));
  ASSERT_TRUE(a_->waitTop("TransferSendDevListViewController"));
  if (a_->waitText("开始发送", 2)) {
    ASSERT_TRUE(a_->tap("开始发送"));
  }
  ASSERT_TRUE(a_->waitText("乙的电脑"));
  ASSERT_TRUE(a_->tap("乙的电脑"));
  ASSERT_TRUE(a_->waitTop("TransferDevInteractionViewController"));
  ASSERT_TRUE(b_->waitText("是否接收？", kTransferSeconds));
  ASSERT_TRUE(b_->tap("接收"));
  ASSERT_EQ(::kill(b_->pid(), SIGSTOP), 0);
  ASSERT_EQ(NetLab::run("ip -n " + net(1).ns + " link set " + net(1).link + " down"), 0);

  const std::string failed = "发送失败(连接中断)";
  const auto unfinished = [](const std::vector<std::string>& t) {
    size_t n = 0;
    for (const auto& line : t) n += line == "等待接收" || line.find('/') != std::string::npos;
    return n;
  };
  std::vector<std::string> seen;  // "<failed rows> <unfinished rows>", as they changed
  const bool ended = a_->waitTexts(
      [&](const std::vector<std::string>& t) {
        const std::string now =
            std::to_string(Screens::countText(t, failed)) + " " + std::to_string(unfinished(t));
        if (seen.empty() || seen.back() != now) seen.push_back(now);
        return Screens::countText(t, failed) >= 1 && unfinished(t) == 0;
      },
      150);
  a_->screenshot("31-a-peer-gone");
  ::kill(b_->pid(), SIGCONT);
  EXPECT_TRUE(ended) << testing::PrintToString(seen);
  for (const auto& state : seen) {
    std::istringstream in(state);
    size_t rowsFailed = 0, rowsLeft = 0;
    in >> rowsFailed >> rowsLeft;
    EXPECT_FALSE(rowsFailed >= 2 && rowsLeft > 0)
        << "rows failed one after another: " << testing::PrintToString(seen);
  }
}

// A second copy on the same network cannot take the peer port: it tells its user on its main
// page, while the first copy goes on as it was.
TEST_F(PeerScreens, ASecondCopySaysItCannotTakeThePeerPort) {
  ASSERT_TRUE(addNodes(1));
  Screens first(net(0), scratch() / "first", "甲的手机");
  Screens second(net(0), scratch() / "second", "甲的电脑");
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start());
  EXPECT_EQ(first.alert(), "alert none");
  EXPECT_EQ(
      second.alert(),
      "alert 提示|端口2146已被占用，可能已有一个Korvin快传在运行。附近设备无法与本机互传文件，"
      "请关闭另一个后重新打开|确定");
  EXPECT_EQ(second.top(), "top ViewController 1") << "on the main page";
  second.screenshot("30-second-copy");
  EXPECT_TRUE(second.ok("answer 0"));
  EXPECT_TRUE(second.quit());
  EXPECT_TRUE(first.quit());
}

}  // namespace
}  // namespace tw
