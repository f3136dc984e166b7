// A row of a table. Subclasses put their views in contentView(); the default cell has a
// picture on the left, a text (and a detail text) and an accessory on the right. Cells are
// reused by identifier: prepareForReuse() runs before a cell is handed out again.
#pragma once

#include <memory>
#include <string>

#include "ui/View.h"

namespace tw::ui {

class Button;
class ImageView;
class Label;
class TableView;

class TableViewCell : public View {
 public:
  enum class Style { kDefault, kSubtitle, kValue1, kValue2 };
  enum class SelectionStyle { kNone, kBlue, kGray };
  enum class Accessory { kNone, kDisclosureIndicator, kDetailDisclosureButton, kCheckmark };

  explicit TableViewCell(std::string reuseIdentifier = {}, Style style = Style::kDefault);
  static std::shared_ptr<TableViewCell> create(std::string reuseIdentifier = {},
                                               Style style = Style::kDefault) {
    return std::make_shared<TableViewCell>(std::move(reuseIdentifier), style);
  }
  ~TableViewCell() override;
  const char* className() const override { return "TableViewCell"; }

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  Style style() const { return style_; }
  View& contentView() { return *contentView_; }
  // Made on first use, in the content view.
  Label& textLabel();
  Label& detailTextLabel();
  ImageView& imageView();
  bool hasTextLabel() const { return textLabel_ != nullptr; }

  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle style) { selectionStyle_ = style; }
  Accessory accessoryType() const { return accessory_; }
  void setAccessoryType(Accessory accessory);
  const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
  void setAccessoryView(std::shared_ptr<View> view);
  const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackground_; }
  void setSelectedBackgroundView(std::shared_ptr<View> view);

  bool isSelected() const { return selected_; }
  void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted, bool animated = false);

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);
  // The round delete control shown in editing mode, and the delete button it (or a swipe)
  // reveals.
  bool showsDeleteControl() const { return editing_ && deletable_; }
  bool showingDeleteConfirmation() const { return confirming_; }
  Button* deleteButton() const { return deleteButton_.get(); }
  Rect deleteControlRect() const;

  virtual void prepareForReuse();

  void touchesBegan(const Touch& touch) override;
  void touchesMoved(const Touch& touch) override;
  void touchesEnded(const Touch& touch) override;
  void touchesCancelled(const Touch& touch) override;
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 protected:
  void layoutSubviews() override;

 private:
  friend class TableView;
  TableView* table() const;
  void setDeletable(bool deletable) { deletable_ = deletable; }
  void setShowingDeleteConfirmation(bool showing, const std::string& title);
  void updateHighlightColors();

  std::string reuseIdentifier_;
  Style style_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
  std::shared_ptr<Label> detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  std::shared_ptr<View> accessoryView_;
  std::shared_ptr<View> selectedBackground_;
  std::shared_ptr<Button> deleteButton_;
  SelectionStyle selectionStyle_ = SelectionStyle::kBlue;
  Accessory accessory_ = Accessory::kNone;
  bool selected_ = false;
  bool highlighted_ = false;
  bool editing_ = false;
  bool deletable_ = false;
  bool confirming_ = false;
  bool touchMoved_ = false;
  bool swiped_ = false;
  Point touchStart_;
};

}  // namespace tw::ui
