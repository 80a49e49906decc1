// CMyIPEdit: no box of its own by default, a real colour fills, and typing,
// leaving and clicking each repaint the parent's area under the edit.
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QSignalSpy>

#include <functional>
#include <memory>

#include "controls/ip_edit.h"
#include "gui_support.h"
#include "panel/fonts.h"

using namespace palvor::controls;

namespace {

// A parent of one colour that records the areas it was asked to repaint.
class Ground : public QWidget {
public:
  explicit Ground(QColor c) : colour(c) {
    resize(200, 80);
    setFocusPolicy(Qt::StrongFocus);
  }
  QColor colour;
  QRegion painted;

protected:
  void paintEvent(QPaintEvent* e) override {
    painted += e->region();
    QPainter(this).fillRect(rect(), colour);
  }
};

}  // namespace

class ControlsEditTest : public QObject {
  Q_OBJECT
  std::unique_ptr<palvor::guitest::ModalGuard> guard_;

private slots:
  void init() { guard_ = std::make_unique<palvor::guitest::ModalGuard>(); }
  void cleanup() {
    QCOMPARE(guard_->closed, 0);
    guard_.reset();
  }

  void noBoxByDefaultAndRealColoursFill() {
    Ground ground(QColor(30, 90, 150));
    CMyIPEdit edit(&ground);
    edit.setGeometry(20, 20, 60, 20);
    QCOMPARE(edit.textColor(), 0xFFFFFFu);
    QCOMPARE(edit.backgroundColor(), kNoBackground);
    QVERIFY(!edit.hasFrame());
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    const QImage hollow = ground.grab().toImage();
    // Corners and middle of an empty edit show the parent.
    for (QPoint p : {QPoint(20, 20), QPoint(79, 39), QPoint(50, 30)})
      QCOMPARE(hollow.pixelColor(p), QColor(30, 90, 150));

    edit.SetBackgroundColor(0);  // black is a colour, not "none"
    const QImage black = ground.grab().toImage();
    QCOMPARE(black.pixelColor(QPoint(22, 22)), QColor(Qt::black));
    QCOMPARE(black.pixelColor(QPoint(10, 10)), QColor(30, 90, 150));

    // White text is drawn in the text colour over the parent.
    edit.SetBackgroundColor(kNoBackground);
    edit.setFont(palvor::panel::PanelFont(12));
    edit.setText("888");
    const QImage text = edit.grab().toImage();
    bool white = false;
    for (int y = 0; y < text.height() && !white; ++y)
      for (int x = 0; x < text.width() && !white; ++x) white = text.pixelColor(x, y) == QColor(Qt::white);
    QVERIFY(white);
  }

  void typingLeavingAndClickingRepaintTheParentArea() {
    Ground ground(Qt::darkGray);
    CMyIPEdit edit(&ground);
    edit.setGeometry(30, 25, 50, 18);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    QSignalSpy changes(&edit, &QLineEdit::textChanged);  // what the dialogs listen to
    const std::function<void()> actions[] = {
        [&] { QTest::keyClicks(&edit, "12"); },
        [&] { ground.setFocus(); },
        [&] { QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(5, 5)); },
        [&] { edit.setText("255"); },
    };
    int i = 0;
    for (const auto& act : actions) {
      edit.setFocus();
      QCoreApplication::processEvents();
      ground.painted = QRegion();
      act();
      QCoreApplication::processEvents();
      QVERIFY2(ground.painted.contains(edit.geometry()), qPrintable(QString("action %1").arg(i)));
      ++i;
    }
    QVERIFY(changes.count() >= 3);
  }

  // Each action invalidates exactly the parent's rectangle under the edit.
  // The edit's own repaints are switched off, since Qt repaints what lies
  // under a see-through child anyway: what the parent paints then comes from
  // the edit's invalidation alone.
  void eachActionInvalidatesExactlyTheParentRectangle() {
    Ground ground(Qt::darkGray);
    CMyIPEdit edit(&ground);
    edit.setGeometry(30, 25, 50, 18);
    CMyIPEdit other(&ground);  // somewhere to leave to
    other.setGeometry(100, 50, 50, 18);
    ground.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ground));
    const struct {
      const char* name;
      std::function<void()> act;
    } actions[] = {
        {"typing", [&] { QTest::keyClicks(&edit, "12"); }},
        {"leaving", [&] { other.setFocus(); }},
        {"clicking", [&] { QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"setting the text", [&] { edit.setText("255"); }},
    };
    QStringList wrong;
    for (const auto& a : actions) {
      edit.setFocus();
      QCoreApplication::processEvents();
      edit.setUpdatesEnabled(false);
      other.setUpdatesEnabled(false);
      ground.painted = QRegion();
      a.act();
      QCoreApplication::processEvents();
      edit.setUpdatesEnabled(true);
      other.setUpdatesEnabled(true);
      const QRect b = ground.painted.boundingRect();
      if (ground.painted != QRegion(edit.geometry()))
        wrong << QString("%1: %2 rectangles in %3,%4 %5x%6").arg(a.name).arg(ground.painted.rectCount())
                     .arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height());
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
  }

  void screenshots() {
    for (const char* lang : {"English", "Chinese", "TraChinese"}) {
      QWidget panel;
      panel.resize(220, 60);
      panel.setFont(palvor::panel::PanelFont(9));
      QPalette pal;
      pal.setBrush(QPalette::Window, QPixmap(":/bitmap/133.png").copy(240, 300, 220, 60));
      panel.setPalette(pal);
      panel.setAutoFillBackground(true);
      QLabel backing(&panel);
      backing.setPixmap(QPixmap(":/bitmap/147.png"));
      backing.setGeometry(10, 10, 48, 31);
      CMyIPEdit value(&panel);
      value.setGeometry(14, 15, 36, 21);
      value.setText("-12");
      CMyIPEdit filled(&panel);
      filled.SetBackgroundColor(0x202020);
      filled.setGeometry(70, 15, 140, 21);
      filled.setText(QString::fromUtf8(std::string(lang) == "English" ? "IP 192.168.1.25" : "地址 192.168.1.25"));
      panel.show();
      QVERIFY(QTest::qWaitForWindowExposed(&panel));
      palvor::guitest::Shot(&panel, lang, "edits");
    }
  }
};

PALVOR_GUI_TEST_MAIN(ControlsEditTest)
#include "controls_edit_test.moc"
