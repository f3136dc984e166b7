/*
 * Shows sections of rows while holding cells for just the rows on screen. Calls that change the
 * data or the heights only mark the table; the next layout, or a question about its geometry, runs
 * rebuild, which asks the data source and delegate for counts, titles and heights and stacks the
 * sections from top to bottom. Each scroll step requests a layout, in which layoutRows pools cells
 * that left and fetches cells for rows that came in, and layoutHeaders places the headers. Touch
 * handlers receive a cell and look up its row among the visible ones.
 */
#include "ui/TableView.h"

#include <algorithm>
#include <cstdio>

#include "rt/Log.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {

// ----- section geometry

double TableView::Section::rowTop(int row) const {
  // Empty rowTops means that the rows share uniformHeight. Otherwise it holds rows + 1 edges, the
  // last being the bottom of the last row.
  if (rowTops.empty()) return rowsTop + uniformHeight * row;
  return rowTops[size_t(std::clamp(row, 0, rows))];
}

double TableView::Section::rowHeight(int row) const {
  if (rowTops.empty()) return uniformHeight;
  // Reads the edge after the row, so the row must be from 0 to rows - 1; unlike rowTop, nothing is
  // clamped here.
  return rowTops[size_t(row) + 1] - rowTops[size_t(row)];
}

// Positions above the first row give the first and positions below the last give the last, so
// callers check the section's range themselves where it matters. An empty section gives 0, which
// is not a valid row there.
int TableView::Section::rowAt(double y) const {
  if (rows == 0) return 0;
  if (rowTops.empty()) {
    if (uniformHeight <= 0) return 0;
    // With rows from 100 on and a height of 44, y = 200 gives 100 / 44 = 2.27, so row 2.
    return std::clamp(int((y - rowsTop) / uniformHeight), 0, rows - 1);
  }
  // Finds the first bottom edge beyond y. With edges 0, 30, 80, 100, y = 30 stops at 80, which is
  // row 1: a shared edge belongs to the lower row, and rows of no height are passed over.
  auto it = std::upper_bound(rowTops.begin() + 1, rowTops.end(), y);
  return std::clamp(int(it - rowTops.begin()) - 1, 0, rows - 1);
}

// ----- the table

TableView::TableView(Rect frame, Style style) : ScrollView(frame), style_(style) {
  setBackgroundColor(style == Style::kGrouped ? Color::rgb255(214, 217, 223) : Color::white());
  alwaysBounceVertical = true;
}

TableView::~TableView() = default;

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
  dataSource_ = std::move(dataSource);
  reloadData();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
  tableDelegate_ = delegate;
  // The base class keeps its own weak pointer to the same object, so the scrolling calls reach it
  // as well.
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
  reloadData();
}

void TableView::setRowHeight(double height) {
  rowHeight_ = height;
  reloadData();
}

void TableView::setSectionHeaderHeight(double height) {
  sectionHeaderHeight_ = height;
  reloadData();
}

void TableView::setSeparatorStyle(SeparatorStyle style) {
  separatorStyle_ = style;
  setNeedsDisplay();
}

void TableView::setSeparatorColor(Color color) {
  separatorColor_ = color;
  setNeedsDisplay();
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
  if (headerView_) headerView_->removeFromSuperview();
  headerView_ = std::move(view);
  if (headerView_) addSubview(headerView_);
  // The height of this view shifts the sections below it, so the geometry is built again.
  reloadData();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
  if (footerView_) footerView_->removeFromSuperview();
  footerView_ = std::move(view);
  if (footerView_) addSubview(footerView_);
  reloadData();
}

// Only marks the table, so several changes in a row cost one rebuild.
void TableView::reloadData() {
  TW_UI_ASSERT_MAIN();
  needsReload_ = true;
  setNeedsLayout();
}

void TableView::insertRows(const std::vector<IndexPath>& rows) {
  (void)rows;
  reloadData();
}

void TableView::deleteRows(const std::vector<IndexPath>& rows) {
  if (selected_ && std::find(rows.begin(), rows.end(), *selected_) != rows.end()) selected_.reset();
  reloadData();
}

void TableView::reloadRows(const std::vector<IndexPath>& rows) {
  (void)rows;
  reloadData();
}

double TableView::sectionsTop() const { return headerView_ ? headerView_->frame().height : 0; }

// Builds the section geometry from nothing: cells and headers are taken down first, then each
// section is placed at the bottom of the one before. No cell is requested here; layoutRows does
// that.
void TableView::rebuild() {
  // Cleared first, as the data source or delegate may ask the table for its counts during the
  // calls below, which would otherwise start another rebuild inside this one.
  needsReload_ = false;
  loggedMissingCell_ = false;
  // Every visible cell goes back to the pool: the rows may be other rows now. Last row first,
  // so that rows asked for again in order get back the cells they had (a cell keeps what it
  // was loading for its row, a thumbnail say, when the row still shows the same thing).
  auto visible = std::move(visible_);
  visible_.clear();
  for (auto it = visible.rbegin(); it != visible.rend(); ++it) enqueue(it->second);
  for (auto& [section, header] : headers_) header->removeFromSuperview();
  headers_.clear();
  hideDeleteConfirmation();

  sections_.clear();
  auto source = dataSource();
  auto delegate = tableDelegate();
  // Without a data source the count is 0, so the loop that uses the source unchecked does not run.
  // Negative counts are taken as 0.
  int count = source ? std::max(0, source->numberOfSections(*this)) : 0;
  double y = sectionsTop();
  if (headerView_) {
    Rect f = headerView_->frame();
    headerView_->setFrame({0, 0, bounds().width, f.height});
  }
  // Once the first row of a section gets no height from the delegate, later sections are not asked
  // either, and they use the table's row height. Sections measured before that keep their own.
  bool heightsFromDelegate = true;
  sections_.reserve(size_t(count));
  for (int s = 0; s < count; ++s) {
    Section sec;
    sec.top = y;
    sec.rows = std::max(0, source->numberOfRows(*this, s));
    sec.title = source->titleForHeader(*this, s);
    std::optional<double> header = delegate ? delegate->heightForHeader(*this, s) : std::nullopt;
    // A height from the delegate wins, with negative values taken as 0. Without one, a section
    // that has no title gets no header.
    sec.headerHeight =
        header ? std::max(0.0, *header) : (sec.title.empty() ? 0 : sectionHeaderHeight_);
    sec.rowsTop = y + sec.headerHeight;
    sec.uniformHeight = rowHeight_;
    if (delegate && heightsFromDelegate && sec.rows > 0) {
      std::optional<double> first = delegate->heightForRow(*this, {s, 0});
      if (!first) {
        heightsFromDelegate = false;  // the delegate leaves heights to the table
      } else {
        // One edge more than there are rows. Rows starting at 100 with heights 30 and 50 give 100,
        // 130, 180.
        sec.rowTops.resize(size_t(sec.rows) + 1);
        sec.rowTops[0] = sec.rowsTop;
        sec.rowTops[1] = sec.rowsTop + std::max(0.0, *first);
        for (int r = 1; r < sec.rows; ++r) {
          // Past the first row, a missing height falls back to the table's own for that row alone.
          double h = delegate->heightForRow(*this, {s, r}).value_or(rowHeight_);
          sec.rowTops[size_t(r) + 1] = sec.rowTops[size_t(r)] + std::max(0.0, h);
        }
      }
    }
    // Read before the section is moved into the list.
    y = sec.bottom();
    sections_.push_back(std::move(sec));
  }
  if (footerView_) {
    Rect f = footerView_->frame();
    footerView_->setFrame({0, y, bounds().width, f.height});
    y += f.height;
  }
  // The content is as wide as the view, so without side insets there is nothing to scroll
  // sideways.
  setContentSize({bounds().width, y});
}

void TableView::boundsSizeChanged(Size oldSize) {
  // The content width and the frames of the header and footer views follow the table's width, so a
  // change of height alone needs no rebuild.
  if (oldSize.width != bounds().width) reloadData();
}

void TableView::layoutSubviews() {
  ScrollView::layoutSubviews();
  // Has to come before the two steps below, which read sections_.
  if (needsReload_) rebuild();
  layoutRows();
  layoutHeaders();
}

// Takes a cell off the table and keeps it for dequeueReusableCell. A cell without an identifier
// could not be asked for again, so it is not kept.
void TableView::enqueue(std::shared_ptr<TableViewCell> cell) {
  if (!cell) return;
  if (cell->superview() == this) cell->removeFromSuperview();
  if (cell->reuseIdentifier().empty()) return;
  // Each identifier has its own list of at most 64 cells.
  auto& list = pool_[cell->reuseIdentifier()];
  // More than a screenful is never needed again.
  if (list.size() < 64) list.push_back(std::move(cell));
}

// Returns null when no cell is waiting, and the data source then has to make one. A returned cell
// has left the pool and belongs to the caller.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto it = pool_.find(identifier);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  // The last cell in is the first out. If rows 5, 6 and 7 were showing, rebuild stores them as 7,
  // 6, 5, so the request for row 5 gets its old cell back.
  std::shared_ptr<TableViewCell> cell = std::move(it->second.back());
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

size_t TableView::reusePoolSize() const {
  size_t n = 0;
  for (auto& [id, list] : pool_) n += list.size();
  return n;
}

// Works in three steps: list the rows that cross the visible area, pool the cells of other rows,
// then place the cells that stay and fetch the ones that are new.
void TableView::layoutRows() {
  Rect visibleRect = bounds();
  double top = visibleRect.y, bottom = visibleRect.maxY();
  double width = visibleRect.width;
  std::vector<IndexPath> wanted;
  for (int s = 0; s < int(sections_.size()); ++s) {
    const Section& sec = sections_[size_t(s)];
    if (sec.rows == 0 || sec.bottom() <= top || sec.rowsTop >= bottom) continue;
    // Starts at the row under the top edge, so a long section costs no walk over the rows above.
    // The loop ends at the first row that starts below the view.
    for (int r = sec.rowAt(top); r < sec.rows && sec.rowTop(r) < bottom; ++r) {
      // A row without height gets no cell, and the data source is not asked for it.
      if (sec.rowHeight(r) <= 0) continue;
      wanted.push_back({s, r});
    }
  }
  // Cells that left the screen go to the pool first, so the data source can reuse them.
  for (auto it = visible_.begin(); it != visible_.end();) {
    // The binary search relies on the list being sorted, which it is because sections and rows are
    // added in rising order.
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
      auto cell = std::move(it->second);
      it = visible_.erase(it);
      enqueue(std::move(cell));
    } else {
      ++it;
    }
  }
  auto source = dataSource();
  auto delegate = tableDelegate();
  for (const IndexPath& path : wanted) {
    const Section& sec = sections_[size_t(path.section)];
    Rect frame{0, sec.rowTop(path.row), width, sec.rowHeight(path.row)};
    auto found = visible_.find(path);
    if (found != visible_.end()) {
      // A cell that stays only gets its frame again; the data source is not asked.
      found->second->setFrame(frame);
      continue;
    }
    std::shared_ptr<TableViewCell> cell;
    if (source) {
      ++cellRequests_;
      cell = source->cellForRow(*this, path);
    }
    // A cell that is still a subview of the table already serves another row, as pooled cells are
    // taken off it. Using it twice would move it away from that row, so an empty cell stands in.
    if (!cell || cell->superview() == this) {
      // Logged once per rebuild, not at each scroll step.
      if (!loggedMissingCell_) {
        rt::logf("TableView: the data source gave no cell for row %d of section %d; drawn empty",
                 path.row, path.section);
        loggedMissingCell_ = true;
      }
      cell = std::make_shared<TableViewCell>();
    }
    cell->setFrame(frame);
    cell->setEditing(editing_);
    cell->setDeletable(editing_ && canEdit(path));
    cell->setSelected(selected_ == path);
    // The delegate comes after the frame and the states, so its changes to the cell are kept. The
    // cell is not yet in visible_, so cellForRow does not find it during this call.
    if (delegate) delegate->willDisplayCell(*this, *cell, path);
    // Rows go below the headers and the table's own header and footer views.
    insertSubview(cell, 0);
    visible_[path] = std::move(cell);
  }
}

// The delegate's view is used if there is one; otherwise the title goes on a tinted strip with a
// margin of 12 points on each side.
std::shared_ptr<View> TableView::makeHeader(int section) {
  auto delegate = tableDelegate();
  std::shared_ptr<View> header = delegate ? delegate->viewForHeader(*this, section) : nullptr;
  if (header) return header;
  const std::string& title = sections_[size_t(section)].title;
  auto view = std::make_shared<View>();
  view->setBackgroundColor(Color::rgb255(160, 171, 182, 0.9));
  auto label = Label::create({12, 0, bounds().width - 24, sectionHeaderHeight_}, title);
  label->setFont(Font::boldSystem(18));
  label->setTextColor(Color::white());
  label->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  view->addSubview(label);
  return view;
}

void TableView::layoutHeaders() {
  Rect visibleRect = bounds();
  double top = visibleRect.y, bottom = visibleRect.maxY();
  for (int s = 0; s < int(sections_.size()); ++s) {
    const Section& sec = sections_[size_t(s)];
    bool shown = sec.headerHeight > 0 && sec.bottom() > top && sec.top < bottom;
    auto it = headers_.find(s);
    if (!shown) {
      if (it != headers_.end()) {
        // A header that leaves the screen is dropped, not pooled; when its section returns,
        // makeHeader runs again and asks the delegate anew.
        it->second->removeFromSuperview();
        headers_.erase(it);
      }
      continue;
    }
    if (it == headers_.end()) {
      it = headers_.emplace(s, makeHeader(s)).first;
      addSubview(it->second);
    }
    double y = sec.top;
    // For a section from 100 to 500 with a header of 22, offset 300 puts the header at 300. At 490
    // it stops at 500 - 22 = 478, so the next section pushes it out of view.
    if (style_ == Style::kPlain) {
      // A plain table's header stays at the top while its section scrolls under it.
      y = std::clamp(top + contentInset().top, sec.top,
                     std::max(sec.top, sec.bottom() - sec.headerHeight));
    }
    it->second->setFrame({0, y, visibleRect.width, sec.headerHeight});
  }
}

int TableView::numberOfSections() {
  // A pending reload is carried out first, so the answer matches the current data without waiting
  // for a layout.
  if (needsReload_) rebuild();
  return int(sections_.size());
}

int TableView::numberOfRows(int section) {
  if (needsReload_) rebuild();
  if (section < 0 || section >= int(sections_.size())) return 0;
  return sections_[size_t(section)].rows;
}

// Null for a row that is off screen, even if it exists. This does not rebuild, so it answers from
// the last layout.
TableViewCell* TableView::cellForRow(IndexPath indexPath) const {
  auto it = visible_.find(indexPath);
  return it == visible_.end() ? nullptr : it->second.get();
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
  for (auto& [path, c] : visible_) {
    if (c.get() == &cell) return path;
  }
  return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) {
  if (needsReload_) rebuild();
  for (int s = 0; s < int(sections_.size()); ++s) {
    const Section& sec = sections_[size_t(s)];
    // The top edge is included and the bottom is not, so a point belongs to one section at most. A
    // point over a section header or the table's own header or footer view finds no row.
    if (sec.rows == 0 || point.y < sec.rowsTop || point.y >= sec.bottom()) continue;
    return IndexPath{s, sec.rowAt(point.y)};
  }
  return std::nullopt;
}

std::vector<TableViewCell*> TableView::visibleCells() const {
  std::vector<TableViewCell*> out;
  for (auto& [path, cell] : visible_) out.push_back(cell.get());
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (auto& [path, cell] : visible_) out.push_back(path);
  return out;
}

// A section or row out of range gives an empty rectangle, which scrollToRow takes as nothing to
// do.
Rect TableView::rectForRow(IndexPath indexPath) {
  if (needsReload_) rebuild();
  if (indexPath.section < 0 || indexPath.section >= int(sections_.size())) return {};
  const Section& sec = sections_[size_t(indexPath.section)];
  if (indexPath.row < 0 || indexPath.row >= sec.rows) return {};
  return {0, sec.rowTop(indexPath.row), bounds().width, sec.rowHeight(indexPath.row)};
}

Rect TableView::rectForHeader(int section) {
  if (needsReload_) rebuild();
  if (section < 0 || section >= int(sections_.size())) return {};
  const Section& sec = sections_[size_t(section)];
  return {0, sec.top, bounds().width, sec.headerHeight};
}

void TableView::scrollToRow(IndexPath indexPath, ScrollPosition position, bool animated) {
  Rect r = rectForRow(indexPath);
  if (r.empty()) return;
  Rect b = bounds();
  Point o = contentOffset();
  switch (position) {
    case ScrollPosition::kTop:
      o.y = r.y;
      break;
    case ScrollPosition::kMiddle:
      // A row from 440 to 484 in a view 400 high gives 462 - 200 = 262.
      o.y = r.midY() - b.height / 2;
      break;
    case ScrollPosition::kBottom:
      o.y = r.maxY() - b.height;
      break;
    case ScrollPosition::kNone:
      // Scrolls only as far as needed, and not at all when the row is already in view.
      if (r.y < o.y)
        o.y = r.y;
      else if (r.maxY() > o.y + b.height)
        o.y = r.maxY() - b.height;
      break;
  }
  Point lo = minimumContentOffset(), hi = maximumContentOffset();
  // Rows near the ends cannot reach the wanted place without going past the limits, so they stop
  // at the nearest resting offset.
  o.y = std::clamp(o.y, lo.y, hi.y);
  setContentOffset(o, animated);
}

// Changes the selection without telling the delegate; cellTapped makes those calls. The row may be
// off screen, in which case layoutRows marks its cell when it appears.
void TableView::selectRow(IndexPath indexPath, bool animated, ScrollPosition position) {
  if (selected_ && *selected_ != indexPath) {
    if (TableViewCell* old = cellForRow(*selected_)) old->setSelected(false, animated);
  }
  selected_ = indexPath;
  if (TableViewCell* cell = cellForRow(indexPath)) cell->setSelected(true, animated);
  if (position != ScrollPosition::kNone) scrollToRow(indexPath, position, animated);
}

void TableView::deselectRow(IndexPath indexPath, bool animated) {
  if (TableViewCell* cell = cellForRow(indexPath)) {
    cell->setSelected(false, animated);
    cell->setHighlighted(false, animated);
  }
  // Deselecting some other row leaves the current selection alone.
  if (selected_ == indexPath) selected_.reset();
}

void TableView::setEditing(bool editing, bool animated) {
  if (editing_ == editing) return;
  editing_ = editing;
  // Puts an open delete button away before the cells switch mode, so confirming_ does not carry
  // over from one mode to the other.
  hideDeleteConfirmation();
  for (auto& [path, cell] : visible_) {
    cell->setDeletable(editing && canEdit(path));
    cell->setEditing(editing, animated);
  }
  setNeedsLayout();
}

bool TableView::canEdit(IndexPath indexPath) {
  auto source = dataSource();
  return source && source->canEditRow(*this, indexPath);
}

// ----- touches on cells

void TableView::cellTouchBegan(TableViewCell& cell) {
  // Reset at each new touch, so a swallowed touch that never became a tap does not cost the next
  // one its effect.
  swallowTap_ = false;
  if (confirming_) {
    // A touch anywhere else first puts the delete button away.
    TableViewCell* showing = cellForRow(*confirming_);
    // Also true when the confirming row has scrolled off and has no cell, so the button state is
    // cleared then too.
    if (showing != &cell || !cell.showingDeleteConfirmation()) {
      hideDeleteConfirmation();
      // The same touch may go on to a tap; cellTapped uses this to ignore it, so putting the
      // button away does not select a row.
      swallowTap_ = true;
      return;
    }
  }
  if (!allowsSelection || (editing_ && !allowsSelectionDuringEditing)) return;
  if (cell.selectionStyle() != TableViewCell::SelectionStyle::kNone) cell.setHighlighted(true);
}

void TableView::cellTapped(TableViewCell& cell) {
  cell.setHighlighted(false);
  if (swallowTap_) {
    swallowTap_ = false;
    return;
  }
  if (!allowsSelection || (editing_ && !allowsSelectionDuringEditing)) return;
  std::optional<IndexPath> path = indexPathForCell(cell);
  if (!path) return;
  auto delegate = tableDelegate();
  // The delegate may send the selection to another row or refuse it by returning nothing. Without
  // a delegate the tapped row is used.
  std::optional<IndexPath> target = delegate ? delegate->willSelectRow(*this, *path) : path;
  if (!target) return;
  if (selected_ && *selected_ != *target) {
    // Copied because deselectRow clears selected_ before the delegate is told which row it was.
    IndexPath old = *selected_;
    deselectRow(old, false);
    if (delegate) delegate->didDeselectRow(*this, old);
  }
  selectRow(*target, false);
  if (delegate) delegate->didSelectRow(*this, *target);
}

void TableView::cellSwiped(TableViewCell& cell) {
  std::optional<IndexPath> path = indexPathForCell(cell);
  // Swiping works only outside editing mode and on rows that the data source lets the user edit.
  if (!path || editing_ || !canEdit(*path)) return;
  // At most one row shows the button, since confirming_ holds a single path.
  hideDeleteConfirmation();
  auto delegate = tableDelegate();
  std::string title = delegate ? delegate->titleForDeleteConfirmation(*this, *path) : "Delete";
  // Outside editing mode layoutRows leaves cells not deletable, so this is turned on for the one
  // cell and turned off again by hideDeleteConfirmation.
  cell.setDeletable(true);
  cell.setShowingDeleteConfirmation(true, title);
  confirming_ = path;
}

// Opens the button, or closes it if this cell already shows it. Opening closes the one on any
// other row first.
void TableView::toggleDeleteConfirmation(TableViewCell& cell) {
  std::optional<IndexPath> path = indexPathForCell(cell);
  if (!path) return;
  if (cell.showingDeleteConfirmation()) {
    hideDeleteConfirmation();
    return;
  }
  hideDeleteConfirmation();
  auto delegate = tableDelegate();
  std::string title = delegate ? delegate->titleForDeleteConfirmation(*this, *path) : "Delete";
  cell.setShowingDeleteConfirmation(true, title);
  confirming_ = path;
}

void TableView::hideDeleteConfirmation() {
  if (!confirming_) return;
  if (TableViewCell* cell = cellForRow(*confirming_)) {
    cell->setShowingDeleteConfirmation(false, {});
    // In editing mode the cell stays deletable, as that was set by the mode and not by a swipe.
    if (!editing_) cell->setDeletable(false);
  }
  confirming_.reset();
}

// Hands the deletion to the data source and removes nothing itself; the row stays until the data
// changes and the table reloads.
void TableView::commitDelete(TableViewCell& cell) {
  std::optional<IndexPath> path = indexPathForCell(cell);
  if (!path) return;
  hideDeleteConfirmation();
  if (auto source = dataSource()) source->commitDelete(*this, *path);
}

std::string TableView::describe() const {
  std::string out = ScrollView::describe();
  size_t rows = 0;
  // Counts the sections as last built; a pending reload is not carried out for this.
  for (auto& s : sections_) rows += size_t(s.rows);
  out += " sections=" + std::to_string(sections_.size()) + " rows=" + std::to_string(rows);
  if (editing_) out += " editing";
  return out;
}

}  // namespace tw::ui
