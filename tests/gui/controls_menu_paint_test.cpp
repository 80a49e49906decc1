// CSkinMenu painters and image effects, by pixels: the marks, the effects,
// both embossings, the off-screen surface, each painter over a table of
// item states, when effects are computed; screenshots of both looks land in
// <build>/gui-shots/menu/.
#include <QDir>
#include <QFontMetrics>
#include <QTemporaryDir>

#include <set>
#include <utility>

#include "controls/skin_menu.h"
#include "gui_support.h"

using namespace palvor::controls;

namespace {

// Reads one pixel as a COLORREF, so expected values can be written with RGB() and system colours.
COLORREF At(const QImage& img, int x, int y) { return FromQRgb(img.pixel(x, y)); }
// A solid RGB32 image. Painters draw on it directly, and the fill colour marks anything left
// unpainted.
QImage Canvas(int w, int h, COLORREF c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(ToQColor(c));
  return img;
}
// These are set during static initialisation, before any slot changes the look.
const COLORREF kFace = GetSysColor(COLOR_BTNFACE);
const COLORREF kRed = RGB(200, 0, 0);
const COLORREF kBlue = RGB(0, 0, 160);

// 16 x 15: button face with a red block (2..13, 2..12) and a blue dot at (5, 5).
QImage Icon() {
  // The face border stays untouched so the effects can be seen to keep the background. The red
  // block spans x 2..13 and y 2..12.
  QImage img = Canvas(16, 15, kFace);
  for (int y = 2; y < 13; ++y)
    for (int x = 2; x < 14; ++x) img.setPixel(x, y, ToQColor(kRed).rgb());
  img.setPixel(5, 5, ToQColor(kBlue).rgb());
  return img;
}

// Code 7 with ThemeFlag false gives the XP look, and code 1 with ThemeFlag true the classic one,
// as in ChooseXPLook's table.
void SetLook(bool xp) {
  CSkinMenu::WinVersionCode = xp ? 7 : 1;
  CSkinMenu::ThemeFlag = !xp;
}

// Loads bar into m from a menu template file of that name, written to a
// temporary folder that serves as the template folder for the load.
bool LoadTemplate(CSkinMenu& m, const std::vector<MenuTemplateItem>& bar, const QString& name) {
  // The folder is removed when this function returns, so the file only has to exist while LoadMenu
  // reads it.
  QTemporaryDir dir;
  QFile f(dir.path() + "/" + name + ".bin");
  if (!f.open(QIODevice::WriteOnly)) return false;
  const auto bytes = EncodeMenuTemplate(bar);
  const bool written =
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
      static_cast<qint64>(bytes.size());
  // Closing flushes the bytes to disk before LoadMenu opens the file.
  f.close();
  // The folder is set for this one load and cleared afterwards, so later loads by id use the
  // compiled-in menus.
  CSkinMenu::TemplateFolder = dir.path();
  const bool loaded = written && m.LoadMenu(name);
  CSkinMenu::TemplateFolder.clear();
  return loaded;
}

struct Item {
  QString text;
  std::uint32_t flags;
  bool image;
};

}  // namespace

// Painters read the static look fields, so every slot sets them first and cleanup resets them.
class ControlsMenuPaintTest : public QObject {
  Q_OBJECT

private slots:
  // Runs after each slot, so a slot that switched to XP does not leak that look into the next one.
  void cleanup() { SetLook(false); }

  // Both marks are drawn in colour 0 on white, so every black pixel belongs to the mark.
  void tickAndDot() {
    QImage img = Canvas(20, 20, RGB(255, 255, 255));
    {
      QPainter p(&img);
      CSkinMenu::DrawCheckTick(&p, 4, 4, 0);
    }
    std::set<std::pair<int, int>> got, want;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        if (At(img, x, y) == 0) got.insert({x, y});
    // The tick is seven columns of three pixels each. Column i starts starts[i] below the origin,
    // which gives 21 pixels in all.
    const int starts[7] = {2, 3, 4, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i)
      for (int k = 0; k < 3; ++k) want.insert({4 + i, 4 + starts[i] + k});
    // The count is checked first, so an extra or a missing pixel is reported before the set
    // comparison.
    QCOMPARE(got.size(), std::size_t{21});
    QVERIFY(got == want);

    img = Canvas(20, 20, RGB(255, 255, 255));
    {
      QPainter p(&img);
      CSkinMenu::DrawRadioDot(&p, 5, 5, 0);
    }
    int minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        if (At(img, x, y) == 0) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    // The dot's black pixels span a 6 by 6 box with its corner at the given point.
    QCOMPARE(QRect(QPoint(minX, minY), QPoint(maxX, maxY)), QRect(5, 5, 6, 6));
    QCOMPARE(At(img, 7, 7), 0u);  // filled
  }

  // Both effects must leave face-coloured pixels alone and change only the others, in both looks.
  void fadedAndShadowKeepTheFace() {
    for (bool xp : {false, true}) {
      SetLook(xp);
      QImage faded = Icon(), shadow = Icon();
      // The faded copy lightens each non-face pixel by 0.3.
      CSkinMenu::MakeFadedBitmap(&faded);
      CSkinMenu::MakeShadowBitmap(&shadow);
      // The shadow copy paints every non-face pixel one colour: the button shadow for XP, and that
      // shadow lightened by 0.49 for the classic look.
      const COLORREF shade = xp ? GetSysColor(COLOR_BTNSHADOW) : LightenColor(GetSysColor(COLOR_BTNSHADOW), 0.49);
      // The corners sit on the untouched face border of Icon().
      QCOMPARE(At(faded, 0, 0), kFace);
      QCOMPARE(At(shadow, 15, 14), kFace);
      QCOMPARE(At(faded, 3, 3), LightenColor(kRed, 0.3));
      QCOMPARE(At(faded, 5, 5), LightenColor(kBlue, 0.3));
      QCOMPARE(At(shadow, 3, 3), shade);
      QCOMPARE(At(shadow, 5, 5), shade);
    }
  }

  void embossings() {
    // 4 x 4: face, with black at (1, 1), highlight colour at (2, 1), white at (3, 3).
    QImage src = Canvas(4, 4, kFace);
    src.setPixel(1, 1, qRgb(0, 0, 0));
    src.setPixel(2, 1, ToQColor(GetSysColor(COLOR_HIGHLIGHT)).rgb());
    src.setPixel(3, 3, qRgb(255, 255, 255));
    // Source (0, 0) lands on target (2, 2), so source (x, y) maps to (x + 2, y + 2), and each dark
    // pixel also gets a highlight copy one step down and right.
    const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT), sh = GetSysColor(COLOR_BTNSHADOW), bg = RGB(0, 90, 0);
    // Both embossers are run on the same source. They differ only in how a pixel is judged dark.
    for (bool dib : {false, true}) {
      QImage t = Canvas(10, 10, kRed);
      {
        QPainter p(&t);
        if (dib)
          CSkinMenu::DrawEmbossedDib(&p, 2, 2, 4, 4, src, 0, 0, bg);
        else
          CSkinMenu::DrawEmbossed(&p, 2, 2, 4, 4, src, 0, 0, bg);
      }
      QCOMPARE(At(t, 3, 3), sh);  // the dark pixel
      QCOMPARE(At(t, 4, 4), hi);  // its highlight copy
      QCOMPARE(At(t, 2, 2), bg);
      QCOMPARE(At(t, 4, 3), dib ? sh : bg);  // the highlight-coloured pixel: dark by the 1-bit rule only
      // White counts as dark for the mask (neither face nor highlight), as light for the 1-bit copy.
      QCOMPARE(At(t, 5, 5), dib ? bg : sh);
      QCOMPARE(At(t, 1, 1), kRed);  // nothing outside
    }
  }

  // The 1-bit copy takes the nearer of black and white, which brightness
  // alone gets wrong for strong colours.
  void dibEmbossTakesTheNearerOfBlackAndWhite() {
    // The 1-bit rule compares the sum of the three channels against 382 / 383. Magenta sums to 510
    // and goes white; (0, 255, 100) sums to 355 and goes black.
    const struct {
      QRgb colour;
      bool dark;
    } cases[] = {
        {qRgb(255, 0, 255), false},   // dim by brightness, nearer to white
        {qRgb(0, 255, 100), true},    // bright by brightness, nearer to black
        {qRgb(127, 127, 128), true},  // 382: still black
        {qRgb(127, 128, 128), false}, // 383: white
        {qRgb(0, 0, 0), true},
        {qRgb(255, 255, 255), false},
    };
    // A dark pixel becomes the shadow colour at (1, 1), and a light one becomes the background
    // colour.
    const COLORREF sh = GetSysColor(COLOR_BTNSHADOW), bg = RGB(0, 90, 0);
    for (const auto& c : cases) {
      QImage src(1, 1, QImage::Format_RGB32);
      src.setPixel(0, 0, c.colour);
      QImage t = Canvas(4, 4, kRed);
      {
        QPainter p(&t);
        CSkinMenu::DrawEmbossedDib(&p, 1, 1, 1, 1, src, 0, 0, bg);
      }
      // The colour is printed in hex when a row fails.
      QVERIFY2(At(t, 1, 1) == (c.dark ? sh : bg), qPrintable(QString::number(c.colour, 16)));
      // The highlight copy at (2, 2) appears only for a dark pixel. Otherwise the red canvas
      // stays.
      QCOMPARE(At(t, 2, 2), c.dark ? GetSysColor(COLOR_BTNHIGHLIGHT) : kRed);
    }
  }

  // The off-screen surface is drawn on in the target's own coordinates and is copied into the
  // target only when it goes out of scope.
  void memDcLandsAtTheTargetsCoordinates() {
    QImage target = Canvas(50, 50, RGB(255, 255, 255));
    {
      QPainter p(&target);
      // This covers x 10..24 and y 20..24 of the target.
      CSkinMenuMemDC mem(&p, QRect(10, 20, 15, 5));
      mem.dc()->fillRect(QRect(10, 20, 15, 5), Qt::red);
      mem.dc()->fillRect(QRect(12, 21, 1, 1), Qt::blue);
      QCOMPARE(At(target, 10, 20), RGB(255, 255, 255));  // not yet copied
    }
    // The copy happens when mem is destroyed, at the end of the scope.
    QCOMPARE(At(target, 10, 20), RGB(255, 0, 0));
    QCOMPARE(At(target, 24, 24), RGB(255, 0, 0));
    QCOMPARE(At(target, 12, 21), RGB(0, 0, 255));
    // Pixels just outside each edge of the rectangle stay white.
    QCOMPARE(At(target, 9, 20), RGB(255, 255, 255));
    QCOMPARE(At(target, 25, 24), RGB(255, 255, 255));
    QCOMPARE(At(target, 10, 25), RGB(255, 255, 255));
  }

  // The faded and shadow images are computed once, when an image enters the global list. Drawing
  // reuses them.
  void effectsAreMadeWhenImagesEnterTheList() {
    SetLook(true);
    CSkinMenu m;
    CImageList list;
    list.images.push_back(Icon());
    // CallCounts.effects counts effect computations, so the difference from before counts the
    // effects made here.
    const int before = CSkinMenu::CallCounts.effects;
    // The image is stored under id 4711 as a triple: the original, then the faded copy at at + 1.
    const int at = m.AddToGlobalImageList(list, 0, 4711);
    QCOMPARE(CSkinMenu::CallCounts.effects, before + 1);
    QVERIFY(CSkinMenu::HasImageTriple(at));
    QCOMPARE(At(CSkinMenu::GlobalImageList->images[static_cast<std::size_t>(at) + 1], 3, 3), LightenColor(kRed, 0.3));
    // Adding the same id again overwrites its triple and returns the same start index.
    QCOMPARE(m.AddToGlobalImageList(list, 0, 4711), at);  // replaced in place
    // Index 5 is outside the one-image list, so nothing is added and -1 comes back.
    QCOMPARE(m.AddToGlobalImageList(list, 5, 4712), -1);  // no such image
    // The last slot in the id list is not the start of a triple.
    QVERIFY(!CSkinMenu::HasImageTriple(static_cast<int>(CSkinMenu::GlobalImageIds.size()) - 1));
    // Painting the item any number of times computes nothing more.
    CSkinMenuData d;
    // This record points at the stored triple only through globalImageIndex.
    d.text = "Image";
    d.flags = MF_OWNERDRAW;
    d.commandId = 4711;
    d.globalImageIndex = at;
    const int painted = CSkinMenu::CallCounts.effects;
    // Four states are drawn, and the effect count must not move for any of them.
    for (unsigned state : {0u, ODS_SELECTED, ODS_GRAYED, ODS_CHECKED}) {
      QImage img = Canvas(120, 22, 0);
      QPainter p(&img);
      DRAWITEMSTRUCT dis{QRect(0, 0, 120, 22), state, &p, &d, nullptr};
      m.DrawItem(&dis);
    }
    QCOMPARE(CSkinMenu::CallCounts.effects, painted);
  }

  // Each row draws one record on a sentinel canvas, checks sample pixels, and requires every pixel
  // to be painted. The rows are stacked into one saved sheet.
  void classicPainter() {
    SetLook(false);
    CSkinMenu m;
    CImageList own;
    own.images.push_back(Icon());
    const COLORREF menu = GetSysColor(COLOR_MENU), hl = GetSysColor(COLOR_HIGHLIGHT);
    // 19 is the classic item height that measureItem expects.
    const int H = 19;
    const struct {
      const char* name;
      std::uint32_t flags;
      unsigned state;
      bool image;
      std::vector<std::pair<QPoint, COLORREF>> pixels;
    } cases[] = {
        {"normal", MF_OWNERDRAW, 0, false, {{{0, 0}, menu}, {{100, 10}, menu}}},
        {"selected", MF_OWNERDRAW, ODS_SELECTED, false, {{{0, 0}, hl}, {{100, 10}, hl}}},
        // Highlighted from left + icon width + 5 only; the image stays on the face.
        {"selected image", MF_OWNERDRAW, ODS_SELECTED, true, {{{20, 10}, menu}, {{20, 0}, menu}, {{0, 18}, menu}, {{21, 10}, hl}, {{4, 4}, kRed}, {{7, 7}, kBlue}}},
        {"selected checked", MF_OWNERDRAW, ODS_SELECTED | ODS_CHECKED, false, {{{20, 10}, menu}, {{0, 0}, menu}, {{1, 2}, menu}, {{5, 8}, 0}, {{21, 10}, hl}}},
        {"selected checked image", MF_OWNERDRAW, ODS_SELECTED | ODS_CHECKED, true, {{{20, 10}, menu}, {{0, 0}, menu}, {{21, 0}, hl}, {{4, 4}, kRed}}},
        {"image", MF_OWNERDRAW, 0, true, {{{4, 4}, kRed}, {{0, 0}, menu}}},
        {"disabled image", MF_OWNERDRAW, ODS_GRAYED, true, {{{4, 4}, GetSysColor(COLOR_BTNSHADOW)}, {{16, 15}, GetSysColor(COLOR_BTNHIGHLIGHT)}}},
        {"selected disabled", MF_OWNERDRAW, ODS_SELECTED | ODS_GRAYED, false, {{{100, 10}, hl}}},
        // Checked without image: a tick at (left + 4, top + dy + 2 + 4) in the lightened box.
        {"checked", MF_OWNERDRAW, ODS_CHECKED, false, {{{5, 8}, 0}, {{1, 2}, LightenColor(menu, 0.6)}, {{8, 4}, LightenColor(menu, 0.6)}}},
        {"checked image", MF_OWNERDRAW, ODS_CHECKED, true, {{{0, 0}, LightenColor(menu, 0.6)}, {{1, 1}, LightenColor(menu, 0.6)}, {{4, 4}, kRed}}},
        // On a system of code 2 or more the check box is sunk into the menu.
        {"checked 2000", MF_OWNERDRAW, ODS_CHECKED, false, {{{1, 2}, GetSysColor(COLOR_BTNSHADOW)}, {{16, 16}, GetSysColor(COLOR_BTNHIGHLIGHT)}, {{5, 8}, 0}}},
        {"checked image 2000", MF_OWNERDRAW, ODS_CHECKED, true, {{{0, 0}, GetSysColor(COLOR_BTNSHADOW)}, {{19, 18}, GetSysColor(COLOR_BTNHIGHLIGHT)}, {{1, 1}, LightenColor(menu, 0.6)}}},
        {"selected image 2000", MF_OWNERDRAW, ODS_SELECTED, true, {{{0, 0}, GetSysColor(COLOR_BTNHIGHLIGHT)}, {{19, 18}, GetSysColor(COLOR_BTNSHADOW)}}},
        {"separator", MF_OWNERDRAW | MF_SEPARATOR, 0, false, {{{30, 9}, GetSysColor(COLOR_BTNSHADOW)}, {{30, 10}, GetSysColor(COLOR_BTNHIGHLIGHT)}, {{30, 8}, menu}}},
    };
    QImage sheet = Canvas(160, H * static_cast<int>(std::size(cases)), 0);
    QPainter sp(&sheet);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
      const auto& c = cases[i];
      CSkinMenuData d;
      // Separators get no text. Other rows show their name with an & and a Ctrl+K accelerator.
      d.text = (c.flags & MF_SEPARATOR) != 0 ? QString() : QString("&") + c.name + "\tCtrl+K";
      d.flags = c.flags;
      // Each image row gets its own copy of the list, owned by the record.
      if (c.image) {
        d.ownImageList = std::make_unique<CImageList>(own);
        d.ownImageMarker = 0;
        d.ownImageIndex = 0;
      }
      // RGB(1, 2, 3) is the sentinel: any pixel still holding it was never painted.
      QImage img = Canvas(160, H, RGB(1, 2, 3));
      // Rows named "2000" run with code 6, so the check box is drawn sunk. The others run with
      // code 1.
      CSkinMenu::WinVersionCode = QString(c.name).endsWith("2000") ? 6 : 1;
      {
        QPainter p(&img);
        DRAWITEMSTRUCT dis{QRect(0, 0, 160, H), c.state, &p, &d, nullptr};
        m.DrawItem(&dis);
      }
      for (const auto& [pt, colour] : c.pixels)
        QVERIFY2(At(img, pt.x(), pt.y()) == colour, qPrintable(QString("%1 at %2,%3: %4").arg(c.name).arg(pt.x()).arg(pt.y()).arg(At(img, pt.x(), pt.y()), 6, 16)));
      for (int y = 0; y < H; ++y)  // the whole item is painted
        for (int x = 0; x < 160; ++x)
          QVERIFY2(At(img, x, y) != RGB(1, 2, 3), qPrintable(QString("%1 at %2,%3").arg(c.name).arg(x).arg(y)));
      // The sheet is drawn into with its own painter, so the per-item painter must finish first,
      // which it does at the end of its scope.
      sp.drawImage(0, i * H, img);
    }
    sp.end();
    // The sheet lands in the screenshot folder as classic.png.
    Save(sheet, "classic");
  }

  // The XP rows pass the original, faded and shadow images as the record's list, in the order
  // AddToGlobalImageList stores them.
  void xpPainter() {
    SetLook(true);
    CSkinMenu m;
    CImageList triple;
    QImage f = Icon(), s = Icon();
    CSkinMenu::MakeFadedBitmap(&f);
    CSkinMenu::MakeShadowBitmap(&s);
    // Index 0 is the original, 1 the faded copy and 2 the shadow, and the record refers to the
    // triple by index 0.
    triple.images = {Icon(), f, s};
    const COLORREF win = GetSysColor(COLOR_WINDOW), band = GetSysColor(COLOR_BTNFACE), hl = GetSysColor(COLOR_HIGHLIGHT);
    // The selected fill is the highlight colour lightened by 0.7, inside a one-pixel highlight
    // border.
    const COLORREF selFill = LightenColor(hl, 0.7);
    const int H = 22;  // band 23 wide; image at dx 4 (3.5 rounded up), dy 4 (3.5 rounded up)
    const struct {
      const char* name;
      std::uint32_t flags;
      unsigned state;
      bool image;
      std::vector<std::pair<QPoint, COLORREF>> pixels;
    } cases[] = {
        {"normal", MF_OWNERDRAW, 0, false, {{{0, 0}, band}, {{22, 10}, band}, {{23, 10}, win}}},
        {"image faded", MF_OWNERDRAW, 0, true, {{{8, 8}, LightenColor(kRed, 0.3)}, {{5, 5}, band}}},
        {"selected", MF_OWNERDRAW, ODS_SELECTED, false, {{{0, 0}, hl}, {{159, 21}, hl}, {{1, 1}, selFill}, {{100, 10}, selFill}}},
        // Raised: the shadow one down-right, the image one up-left.
        {"selected image", MF_OWNERDRAW, ODS_SELECTED, true, {{{5, 5}, kRed}, {{16, 16}, GetSysColor(COLOR_BTNSHADOW)}, {{8, 8}, kBlue}}},
        {"disabled", MF_OWNERDRAW, ODS_GRAYED, false, {{{0, 0}, band}, {{100, 10}, win}}},
        {"selected disabled", MF_OWNERDRAW, ODS_SELECTED | ODS_GRAYED, false, {{{0, 0}, band}, {{150, 3}, win}}},
        {"checked", MF_OWNERDRAW, ODS_CHECKED, false, {{{4, 3}, hl}, {{5, 4}, LightenColor(hl, 0.85)}, {{8, 11}, 0}}},
        {"checked image", MF_OWNERDRAW, ODS_CHECKED, true, {{{1, 1}, hl}, {{2, 2}, LightenColor(hl, 0.85)}, {{5, 5}, kRed}}},
        {"separator", MF_OWNERDRAW | MF_SEPARATOR, 0, false, {{{5, 11}, band}, {{40, 11}, GetSysColor(COLOR_BTNSHADOW)}, {{28, 11}, win}, {{30, 11}, GetSysColor(COLOR_BTNSHADOW)}}},
    };
    QImage sheet = Canvas(160, H * static_cast<int>(std::size(cases)), 0);
    QPainter sp(&sheet);
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
      const auto& c = cases[i];
      CSkinMenuData d;
      d.text = (c.flags & MF_SEPARATOR) != 0 ? QString() : QString("&") + c.name + "\tCtrl+K";
      d.flags = c.flags;
      if (c.image) {
        d.ownImageList = std::make_unique<CImageList>(triple);
        d.ownImageMarker = 0;
        d.ownImageIndex = 0;
      }
      // Unlike the classic rows, there is no check that every pixel is painted here.
      QImage img = Canvas(160, H, RGB(1, 2, 3));
      {
        QPainter p(&img);
        DRAWITEMSTRUCT dis{QRect(0, 0, 160, H), c.state, &p, &d, nullptr};
        m.DrawItem(&dis);
      }
      for (const auto& [pt, colour] : c.pixels)
        QVERIFY2(At(img, pt.x(), pt.y()) == colour, qPrintable(QString("%1 at %2,%3: %4").arg(c.name).arg(pt.x()).arg(pt.y()).arg(At(img, pt.x(), pt.y()), 6, 16)));
      sp.drawImage(0, i * H, img);
    }
    sp.end();
    Save(sheet, "xp");
  }

  // A checkedBitmap property on the action switches the mark from the tick to the radio dot.
  void checkMarkFollowsTheCheckedBitmap() {
    SetLook(false);
    CSkinMenu m;
    QMenu host;
    QAction* a = host.addAction("x");
    CSkinMenuData d;
    d.text = "Radio";
    d.flags = MF_OWNERDRAW;
    for (bool radio : {false, true}) {
      // Only the second pass sets the property, so the first pass draws the tick.
      if (radio) a->setProperty("checkedBitmap", QImage(13, 13, QImage::Format_Mono));
      QImage img = Canvas(100, 19, 0xFFFFFF);
      {
        QPainter p(&img);
        DRAWITEMSTRUCT dis{QRect(0, 0, 100, 19), ODS_CHECKED, &p, &d, a};
        m.DrawItem(&dis);
      }
      // The tick's first stroke (5, 8..10) against the dot's box (6..11, 6..11).
      QCOMPARE(At(img, 5, 8) == 0, !radio);
      // (8, 8) lies inside the dot's box but not on the tick, so it is black only for the radio
      // mark.
      QCOMPARE(At(img, 8, 8) == 0, radio);
    }
  }

  // A check-image list set on the menu replaces the drawn marks, and the selected state picks a
  // different image.
  void checkImageList() {
    CImageList checks;
    checks.images = {Canvas(16, 15, kBlue), Canvas(16, 15, kRed)};
    CSkinMenu m;
    m.m_checkImages = &checks;
    m.m_checkImagesBorrowed = true;
    // With m_unselectedCheck at 1, a checked item shows the list's first image (blue), and a
    // checked and selected item shows the second (red).
    m.m_unselectedCheck = 1;
    CSkinMenuData d;
    d.text = "Checked";
    d.flags = MF_OWNERDRAW;
    for (bool xp : {false, true}) {
      SetLook(xp);
      for (auto [state, colour] : {std::pair{ODS_CHECKED, kBlue}, std::pair{ODS_CHECKED | ODS_SELECTED, kRed}}) {
        QImage img = Canvas(100, 22, 0xFFFFFF);
        {
          QPainter p(&img);
          DRAWITEMSTRUCT dis{QRect(0, 0, 100, 22), state, &p, &d, nullptr};
          m.DrawItem(&dis);
        }
        // (8, 10) lies inside the check image in both looks.
        QCOMPARE(At(img, 8, 10), colour);
      }
    }
  }

  // A real popup is grabbed, so Qt itself drives MeasureItem and DrawItem through the menu.
  void livePopupInBothLooks() {
    for (bool xp : {false, true}) {
      SetLook(xp);
      const std::vector<MenuTemplateItem> bar = {
          {0, 0, u"&File",
           {{0, 101, u"&Save\tCtrl+S", {}, false}, {MF_GRAYED, 102, u"Save &as...\tF12", {}, false},
            {MF_CHECKED, 105, u"&Check", {}, false}, {0, 0, u"", {}, false}, {0, 103, u"E&xit", {}, false}},
           true}};
      CSkinMenu m;
      QVERIFY(LoadTemplate(m, bar, "shot"));
      QMenu* popup = m.GetSubMenu(0);
      // CallCounts.measure and CallCounts.draw are taken before the grab, so only calls made by it
      // are counted.
      const int measured = CSkinMenu::CallCounts.measure, drawn = CSkinMenu::CallCounts.draw;
      popup->setActiveAction(popup->actions()[0]);
      const QImage shot = popup->grab().toImage();
      QVERIFY(CSkinMenu::CallCounts.measure > measured);
      // Five items are drawn in the grab, one for each record, with the separator counted.
      QCOMPARE(CSkinMenu::CallCounts.draw - drawn, 5);
      // The minimum height is four text items plus the separator, using the heights from
      // measureItem: 22 and 11 for XP, 19 and 9 for classic.
      QVERIFY(shot.height() >= (xp ? 4 * 22 + 11 : 4 * 19 + 9));
      Save(shot, xp ? "popup-xp" : "popup-classic");
    }
  }

  // A live classic popup: exactly as wide as its widest measured item, the
  // items tile it with nothing of Qt's panel beside them, and a selected item
  // with an image or a check mark keeps its whole icon column in the menu
  // colour.
  void livePopupWidthAndIconColumn() {
    // Each row changes the accelerators, or leaves them out, to check that the popup width follows
    // the widest measured item in every case.
    SetLook(false);
    const COLORREF menu = GetSysColor(COLOR_MENU), hl = GetSysColor(COLOR_HIGHLIGHT);
    const struct {
      const char* name;
      std::u16string image, checked, plain;
    } cases[] = {
        {"Ctrl+O", u"&Open\tCtrl+O", u"&Check", u"E&xit"},
        {"Ctrl+Shift+S", u"Save &all\tCtrl+Shift+S", u"&Check\tF5", u"&Open\tCtrl+O"},
        {"no accelerators", u"&Open", u"&Check", u"A longer item to set the width"},
    };
    for (const auto& c : cases) {
      const std::vector<MenuTemplateItem> bar = {
          {0, 0, u"&File",
           {{0, 101, c.image, {}, false}, {MF_CHECKED, 102, c.checked, {}, false}, {0, 0, u"", {}, false},
            {0, 103, c.plain, {}, false}},
           true}};
      CSkinMenu m;
      // Loading from a template keeps the look statics, so the classic look set above applies.
      QVERIFY(LoadTemplate(m, bar, "live"));
      CSkinMenu* sub = CSkinMenu::FromHandle(m.m_subMenus[0]);
      QVERIFY(sub != nullptr);
      // The image is attached to the first record after loading, so it counts in the measurement
      // below.
      CSkinMenuData* withImage = sub->m_items[0].get();
      withImage->ownImageList = std::make_unique<CImageList>();
      withImage->ownImageList->images.push_back(Icon());
      withImage->ownImageMarker = 0;
      withImage->ownImageIndex = 0;
      // Measuring each record by hand gives the width the popup must show.
      int widest = 0;
      for (const auto& r : sub->m_items) {
        MEASUREITEMSTRUCT mis{r.get()};
        sub->MeasureItem(&mis);
        widest = std::max(widest, mis.itemWidth);
      }
      QMenu* popup = m.GetSubMenu(0);
      popup->popup(QPoint(0, 0));
      // Width and geometry are only final once the popup window is shown.
      QVERIFY(QTest::qWaitForWindowExposed(popup));
      const QString label(c.name);
      QVERIFY2(popup->width() == widest, qPrintable(QString("%1: %2 shown, %3 measured").arg(label).arg(popup->width()).arg(widest)));
      QRegion tiled;
      // Each action spans the full width, and together they cover the whole popup rectangle,
      // leaving no margin or panel strip.
      for (QAction* a : popup->actions()) {
        QCOMPARE(popup->actionGeometry(a).width(), widest);
        tiled += popup->actionGeometry(a);
      }
      QCOMPARE(tiled, QRegion(popup->rect()));

      // Across the icon column, 16 + 5 = 21 pixels wide, only the menu colour, the icon's own
      // colours or the black tick are allowed.
      for (int at : {0, 1}) {  // the image item, then the checked one
        QAction* a = popup->actions()[at];
        popup->setActiveAction(a);
        const QImage shot = popup->grab().toImage();
        const QRect item = popup->actionGeometry(a);
        const int l = item.left(), t = item.top();
        for (int y = t; y <= item.bottom(); ++y) {
          for (int x = l; x < l + 16 + 5; ++x) {
            const COLORREF px = At(shot, x, y);
            // The image sits at (2, 2) inside the column; the tick is black.
            const bool inImage = at == 0 && x >= l + 2 && x < l + 18 && y >= t + 2 && y < t + 17;
            const bool ok = px == menu || (inImage && (px == kRed || px == kBlue)) || (at == 1 && px == 0);
            QVERIFY2(ok, qPrintable(QString("%1 item %2 at %3,%4: %5").arg(label).arg(at).arg(x - l).arg(y - t).arg(px, 6, 16, QChar('0'))));
          }
          // The column's last pixel, at l + 20, is the menu colour, and the highlight starts at l
          // + 21.
          QCOMPARE(At(shot, l + 20, y), menu);
          QCOMPARE(At(shot, l + 21, y) == hl || At(shot, l + 21, y) == GetSysColor(COLOR_HIGHLIGHTTEXT), true);
        }
        if (at == 0) Save(shot, QString("popup-selected-%1").arg(label).replace(' ', '-'));
      }
      // Closing this popup before the next row reloads with a new menu.
      popup->close();
    }
  }

private:
  // The folder is created on first use, and a failed save fails the running test.
  static void Save(const QImage& img, const QString& name) {
    // PALVOR_GUI_SHOTS is supplied at compile time, and the images go into its menu subfolder.
    const QString dir = QStringLiteral(PALVOR_GUI_SHOTS) + "/menu";
    QDir().mkpath(dir);
    QVERIFY(img.save(dir + "/" + name + ".png"));
  }
};

PALVOR_GUI_TEST_MAIN(ControlsMenuPaintTest)
#include "controls_menu_paint_test.moc"
