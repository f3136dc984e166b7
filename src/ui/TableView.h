// A vertical list of rows in sections, over a scroll view. The table asks its data source
// only for the rows that are visible, in the layout pass after reloadData() or a scroll, and
// reuses the cells that scrolled away by their identifier.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/IndexPath.h"
#include "ui/ScrollView.h"
#include "ui/TableViewCell.h"

namespace tw::ui {

class TableView;

// Not owned by the table.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView&, int section) = 0;
  // The cell for a visible row; usually one from dequeueReusableCell(), else a new one.
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath indexPath) = 0;
  virtual std::string titleForHeader(TableView&, int section) {
    (void)section;
    return {};
  }
  // Rows that can be deleted show the delete control in editing mode and take a swipe.
  virtual bool canEditRow(TableView&, IndexPath indexPath) {
    (void)indexPath;
    return false;
  }
  // The delete button of the row was pressed.
  virtual void commitDelete(TableView&, IndexPath indexPath) { (void)indexPath; }
};

// Also the table's scroll delegate. Not owned by the table.
class TableViewDelegate : public ScrollViewDelegate {
 public:
  // No value: the table's rowHeight() (or the header height by the title).
  virtual std::optional<double> heightForRow(TableView&, IndexPath indexPath) {
    (void)indexPath;
    return std::nullopt;
  }
  virtual std::optional<double> heightForHeader(TableView&, int section) {
    (void)section;
    return std::nullopt;
  }
  virtual std::shared_ptr<View> viewForHeader(TableView&, int section) {
    (void)section;
    return nullptr;
  }
  virtual void willDisplayCell(TableView&, TableViewCell& cell, IndexPath indexPath) {
    (void)cell;
    (void)indexPath;
  }
  // The row to select instead (or none).
  virtual std::optional<IndexPath> willSelectRow(TableView&, IndexPath indexPath) {
    return indexPath;
  }
  virtual void didSelectRow(TableView&, IndexPath indexPath) { (void)indexPath; }
  virtual void didDeselectRow(TableView&, IndexPath indexPath) { (void)indexPath; }
  virtual std::string titleForDeleteConfirmation(TableView&, IndexPath indexPath) {
    (void)indexPath;
    return "Delete";
  }
};

class TableView : public ScrollView {
 public:
  enum class Style { kPlain, kGrouped };
  enum class SeparatorStyle { kNone, kSingleLine };
  enum class ScrollPosition { kNone, kTop, kMiddle, kBottom };

  explicit TableView(Rect frame = {}, Style style = Style::kPlain);
  ~TableView() override;
  static std::shared_ptr<TableView> create(Rect frame = {}, Style style = Style::kPlain) {
    return std::make_shared<TableView>(frame, style);
  }
  const char* className() const override { return "TableView"; }

  Style style() const { return style_; }
  void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
  // Sets the scroll delegate too.
  void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
  std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height);
  double sectionHeaderHeight() const { return sectionHeaderHeight_; }
  void setSectionHeaderHeight(double height);
  SeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(SeparatorStyle style);
  Color separatorColor() const { return separatorColor_; }
  void setSeparatorColor(Color color);
  bool allowsSelection = true;
  bool allowsSelectionDuringEditing = false;

  const std::shared_ptr<View>& tableHeaderView() const { return headerView_; }
  void setTableHeaderView(std::shared_ptr<View> view);
  const std::shared_ptr<View>& tableFooterView() const { return footerView_; }
  void setTableFooterView(std::shared_ptr<View> view);

  // Forgets rows, heights and visible cells; the next layout pass asks again.
  void reloadData();
  // Row changes; the table reloads (without animation).
  void insertRows(const std::vector<IndexPath>& rows);
  void deleteRows(const std::vector<IndexPath>& rows);
  void reloadRows(const std::vector<IndexPath>& rows);

  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);

  int numberOfSections();
  int numberOfRows(int section);
  // The visible cell of a row, or nullptr.
  TableViewCell* cellForRow(IndexPath indexPath) const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point point);
  std::vector<TableViewCell*> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  Rect rectForRow(IndexPath indexPath);
  Rect rectForHeader(int section);
  void scrollToRow(IndexPath indexPath, ScrollPosition position, bool animated);

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRow(IndexPath indexPath, bool animated,
                 ScrollPosition position = ScrollPosition::kNone);
  void deselectRow(IndexPath indexPath, bool animated);

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);

  // Cells requested from the data source since the table was made (for tests and the
  // benchmark: reuse keeps it near the visible count).
  uint64_t cellRequests() const { return cellRequests_; }
  size_t reusePoolSize() const;

  std::string describe() const override;

 protected:
  void layoutSubviews() override;
  void boundsSizeChanged(Size oldSize) override;

 private:
  friend class TableViewCell;
  struct Section {
    double top = 0;  // the header's top
    double headerHeight = 0;
    double rowsTop = 0;
    int rows = 0;
    double uniformHeight = 0;     // when rowTops is empty
    std::vector<double> rowTops;  // rows + 1 entries when heights differ
    std::string title;
    double rowTop(int row) const;
    double rowHeight(int row) const;
    double bottom() const { return rowTop(rows); }
    // The first row whose bottom is below y.
    int rowAt(double y) const;
  };

  void rebuild();
  void layoutRows();
  void layoutHeaders();
  void enqueue(std::shared_ptr<TableViewCell> cell);
  void cellTouchBegan(TableViewCell& cell);
  void cellTapped(TableViewCell& cell);
  void cellSwiped(TableViewCell& cell);
  void toggleDeleteConfirmation(TableViewCell& cell);
  void commitDelete(TableViewCell& cell);
  void hideDeleteConfirmation();
  bool canEdit(IndexPath indexPath);
  std::shared_ptr<View> makeHeader(int section);
  double sectionsTop() const;

  Style style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> tableDelegate_;
  double rowHeight_ = 44;
  double sectionHeaderHeight_ = 22;
  SeparatorStyle separatorStyle_ = SeparatorStyle::kSingleLine;
  Color separatorColor_ = Color::rgb255(224, 224, 224);
  std::shared_ptr<View> headerView_;
  std::shared_ptr<View> footerView_;

  bool needsReload_ = true;
  std::vector<Section> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<int, std::shared_ptr<View>> headers_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::optional<IndexPath> selected_;
  std::optional<IndexPath> confirming_;
  bool swallowTap_ = false;
  bool editing_ = false;
  uint64_t cellRequests_ = 0;
  bool loggedMissingCell_ = false;
};

}  // namespace tw::ui
