#include "app/transfer/TransferVideoSelectViewCtroller.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/PickedFilesHandOff.h"
#include "common/TWFileUtility.h"
#include "media/JpegEncoder.h"
#include "peer/store/TpFileManager.h"
#include "platform/FolderCamera.h"
#include "rt/Log.h"
#include "rt/Utf8.h"
#include "ui/AlertView.h"
#include "ui/Image.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;
namespace fs = std::filesystem;

TransferVideoSelectViewCtroller::TransferVideoSelectViewCtroller()
    : TransferVideoSelectViewCtroller(nullptr, nullptr) {}

TransferVideoSelectViewCtroller::TransferVideoSelectViewCtroller(
    std::shared_ptr<plat::Camera> camera, std::shared_ptr<const TpFileManager> files)
    : camera_(camera ? std::move(camera) : std::make_shared<plat::FolderCamera>()),
      files_(files ? std::move(files) : TpFileManager::manager()) {}

void TransferVideoSelectViewCtroller::loadView() {
  TwoLayerViewController::loadView();
  setTitleLayerTitle("选择视频");
  addTitleLayerBackButton(*this, 6, [this] { backbtnPress(); });
  addTitleLayerRightButton(*this, titleLayerButtonY(*this), "拍摄", [this] { OnTakePicClicked(); });
  mTableView = TableView::create(contentLayerView->bounds(), TableView::Style::kPlain);
  mTableView->setSeparatorStyle(TableView::SeparatorStyle::kNone);
  mTableView->setBackgroundColor(Color::clear());
  contentLayerView->addSubview(mTableView);
}

// A folder that cannot be opened gives an empty list, and one that fails half way gives the names
// read so far. std::sort compares the bytes of the names, so "B.mov" comes before "a.mov".
std::vector<std::string> TransferVideoSelectViewCtroller::videoFileNames(
    const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    // symlink_status looks at the entry itself; status would follow a link and report its target
    // as a regular file.
    if (it->symlink_status(typeError).type() == fs::file_type::regular) {
      names.push_back(it->path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void TransferVideoSelectViewCtroller::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  // The list is filled before the table gets its data source and reloads, so the first rows it
  // asks for already match.
  auto folder = files_->getSpiderHomePathForType(kVideoCategory);
  mVieoList = folder ? videoFileNames(*folder) : std::vector<std::string>{};
  if (mVieoList.empty()) {
    const Rect b = contentLayerView->bounds();
    // Centred by halving what is left over: on a 320 wide layer x is (320 - 200) / 2 = 60.
    auto none = Label::create({(b.width - 200) / 2, (b.height - 20) / 2, 200, 20}, "没有找到视频");
    none->setTextColor(Color::black());
    none->setFont(Font::system(18));
    none->setTextAlignment(TextAlignment::kCenter);
    none->setBackgroundColor(Color::clear());
    contentLayerView->addSubview(none);
  }
  mTableView->setDataSource(weakAs<TableViewDataSource>(this));
  mTableView->setDelegate(weakAs<TableViewDelegate>(this));
  mTableView->reloadData();
}

void TransferVideoSelectViewCtroller::viewDidUnload() {
  TwoLayerViewController::viewDidUnload();
  // A camera answer that comes after this finds the flag false and is ignored.
  mImgPicker = false;
  mTableView.reset();
  mVieoList.clear();
}

void TransferVideoSelectViewCtroller::backbtnPress() {
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

int TransferVideoSelectViewCtroller::numberOfRows(TableView&, int) {
  return static_cast<int>(mVieoList.size());
}

std::shared_ptr<View> TransferVideoSelectViewCtroller::viewForHeader(TableView&, int) {
  auto header = std::make_shared<View>(Rect{0, 0, 320, 40});
  header->setBackgroundColor(Color::clear());
  header->setAlpha(0.6);
  auto title = Label::create({25, 20, 200, 30}, "本地视频");
  // The centre (123, 20) overrides the origin given above: with a size of 200 x 30 the label runs
  // from x 23 to 223 and from y 5 to 35.
  title->setCenter({200.0 / 2 + 23, 20});
  title->setBackgroundColor(Color::clear());
  header->addSubview(title);
  header->addSubview(ImageView::create({12.5, 15.5, 9, 9}, Image::named("transferPhotosel.png")));
  header->addSubview(ImageView::create({6, 38, 303, 2}, Image::named("tr_middle_split.png")));
  return header;
}

std::shared_ptr<TableViewCell> TransferVideoSelectViewCtroller::cellForRow(TableView& table,
                                                                           IndexPath indexPath) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) {
    cell = TableViewCell::create(kCellIdentifier, TableViewCell::Style::kDefault);
    cell->setBackgroundColor(Color::clear());
    cell->addSubview(ImageView::create({6, 58, 303, 2}, Image::named("tr_middle_split.png")));
  }
  const auto row = static_cast<size_t>(indexPath.row);
  cell->textLabel().setText(rt::shownName(row < mVieoList.size() ? mVieoList[row] : ""));
  cell->textLabel().setFont(Font::system(16));
  cell->textLabel().setLineBreakMode(LineBreakMode::kTruncateMiddle);
  cell->imageView().setImage(Image::named("icon_vod.png"));
  cell->setAccessoryType(TableViewCell::Accessory::kDisclosureIndicator);
  cell->contentView().setBackgroundColor(Color::clear());
  cell->setSelectionStyle(TableViewCell::SelectionStyle::kGray);
  return cell;
}

void TransferVideoSelectViewCtroller::didSelectRow(TableView&, IndexPath indexPath) {
  const auto row = static_cast<size_t>(indexPath.row);
  if (row >= mVieoList.size()) return;
  auto path = files_->getSpiderFilePath(mVieoList[row], kVideoCategory);
  // The folder may have changed since it was listed: only a file is ever sent.
  std::error_code ec;
  // A file that was removed, or replaced by a link or a folder, fails here, and the tap is only
  // logged.
  if (!path || fs::symlink_status(*path, ec).type() != fs::file_type::regular) {
    rt::logf("not a video file any more: %s", mVieoList[row].c_str());
    return;
  }
  handOffPickedFiles(interactionView, {*path});
}

void TransferVideoSelectViewCtroller::OnTakePicClicked() {
  if (camera_->available()) {
    startPicker();
    return;
  }
  AlertView::create("", "设备不能拍摄", {}, "确定", {})->show();
}

void TransferVideoSelectViewCtroller::startPicker() {
  const auto offered = camera_->mediaTypes();
  // A movie is preferred when the camera offers it; otherwise a still picture is asked for, which
  // storeCapture puts in the image folder instead of the video folder.
  const bool movies =
      std::find(offered.begin(), offered.end(), plat::kMediaTypeMovie) != offered.end();
  std::vector<std::string> allowed{movies ? plat::kMediaTypeMovie : plat::kMediaTypeImage};
  // Set before present, so that an answer given inside that call is not dropped.
  mImgPicker = true;
  // The callback holds a weak link, so an open camera does not keep a closed picker alive.
  auto weak = std::weak_ptr<ViewController>(shared_from_this());
  camera_->present(allowed, [weak](std::optional<plat::CameraShot> shot) {
    auto self = std::static_pointer_cast<TransferVideoSelectViewCtroller>(weak.lock());
    if (self && self->mImgPicker) self->didFinishPicking(std::move(shot));
  });
}

void TransferVideoSelectViewCtroller::didFinishPicking(std::optional<plat::CameraShot> shot) {
  mImgPicker = false;
  if (!shot) {
    // Cancelling the camera closes the picker too.
    if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(false);
    return;
  }
  mMediaInfo = std::move(shot);
  auto weak = std::weak_ptr<ViewController>(shared_from_this());
  storeCapture(*mMediaInfo, [weak](std::optional<std::string> path) {
    if (!path) {
      // The capture is lost, whether or not the picker is still open.
      AlertView::create("", kNotStoredMessage, {}, "确定")->show();
      return;
    }
    rt::logf("captured: %s", path->c_str());
    // Left meanwhile: the capture stays in the store, listed the next time.
    auto self = std::static_pointer_cast<TransferVideoSelectViewCtroller>(weak.lock());
    if (self) handOffPickedFiles(self->interactionView, {*path});
  });
}

void TransferVideoSelectViewCtroller::storeCapture(
    const plat::CameraShot& shot, std::function<void(std::optional<std::string>)> done) {
  auto loop = ui::mainLoopShared();
  auto answer = [loop, done](std::optional<std::string> path) {
    loop->post([done, path = std::move(path)] { done(path); });
  };
  const bool movie = shot.mediaType == plat::kMediaTypeMovie;
  auto folder = files_->getSpiderHomePathForType(movie ? kVideoCategory : kImageCategory);
  if (!folder || !TpFileManager::mkDir(*folder)) {
    rt::logf("no folder for the capture");
    return answer(std::nullopt);
  }
  auto path = TWFileUtility::createRandomFileName(*folder, movie ? "MOV" : "jpg");
  if (!path) {
    rt::logf("no free name for the capture");
    return answer(std::nullopt);
  }
  // Copying a recording or encoding a full-size picture takes seconds: on a worker of its own,
  // detached because it hands its answer to the main loop.
  if (movie) {
    if (shot.mediaPath.empty()) return answer(std::nullopt);
    std::thread([answer, from = shot.mediaPath, to = *path] {
      std::error_code ec;
      if (!fs::copy_file(from, to, ec) || ec) {
        rt::logf("the recorded movie could not be copied: %s", ec.message().c_str());
        fs::remove(to, ec);
        return answer(std::nullopt);
      }
      answer(to);
    }).detach();
    return;
  }
  if (!shot.originalImage) return answer(std::nullopt);
  auto pixels = std::make_shared<media::Bitmap>(shot.originalImage->toBitmap());
  std::thread([answer, pixels, to = *path] {
    if (media::JpegEncoder::encodeToFile(*pixels, to) != media::ImageError::kNone) {
      rt::logf("the picture could not be written");
      return answer(std::nullopt);
    }
    answer(to);
  }).detach();
}

}  // namespace tw
