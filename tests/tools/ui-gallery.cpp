// Renders the toolkit for a person to look at: every resource picture on a contact sheet
// (--pictures) and one screen of every control with Chinese text (--controls), each to a PNG.
// The controls screen is written twice: as it is (OUT.png) and with an alert over it
// (OUT-alert.png). --window shows the controls screen in a window to try by hand (the wheel
// scrolls the table, a click on the field takes typing, Ctrl+M sends a low-memory warning).
//
//   ui-gallery [--scale S] [--pictures OUT.png] [--controls OUT.png] [--window]
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/ActivityIndicatorView.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/TextField.h"
#include "rt/RunLoop.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/render/DisplayScale.h"
#include "ui/render/GraphicsContext.h"
#include "ui/sdl/SdlWindow.h"
#include "ui/testing/Harness.h"

namespace {

using namespace tw::ui;

// Declared ahead of its definition because writeContactSheet, just below, calls it for each page.
bool writePage(const std::filesystem::path& out, const std::vector<std::string>& names,
               double scale);

// Pages of 32 pictures: OUT.png, or OUT-1.png, OUT-2.png ... when there are more.
bool writeContactSheet(const std::filesystem::path& out, double scale) {
  // The file name without .svg is the name Image::named is given later, so a picture added to the
  // resource folder turns up on the sheet with no list to update here.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Image::resourceFolder())) {
    if (entry.path().extension() == ".svg") names.push_back(entry.path().stem().string());
  }
  // A directory iterator promises no order, so without the sort the pictures could change places
  // between runs or machines.
  std::sort(names.begin(), names.end());
  // Added after the sort so that it stays in the last cell. It also keeps the list from being
  // empty, so a page has at least one row even when the folder holds no .svg files.
  names.push_back("no_such_picture");  // how a missing one looks
  const size_t perPage = 32;
  // The count includes the extra name: 31 files still fit on one page under the plain name, while
  // 32 files make two numbered pages.
  if (names.size() <= perPage) return writePage(out, names, scale);
  bool ok = true;
  // With 70 names, first takes the values 0, 32 and 64, giving pages 1 to 3, the last with 6
  // pictures.
  for (size_t first = 0, page = 1; first < names.size(); first += perPage, ++page) {
    // The end is capped at the size of the list, since first + perPage may run past it on the last
    // page.
    std::vector<std::string> some(names.begin() + first,
                                  names.begin() + std::min(names.size(), first + perPage));
    std::filesystem::path file = out;
    // Only the last part of the path changes: for page 2, dir/sheet.png becomes dir/sheet-2.png.
    file.replace_filename(out.stem().string() + "-" + std::to_string(page) +
                          out.extension().string());
    // writePage stands before && so that it runs even when an earlier page failed; the other way
    // round, one failure would skip the remaining pages.
    ok = writePage(file, some, scale) && ok;
  }
  return ok;
}

// Draws one page of named pictures into an image in memory and writes it as a PNG, returning
// whether the write succeeded. The height follows from the number of names.
bool writePage(const std::filesystem::path& out, const std::vector<std::string>& names,
               double scale) {

  // Cells of 160 x 120 points, 4 across: each picture fits its cell, its name below it.
  const double cellW = 160, cellH = 120, imageH = 96;
  const int columns = 4;
  // Rounds up to whole rows: 32 names give 35 / 4 = 8 rows, 33 give 36 / 4 = 9.
  int rows = static_cast<int>((names.size() + columns - 1) / columns);
  // The surface is measured in pixels, so points are multiplied by the scale: a full page of 8
  // rows at scale 2 is 1280 x 1920. Cairo reports a failed creation through an error surface, not
  // a null pointer, and the PNG write then returns the failure.
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(cellW * columns * scale),
      static_cast<int>(cellH * rows * scale));
  cairo_t* cr = cairo_create(surface);
  // From here on coordinates are in points, so the layout below is the same at each scale.
  cairo_scale(cr, scale, scale);
  GraphicsContext gc(cr, scale);
  gc.clear(Color::rgb255(200, 204, 210));
  TextStyle caption;
  caption.font = Font::system(9);
  caption.alignment = TextAlignment::kCenter;
  caption.lineBreak = LineBreakMode::kTruncateMiddle;
  for (size_t i = 0; i < names.size(); ++i) {
    // Cells fill row by row: picture 5 is in column 1 of row 1, at x = 160, y = 120.
    double x = (i % columns) * cellW, y = (i / columns) * cellH;
    ImagePtr image = Image::named(names[i]);
    Size s = image->size();
    // The box is 152 x 88 points, leaving a 4 point margin inside the 160 x 96 picture part of the
    // cell.
    Rect box{x + 4, y + 4, cellW - 8, imageH - 8};
    // Small pictures at their own size, large ones shrunk to fit.
    ContentMode mode = s.width <= box.width && s.height <= box.height ? ContentMode::kCenter
                                                                     : ContentMode::kScaleAspectFit;
    gc.strokeRect(box, Color::rgb255(170, 176, 186), 0.5);
    gc.drawImage(*image, box, mode);
    char label[160];
    // %g drops needless zeros, so a size reads 24x24 or 10.5x8. snprintf cuts an overlong name to
    // the buffer and still ends the string.
    std::snprintf(label, sizeof label, "%s  %gx%g", names[i].c_str(), s.width, s.height);
    gc.drawText(label, {x + 2, y + imageH, cellW - 4, cellH - imageH}, caption);
  }
  // The context goes first; the surface has its own reference and stays valid for the PNG write
  // that follows.
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(surface, out.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

// A table of 10,000 rows: kind icon, name and disclosure arrow.
class ManyRows : public TableViewDataSource {
 public:
  int numberOfRows(TableView&, int) override { return 10000; }
  // Recycles cells, so scrolling through 10,000 rows doesn't build a cell for each. What is alike
  // in all rows is set once at creation; what depends on the row is set on each call.
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath path) override {
    // Gives null when no spare cell is at hand. The identifier has to match the one passed to
    // create below, or cells would never be found for reuse.
    auto cell = table.dequeueReusableCell("file");
    if (!cell) {
      cell = TableViewCell::create("file");
      cell->setAccessoryType(TableViewCell::Accessory::kDisclosureIndicator);
      cell->textLabel().setFont(Font::system(15));
      cell->textLabel().setLineBreakMode(LineBreakMode::kTruncateMiddle);
    }
    static const char* kinds[] = {"icon_jpg", "icon_mp3", "icon_doc", "icon_zip", "folder_icon"};
    // A recycled cell still holds its former row's text and picture, so both must be replaced
    // here. Row 0 reads as number 1.
    cell->textLabel().setText("第" + std::to_string(path.row + 1) + "个文件：旅行照片和视频备份.jpg");
    // The kinds repeat every five rows: row 7 gets kinds[2], icon_doc. The 5 must follow the
    // length of the array.
    cell->imageView().setImage(Image::named(kinds[path.row % 5]));
    return cell;
  }
};

std::shared_ptr<Label> label(Rect frame, std::string text, Font font, Color color,
                             LineBreakMode mode = LineBreakMode::kTruncateTail) {
  auto l = Label::create(frame, std::move(text));
  l->setFont(font);
  l->setTextColor(color);
  l->setLineBreakMode(mode);
  return l;
}

// The pressed picture serves for both the highlighted and the selected state, and the disabled
// picture is the same whatever pair the caller passes.
std::shared_ptr<Button> pictureButton(Rect frame, const char* normal, const char* pressed,
                                      std::string title, Font font) {
  auto b = Button::create(frame);
  b->setBackgroundImage(Image::named(normal), kStateNormal);
  b->setBackgroundImage(Image::named(pressed), kStateHighlighted);
  b->setBackgroundImage(Image::named(pressed), kStateSelected);
  b->setBackgroundImage(Image::named("send_btn_disable"), kStateDisabled);
  b->setTitle(std::move(title), kStateNormal);
  b->setTitleColor(Color::white(), kStateNormal);
  b->setTitleColor(Color::rgb255(230, 233, 238), kStateDisabled);
  b->setTitleFont(font);
  return b;
}

// Every kind of control on one screen below a title bar, and a long table under them.
class ControlsScreen : public ViewController {
 public:
  // table and typed stay null until loadView fills them. They are members because writeControls
  // scrolls the one and types into the other.
  std::shared_ptr<TableView> table;
  std::shared_ptr<TextField> typed;
  std::shared_ptr<ManyRows> rows = std::make_shared<ManyRows>();

  // Lays everything out at fixed frames on a 320 x 460 point page. Later subviews lie over earlier
  // ones, so the title bar's picture is added before its title and buttons.
  void loadView() override {
    auto root = std::make_shared<View>(Rect{0, 0, 320, 460});
    root->setBackgroundColor(Color::rgb255(243, 247, 249));
    setView(root);

    root->addSubview(ImageView::create({0, 0, 320, 44}, Image::named("title")));
    // Centred on the page: 72.5 + 175 / 2 = 160, half of 320.
    auto title = label({72.5, 10, 175, 24}, "控件一览：文件传输与网盘", Font::system(20), Color::white(),
                       LineBreakMode::kTruncateMiddle);
    title->setTextAlignment(TextAlignment::kCenter);
    root->addSubview(title);
    root->addSubview(pictureButton({6, 6.5, 61, 31}, "bt_normal_back", "bt_press_back", " 返回",
                                   Font::system(14)));
    root->addSubview(pictureButton({253, 6.5, 61, 31}, "bt_normal_bg", "bt_press_bg", "编辑",
                                   Font::system(14)));

    Color ink = Color::rgb255(51, 71, 91);
    root->addSubview(label({8, 50, 150, 18}, "尾部截断：这是一段很长很长的说明文字", Font::system(13), ink));
    root->addSubview(label({164, 50, 150, 18}, "中间截断：非常长的文件名称会被截断.txt",
                           Font::system(13), ink, LineBreakMode::kTruncateMiddle));
    // Needs both word wrap and the limit of two lines set below, as the text is too long for one
    // line of this width.
    auto two = label({8, 70, 150, 34}, "两行文字：正在使用3G网络，流量费用由运营商收取",
                     Font::system(12), ink, LineBreakMode::kWordWrap);
    two->setNumberOfLines(2);
    root->addSubview(two);
    root->addSubview(label({164, 70, 150, 16}, "粗体 Korvin快传 20%", Font::boldSystem(13), ink));
    // The bytes ff and fe can't occur in UTF-8, so this shows what a label does with broken text.
    // A hex escape runs on through any hex digits, so the text right after it must not begin with
    // 0-9 or a-f.
    root->addSubview(label({164, 88, 150, 16}, "坏字节：\xff\xfe末尾", Font::system(12),
                           Color::rgb255(217, 69, 59)));

    // One button in each state.
    const char* names[] = {"普通", "按下", "选中", "不可用"};
    // Buttons stand 77 points apart, the last from x = 239 to 311. The states are set directly, so
    // a still picture shows them without a touch.
    for (int i = 0; i < 4; ++i) {
      auto b = pictureButton({8 + i * 77.0, 110, 72, 31}, "send_btn", "send_btn_hover", names[i],
                             Font::system(14));
      if (i == 1) b->setHighlighted(true);
      if (i == 2) b->setSelected(true);
      if (i == 3) b->setEnabled(false);
      root->addSubview(b);
    }

    typed = TextField::create({8, 148, 200, 30});
    typed->setBorderStyle(TextField::BorderStyle::kRoundedRect);
    typed->setFont(Font::system(15));
    root->addSubview(typed);
    auto secret = TextField::create({214, 148, 98, 30});
    secret->setBorderStyle(TextField::BorderStyle::kRoundedRect);
    secret->setSecureTextEntry(true);
    // Six characters but ten bytes in UTF-8, so masking by bytes would show as too many marks.
    secret->setText("密码1234");
    root->addSubview(secret);
    auto empty = TextField::create({8, 184, 200, 30});
    empty->setBorderStyle(TextField::BorderStyle::kRoundedRect);
    empty->setPlaceholder("请输入验证码");
    root->addSubview(empty);

    auto progress = ProgressView::create({214, 190, 98, 9});
    progress->setProgress(0.6);
    root->addSubview(progress);
    auto gray = ActivityIndicatorView::create(ActivityIndicatorView::Style::kGray);
    gray->setCenter({226, 208 + 12});
    gray->startAnimating();
    root->addSubview(gray);
    // A dark panel for the white indicator, which would hardly show on the pale page. Its centre
    // is given in the panel's own coordinates: (33, 15) is the middle of 66 x 30.
    auto dark = std::make_shared<View>(Rect{246, 204, 66, 30});
    dark->setBackgroundColor(Color::rgb255(11, 58, 145));
    dark->setCornerRadius(6);
    auto white = ActivityIndicatorView::create(ActivityIndicatorView::Style::kWhite);
    white->setCenter({33, 15});
    white->startAnimating();
    dark->addSubview(white);
    root->addSubview(dark);

    // Pictures: fitted, centred, and a name with no picture behind it.
    auto fit = ImageView::create({8, 220, 60, 40}, Image::named("middle_transfer"));
    fit->setContentMode(ContentMode::kScaleAspectFit);
    root->addSubview(fit);
    auto centred = ImageView::create({72, 220, 40, 40}, Image::named("syn_finished"));
    centred->setContentMode(ContentMode::kCenter);
    root->addSubview(centred);
    root->addSubview(ImageView::create({116, 220, 40, 40}, Image::named("tr_middle_head")));
    root->addSubview(ImageView::create({160, 220, 40, 40}, Image::named("picture_not_drawn")));
    auto framed = ImageView::create({204, 240, 108, 8}, Image::named("transfer_progress_bg"));
    root->addSubview(framed);

    // Takes the rest of the page, 266 + 194 = 460. At 44 points a row, a little over four rows
    // show at a time.
    table = TableView::create({0, 266, 320, 194});
    table->setRowHeight(44);
    table->setBackgroundColor(Color::white());
    table->setDataSource(rows);
    root->addSubview(table);
  }
};

// Loads the screen in the harness, scrolls and types, then takes both pictures in turn. The
// scrolling and typing use members that loadView sets, so the screen must be loaded first.
bool writeControls(const std::filesystem::path& out) {
  testing::Harness harness;
  auto screen = std::make_shared<ControlsScreen>();
  harness.setRoot(screen);
  harness.settle();
  // The middle of the table, as a finger would scroll there.
  harness.scroll(*screen->table, {0, 44.0 * 5000 - 75});
  // Text as an input method hands it over: whole characters at a time.
  screen->typed->becomeFirstResponder();
  harness.type("你好，");
  harness.type("世界");
  harness.advance(0.5);
  // Taken before the alert is created, so the first file shows the bare screen. The result is kept
  // and joined with the second one's at the end.
  bool ok = harness.png(out);
  auto alert = AlertView::create("提示", "正在使用3G网络，流量费用由运营商收取", {}, "取消", {"确定"});
  alert->show();
  harness.advance(0.5);
  std::filesystem::path withAlert = out;
  withAlert.replace_filename(out.stem().string() + "-alert" + out.extension().string());
  // The second picture is written even if the first failed, and success needs both.
  return harness.png(withAlert) && ok;
}

// Returns the program's exit status: 1, with the reason on standard error, when the window can't
// be opened.
int showWindow(double scale) {
  setMainLoop(tw::rt::RunLoop::create());
  auto window = std::make_shared<Window>();
  window->makeKeyAndVisible();
  auto screen = std::make_shared<ControlsScreen>();
  window->setRootViewController(screen);
  std::string why;
  auto sdl = SdlWindow::open(*window, scale, &why);
  if (!sdl) {
    std::fprintf(stderr, "ui-gallery: %s\n", why.c_str());
    return 1;
  }
  sdl->run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: ui-gallery [--scale S] [--pictures OUT.png] [--controls OUT.png] [--window]\n";
  double scale = 2;
  std::string pictures, controls;
  bool window = false;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    // Handled before the check for a following value, because this flag takes none and may be the
    // last argument.
    if (flag == "--window") {
      window = true;
      continue;
    }
    // Also catches an unknown flag in last place, since only --window may stand without a value.
    if (i + 1 >= argc) {
      std::fputs(usage, stderr);
      return 2;
    }
    std::string value = argv[++i];
    if (flag == "--scale") {
      scale = std::atof(value.c_str());
    } else if (flag == "--pictures") {
      pictures = value;
    } else if (flag == "--controls") {
      controls = value;
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  // Set once the whole command line is read, so --scale counts wherever it stands, and before
  // anything is drawn.
  setDisplayScale(scale);
  int failures = 0;
  // Each requested output is tried even if the other fails; failures only affect the window and
  // the exit status, which is 1 here against 2 for wrong usage.
  if (!pictures.empty() && !writeContactSheet(pictures, scale)) ++failures;
  if (!controls.empty() && !writeControls(controls)) ++failures;
  // The window opens last, and only if the requested files were written.
  if (window && failures == 0) return showWindow(scale);
  return failures == 0 ? 0 : 1;
}
