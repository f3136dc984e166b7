// The web view of the document viewer: it shows what DocumentReader makes of a local file
// (text, lyrics, a page's text) in a scrolling column. Nothing else is loaded: no script runs,
// no address is fetched and nothing but the one local file is read, because documents come from
// peers and from the cloud. A load answers later on the main loop, as a web view does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "rt/RunLoop.h"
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

  const std::filesystem::path& path() const { return path_; }
  // The text shown, UTF-8; empty until a load finished.
  const std::string& text() const { return text_; }
  bool scalesPageToFit = false;

  std::string describe() const override;

 protected:
  void layoutSubviews() override;

 private:
  void finishLoad();
  void showText(std::string text);

  std::weak_ptr<DocumentWebViewDelegate> webDelegate_;
  std::filesystem::path path_;
  std::string text_;
  std::shared_ptr<rt::Timer> pending_;
  std::vector<std::shared_ptr<ui::Label>> blocks_;
  double laidOutWidth_ = -1;
};

}  // namespace tw
