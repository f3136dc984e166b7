/*
 * Shows a document's text as a column of labels. loadFile() only sets a timer; finishLoad() then
 * reads the file, and either reports the error or has showText() cut the text into blocks before
 * the delegate is told. Heights are measured later, in layoutSubviews(), and again only when the
 * width or the text changes.
 */
#include "app/album/DocumentWebView.h"

#include <sstream>

#include "platform/DocumentReader.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

namespace {

// Splits `text` into pieces of about `size` bytes, at a line break where one is near, else at
// a character boundary.
std::vector<std::string> splitBlocks(const std::string& text, size_t size) {
  std::vector<std::string> blocks;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start + size;
    if (end >= text.size()) {
      end = text.size();
    } else {
      size_t newline = text.rfind('\n', end);
      // A line break counts only in the second half of the piece, which keeps blocks from getting
      // very short. With size 2048 and start 0, a break at 1500 ends the block there and the next
      // starts at 1501; one at 900 is ignored and the cut falls at 2048, moved back past UTF-8
      // continuation bytes. At least one byte is always taken, so malformed text cannot stall the
      // loop.
      if (newline != std::string::npos && newline > start + size / 2) {
        end = newline + 1;
      } else {
        while (end > start + 1 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
      }
    }
    std::string block = text.substr(start, end - start);
    // The next label starts on a new line anyway, so keeping the break would show an extra empty
    // line.
    if (!block.empty() && block.back() == '\n') block.pop_back();
    blocks.push_back(std::move(block));
    start = end;
  }
  return blocks;
}

}  // namespace

DocumentWebView::DocumentWebView(Rect frame) : ScrollView(frame) {
  showsHorizontalScrollIndicator = false;
}

DocumentWebView::~DocumentWebView() { stopLoading(); }

void DocumentWebView::loadFile(const std::filesystem::path& path) {
  stopLoading();
  path_ = path;
  // Read on the next turn of the loop, so the delegate hears the answer after the caller has
  // finished, as with a web view's load.
  auto weak = std::weak_ptr<View>(shared_from_this());
  pending_ = mainLoop().after(
      0,
      [weak] {
        if (auto self = std::static_pointer_cast<DocumentWebView>(weak.lock())) self->finishLoad();
      },
      this);
}

void DocumentWebView::reload() {
  if (!path_.empty()) loadFile(path_);
}

void DocumentWebView::stopLoading() {
  if (pending_) pending_->cancel();
  pending_.reset();
}

void DocumentWebView::finishLoad() {
  // Cleared first, so a delegate that calls loadFile() or reload() from its callback keeps the new
  // timer.
  pending_.reset();
  plat::DocumentReader::Document document = plat::DocumentReader::read(path_);
  if (document.error != 0) {
    // On failure the text of the previous load stays on screen.
    if (auto delegate = webDelegate()) delegate->webViewDidFailLoadWithError(*this, document.error);
    return;
  }
  showText(std::move(document.text));
  if (auto delegate = webDelegate()) delegate->webViewDidFinishLoad(*this);
}

void DocumentWebView::showText(std::string text) {
  for (auto& block : blocks_) block->removeFromSuperview();
  blocks_.clear();
  text_ = std::move(text);
  for (auto& piece : splitBlocks(text_, kBlockBytes)) {
    auto label = Label::create({}, std::move(piece));
    label->setNumberOfLines(0);
    label->setFont(Font::system(14));
    label->setTextColor(Color::rgb255(34, 34, 34));
    label->setBackgroundColor(Color::clear());
    label->setLineBreakMode(LineBreakMode::kWordWrap);
    addSubview(label);
    blocks_.push_back(std::move(label));
  }
  // No real width equals -1, so the new blocks are measured even if the view's width is unchanged.
  laidOutWidth_ = -1;
  setContentOffset({0, 0});
  setNeedsLayout();
}

void DocumentWebView::layoutSubviews() {
  ScrollView::layoutSubviews();
  const double width = bounds().width;
  if (width == laidOutWidth_) return;
  laidOutWidth_ = width;
  const double textWidth = std::max(1.0, width - 2 * kMargin);
  double y = kMargin;
  for (auto& block : blocks_) {
    Size fit = block->sizeThatFits({textWidth, 1e9});
    block->setFrame({kMargin, y, textWidth, fit.height});
    y += fit.height;
  }
  // Blocks 100 and 50 high start at 8 and 108, y ends at 158, and the content is 166 high with the
  // bottom margin.
  setContentSize({width, blocks_.empty() ? 0 : y + kMargin});
}

std::string DocumentWebView::describe() const {
  std::ostringstream out;
  out << ScrollView::describe() << " document=\"" << path_.filename().string()
      << "\" bytes=" << text_.size() << (isLoading() ? " loading" : "");
  return out.str();
}

}  // namespace tw
