/*
 * Checks a table view against a data source that records what it is asked, so the tests can tell
 * which rows were requested, which cells were built and which were reused. A reload only marks
 * work to do; the rows are asked for in the layout pass, which is why tests call settle after
 * reloadData and before reading cells. Most expected numbers come from a 460-point-high table with
 * 44-point rows. Other tests cover selection, deletion, floating section headers and a data source
 * that has gone away.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rt/Log.h"
#include "support/LogCapture.h"
#include "support/Screenshots.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

// Rows of 44 points; the last row of a page is a "load more" row once `more` is set.
struct Source : TableViewDataSource, TableViewDelegate {
  // Ordinary rows only. The "load more" row is added on top of this count and has this number as
  // its index.
  int rows = 100;
  bool more = false;
  int sections = 1;
  std::vector<IndexPath> asked;
  // Addresses of the cells built here, kept just to count them; nothing reads through these
  // pointers.
  std::set<const TableViewCell*> made;
  std::vector<IndexPath> selected;
  std::vector<IndexPath> deleted;
  // Left empty, it makes heightForRow return no value, and the table falls back to its 44-point
  // rows.
  std::function<std::optional<double>(IndexPath)> height;
  int nullFrom = -1;  // rows from here get no cell
  bool editable = false;
  int reused = 0;

  int numberOfSections(TableView&) override { return sections; }
  int numberOfRows(TableView&, int) override { return rows + (more ? 1 : 0); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath p) override {
    asked.push_back(p);
    // The request is logged before this return, so rows without a cell still appear in asked.
    if (nullFrom >= 0 && p.row >= nullFrom) return nullptr;
    bool loadMore = more && p.row == rows;
    // The two kinds of row use separate reuse identifiers, so a cell made for one kind is not
    // requested for the other.
    std::string id = loadMore ? "more" : "row";
    auto cell = table.dequeueReusableCell(id);
    if (cell) {
      ++reused;
    } else {
      cell = TableViewCell::create(id);
      made.insert(cell.get());
    }
    // Runs for new and reused cells alike. Without it a reused cell would keep the text of its
    // earlier row.
    cell->textLabel().setText(loadMore ? "加载更多" : "第" + std::to_string(p.row) + "行");
    return cell;
  }
  bool canEditRow(TableView&, IndexPath) override { return editable; }
  void commitDelete(TableView& table, IndexPath p) override {
    deleted.push_back(p);
    // The count drops before the table is told, so numberOfRows already gives the new total if the
    // table asks during deleteRows.
    --rows;
    table.deleteRows({p});
  }
  std::optional<double> heightForRow(TableView&, IndexPath p) override {
    return height ? height(p) : std::nullopt;
  }
  void didSelectRow(TableView&, IndexPath p) override { selected.push_back(p); }
  // Compares the row alone and ignores the section, which suits the single-section tests that use
  // it.
  bool askedFor(int row) const {
    return std::any_of(asked.begin(), asked.end(), [&](IndexPath p) { return p.row == row; });
  }
};

// Uses one Source as both data source and delegate. Setting the root also runs a layout pass, so
// the first screenful has been requested by the time the constructor returns.
struct TableScreen {
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();
  std::shared_ptr<TableView> table = TableView::create({0, 0, 320, 460});
  std::shared_ptr<Source> source = std::make_shared<Source>();

  explicit TableScreen(Harness& h) {
    table->setDataSource(source);
    table->setDelegate(source);
    screen->view().addSubview(table);
    h.setRoot(screen);
  }
};

TEST(TableViewTest, AsksOnlyForVisibleRowsInTheLayoutPassAfterAReload) {
  Harness h;
  TableScreen s(h);
  // 460 points of 44-point rows: rows 0 to 10 show.
  ASSERT_EQ(s.source->asked.size(), 11u);
  EXPECT_EQ(s.source->asked.back(), (IndexPath{0, 10}));
  EXPECT_EQ(s.table->contentSize().height, 100 * 44);
  EXPECT_EQ(s.table->visibleCells().size(), 11u);

  s.source->asked.clear();
  s.table->reloadData();
  EXPECT_TRUE(s.source->asked.empty()) << "nothing is asked before the layout pass";
  h.settle();
  EXPECT_EQ(s.source->asked.size(), 11u);

  // A scroll asks for the rows that came into view, and no others.
  s.source->asked.clear();
  // Offset 880 is the top of row 20, and the view ends at 1340, inside row 30 (1320 to 1364). None
  // of rows 0 to 10 remain visible, so the request is exactly rows 20 to 30.
  h.scroll(*s.table, {0, 44 * 20});
  std::vector<IndexPath> want;
  for (int r = 20; r <= 30; ++r) want.push_back({0, r});
  EXPECT_EQ(s.source->asked, want);
}

TEST(TableViewTest, TheLoadMoreRowIsAskedForOnlyWhenItScrollsIntoView) {
  Harness h;
  TableScreen s(h);
  s.source->rows = 30;
  s.source->more = true;
  s.source->asked.clear();
  s.table->reloadData();
  h.settle();
  EXPECT_FALSE(s.source->askedFor(30));
  // This shows 440 to 900, far above the extra row at 1320 to 1364. The 31 rows are 1364 points
  // tall, so the largest offset is 904, and only there does that row come into view.
  h.scroll(*s.table, {0, 44 * 10});
  EXPECT_FALSE(s.source->askedFor(30));
  h.scroll(*s.table, s.table->maximumContentOffset());
  EXPECT_TRUE(s.source->askedFor(30));
  EXPECT_EQ(std::count(s.source->asked.begin(), s.source->asked.end(), IndexPath{0, 30}), 1);
  ASSERT_NE(h.label("加载更多"), nullptr);
  // Moving a little while it stays in view asks nothing again.
  h.scroll(*s.table, s.table->maximumContentOffset() - Point{0, 10});
  EXPECT_EQ(std::count(s.source->asked.begin(), s.source->asked.end(), IndexPath{0, 30}), 1);
}

TEST(TableViewTest, ReusesCellsWhileScrollingThroughManyRows) {
  Harness h;
  TableScreen s(h);
  s.source->rows = 1000;
  s.table->reloadData();
  h.settle();
  // Steps of 100 points bring in two or three rows each, so about a thousand rows pass by. A
  // 460-point window can touch at most 12 rows at once, which leaves one spare cell under the
  // limit of 13.
  for (double y = 0; y < 44 * 1000; y += 100) h.scroll(*s.table, {0, y});
  // One screenful and a row or two, however many rows went by.
  EXPECT_LE(s.source->made.size(), 13u);
  EXPECT_GT(s.source->reused, 900);
  // Bounds the subviews as well, so that cells which scrolled away do not pile up inside the
  // table.
  EXPECT_LE(s.table->subviews().size(), 16u);
  // Every visible cell shows its own row.
  for (IndexPath p : s.table->indexPathsForVisibleRows()) {
    TableViewCell* cell = s.table->cellForRow(p);
    EXPECT_EQ(cell->textLabel().text(), "第" + std::to_string(p.row) + "行");
    // Cell frames are in content coordinates, so the expected position does not depend on the
    // scroll offset.
    EXPECT_EQ(cell->frame().y, p.row * 44.0);
  }
}

// A reload of the same rows hands each row the cell it had, so what a cell was doing for its
// row (a picture on its way) can go on.
TEST(TableViewTest, AReloadGivesRowsBackTheirCells) {
  Harness h;
  TableScreen s(h);
  // Keyed by row alone, which is enough with one section. The size check after the reload matters
  // because the loop below would not notice rows that had vanished.
  std::map<int, const TableViewCell*> before;
  for (IndexPath p : s.table->indexPathsForVisibleRows()) before[p.row] = s.table->cellForRow(p);
  s.table->reloadData();
  h.settle();
  ASSERT_EQ(s.table->indexPathsForVisibleRows().size(), before.size());
  for (IndexPath p : s.table->indexPathsForVisibleRows()) {
    EXPECT_EQ(s.table->cellForRow(p), before[p.row]) << p.row;
  }
}

TEST(TableViewTest, SurvivesADataSourceThatGivesNoCell) {
  Harness h;
  // Created before the table, so that it is already capturing when the table meets the first
  // missing cell.
  support::LogCapture log;
  TableScreen s(h);
  s.source->nullFrom = 5;
  s.table->reloadData();
  h.settle();
  // Rows 5 to 10 still take up their places: the table fills them with blank cells that have no
  // text label.
  EXPECT_EQ(s.table->visibleCells().size(), 11u);
  TableViewCell* empty = s.table->cellForRow({0, 7});
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->hasTextLabel());
  EXPECT_TRUE(log.contains("no cell for row 5"));
  // Brings more rows without cells into view and then draws them, so both scrolling and rendering
  // are exercised with blank cells.
  h.scroll(*s.table, {0, 100});
  EXPECT_TRUE(h.png(support::screenshotPath("table-missing-cells")));
}

TEST(TableViewTest, RowHeightsSectionsAndPoints) {
  Harness h;
  TableScreen s(h);
  s.source->rows = 10;
  s.source->sections = 2;
  // Even rows are 50 high and odd rows 70, so a pair takes 120 and a section of ten takes 600.
  // Section 1 therefore starts at 600, and the whole content is 1200.
  s.source->height = [](IndexPath p) { return p.row % 2 ? 70.0 : 50.0; };
  s.table->reloadData();
  h.settle();
  EXPECT_EQ(s.table->numberOfSections(), 2);
  EXPECT_EQ(s.table->rectForRow({0, 1}), Rect(0, 50, 320, 70));
  EXPECT_EQ(s.table->rectForRow({1, 0}), Rect(0, 600, 320, 50));
  EXPECT_EQ(s.table->contentSize().height, 1200);
  // Row 1 covers 50 to 120. A row owns its top edge but not its bottom one, so 119 is row 1 and
  // 120 is already row 2.
  EXPECT_EQ(s.table->indexPathForRowAtPoint({10, 119}), (IndexPath{0, 1}));
  EXPECT_EQ(s.table->indexPathForRowAtPoint({10, 120}), (IndexPath{0, 2}));
  EXPECT_EQ(s.table->indexPathForRowAtPoint({10, 650}), (IndexPath{1, 1}));
  // Rows 0..7 of the first section cover 0..480: 460 points show rows 0 to 7.
  EXPECT_EQ(s.table->visibleCells().size(), 8u);
}

TEST(TableViewTest, ATapSelectsTheRowThroughTheLabelsOnIt) {
  Harness h;
  TableScreen s(h);
  Label* text = h.label("第3行");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(h.tap(*s.table->cellForRow({0, 3})));
  EXPECT_EQ(s.source->selected, (std::vector<IndexPath>{{0, 3}}));
  ASSERT_TRUE(s.table->indexPathForSelectedRow().has_value());
  // The text form is the section, a dot, then the row.
  EXPECT_EQ(s.table->indexPathForSelectedRow()->toString(), "0.3") << h.dump();
  EXPECT_TRUE(s.table->cellForRow({0, 3})->isSelected());

  // A drag scrolls instead of selecting.
  h.drag({160, 300}, {160, 100});
  EXPECT_EQ(s.source->selected.size(), 1u);
  EXPECT_GT(s.table->contentOffset().y, 100);
}

TEST(TableViewTest, DeletesThroughEditingModeAndBySwiping) {
  Harness h;
  TableScreen s(h);
  s.source->editable = true;
  s.table->setEditing(true);
  h.settle();
  TableViewCell* row2 = s.table->cellForRow({0, 2});
  ASSERT_TRUE(row2->showsDeleteControl());
  // The control's rectangle is in the cell's own coordinates, while tapAt needs window
  // coordinates; a null target converts to those.
  Rect control = row2->convertRect(row2->deleteControlRect(), nullptr);
  h.tapAt(control.center());
  // The first tap only opens the confirmation. The data source hears of the deletion after the
  // second tap, on the button, and neither tap selects the row.
  ASSERT_TRUE(row2->showingDeleteConfirmation());
  EXPECT_TRUE(h.tap(*row2->deleteButton()));
  EXPECT_EQ(s.source->deleted, (std::vector<IndexPath>{{0, 2}}));
  EXPECT_TRUE(s.source->selected.empty());

  s.table->setEditing(false);
  h.settle();
  EXPECT_FALSE(s.table->cellForRow({0, 4})->showsDeleteControl());
  // Measured after the deletion, since the rows below it have moved up. The later swipe can reuse
  // this frame because nothing scrolls or is deleted in between.
  Rect row4 = Harness::windowFrame(*s.table->cellForRow({0, 4}));
  // A quick swipe from right to left, 240 points in 0.2 seconds. The row takes it, so the table
  // must not move sideways.
  h.drag({row4.maxX() - 20, row4.midY()}, {row4.x + 60, row4.midY()}, 6, 0.2);
  TableViewCell* swiped = s.table->cellForRow({0, 4});
  ASSERT_TRUE(swiped->showingDeleteConfirmation());
  EXPECT_EQ(s.table->contentOffset().x, 0);
  // A tap elsewhere puts the button away without selecting anything.
  h.tap(*s.table->cellForRow({0, 8}));
  EXPECT_FALSE(swiped->showingDeleteConfirmation());
  EXPECT_TRUE(s.source->selected.empty());
  EXPECT_EQ(s.source->deleted.size(), 1u);

  // Rows that cannot be edited take no swipe.
  s.source->editable = false;
  h.drag({row4.maxX() - 20, row4.midY()}, {row4.x + 60, row4.midY()}, 6, 0.2);
  EXPECT_FALSE(s.table->cellForRow({0, 4})->showingDeleteConfirmation());
}

TEST(TableViewTest, SectionHeadersTakeTheirHeightsAndStayOnTopOfTheirSection) {
  Harness h;
  // Tags each header with 100 plus its section, so a test can find it by tag wherever the table
  // has placed it.
  struct Headed : Source {
    std::vector<int> headersAsked;
    std::optional<double> heightForHeader(TableView&, int) override { return 30; }
    std::shared_ptr<View> viewForHeader(TableView&, int section) override {
      headersAsked.push_back(section);
      auto v = std::make_shared<View>();
      v->setTag(100 + section);
      return v;
    }
  };
  auto source = std::make_shared<Headed>();
  source->rows = 20;
  source->sections = 3;
  auto screen = std::make_shared<ViewController>();
  auto table = TableView::create({0, 0, 320, 460});
  table->setDataSource(source);
  table->setDelegate(source);
  screen->view().addSubview(table);
  h.setRoot(screen);
  // Each section: a 30-point header and 20 rows of 44.
  EXPECT_EQ(table->rectForHeader(1), Rect(0, 910, 320, 30));
  EXPECT_EQ(table->rectForRow({1, 0}), Rect(0, 940, 320, 44));
  EXPECT_EQ(source->headersAsked, (std::vector<int>{0})) << "only the visible header";
  // Section 0 spans 0 to 910, so at offset 500 its header has left its own place and is held at
  // the visible top.
  h.scroll(*table, {0, 500});
  View* first = table->viewWithTag(100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->frame().y, 500) << "a plain table's header floats";
  // A header 30 points high cannot pass its section's end at 910, so it stops at 880 instead of
  // following the offset to 900. The next header is in view at its natural place.
  h.scroll(*table, {0, 900});
  EXPECT_EQ(table->viewWithTag(100)->frame().y, 880) << "pushed up by the section's end";
  ASSERT_NE(table->viewWithTag(101), nullptr);
  EXPECT_EQ(table->viewWithTag(101)->frame().y, 910);
}

TEST(TableViewTest, DataSourceAndDelegateAreNotOwned) {
  Harness h;
  TableScreen s(h);
  std::weak_ptr<Source> weak = s.source;
  // Drops the only strong reference outside the table. As the same object serves as data source
  // and delegate, its expiry shows that the table owns it in neither role.
  s.source.reset();
  EXPECT_TRUE(weak.expired());
  // With the data source gone, a reload must leave the table empty instead of keeping the old
  // cells.
  s.table->reloadData();
  h.settle();
  EXPECT_TRUE(s.table->visibleCells().empty());
}

}  // namespace
}  // namespace tw::ui
