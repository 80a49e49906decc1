// Menu images from resources: a command's place on a toolbar, 16-colour
// bitmaps with their greys mapped (and refused when short or of another
// kind), and items appended with an image id landing in the global list.
#include <QFile>
#include <QTemporaryDir>

#include "controls/skin_menu.h"
#include "gui_support.h"

using namespace palvor::controls;

namespace {

void Put16(std::vector<std::uint8_t>& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

std::vector<std::uint8_t> Toolbar(std::vector<unsigned> ids, unsigned count) {
  std::vector<std::uint8_t> b;
  for (unsigned v : {1u, 16u, 15u, count}) Put16(b, v);
  for (unsigned id : ids) Put16(b, id);
  return b;
}

// A DIB of the given depth, w x h, bottom-up, with a table of 16 colours:
// 0 black, 1 grey, 2 silver, 3 white, 4 red. Up to 8 bits pixel (x, y) takes
// table index f(x, y); deeper pixels take that entry's colour directly.
template <typename F>
std::vector<std::uint8_t> Dib(int w, int h, unsigned bits, unsigned used, F f) {
  std::vector<std::uint8_t> b;
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(w));
  Put32(b, static_cast<std::uint32_t>(h));
  Put16(b, 1);
  Put16(b, bits);
  for (std::uint32_t v : {0u, 0u, 0u, 0u, used, 0u}) Put32(b, v);
  const std::uint32_t pal[16] = {0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0xC80000};
  for (std::uint32_t c : pal) Put32(b, c);  // bytes B, G, R, 0: 0xC80000 is red 200
  const int stride = ((w * static_cast<int>(bits) + 31) / 32) * 4;
  for (int y = h - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    for (int x = 0; x < w; ++x) {
      const unsigned v = static_cast<unsigned>(f(x, y));
      if (bits <= 8) {
        const unsigned bit = static_cast<unsigned>(x) * bits;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
        continue;
      }
      const std::uint32_t c = pal[v];
      const std::size_t at = static_cast<std::size_t>(x) * (bits / 8);
      if (bits == 16) {  // 5-5-5
        const unsigned p = ((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F);
        row[at] = static_cast<std::uint8_t>(p & 0xFF);
        row[at + 1] = static_cast<std::uint8_t>(p >> 8);
      } else {
        row[at] = static_cast<std::uint8_t>(c & 0xFF);
        row[at + 1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
        row[at + 2] = static_cast<std::uint8_t>((c >> 16) & 0xFF);
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

COLORREF At(const QImage& img, int x, int y) { return FromQRgb(img.pixel(x, y)); }

}  // namespace

class ControlsMenuImagesTest : public QObject {
  Q_OBJECT

private slots:
  void toolbarPlaces() {
    const struct {
      std::vector<std::uint8_t> bytes;
      std::uint32_t id;
      bool found;
      int index;
    } cases[] = {
        {Toolbar({101, 0, 102, 103}, 4), 103, true, 2},  // the separator takes no image
        {Toolbar({101, 102}, 2), 101, true, -1},         // index 0 leaves the out value
        {Toolbar({101, 102}, 2), 999, false, -1},
        {Toolbar({101, 102}, 3), 102, false, -1},        // a count past the end: refused
        {Toolbar({}, 0), 101, false, -1},
        {std::vector<std::uint8_t>{1, 0, 16, 0}, 101, false, -1},
    };
    for (const auto& c : cases) {
      int index = -1;
      QCOMPARE(FindToolbarImage(c.bytes, c.id, &index), c.found);
      QCOMPARE(index, c.index);
    }
  }

  void sysColorBitmaps() {
    const auto dib = Dib(3, 2, 4, 0, [](int x, int y) { return y == 0 ? x : 4; });
    QImage img;
    QVERIFY(LoadSysColorBitmap(dib, &img));
    QCOMPARE(img.size(), QSize(3, 2));
    QCOMPARE(At(img, 0, 0), GetSysColor(COLOR_BTNTEXT));
    QCOMPARE(At(img, 1, 0), GetSysColor(COLOR_BTNSHADOW));
    QCOMPARE(At(img, 2, 0), GetSysColor(COLOR_BTNFACE));
    QCOMPARE(At(img, 0, 1), RGB(200, 0, 0));
    QVERIFY(LoadSysColorBitmap(Dib(3, 2, 4, 16, [](int, int) { return 3; }), &img));
    QCOMPARE(At(img, 2, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
    QVERIFY(!LoadSysColorBitmap(Dib(3, 2, 8, 0, [](int, int) { return 0; }), &img));  // 256 colours
    QVERIFY(!LoadSysColorBitmap(Dib(3, 2, 4, 8, [](int, int) { return 0; }), &img));
    // Sixteen colours stored at any depth load alike; 1 bit reaches the first two.
    const struct {
      unsigned bits;
      std::vector<COLORREF> row0, row1;
    } depths[] = {
        {1, {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNTEXT)},
         {GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNSHADOW)}},
        {8, {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNFACE)},
         {RGB(200, 0, 0), RGB(200, 0, 0), RGB(200, 0, 0)}},
        {24, {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNFACE)},
         {RGB(200, 0, 0), RGB(200, 0, 0), RGB(200, 0, 0)}},
        {32, {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNFACE)},
         {RGB(200, 0, 0), RGB(200, 0, 0), RGB(200, 0, 0)}},
    };
    for (const auto& d : depths) {
      const unsigned one = d.bits == 1 ? 1 : 4;
      const auto bytes = Dib(3, 2, d.bits, 16, [&](int x, int y) { return y == 0 ? (d.bits == 1 ? x % 2 : x) : one; });
      QVERIFY2(LoadSysColorBitmap(bytes, &img), qPrintable(QString::number(d.bits)));
      for (int x = 0; x < 3; ++x) {
        QCOMPARE(At(img, x, 0), d.row0[static_cast<std::size_t>(x)]);
        QCOMPARE(At(img, x, 1), d.row1[static_cast<std::size_t>(x)]);
      }
      for (std::size_t n = 0; n < bytes.size(); ++n)
        QVERIFY2(!LoadSysColorBitmap(std::span(bytes.data(), n), &img), qPrintable(QString::number(n)));
    }
    // 16 bits: the greys come back only as near as five bits give them; red stays red-ish.
    QVERIFY(LoadSysColorBitmap(Dib(2, 1, 16, 16, [](int x, int) { return x == 0 ? 4 : 3; }), &img));
    QCOMPARE(At(img, 0, 0), RGB(206, 0, 0));
    QCOMPARE(At(img, 1, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
    // An 8-bit pixel past the 16 colours of the table is refused.
    QVERIFY(!LoadSysColorBitmap(Dib(3, 2, 8, 16, [](int x, int y) { return x == 2 && y == 1 ? 16 : 0; }), &img));
    QVERIFY(!LoadSysColorBitmap(Dib(3, 2, 2, 16, [](int, int) { return 0; }), &img));  // no such depth
    for (std::size_t n = 0; n < dib.size(); ++n)
      QVERIFY2(!LoadSysColorBitmap(std::span(dib.data(), n), &img), qPrintable(QString::number(n)));
    auto huge = dib;
    huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F;  // height far past the data
    QVERIFY(!LoadSysColorBitmap(huge, &img));
  }

  void appendWithAnImage() {
    QTemporaryDir dir;
    CSkinMenu::TemplateFolder = dir.path();
    auto write = [&](const QString& name, const std::vector<std::uint8_t>& b) {
      QFile f(dir.path() + "/" + name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(reinterpret_cast<const char*>(b.data()), static_cast<qint64>(b.size()));
    };
    write("toolbar-7.bin", Toolbar({201, 202}, 2));
    // Two 16 x 15 images side by side: the second has a red pixel at (3, 3).
    write("bitmap-7.dib", Dib(32, 15, 4, 0, [](int x, int y) { return x == 19 && y == 3 ? 4 : 2; }));
    CSkinMenu::WinVersionCode = 7;
    CSkinMenu::ThemeFlag = false;  // the XP look: three entries per command
    CSkinMenu m;
    QVERIFY(m.LoadMenu(178));
    CSkinMenu* dir0 = CSkinMenu::FromHandle(m.m_subMenus[0]);
    QVERIFY(dir0->AppendOwnerDrawItem("&Two", 0, 202, 7));
    QVERIFY(dir0->AppendOwnerDrawItem("&None", 0, 203, 99));  // no such resource
    const CSkinMenuData& two = *dir0->items()[3];
    QVERIFY(two.globalImageIndex >= 0);
    QVERIFY(CSkinMenu::HasImageTriple(two.globalImageIndex));
    QCOMPARE(At(CSkinMenu::GlobalImageList->images[static_cast<std::size_t>(two.globalImageIndex)], 3, 3), RGB(200, 0, 0));
    QCOMPARE(dir0->items()[4]->globalImageIndex, -1);
    // A later item of the same command finds the image by its id.
    QVERIFY(dir0->AppendOwnerDrawItem("&Again", 0, 202, -1));
    QCOMPARE(dir0->items()[5]->globalImageIndex, two.globalImageIndex);
    // The icons flag: the id names an icon.
    dir0->m_iconsAreHandles = true;
    QImage icon(16, 15, QImage::Format_RGB32);
    icon.fill(qRgb(0, 0, 160));
    CSkinMenu::IconTable[42] = icon;
    CImageList list;
    QVERIFY(dir0->AddBitmapToImageList(list, 42));
    QVERIFY(!dir0->AddBitmapToImageList(list, 43));
    QCOMPARE(list.GetImageCount(), 1);
    CSkinMenu::WinVersionCode = 1;
    CSkinMenu::ThemeFlag = true;
    CSkinMenu::TemplateFolder.clear();
  }
};

PALVOR_GUI_TEST_MAIN(ControlsMenuImagesTest)
#include "controls_menu_images_test.moc"
