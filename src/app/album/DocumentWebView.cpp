/*
 * Reads a document on a detached worker and shows its text as a column of labels. loadFile() makes
 * a new cancel flag, keeps it in pending_ and shares it with the worker, which splits and measures
 * the text in prepare(). The result is posted to the main loop and reaches finishLoad() only while
 * its flag is still the one in pending_. showText() then replaces the labels, and layoutSubviews()
 * stacks them, using the worker's heights if the width still agrees.
 */
#include "app/album/DocumentWebView.h"

#include <sstream>
#include <thread>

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
      // A line break counts only in the second half of the piece, so blocks do not become tiny.
      // With size 2048 and start 0, a break at 1500 ends the block at 1501, while one at 900 is
      // passed over and the cut falls near 2048. That cut steps back over UTF-8 continuation bytes
      // (10xxxxxx) so no character is split, but stays past start so the loop moves on.
      size_t newline = text.rfind('\n', end);
      if (newline != std::string::npos && newline > start + size / 2) {
        end = newline + 1;
      } else {
        while (end > start + 1 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
      }
    }
    std::string block = text.substr(start, end - start);
    // The next block begins on a new line anyway, so the break between them would add an empty
    // one. Just one is removed; blank lines before it stay in the text.
    if (!block.empty() && block.back() == '\n') block.pop_back();
    blocks.push_back(std::move(block));
    start = end;
  }
  return blocks;
}

}  // namespace

// What a load hands to the main loop. The worker fills it before posting and leaves it alone
// afterwards, so it needs no lock and showText() may move its parts out.
struct DocumentWebView::Prepared {
  int error = 0;
  bool truncated = false;
  std::string text;
  std::vector<std::string> blocks;
  std::vector<double> heights;  // of each block at `width`; empty when not measured
  double width = -1;
};

namespace {

const Font kTextFont = Font::system(14);

bool readsContent(const std::filesystem::path& path) {
  using Kind = plat::DocumentReader::Kind;
  const Kind kind = plat::DocumentReader::kindOf(path);
  return kind != Kind::kMedia && kind != Kind::kUnsupported;
}

}  // namespace

DocumentWebView::DocumentWebView(Rect frame) : ScrollView(frame) {
  showsHorizontalScrollIndicator = false;
}

DocumentWebView::~DocumentWebView() { stopLoading(); }

std::shared_ptr<DocumentWebView::Prepared> DocumentWebView::prepare(
    plat::DocumentReader::Document document, double textWidth, const std::atomic<bool>& cancelled) {
  auto prepared = std::make_shared<Prepared>();
  prepared->error = document.error;
  if (document.error != 0) return prepared;
  prepared->truncated = document.truncated;
  // Split before the next line moves the text away; the blocks are copies of its pieces.
  prepared->blocks = splitBlocks(document.text, kBlockBytes);
  prepared->text = std::move(document.text);
  // Measuring a long text is what costs: done here, the main loop only places the blocks.
  if (textWidth > 0) {
    prepared->heights.reserve(prepared->blocks.size());
    for (const auto& block : prepared->blocks) {
      if (cancelled.load()) break;
      prepared->heights.push_back(
          block.empty() ? 0
                        : kTextFont.measure(block, textWidth, 0, LineBreakMode::kWordWrap).height);
    }
    // A cancelled measurement has fewer heights than blocks. The width then stays -1, which never
    // equals a layout width, since layoutSubviews() uses at least 1.
    if (prepared->heights.size() == prepared->blocks.size()) prepared->width = textWidth;
  }
  return prepared;
}

void DocumentWebView::loadFile(const std::filesystem::path& path) {
  stopLoading();
  path_ = path;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  pending_ = cancelled;
  Reader reader = reader_ ? reader_ : [](const std::filesystem::path& p) {
    return plat::DocumentReader::read(p);
  };
  // Read here on the main thread and captured by value, because the worker must not touch the
  // view.
  const double textWidth = bounds().width - 2 * kMargin;
  // shared_from_this() needs a view already owned by a shared_ptr, so a load cannot start in the
  // constructor.
  auto weak = std::weak_ptr<View>(shared_from_this());
  auto loop = mainLoopShared();
  // A type the reader does not show is told by the name alone: no worker for it.
  if (!reader_ && !readsContent(path)) {
    loop->post([weak, cancelled, path] {
      auto self = std::static_pointer_cast<DocumentWebView>(weak.lock());
      // The flag is tested for a stop, and compared with pending_ to be sure this is still the
      // current load. Both happen on the main loop, in the same turn as finishLoad(), so no other
      // load can slip in between.
      if (!self || cancelled->load() || self->pending_ != cancelled) return;
      Prepared prepared;
      prepared.error = plat::DocumentReader::read(path).error;
      self->finishLoad(prepared);
    });
    return;
  }
  // Detached: it hands its result to the main loop, so joining it there could wait forever.
  // It holds nothing of the view, and a dropped load stops at its next check.
  std::thread([weak, loop, cancelled, reader = std::move(reader), path, textWidth] {
    if (cancelled->load()) return;
    auto prepared = prepare(reader(path), textWidth, *cancelled);
    if (cancelled->load()) return;
    loop->post([weak, cancelled, prepared] {
      auto self = std::static_pointer_cast<DocumentWebView>(weak.lock());
      if (!self || cancelled->load() || self->pending_ != cancelled) return;
      self->finishLoad(*prepared);
    });
  }).detach();
}

void DocumentWebView::reload() {
  if (!path_.empty()) loadFile(path_);
}

void DocumentWebView::stopLoading() {
  if (pending_) pending_->store(true);
  pending_.reset();
}

void DocumentWebView::finishLoad(Prepared& prepared) {
  // Cleared before the delegate hears of it, so isLoading() is already false there and the
  // delegate may start another load from its callback.
  pending_.reset();
  if (prepared.error != 0) {
    if (auto delegate = webDelegate()) delegate->webViewDidFailLoadWithError(*this, prepared.error);
    return;
  }
  showText(prepared);
  if (auto delegate = webDelegate()) delegate->webViewDidFinishLoad(*this);
}

void DocumentWebView::showText(Prepared& prepared) {
  for (auto& block : blocks_) block->removeFromSuperview();
  blocks_.clear();
  if (notice_) notice_->removeFromSuperview();
  notice_.reset();
  text_ = std::move(prepared.text);
  if (prepared.truncated) {
    notice_ = Label::create({}, kTruncatedNotice);
    notice_->setNumberOfLines(0);
    notice_->setFont(kTextFont);
    notice_->setTextColor(Color::rgb255(170, 34, 34));
    notice_->setBackgroundColor(Color::clear());
    notice_->setTextAlignment(TextAlignment::kCenter);
    addSubview(notice_);
  }
  for (auto& piece : prepared.blocks) {
    auto label = Label::create({}, std::move(piece));
    label->setNumberOfLines(0);
    label->setFont(kTextFont);
    label->setTextColor(Color::rgb255(34, 34, 34));
    label->setBackgroundColor(Color::clear());
    label->setLineBreakMode(LineBreakMode::kWordWrap);
    addSubview(label);
    blocks_.push_back(std::move(label));
  }
  measured_ = std::move(prepared.heights);
  measuredWidth_ = prepared.width;
  // The new labels have empty frames. -1 equals no real width, so the next layout places them even
  // if the view's width has not changed.
  laidOutWidth_ = -1;
  setContentOffset({0, 0});
  setNeedsLayout();
}

void DocumentWebView::layoutSubviews() {
  ScrollView::layoutSubviews();
  const double width = bounds().width;
  if (width == laidOutWidth_) return;
  laidOutWidth_ = width;
  // The same sum as in loadFile(), so an unchanged width compares exactly equal: a view 320 wide
  // gives 304 in both places.
  const double textWidth = std::max(1.0, width - 2 * kMargin);
  // The worker's heights hold for the width it measured at; another width measures again.
  const bool measured = textWidth == measuredWidth_ && measured_.size() == blocks_.size();
  double y = kMargin;
  if (notice_) {
    const double height = notice_->sizeThatFits({textWidth, 1e9}).height;
    notice_->setFrame({kMargin, y, textWidth, height});
    // With a notice 20 high, the notice sits at 8 and the first block at 36. Blocks follow one
    // another without a gap, as they are pieces of one text.
    y += height + kMargin;
  }
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const double height =
        measured ? measured_[i] : blocks_[i]->sizeThatFits({textWidth, 1e9}).height;
    blocks_[i]->setFrame({kMargin, y, textWidth, height});
    y += height;
  }
  setContentSize({width, blocks_.empty() && !notice_ ? 0 : y + kMargin});
}

std::string DocumentWebView::describe() const {
  std::ostringstream out;
  out << ScrollView::describe() << " document=\"" << path_.filename().string()
      << "\" bytes=" << text_.size() << (isLoading() ? " loading" : "");
  return out.str();
}

}  // namespace tw
