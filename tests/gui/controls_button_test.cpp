// CSkinButton: set-up results, placement and pixels of the painted button over
// a parent of known colour, image copies, borders, the background capture,
// system colour changes, clicks, check box, menu and web address.
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QUrl>

#include <memory>

#include "controls/skin_button.h"
#include "gui_support.h"
#include "panel/fonts.h"

using namespace palvor::controls;

namespace {

// White in COLORREF form; TestImage fills its left half with it, so those pixels are the
// transparent key of every button PanelButton builds.
constexpr COLORREF kWhiteKey = 0xFFFFFF;
// The red of TestImage's right half, built with RGB so that pixels read back through At compare
// with it directly.
constexpr COLORREF kRed = RGB(220, 0, 0);

// A parent that paints itself in one colour.
class Ground : public QWidget {
public:
  // 200 x 120 leaves room for a button moved to (10, 10). The colour is public so a test can
  // change it, call update and see whether a button's capture follows.
  explicit Ground(QColor c) : colour(c) { resize(200, 120); }
  QColor colour;

protected:
  // Fills the whole widget on every paint, so whatever a button shows through its key comes from
  // this colour or from the button's earlier capture of it.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

// 12 x 8: columns 0-5 the white key, columns 6-11 red with a blue pixel at (8, 2).
QImage TestImage() {
  // RGB32 carries no alpha, so the key is only a colour and never real transparency.
  QImage img(12, 8, QImage::Format_RGB32);
  img.fill(qRgb(255, 255, 255));
  for (int y = 0; y < 8; ++y)
    for (int x = 6; x < 12; ++x) img.setPixel(x, y, qRgb(220, 0, 0));
  // The one blue pixel shows whether the image moved: at rest it sits at (8, 2), and moved 2 down
  // it sits at (8, 4) while (8, 2) shows the red from row 0.
  img.setPixel(8, 2, qRgb(0, 0, 200));
  return img;
}

// Converts through FromQRgb so that grabbed pixels compare with RGB(...) values, kRed and
// kWhiteKey.
COLORREF At(const QImage& img, int x, int y) { return FromQRgb(img.pixel(x, y)); }

// A button set up as the panels do: one image, alignment 3, pressed style 1.
std::unique_ptr<CSkinButton> PanelButton(QWidget* parent, std::uint32_t style = 0) {
  // The image must be set before SizeToContent, which does nothing without one (see
  // sizeToContent); with it the button becomes 12 x 8 with zero margins. Alignment 3 puts the
  // image at the top-left corner, and pressed style 1 moves it 0, 2.
  auto b = std::make_unique<CSkinButton>(parent, style);
  b->SetBitmaps(TestImage(), kWhiteKey, QImage(), 0);
  b->SetAlign(3);
  b->SetPressedStyle(1);
  b->DrawBorder(false);
  b->SizeToContent();
  // Inside the 200 x 120 Ground and clear of its edges, so the parent is behind every button
  // pixel.
  b->move(10, 10);
  return b;
}

// Sends enter or leave straight to the button instead of moving the cursor; init parks the real
// cursor far off, so only these events decide isHover.
void Hover(CSkinButton* b, bool on) {
  if (on) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(b, &e);
  } else {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(b, &e);
  }
}

// One raw event at (2, 2) with the left button; the held-buttons state is empty only for a
// release, since nothing is held after it.
void SendMouse(QWidget* w, QEvent::Type t) {
  const QPointF p(2, 2);
  QMouseEvent e(t, p, w->mapToGlobal(p), Qt::LeftButton, t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

// Receives the addresses the buttons open.
class UrlCatcher : public QObject {
  Q_OBJECT
public:
  // Every address handed to open, in order; webAddressOpensOnClick expects exactly one.
  QList<QUrl> urls;
public slots:
  // The slot is found by the name given to QDesktopServices::setUrlHandler, so renaming it breaks
  // the handler.
  void open(const QUrl& u) { urls.append(u); }
};

// Each slot builds its own widgets; those that read pixels show the parent and wait for exposure
// first, because grab reads what the button paints.
class ControlsButtonTest : public QObject {
  Q_OBJECT
  std::unique_ptr<palvor::guitest::ModalGuard> guard_;

private slots:
  void init() {
    // A fresh guard for each test; cleanup fails the test if the guard had to close anything, so
    // no test may leave an unexpected modal window open.
    guard_ = std::make_unique<palvor::guitest::ModalGuard>();
    QCursor::setPos(5000, 5000);  // no button starts under the mouse
  }
  void cleanup() {
    QCOMPARE(guard_->closed, 0);
    guard_.reset();
  }

  // Even colour indices default to the system button face and odd ones to the button text colour;
  // each refused setter returns its error code and leaves the earlier value in place.
  void defaultsAndRangeErrors() {
    CSkinButton b;
    QCOMPARE(b.margin(), QPoint(3, 3));
    QCOMPARE(b.pressedOffset(), QPoint(1, 1));
    QCOMPARE(b.align(), std::uint8_t{0});
    for (int i = 0; i < BTNST_MAX_COLORS; ++i)
      QCOMPARE(b.color(i), GetSysColor(i % 2 == 0 ? COLOR_BTNFACE : COLOR_BTNTEXT));
    QCOMPARE(b.buttonType(), 0u);
    QVERIFY(!b.isCheckBox() && !b.isDefault() && !b.isTransparent());

    QCOMPARE(b.SetAlign(2), BTNST_OK);
    // 4 is refused with BTNST_INVALIDALIGN, and the alignment stays at the 2 just set.
    QCOMPARE(b.SetAlign(4), BTNST_INVALIDALIGN);
    QCOMPARE(b.align(), std::uint8_t{2});
    QCOMPARE(b.SetPressedStyle(1), BTNST_OK);
    // Pressed style 1 moves a pressed image 2 down and none across; a refused style 2 keeps that
    // offset, and style 0 restores the default 1, 1.
    QCOMPARE(b.pressedOffset(), QPoint(0, 2));
    QCOMPARE(b.SetPressedStyle(2), BTNST_BADPARAM);
    QCOMPARE(b.pressedOffset(), QPoint(0, 2));
    QCOMPARE(b.SetPressedStyle(0), BTNST_OK);
    QCOMPARE(b.pressedOffset(), QPoint(1, 1));
    QCOMPARE(b.SetColor(5, 0x123456), BTNST_OK);
    // Indices 0 to 5 are accepted here; 6 and -1 are both refused, and colour 5 keeps 0x123456.
    QCOMPARE(b.SetColor(6, 0xABCDEF), BTNST_INVALIDINDEX);
    QCOMPARE(b.SetColor(-1, 0xABCDEF), BTNST_INVALIDINDEX);
    QCOMPARE(b.color(5), 0x123456u);
    // A bitmap that could not be loaded arrives as none: no images, result 0.
    QCOMPARE(b.SetBitmapsFromResource(9999, kWhiteKey), BTNST_OK);
    QVERIFY(b.image(0).bitmap.isNull());
  }

  void sizeToContent() {
    CSkinButton b;
    b.resize(50, 20);
    b.SizeToContent();  // no image: nothing changes
    QCOMPARE(b.size(), QSize(50, 20));
    QCOMPARE(b.margin(), QPoint(3, 3));
    QImage img(120, 40, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    QCOMPARE(b.SetBitmaps(img, kWhiteKey, QImage(), 0), BTNST_OK);
    b.SizeToContent();
    QCOMPARE(b.size(), QSize(120, 40));
    // Fitting to an image also zeroes the margins, so a 120 x 40 image fills the button edge to
    // edge.
    QCOMPARE(b.margin(), QPoint(0, 0));
  }

  // The button is 12 x 8 from PanelButton; key pixels show the button's own background colour
  // until DrawTransparent, and then the parent.
  void keyPixelsShowTheBackground() {
    Ground ground(QColor(20, 160, 40));
    auto b = PanelButton(&ground);
    b->SetColor(BTNST_COLOR_BK_OUT, RGB(0, 0, 90));
    b->SetColor(BTNST_COLOR_BK_FOCUS, RGB(0, 0, 90));  // the only button takes the focus
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    QImage shot = b->grab().toImage();
    QCOMPARE(shot.size(), QSize(12, 8));
    QCOMPARE(At(shot, 0, 0), RGB(0, 0, 90));  // colour 2 behind the key
    QCOMPARE(At(shot, 7, 0), kRed);
    QCOMPARE(At(shot, 8, 2), RGB(0, 0, 200));

    // DrawTransparent(true) captures the parent behind the button; (5, 7) is the bottom-right key
    // pixel, so the whole key block shows the green parent.
    b->DrawTransparent(true);
    shot = b->grab().toImage();
    QCOMPARE(At(shot, 0, 0), RGB(20, 160, 40));  // the parent behind the key
    QCOMPARE(At(shot, 5, 7), RGB(20, 160, 40));
    QCOMPARE(At(shot, 7, 0), kRed);

    // The capture is kept while the parent changes, until DrawTransparent.
    ground.colour = QColor(200, 200, 0);
    // The parent repaints yellow, but the button still shows the old green, so its key area is
    // filled from the capture and not from a fresh look at the parent.
    ground.update();
    QVERIFY(b->hasBackgroundCache());
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(20, 160, 40));
    // Calling DrawTransparent again drops the capture, and the next grab takes the parent's new
    // yellow.
    b->DrawTransparent();
    QVERIFY(!b->hasBackgroundCache());
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(200, 200, 0));
  }

  // Each row gives the style passed to the constructor and how far the blue pixel should move when
  // pressed; PanelButton's pressed style 1 has offset 0, 2.
  void pressedImageMoves_data() {
    QTest::addColumn<std::uint32_t>("style");
    QTest::addColumn<int>("dy");
    QTest::newRow("push button moves 2 down") << 0u << 2;
    QTest::newRow("check box stays") << 0x2u << 0;
  }
  void pressedImageMoves() {
    QFETCH(std::uint32_t, style);
    QFETCH(int, dy);
    Ground ground(Qt::black);
    auto b = PanelButton(&ground, style);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    QCOMPARE(At(b->grab().toImage(), 8, 2), RGB(0, 0, 200));
    b->setDown(true);
    const QImage pressed = b->grab().toImage();
    // With dy 2 the blue pixel is read at (8, 4), and (8, 2) then shows the red of TestImage's row
    // 0, which moved down with it.
    QCOMPARE(At(pressed, 8, 2 + dy), RGB(0, 0, 200));
    if (dy != 0) QCOMPARE(At(pressed, 8, 2), kRed);
    // Restored so the button is not destroyed while drawn down.
    b->setDown(false);
  }

  // The marker passed to SetBitmaps builds image 1 from image 0: a grey copy or a darker copy,
  // both checked pixel by pixel against a formula.
  void greyAndDarkerCopies() {
    const QImage src = TestImage();
    const struct {
      int marker;
      std::function<QRgb(QRgb)> expect;
    } cases[] = {
        {BTNST_AUTO_GRAY,
         [](QRgb p) {
           // Weighted sum truncated to int: red 220, 0, 0 gives 0.299 * 220 = 65.78, so grey 65;
           // blue 0, 0, 200 gives 22.8, so 22.
           const int g = static_cast<int>(0.587 * qGreen(p) + 0.299 * qRed(p) + 0.114 * qBlue(p));
           return qRgb(g, g, g);
         }},
        {BTNST_AUTO_DARKER,
         [](QRgb p) {
           // Each channel loses a quarter, truncated: 220 becomes 165 and 200 becomes 150.
           const auto d = [](int c) { return static_cast<int>(c - c * 0.25); };
           return qRgb(d(qRed(p)), d(qGreen(p)), d(qBlue(p)));
         }},
    };
    for (const auto& c : cases) {
      CSkinButton b;
      QCOMPARE(b.SetBitmaps(src, kWhiteKey, c.marker), BTNST_OK);
      const ButtonImage& copy = b.image(1);
      // The copy keeps the source's key colour and its size.
      QCOMPARE(copy.transparent, kWhiteKey);
      QCOMPARE(QSize(int(copy.width), int(copy.height)), src.size());
      for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
          const bool key = FromQRgb(src.pixel(x, y)) == kWhiteKey;
          // Mask index 1 marks key pixels and 0 the rest, in the copy and in the original image 0
          // alike.
          QCOMPARE(copy.mask.pixelIndex(x, y), key ? 1 : 0);
          // Key pixels are blackened for the two-pass drawing; others follow the formula.
          QCOMPARE(copy.bitmap.pixel(x, y), key ? qRgb(0, 0, 0) : c.expect(src.pixel(x, y)));
          QCOMPARE(b.image(0).mask.pixelIndex(x, y), key ? 1 : 0);
        }
      }
    }
    // At rest the second image shows; hovered and pressed the first.
    Ground ground(Qt::black);
    CSkinButton b(&ground);
    b.SetBitmaps(src, kWhiteKey, BTNST_AUTO_GRAY);
    b.SetAlign(3);
    b.SizeToContent();
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    const QRgb red = src.pixel(7, 0);
    // Red 220, 0, 0 gives grey 65, so at rest (7, 0) must read qRgb(65, 65, 65).
    const int g = static_cast<int>(0.587 * qGreen(red) + 0.299 * qRed(red) + 0.114 * qBlue(red));
    QCOMPARE(b.grab().toImage().pixel(7, 0), qRgb(g, g, g));
    // Once hovered, (7, 0) must be the original red again.
    Hover(&b, true);
    QVERIFY(b.isHover());
    QCOMPARE(b.grab().toImage().pixel(7, 0), red);
  }

  // Expected top-left of the 4 x 4 image. Centred means (40 - 4) / 2 = 18 across and (20 - 4) / 2
  // = 8 down; the right margin gives 40 - 3 - 4 = 33; alignment 3 ignores margins and caption.
  void placement_data() {
    QTest::addColumn<int>("align");
    QTest::addColumn<bool>("caption");
    QTest::addColumn<QPoint>("at");
    // A 4 x 4 image in a 40 x 20 button, margins 3, 3.
    QTest::newRow("0 with caption: left margin, centred vertically") << 0 << true << QPoint(3, 8);
    QTest::newRow("0 alone: centred") << 0 << false << QPoint(18, 8);
    QTest::newRow("1 with caption: top margin, centred horizontally") << 1 << true << QPoint(18, 3);
    QTest::newRow("1 alone: centred") << 1 << false << QPoint(18, 8);
    QTest::newRow("2 with caption: right margin") << 2 << true << QPoint(33, 8);
    QTest::newRow("2 alone: centred horizontally, at the top") << 2 << false << QPoint(18, 0);
    QTest::newRow("3: top-left corner") << 3 << true << QPoint(0, 0);
  }
  void placement() {
    QFETCH(int, align);
    QFETCH(bool, caption);
    QFETCH(QPoint, at);
    Ground ground(Qt::black);
    CSkinButton b(&ground);
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(qRgb(0, 0, 200));
    QCOMPARE(b.SetBitmaps(img, kWhiteKey, QImage(), 0), BTNST_OK);
    QCOMPARE(b.SetAlign(static_cast<std::uint8_t>(align)), BTNST_OK);
    // All three backgrounds are set alike, so the pixels round the image read 0, 0, 90 whatever
    // state the button is drawn in.
    for (int i : {BTNST_COLOR_BK_IN, BTNST_COLOR_BK_OUT, BTNST_COLOR_BK_FOCUS}) b.SetColor(i, RGB(0, 0, 90));
    b.resize(40, 20);
    // A single space is enough to count as a caption for the alignment rules.
    if (caption) b.setText(" ");
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    const QImage shot = b.grab().toImage();
    QCOMPARE(At(shot, at.x(), at.y()), RGB(0, 0, 200));
    // (x + 3, y + 3) is the image's far corner; the background one step left, one step up and one
    // step diagonally beyond fixes its exact place and size.
    QCOMPARE(At(shot, at.x() + 3, at.y() + 3), RGB(0, 0, 200));
    if (at.x() > 0) QCOMPARE(At(shot, at.x() - 1, at.y()), RGB(0, 0, 90));
    if (at.y() > 0) QCOMPARE(At(shot, at.x(), at.y() - 1), RGB(0, 0, 90));
    QCOMPARE(At(shot, at.x() + 4, at.y() + 4), RGB(0, 0, 90));
  }

  void disabledImageUsesTheDisabledRendering() {
    Ground ground(Qt::black);
    auto b = PanelButton(&ground);
    for (int i : {BTNST_COLOR_BK_IN, BTNST_COLOR_BK_OUT, BTNST_COLOR_BK_FOCUS}) b->SetColor(i, RGB(0, 0, 90));
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    b->setEnabled(false);
    const QImage shot = b->grab().toImage();
    // (7, 0) is red in TestImage; disabled, it must differ from red and have equal red and green,
    // as a grey pixel would.
    const QRgb red = shot.pixel(7, 0);
    QVERIFY(FromQRgb(red) != kRed);  // drawn greyed
    QCOMPARE(qRed(red), qGreen(red));
  }

  // Factors outside 0 to 1 leave the colour as it is. Inside, each channel is c - c * factor,
  // truncated: 0.25 gives 200 - 50 = 150, 101 - 25.25 = 75.75 so 75, and 7 - 1.75 = 5.25 so 5.
  void darkenColor_data() {
    QTest::addColumn<double>("factor");
    QTest::addColumn<COLORREF>("expected");
    const COLORREF c = RGB(200, 101, 7);
    QTest::newRow("0 unchanged") << 0.0 << c;
    QTest::newRow("0.25") << 0.25 << RGB(150, 75, 5);
    QTest::newRow("1 black") << 1.0 << RGB(0, 0, 0);
    QTest::newRow("1.5 unchanged") << 1.5 << c;
    QTest::newRow("negative unchanged") << -0.5 << c;
  }
  void darkenColor() {
    QFETCH(double, factor);
    QFETCH(COLORREF, expected);
    QCOMPARE(CSkinButton::DarkenColor(RGB(200, 101, 7), factor), expected);
  }

  // Corners (0, 0) and (29, 15) show the border: highlight over shadow when raised, shadow over
  // highlight when sunken. At rest, or with borders off, they show the fill: the out colour at
  // rest and the in colour when hovered or pressed.
  void bordersByFlagAndState_data() {
    QTest::addColumn<bool>("border");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<COLORREF>("topLeft");
    QTest::addColumn<COLORREF>("bottomRight");
    const COLORREF face = RGB(0, 0, 90), in = RGB(90, 0, 0);
    const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT), sh = GetSysColor(COLOR_BTNSHADOW);
    QTest::newRow("on, rest: none") << true << false << false << face << face;
    QTest::newRow("on, hover: raised") << true << true << false << hi << sh;
    QTest::newRow("on, pressed: sunken") << true << false << true << sh << hi;
    QTest::newRow("off, hover: none") << false << true << false << in << in;
    QTest::newRow("off, pressed: none") << false << false << true << in << in;
  }
  void bordersByFlagAndState() {
    QFETCH(bool, border);
    QFETCH(bool, hover);
    QFETCH(bool, pressed);
    QFETCH(COLORREF, topLeft);
    QFETCH(COLORREF, bottomRight);
    Ground ground(Qt::black);
    CSkinButton b(&ground);
    b.resize(30, 16);
    b.SetColor(BTNST_COLOR_BK_OUT, RGB(0, 0, 90));
    b.SetColor(BTNST_COLOR_BK_FOCUS, RGB(0, 0, 90));
    b.SetColor(BTNST_COLOR_BK_IN, RGB(90, 0, 0));
    b.DrawBorder(border);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    Hover(&b, hover);
    b.setDown(pressed);
    const QImage shot = b.grab().toImage();
    QCOMPARE(At(shot, 0, 0), topLeft);
    QCOMPARE(At(shot, 29, 15), bottomRight);
    // The middle is always the fill: the in colour when hovered or pressed, the out colour
    // otherwise.
    QCOMPARE(At(shot, 15, 8), (hover || pressed) ? RGB(90, 0, 0) : RGB(0, 0, 90));
  }

  // Three ways of ending hover are tried in turn: a leave event, focus moving to another button,
  // and being disabled; each round re-enables and re-hovers first.
  void hoverIsCleared() {
    Ground ground(Qt::black);
    CSkinButton b(&ground);
    CSkinButton other(&ground);
    other.move(50, 50);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    const std::function<void()> clearers[] = {
        [&] { Hover(&b, false); },
        [&] {
          // The button takes the focus first, so that the other button's setFocus is a real loss
          // of focus.
          b.setFocus();
          other.setFocus();
        },
        [&] { b.setEnabled(false); },
    };
    for (const auto& clear : clearers) {
      b.setEnabled(true);
      Hover(&b, true);
      QVERIFY(b.isHover());
      clear();
      QVERIFY(!b.isHover());
    }
  }

  // Disabling a button hands the focus to the next tab item of its parent,
  // wherever the focus was; without one the parent takes it.
  void disablingMovesTheFocusToTheNextTabItem_data() {
    // Worked rows: with button 1 disabled and button 2 hidden, disabling 0 lands on 3; disabling 3
    // wraps round to 0; with 0 and 1 disabled, 2 hidden and 3 being disabled, only the parent is
    // left, and the line edit on the window is never taken.
    QTest::addColumn<int>("focused");      // index of the focused control; -1 the parent
    QTest::addColumn<int>("disabled");     // the button being disabled
    QTest::addColumn<QList<int>>("off");   // controls disabled beforehand
    QTest::addColumn<QList<int>>("hidden");
    QTest::addColumn<int>("expected");     // -1 the parent
    // Tab order: buttons 0, 1, 2, 3, then a box on another parent.
    QTest::newRow("own focus") << 1 << 1 << QList<int>{} << QList<int>{} << 2;
    QTest::newRow("focus elsewhere") << 3 << 0 << QList<int>{} << QList<int>{} << 1;
    QTest::newRow("focus on the parent") << -1 << 2 << QList<int>{} << QList<int>{} << 3;
    QTest::newRow("skips disabled and hidden") << 0 << 0 << QList<int>{1} << QList<int>{2} << 3;
    QTest::newRow("wraps round") << 0 << 3 << QList<int>{} << QList<int>{} << 0;
    QTest::newRow("no other item") << 3 << 3 << QList<int>{0, 1} << QList<int>{2} << -1;
  }
  void disablingMovesTheFocusToTheNextTabItem() {
    QFETCH(int, focused);
    QFETCH(int, disabled);
    QFETCH(QList<int>, off);
    QFETCH(QList<int>, hidden);
    QFETCH(int, expected);
    QWidget window;
    window.resize(300, 200);
    Ground ground(Qt::black);
    ground.setParent(&window);
    // NoFocus keeps the parent out of the tab chain, so it gets focus only from an explicit
    // setFocus or as the fallback.
    ground.setFocusPolicy(Qt::NoFocus);
    std::vector<std::unique_ptr<CSkinButton>> buttons;
    for (int i = 0; i < 4; ++i) {
      buttons.push_back(std::make_unique<CSkinButton>(&ground));
      buttons.back()->setGeometry(10 + 40 * i, 10, 30, 20);
    }
    // Outside the parent: never the button's next tab item.
    QLineEdit outside(&window);
    outside.setGeometry(10, 150, 80, 20);
    window.show();
    // Focus widgets are reported only for the active window, so the test waits for activation
    // before any focus is set or checked.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Disabled and hidden before the focus is placed, so these buttons are only candidates that
    // must be skipped.
    for (int i : off) buttons[static_cast<std::size_t>(i)]->setEnabled(false);
    for (int i : hidden) buttons[static_cast<std::size_t>(i)]->hide();
    QWidget* start = focused < 0 ? static_cast<QWidget*>(&ground) : buttons[static_cast<std::size_t>(focused)].get();
    start->setFocus();
    QCOMPARE(QApplication::focusWidget(), start);
    buttons[static_cast<std::size_t>(disabled)]->setEnabled(false);
    QWidget* want = expected < 0 ? static_cast<QWidget*>(&ground) : buttons[static_cast<std::size_t>(expected)].get();
    QCOMPARE(QApplication::focusWidget(), want);
  }

  // Only a button that is disabled itself hands its focus on; a button greyed with its container
  // leaves the focus where it is.
  void focusStaysWhenTheButtonIsNotDisabledItself() {
    QWidget window;
    window.resize(200, 100);
    QWidget box(&window);
    box.setGeometry(0, 0, 100, 100);
    CSkinButton inside(&box);
    inside.setGeometry(10, 10, 30, 20);
    QLineEdit edit(&window);
    edit.setGeometry(110, 10, 80, 20);
    CSkinButton later(&window);
    later.setGeometry(110, 50, 30, 20);
    // A window not shown yet keeps its own first focus.
    later.setEnabled(false);
    // Disabling a button in a window not yet shown sets no focus anywhere.
    QCOMPARE(window.focusWidget(), nullptr);
    later.setEnabled(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit.setFocus();
    box.setEnabled(false);  // the button goes grey with its container
    QVERIFY(!inside.isEnabled());
    QCOMPARE(QApplication::focusWidget(), &edit);
  }

  // A palette change counts as a system colour change: it resets every colour to the system
  // defaults and drops the background capture.
  void systemColourChangeResetsColoursAndCapture() {
    Ground ground(QColor(10, 20, 30));
    auto b = PanelButton(&ground);
    b->SetColor(BTNST_COLOR_FG_IN, 0x00FFFF);
    b->SetColor(BTNST_COLOR_BK_OUT, 0x0000FF);
    b->DrawTransparent();
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(10, 20, 30));
    ground.colour = QColor(70, 80, 90);
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(10, 20, 30));  // the capture stands
    const QPalette old = QApplication::palette();
    QPalette changed = old;
    changed.setColor(QPalette::Button, Qt::darkCyan);
    // Setting and then restoring the palette, with events processed after each, delivers the
    // change, and the restored palette keeps the system colours the final loop expects.
    QApplication::setPalette(changed);
    QCoreApplication::processEvents();
    QApplication::setPalette(old);
    QCoreApplication::processEvents();
    // The capture is taken again, so the key now shows the parent's new colour 70, 80, 90.
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(70, 80, 90));  // captured afresh
    for (int i = 0; i < BTNST_MAX_COLORS; ++i)
      QCOMPARE(b->color(i), GetSysColor(i % 2 == 0 ? COLOR_BTNFACE : COLOR_BTNTEXT));
  }

  // Qt reports the second quick press as a double click; both rows, with or without a plain press
  // before the double click, must count two clicks.
  void doubleClickIsASecondClick_data() {
    QTest::addColumn<QList<int>>("events");
    using T = QEvent;
    QTest::newRow("press release dblclick release")
        << QList<int>{T::MouseButtonPress, T::MouseButtonRelease, T::MouseButtonDblClick, T::MouseButtonRelease};
    QTest::newRow("press release press dblclick release")
        << QList<int>{T::MouseButtonPress, T::MouseButtonRelease, T::MouseButtonPress, T::MouseButtonDblClick,
                      T::MouseButtonRelease};
  }
  void doubleClickIsASecondClick() {
    QFETCH(QList<int>, events);
    Ground ground(Qt::black);
    auto b = PanelButton(&ground);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    QSignalSpy clicks(b.get(), &QAbstractButton::clicked);
    for (int t : events) SendMouse(b.get(), static_cast<QEvent::Type>(t));
    QCOMPARE(clicks.count(), 2);
    // Clicking also gives the button the focus.
    QVERIFY(b->hasFocus());
  }

  void checkBoxAndStyles() {
    Ground ground(Qt::black);
    auto box = PanelButton(&ground, 0x3);  // BS_AUTOCHECKBOX
    box->SetColor(BTNST_COLOR_BK_OUT, RGB(0, 0, 90));
    box->SetColor(BTNST_COLOR_BK_FOCUS, RGB(0, 0, 90));
    box->SetColor(BTNST_COLOR_BK_IN, RGB(0, 90, 0));
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    QVERIFY(box->isCheckBox());
    // Whatever style it was created with, the type bits under 0x1F read BS_OWNERDRAW.
    QCOMPARE(box->windowStyle() & 0x1F, BS_OWNERDRAW);
    QSignalSpy clicks(box.get(), &QAbstractButton::clicked);
    QTest::mouseClick(box.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(clicks.count(), 1);  // the dialog hears the click too
    QCOMPARE(box->GetCheck(), 1);
    QCOMPARE(At(box->grab().toImage(), 0, 0), RGB(0, 90, 0));  // painted pressed while checked
    QTest::mouseClick(box.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(box->GetCheck(), 0);
    QCOMPARE(At(box->grab().toImage(), 0, 0), RGB(0, 0, 90));
    // Values other than 0 and 1 are folded: 2 reads back as 1, 5 as 0.
    box->SetCheck(2);
    QCOMPARE(box->GetCheck(), 1);
    box->SetCheck(5);
    QCOMPARE(box->GetCheck(), 0);

    CSkinButton push(&ground);
    push.SetCheck(1);  // outside check-box mode nothing happens
    QCOMPARE(push.GetCheck(), 0);

    CSkinButton def(&ground, BS_DEFPUSHBUTTON);
    QVERIFY(def.isDefault());
    QCOMPARE(def.buttonType(), 0u);
    // DialogCode is 0x10 while the button is default and 0x20 once SetButtonStyle(0) leaves it
    // plain.
    QCOMPARE(def.DialogCode(), 0x10u);
    const struct {
      std::uint32_t style;
      bool isDefault;
    } styles[] = {{0x2, true}, {0x0, false}, {0x2, false}, {0x1, true}};
    for (const auto& s : styles) {
      def.SetButtonStyle(s.style);
      QCOMPARE(def.isDefault(), s.isDefault);
      QCOMPARE(def.windowStyle() & 0x14u, 0u);
      QCOMPARE(def.windowStyle() & 0x0Bu, 0x0Bu);
    }
    def.SetButtonStyle(0);
    QCOMPARE(def.DialogCode(), 0x20u);
  }

  void menuPath() {
    guard_->enabled = false;  // this test answers its own popup
    Ground ground(Qt::black);
    auto b = PanelButton(&ground);
    b->SetColor(BTNST_COLOR_BK_OUT, RGB(0, 0, 90));
    b->SetColor(BTNST_COLOR_BK_FOCUS, RGB(0, 0, 90));
    b->SetColor(BTNST_COLOR_BK_IN, RGB(0, 90, 0));
    QObject owner;
    QVERIFY(b->SetMenu(178, &owner));  // the English menu: its first popup is "Dir"
    QMenu* popup = b->menu().GetSubMenu(0);
    QAction* second = popup->actions().at(1);
    QMenu* notified = nullptr;
    qintptr user = 0;
    // The callback gets the popup about to show and the user value given here, 77.
    b->SetMenuCallback([&](QMenu* m, qintptr u) { notified = m, user = u; }, 77);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));

    COLORREF whileOpen = 0;
    bool answered = false;
    // Answers the popup as soon as it shows; gives up (closing it) rather than hang.
    QTimer answer;
    int tries = 0;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (open == nullptr) {
        if (++tries > 500) {
          answer.stop();
          guard_->enabled = true;  // the guard closes whatever shows and fails the test
        }
        return;
      }
      answer.stop();
      // Grabbed while the popup is open, so whileOpen shows how the button is drawn during the
      // menu.
      whileOpen = At(b->grab().toImage(), 0, 0);
      // The second action of the first popup; Return triggers it.
      open->setActiveAction(second);
      QTest::keyClick(open, Qt::Key_Return);
      answered = true;
    });
    answer.start(10);
    QSignalSpy commands(b.get(), &CSkinButton::menuCommand);
    // The popup must have been answered by the time mouseClick returns, which the next check
    // relies on.
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(answered);
    QCOMPARE(notified, popup);
    QCOMPARE(user, qintptr{77});
    QCOMPARE(whileOpen, RGB(0, 90, 0));  // pressed while the menu shows
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(0, 0, 90));
    // The command may arrive later through the event loop; wait up to 5 s unless it is already
    // there.
    QVERIFY(commands.wait(5000) || commands.count() == 1);
    QCOMPARE(commands.count(), 1);
    QCOMPARE(commands.at(0).at(0).value<quint16>(), quint16{32824});
  }

  void webAddressOpensOnClick() {
    UrlCatcher handler;
    // The handler for the scheme catches the open call, so nothing outside the test opens the
    // address; it is removed before the check so a failing check leaves no handler behind.
    QDesktopServices::setUrlHandler("palvortest", &handler, "open");
    Ground ground(Qt::black);
    auto b = PanelButton(&ground);
    b->SetURL("palvortest://manual/page");
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QDesktopServices::unsetUrlHandler("palvortest");
    QCOMPARE(handler.urls, QList<QUrl>{QUrl("palvortest://manual/page")});
  }

  // Panel-like buttons from the shipped artwork, captioned in each language.
  void screenshots() {
    const struct {
      const char* language;
      const char* texts[4];
    } langs[] = {
        {"English", {"Connect", "Save?", "Advanced Setup", "W C V dis."}},
        {"Chinese", {"联机", "保存?", "高级设置", "白彩垂直间距"}},
        {"TraChinese", {"聯機", "保存?", "高級設置", "白彩垂直間距"}},
    };
    for (const auto& l : langs) {
      QWidget panel;
      panel.setFixedSize(360, 140);
      panel.setFont(palvor::panel::PanelFont(9));
      QPalette pal;
      // The background is a 360 x 140 piece of picture 180 cut at (180, 260), so the buttons sit
      // on real artwork.
      pal.setBrush(QPalette::Window, QPixmap(":/bitmap/180.png").copy(180, 260, 360, 140));
      panel.setPalette(pal);
      panel.setAutoFillBackground(true);
      const struct {
        int id;
        QPoint at;
        bool transparent;
      } items[] = {{145, {20, 30}, false}, {144, {100, 20}, false}, {183, {100, 70}, false},
                   {146, {220, 30}, false}, {159, {300, 90}, true},  {161, {320, 90}, true}};
      std::vector<std::unique_ptr<CSkinButton>> buttons;
      for (size_t i = 0; i < std::size(items); ++i) {
        auto b = std::make_unique<CSkinButton>(&panel);
        // Pictures 159 to 161 use the magenta key and are drawn transparent over the background;
        // the others use the white key and no border.
        const bool magenta = items[i].id >= 159 && items[i].id <= 161;
        QCOMPARE(b->SetBitmapsFromResource(items[i].id, magenta ? 0xFF00FF : kWhiteKey), BTNST_OK);
        QVERIFY(!b->image(0).bitmap.isNull());
        b->SetAlign(3);
        b->SetPressedStyle(1);
        b->SetColor(BTNST_COLOR_FG_IN, 0xFFFFFF);
        b->SetColor(BTNST_COLOR_FG_OUT, 0xFFFFFF);
        b->SetColor(BTNST_COLOR_FG_FOCUS, 0xFFFFFF);
        if (magenta) b->DrawTransparent();
        else b->DrawBorder(false);
        b->SizeToContent();
        b->move(items[i].at);
        // Only the first four buttons get captions, one text each per language.
        if (i < 4) b->setText(QString::fromUtf8(l.texts[i]));
        buttons.push_back(std::move(b));
      }
      // The third button is drawn pressed so the shot also shows that state.
      buttons[2]->setDown(true);
      panel.show();
      QVERIFY(QTest::qWaitForWindowExposed(&panel));
      palvor::guitest::Shot(&panel, l.language, "buttons");
      // Each caption fits its button.
      for (size_t i = 0; i < 4; ++i) {
        // Wrapping at the button's width inside a 1000-pixel-tall box measures the caption's real
        // height, which must then fit the button as well as its width.
        const QRect text = buttons[i]->fontMetrics().boundingRect(
            QRect(0, 0, buttons[i]->width(), 1000), Qt::TextWordWrap | Qt::AlignHCenter, buttons[i]->text());
        QVERIFY2(text.width() <= buttons[i]->width() && text.height() <= buttons[i]->height(),
                 qPrintable(buttons[i]->text()));
      }
    }
  }
};

// The moc include after this line is needed because UrlCatcher and the test class declare Q_OBJECT
// in this source file.
PALVOR_GUI_TEST_MAIN(ControlsButtonTest)
#include "controls_button_test.moc"
