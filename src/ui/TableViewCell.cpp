/*
 * Implements the table's row: it builds its labels, picture and delete button on demand, lays them
 * out, paints the selection, separator, delete control and accessory marks, and turns touches into
 * calls on the table. Setters store state and ask for a layout or redraw; layoutSubviews() and
 * draw() then read the same fields, so their conditions on editing, the delete button and the
 * accessory must agree. The cell decides only what kind of gesture it saw. Taps, swipes and
 * deletes go to the table, which is found through the superview at each use.
 */
#include "ui/TableViewCell.h"

#include <algorithm>

#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

// Must clear the delete control, which ends at x = 28 (6 + 22).
constexpr double kEditingIndent = 32;
constexpr double kAccessoryWidth = 20;
constexpr double kSwipeDistance = 30;

}  // namespace

TableViewCell::TableViewCell(std::string reuseIdentifier, Style style)
    : View(Rect{0, 0, 320, 44}), reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
  setBackgroundColor(Color::white());
  contentView_ = std::make_shared<View>(bounds());
  contentView_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  addSubview(contentView_);
}

TableViewCell::~TableViewCell() = default;

Label& TableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = Label::create();
    textLabel_->setFont(Font::boldSystem(20));
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return *textLabel_;
}

Label& TableViewCell::detailTextLabel() {
  if (!detailTextLabel_) {
    detailTextLabel_ = Label::create();
    // The style is read only here, when the label is made; fonts or colours set by the caller
    // later stay.
    detailTextLabel_->setFont(Font::system(style_ == Style::kSubtitle ? 14 : 17));
    detailTextLabel_->setTextColor(style_ == Style::kValue1 ? Color::rgb255(56, 84, 135)
                                                            : Color::gray());
    if (style_ == Style::kValue1) detailTextLabel_->setTextAlignment(TextAlignment::kRight);
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return *detailTextLabel_;
}

ImageView& TableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = ImageView::create();
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return *imageView_;
}

void TableViewCell::setAccessoryType(Accessory accessory) {
  accessory_ = accessory;
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(view);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
  if (selectedBackground_) selectedBackground_->removeFromSuperview();
  selectedBackground_ = std::move(view);
  if (selectedBackground_) {
    // A view installed while the cell is already selected or highlighted shows at once.
    selectedBackground_->setHidden(!(selected_ || highlighted_));
    // Index 0 keeps it behind the content view, so it doesn't cover the labels.
    insertSubview(selectedBackground_, 0);
  }
  setNeedsLayout();
}

// Selection has two looks: a custom background view is shown or hidden here, and without one
// draw() fills the colour, hence the redraw.
void TableViewCell::updateHighlightColors() {
  if (selectedBackground_) selectedBackground_->setHidden(!(selected_ || highlighted_));
  setNeedsDisplay();
}

void TableViewCell::setSelected(bool selected, bool animated) {
  (void)animated;
  if (selected_ == selected) return;
  selected_ = selected;
  updateHighlightColors();
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
  (void)animated;
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  updateHighlightColors();
}

void TableViewCell::setEditing(bool editing, bool animated) {
  (void)animated;
  if (editing_ == editing) return;
  editing_ = editing;
  // Leaving editing mode also closes an open delete button; entering it leaves one open. The title
  // is read only when showing, so an empty one will do.
  if (!editing) setShowingDeleteConfirmation(false, {});
  setNeedsLayout();
}

// Does nothing if the state is unchanged, so a new title for a button already showing is ignored.
void TableViewCell::setShowingDeleteConfirmation(bool showing, const std::string& title) {
  if (confirming_ == showing) return;
  confirming_ = showing;
  if (showing) {
    deleteButton_ = Button::create();
    deleteButton_->setTitle(title);
    deleteButton_->setTitleFont(Font::boldSystem(14));
    deleteButton_->setBackgroundColor(Color::rgb255(204, 32, 32));
    deleteButton_->setCornerRadius(5);
    // The cell owns the button and the button keeps the action, so a strong pointer here would
    // form a cycle and leak the cell. While the action runs, the locked pointer keeps the cell
    // alive even if the table drops it.
    std::weak_ptr<View> weak = weak_from_this();
    deleteButton_->addAction(ControlEvent::kTouchUpInside, [weak] {
      auto self = std::static_pointer_cast<TableViewCell>(weak.lock());
      if (!self) return;
      if (TableView* t = self->table()) t->commitDelete(*self);
    });
    addSubview(deleteButton_);
  } else if (deleteButton_) {
    deleteButton_->removeFromSuperview();
    // layoutSubviews() and draw() test this pointer to decide whether the accessory shows, so it
    // has to be cleared along with the view.
    deleteButton_.reset();
  }
  setNeedsLayout();
}

Rect TableViewCell::deleteControlRect() const {
  Rect b = bounds();
  return {6, b.midY() - 11, 22, 22};
}

// Resets only selection, highlight and the delete button. Texts, picture, accessory and editing
// state survive, so whoever reuses the cell must set them again.
void TableViewCell::prepareForReuse() {
  setSelected(false);
  setHighlighted(false);
  setShowingDeleteConfirmation(false, {});
}

void TableViewCell::layoutSubviews() {
  Rect b = bounds();
  double left = showsDeleteControl() ? kEditingIndent : 0;
  double right = 0;
  // One thing at most takes the right edge: the delete button, else the accessory view, else the
  // drawn mark. In a cell 320 wide the button starts at 248, so 72 is reserved and the content
  // gets 248, or 216 with the editing indent.
  if (deleteButton_) {
    Rect d{b.width - 72, b.midY() - 15, 64, 30};
    deleteButton_->setFrame(d);
    right = b.width - d.x;
  } else if (accessoryView_ && !editing_) {
    Size s = accessoryView_->bounds().size();
    accessoryView_->setFrame({b.width - s.width - 10, b.midY() - s.height / 2, s.width, s.height});
    right = s.width + 20;
  } else if (accessory_ != Accessory::kNone && !editing_) {
    right = kAccessoryWidth + 10;
  }
  if (accessoryView_) accessoryView_->setHidden(editing_ || deleteButton_);
  if (selectedBackground_) selectedBackground_->setFrame(b);
  contentView_->setFrame({left, 0, std::max(0.0, b.width - left - right), b.height});
  Rect c = contentView_->bounds();
  double x = 10;
  if (imageView_ && imageView_->image()) {
    Size s = imageView_->image()->size();
    // Only the height is limited to the row. A 60 by 80 picture in a row 44 high gets a 60 by 44
    // frame, and the text starts at x = 70.
    s.height = std::min(s.height, c.height);
    imageView_->setFrame({0, c.midY() - s.height / 2, s.width, s.height});
    x = s.width + 10;
  } else if (imageView_) {
    imageView_->setFrame({});
  }
  double w = std::max(0.0, c.width - x - 10);
  // Without a detail label both styles fall through to the last branch, where the text takes the
  // full height.
  if (style_ == Style::kSubtitle && detailTextLabel_) {
    if (textLabel_) textLabel_->setFrame({x, c.midY() - 22, w, 24});
    detailTextLabel_->setFrame({x, c.midY() + 2, w, 18});
  } else if (style_ == Style::kValue1 && detailTextLabel_) {
    if (textLabel_) textLabel_->setFrame({x, 0, w * 0.55, c.height});
    detailTextLabel_->setFrame({x + w * 0.55, 0, w * 0.45, c.height});
  } else if (textLabel_) {
    textLabel_->setFrame({x, 0, w, c.height});
  }
}

// Null unless the cell is a direct subview of a table, so callers check it.
TableView* TableViewCell::table() const { return dynamic_cast<TableView*>(superview()); }

void TableViewCell::touchesBegan(const Touch& touch) {
  touchMoved_ = false;
  swiped_ = false;
  touchStart_ = touch.location;
  if (TableView* t = table()) t->cellTouchBegan(*this);
}

void TableViewCell::touchesMoved(const Touch& touch) {
  Point d = touch.location - touchStart_;
  // Once set, this lasts until the next touch begins: a finger that returns to its start still
  // doesn't tap.
  if (d.length() > 10) {
    touchMoved_ = true;
    setHighlighted(false);
  }
  // A swipe in either direction counts, once per touch and outside editing mode, if it is more
  // than twice as wide as high: (30, 14) passes, (30, 15) doesn't.
  if (!swiped_ && !editing_ && std::abs(d.x) >= kSwipeDistance &&
      std::abs(d.x) > 2 * std::abs(d.y)) {
    swiped_ = true;
    if (TableView* t = table()) t->cellSwiped(*this);
  }
}

void TableViewCell::touchesEnded(const Touch& touch) {
  TableView* t = table();
  if (!t || swiped_ || touchMoved_) {
    setHighlighted(false);
    return;
  }
  Point p = touch.locationIn(*this);
  // Tested before the tap, so pressing the control doesn't also select the row. The margin of 8
  // makes the 22-point circle easier to hit.
  if (showsDeleteControl() && deleteControlRect().insetBy(-8, -8).contains(p)) {
    setHighlighted(false);
    t->toggleDeleteConfirmation(*this);
    return;
  }
  t->cellTapped(*this);
}

void TableViewCell::touchesCancelled(const Touch& touch) {
  (void)touch;
  setHighlighted(false);
}

void TableViewCell::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  Rect b = bounds();
  if ((selected_ || highlighted_) && !selectedBackground_ &&
      selectionStyle_ != SelectionStyle::kNone) {
    Color c = selectionStyle_ == SelectionStyle::kBlue ? Color::rgb255(4, 125, 236)
                                                       : Color::rgb255(200, 200, 200);
    context.fillRect(b, c);
  }
  if (TableView* t = table(); t && t->separatorStyle() == TableView::SeparatorStyle::kSingleLine) {
    context.fillRect({0, b.maxY() - 0.5, b.width, 0.5}, t->separatorColor());
  }
  if (showsDeleteControl()) {
    Rect d = deleteControlRect();
    context.fillEllipse(d, Color::rgb255(222, 38, 38));
    context.strokeEllipse(d, Color::white(), 2);
    // The bar stands upright while the delete button is showing and lies flat otherwise.
    if (confirming_) {
      context.strokeLine({d.midX(), d.y + 5}, {d.midX(), d.maxY() - 5}, Color::white(), 3);
    } else {
      context.strokeLine({d.x + 5, d.midY()}, {d.maxX() - 5, d.midY()}, Color::white(), 3);
    }
  }
  // Matches the branches in layoutSubviews(); a mark drawn in other cases would have no space
  // reserved for it.
  if (!editing_ && !deleteButton_ && !accessoryView_) {
    double x = b.width - 20, y = b.midY();
    switch (accessory_) {
      case Accessory::kDisclosureIndicator:
        context.strokeLine({x - 4, y - 6}, {x + 2, y}, Color::rgb255(128, 128, 128), 2.5);
        context.strokeLine({x + 2, y}, {x - 4, y + 6}, Color::rgb255(128, 128, 128), 2.5);
        break;
      // The braces give the rectangle its own scope; without them the later case labels would jump
      // past its initialization, which doesn't compile.
      case Accessory::kDetailDisclosureButton: {
        Rect o{x - 11, y - 11, 22, 22};
        context.fillEllipse(o, Color::rgb255(36, 112, 216));
        context.strokeLine({x - 3, y - 5}, {x + 2, y}, Color::white(), 2.5);
        context.strokeLine({x + 2, y}, {x - 3, y + 5}, Color::white(), 2.5);
        break;
      }
      case Accessory::kCheckmark:
        context.strokeLine({x - 7, y}, {x - 2, y + 5}, Color::rgb255(56, 84, 135), 2.5);
        context.strokeLine({x - 2, y + 5}, {x + 7, y - 6}, Color::rgb255(56, 84, 135), 2.5);
        break;
      case Accessory::kNone:
        break;
    }
  }
}

std::string TableViewCell::describe() const {
  std::string out = View::describe();
  if (!reuseIdentifier_.empty()) out += " reuse=" + reuseIdentifier_;
  if (selected_) out += " selected";
  if (accessory_ == Accessory::kDisclosureIndicator) out += " disclosure";
  if (confirming_) out += " confirming-delete";
  return out;
}

}  // namespace tw::ui
