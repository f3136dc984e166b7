// A file row of the drive list: the thumbnail over the default picture, the type badge, the
// name and the size. A picture's thumbnail is fetched through the thumbnail engine, with one
// chain of attempts per row (bounded, and cancelled when the row shows another file or goes);
// other files never ask for one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/drive/NetBoxFileListTableViewCell.h"
#include "app/drive/NetBoxShowListViewController.h"
#include "rt/RunLoop.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace tw {

class NetBoxFileListTableViewFileCell : public NetBoxFileListTableViewCell {
 public:
  static constexpr const char* kIdentifier = "HobCartFileListFileCell";
  static constexpr int32_t kThumbType = 101;
  // A failed thumbnail is asked for again this many times at most, this far apart.
  static constexpr int kThumbRetries = 2;
  static constexpr double kThumbRetryDelay = 2.0;

  // The list's engines, for the thumbnails.
  explicit NetBoxFileListTableViewFileCell(NetBoxShowListViewController::Engines engines);
  ~NetBoxFileListTableViewFileCell() override;
  const char* className() const override { return "NetBoxFileListTableViewFileCell"; }

  void makeUI() override;
  // A file with another thumbnail ends the chain of the one shown before (a reused row).
  void setFile(std::shared_ptr<BpFile> file) override;

  void downloadThumbImage();
  void cancelDownloadThumbImage();
  void addIconView();
  void onThumbCompleted(const std::shared_ptr<BpToken>& token, int32_t errCode);

  // The badge's picture name for a file name ("" when there is none).
  static std::string badgeFor(const std::string& fileName);
  // Whether the service named a thumbnail picture of that file.
  static bool hasThumbnail(const BpFile& file);

  ui::Label* nameLabel() const { return mNameLabel.get(); }
  ui::Label* sizeLabel() const { return mFilesizeLabel.get(); }
  ui::ImageView* thumbnailView() const { return mImageView.get(); }
  ui::ImageView* iconView() const { return mIconView.get(); }
  bool thumbnailPending() const { return mToken != nullptr || retry_ != nullptr; }

 private:
  void requestThumb();

  NetBoxShowListViewController::Engines engines_;
  std::shared_ptr<ui::Label> mNameLabel, mFilesizeLabel;
  std::shared_ptr<ui::ImageView> mImageView, mIconView, defaultPicture_;
  std::shared_ptr<BpToken> mToken;
  std::shared_ptr<rt::Timer> retry_;
  int attempts_ = 0;
  std::string thumbUrl_;  // the address the chain is for
};

}  // namespace tw
