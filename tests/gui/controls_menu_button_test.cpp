// A bitmap button carrying a loaded CSkinMenu: the popup opens at the
// button's bottom-left while the button paints pressed, the S key runs
// "&Save" through the shortcut search and the owner receives its id; the
// popup measures and paints through the menu. An empty menu member opens
// nothing.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "controls/skin_button.h"
#include "controls/skin_menu.h"
#include "gui_support.h"

using namespace palvor::controls;

namespace {

// A parent that fills itself black and is big enough to hold the button placed at (10, 10).
class Ground : public QWidget {
public:
  Ground() { resize(200, 120); }

protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

COLORREF At(const QImage& img, int x, int y) { return FromQRgb(img.pixel(x, y)); }

// Left half of the bitmap is the key colour given to SetBitmaps, so pixel (0, 0) of a grab shows
// the button's background: dark blue when out or focused, green while pressed. The tests read the
// button's state from that one pixel.
std::unique_ptr<CSkinButton> Button(QWidget* parent) {
  QImage img(12, 8, QImage::Format_RGB32);
  img.fill(qRgb(255, 255, 255));  // columns 0-5 the white key
  for (int y = 0; y < 8; ++y)
    for (int x = 6; x < 12; ++x) img.setPixel(x, y, qRgb(220, 0, 0));
  auto b = std::make_unique<CSkinButton>(parent, 0);
  b->SetBitmaps(img, 0xFFFFFF, QImage(), 0);
  b->SetAlign(3);
  b->SetPressedStyle(1);
  b->DrawBorder(false);
  b->SizeToContent();
  b->move(10, 10);
  b->SetColor(BTNST_COLOR_BK_OUT, RGB(0, 0, 90));
  b->SetColor(BTNST_COLOR_BK_FOCUS, RGB(0, 0, 90));
  b->SetColor(BTNST_COLOR_BK_IN, RGB(0, 90, 0));
  return b;
}

}  // namespace

class ControlsMenuButtonTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  palvor::guitest::ModalGuard* guard_ = nullptr;

private slots:
  // The guard is parented to the test object so it lasts across every test. The template gives
  // File four entries, Open, Save, a separator and Exit, saved as file.bin so that
  // LoadMenu("file") finds it in TemplateFolder.
  void initTestCase() {
    guard_ = new palvor::guitest::ModalGuard;
    guard_->setParent(this);
    const std::vector<MenuTemplateItem> bar = {
        {0, 0, u"&File",
         {{0, 101, u"&Open\tCtrl+O", {}, false}, {0, 102, u"&Save\tCtrl+S", {}, false}, {0, 0, u"", {}, false},
          {0, 103, u"E&xit", {}, false}},
         true}};
    QFile f(dir_.path() + "/file.bin");
    QVERIFY(f.open(QIODevice::WriteOnly));
    const auto bytes = EncodeMenuTemplate(bar);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    CSkinMenu::TemplateFolder = dir_.path();
  }

  void keySRunsSaveAndTheOwnerGetsItsId() {
    guard_->enabled = false;  // this test answers its own popup
    Ground ground;
    auto b = Button(&ground);
    QObject owner;
    // Id 0 names no template, so SetMenu reports false and the menu member stays empty.
    QVERIFY(b->SetMenu(0, &owner) == false);  // no such template: still empty
    QVERIFY(!b->menu().HoldsMenu());
    QVERIFY(b->menu().LoadMenu("file"));
    // The return value is ignored here; the check below shows the loaded menu survived the failed
    // call.
    b->SetMenu(0, &owner);  // a failed load keeps the loaded menu
    QVERIFY(b->menu().HoldsMenu());
    QMenu* notified = nullptr;
    b->SetMenuCallback([&](QMenu* m, qintptr) { notified = m; }, 5);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));

    const CSkinMenuCounts start = CSkinMenu::CallCounts;
    CSkinMenuCounts whileOpen{};
    COLORREF pressed = 0;
    QPoint at;
    bool answered = false;
    int tries = 0;
    QTimer answer;
    // The popup runs inside mouseClick, so this timer polls every 10 ms for it. After 500 misses,
    // about five seconds, it hands the popup back to the guard, and answered stays false.
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (open == nullptr) {
        if (++tries > 500) {
          answer.stop();
          guard_->enabled = true;  // closes whatever shows; the test then fails
        }
        return;
      }
      answer.stop();
      // Grabbed while the popup is still open, so this pixel is the pressed colour.
      pressed = At(b->grab().toImage(), 0, 0);
      at = open->pos();
      open->grab();  // paints every item
      QTest::keyClick(open, Qt::Key_S);
      // Taken right after the key press, so the counts cover only work done while the popup was
      // open.
      whileOpen = CSkinMenu::CallCounts;
      answered = true;
    });
    answer.start(10);
    QSignalSpy commands(b.get(), &CSkinButton::menuCommand);
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(answered);
    QCOMPARE(notified, b->menu().GetSubMenu(0));
    // The popup's top-left sits at the button's bottom-left in screen coordinates.
    QCOMPARE(at, b->mapToGlobal(QPoint(0, b->height())));
    QCOMPARE(pressed, RGB(0, 90, 0));
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(0, 0, 90));
    // The signal may already have come before wait starts; then wait returns false, but a count of
    // one still passes.
    QVERIFY(commands.wait(5000) || commands.count() == 1);
    QCOMPARE(commands.count(), 1);
    QCOMPARE(commands.at(0).at(0).value<quint16>(), quint16{102});
    // Four items, the separator included, so at least four measures and draws; the S key needs
    // exactly one shortcut search.
    QVERIFY(whileOpen.measure - start.measure >= 4);
    QVERIFY(whileOpen.draw - start.draw >= 4);
    QCOMPARE(whileOpen.shortcut - start.shortcut, 1);
  }

  void emptyMenuOpensNothing() {
    Ground ground;
    auto b = Button(&ground);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    // The guard is enabled here, so an unchanged close count means no popup was shown.
    const int closed = guard_->closed;
    QSignalSpy commands(b.get(), &CSkinButton::menuCommand);
    QTest::mouseClick(b.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(guard_->closed, closed);
    QCOMPARE(commands.count(), 0);
    QCOMPARE(At(b->grab().toImage(), 0, 0), RGB(0, 0, 90));
  }

  void buttonAndMenuGoInAnyOrder() {
    // Loading, reloading, destroying and loading again, then dropping the button with its menu
    // still loaded, must leave the list of owned handles as it started.
    const std::vector<HMENU> before = CSkinMenu::OwnMenuHandles;
    {
      Ground ground;
      auto b = Button(&ground);
      QVERIFY(b->menu().LoadMenu("file"));
      QVERIFY(b->menu().LoadMenu(178));
      b->menu().DestroyMenu();
      QVERIFY(b->menu().LoadMenu("file"));
    }  // the button goes with its menu loaded
    QCOMPARE(CSkinMenu::OwnMenuHandles, before);
  }
};

PALVOR_GUI_TEST_MAIN(ControlsMenuButtonTest)
#include "controls_menu_button_test.moc"
