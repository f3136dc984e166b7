// The web view of the document viewer: it shows what DocumentReader makes of a local file
// (text, lyrics, a page's text) in a scrolling column. Nothing else is loaded: no script runs,
// no address is fetched and nothing but the one local file is read, because documents come from
// peers and from the cloud. A load answers later on the main loop, as a web view does: the file
// is read, converted and its text measured on a worker, so a large or crafted document never
// holds the window.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DocumentReader.h"
#include "ui/Label.h"
#include "ui/ScrollView.h"

namespace tw {

class DocumentWebView;

// Not owned by the web view.
class DocumentWebViewDelegate {
 public:
  virtual ~DocumentWebViewDelegate() = default;
  virtual void webViewDidFinishLoad(DocumentWebView&) {}
  // `code` is one of DocumentReader's load failures.
  virtual void webViewDidFailLoadWithError(DocumentWebView&, int code) { (void)code; }
};

class DocumentWebView : public ui::ScrollView {
 public:
  // The text is laid out in blocks of about this many bytes, so a long document is measured
  // once and only the blocks on screen are drawn.
  static constexpr size_t kBlockBytes = 2048;
  static constexpr double kMargin = 8;
  // Shown above a text that stops at the reader's bound, so nobody takes it for the whole file.
  static constexpr const char* kTruncatedNotice = "文件过大,只显示了前 4 MB";

  // What a load reads the file with; it runs on the load's worker.
  using Reader = std::function<plat::DocumentReader::Document(const std::filesystem::path&)>;

  explicit DocumentWebView(ui::Rect frame = {});
  ~DocumentWebView() override;
  const char* className() const override { return "DocumentWebView"; }

  void setWebDelegate(std::weak_ptr<DocumentWebViewDelegate> delegate) {
    webDelegate_ = std::move(delegate);
  }
  std::shared_ptr<DocumentWebViewDelegate> webDelegate() const { return webDelegate_.lock(); }

  // Accepts only a local path. The answer comes on the main loop, never from inside the call;
  // a new load or stopLoading() drops the answer of the one before.
  void loadFile(const std::filesystem::path& path);
  void reload();
  void stopLoading();
  bool isLoading() const { return pending_ != nullptr; }
  // Null: DocumentReader::read.
  void setReader(Reader reader) { reader_ = std::move(reader); }

  const std::filesystem::path& path() const { return path_; }
  // The text shown, UTF-8; empty until a load finished.
  const std::string& text() const { return text_; }
  // The text shown stops at the reader's bound; the notice says so above it.
  bool isTruncated() const { return notice_ != nullptr; }
  bool scalesPageToFit = false;

  std::string describe() const override;

 protected:
  void layoutSubviews() override;

 private:
  struct Prepared;
  static std::shared_ptr<Prepared> prepare(plat::DocumentReader::Document document,
                                           double textWidth, const std::atomic<bool>& cancelled);
  void finishLoad(Prepared& prepared);
  void showText(Prepared& prepared);

  std::weak_ptr<DocumentWebViewDelegate> webDelegate_;
  Reader reader_;
  std::filesystem::path path_;
  std::string text_;
  // The load under way: set to true when it is dropped, so its worker stops and its answer is
  // ignored.
  std::shared_ptr<std::atomic<bool>> pending_;
  std::vector<std::shared_ptr<ui::Label>> blocks_;
  std::shared_ptr<ui::Label> notice_;
  // Heights of the blocks measured by the load's worker, and the width they hold for.
  std::vector<double> measured_;
  double measuredWidth_ = -1;
  double laidOutWidth_ = -1;
};

}  // namespace tw
