// Every text of every window readable whole: walks the main window (offline
// and online), the search dialog, the setup panel, the step panel, the
// closed-nozzle editor, the mechanism test and the head dialog in each of the
// three languages and measures, by font metrics, every shown caption, label,
// button text and edit content against its control's content rectangle. A
// skinned button's content is the inside of its drawn shape (two pixels of air
// inside the outline) on the rows its caption occupies, so a caption that
// spills over the pill or the Connect disc fails even when the widget is wide
// enough. Captions a control can take besides the one it shows (setting
// values, popup items, the longest edit contents) are measured as well.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <functional>
#include <map>
#include <memory>

#include "controls/skin_button.h"
#include "fake_panel_link.h"
#include "gui_support.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/fonts.h"
#include "panel/head_opt.h"
#include "panel/makeup_dlg.h"
#include "panel/mech_dlg.h"
#include "panel/search_printer_dlg.h"
#include "panel/setup_panel.h"
#include "panel/setup_settings.h"
#include "panel/setup_settings_ui.h"
#include "panel/step_panel.h"
#include "panel/step_panel_calc.h"
#include "panel/text_fit.h"
#include "panel/vantrel_dlg.h"
#include "panel/vantrel_texts.h"
#include "services/engine_para.h"
#include "services/para_copies.h"

using namespace palvor;
using namespace palvor::panel;
using namespace palvor::panel::setup_id;

namespace {

// Pixels kept clear between a caption and the inner edge of the drawn
// outline, plus the outline itself (the Connect disc's ring pen is 2 px).
constexpr int kOutline = 2;
constexpr int kAir = 2;

struct Misfit {
  QString text;
  int need;
  int room;
};

QString Plain(QString t) {
  t.replace("&&", QChar(0xE000));
  t.remove('&');
  t.replace(QChar(0xE000), "&");
  return t;
}

int LineWidth(const QFontMetrics& fm, const QString& t) {
  int w = 0;
  for (const QString& line : t.split('\n')) w = std::max(w, fm.horizontalAdvance(line));
  return w;
}

// The skinned button's caption against the drawn shape on its rows, placed as
// the caption painter places it (centred both ways, wrapped at words).
std::optional<Misfit> FitSkin(controls::CSkinButton* b, const QString& text) {
  const QFontMetrics fm(b->font());
  const QImage& shape = b->image(0).composed;
  const int W = b->width(), H = b->height();
  // The Connect disc draws a ring 6 px inside its edge with a 2 px pen: its
  // caption belongs inside the ring.
  const int rim = b->objectName() == "1077" ? 9 : kOutline;
  auto span = [&](int top, int height, int& left, int& right) {
    left = 0;
    right = W - 1;
    if (shape.isNull()) return true;
    for (int y = top; y < top + height; ++y) {
      if (y < 0 || y >= shape.height()) return false;
      int l = -1, r = -1;
      for (int x = 0; x < shape.width(); ++x)
        if (qAlpha(shape.pixel(x, y)) >= 128) {
          if (l < 0) l = x;
          r = x;
        }
      if (l < 0) return false;
      left = std::max(left, l + rim + kAir);
      right = std::min(right, r - rim - kAir);
    }
    return true;
  };
  auto fits = [&](const QRect& m) {
    int left = 0, right = 0;
    if (!span(m.top(), m.height(), left, right)) return std::pair{false, 0};
    return std::pair{m.left() >= left && m.right() <= right, right - left + 1};
  };
  constexpr int kWrap = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop;
  auto placed = [&](int flags) {
    QRect m = fm.boundingRect(QRect(0, 0, flags & Qt::TextWordWrap ? W : 0x7FFF, 0x7FFF), flags, text);
    m.moveTopLeft(QPoint((W - m.width()) / 2, (H - m.height()) / 2));
    return m;
  };
  const QRect one = placed(Qt::AlignHCenter | Qt::AlignTop);
  const auto [ok, room] = fits(one);
  if (ok) return std::nullopt;
  // A caption the painter wraps onto lines that all stay inside is whole too.
  const QRect wrapped = placed(kWrap);
  if (wrapped.height() > one.height() && fits(wrapped).first) return std::nullopt;
  return Misfit{text, one.width(), room};
}

std::optional<Misfit> FitLabel(QLabel* l, const QString& text) {
  const QFontMetrics fm(l->font());
  const int indent = l->indent() > 0 ? l->indent() : 0;
  const int room = l->contentsRect().width() - 2 * l->margin() - indent;
  if (l->wordWrap()) {
    const QRect m = fm.boundingRect(QRect(0, 0, room, 0x7FFF), Qt::TextWordWrap, text);
    if (m.width() <= room && m.height() <= l->contentsRect().height()) return std::nullopt;
    return Misfit{text, m.width(), room};
  }
  const int need = LineWidth(fm, text);
  if (need <= room) return std::nullopt;
  return Misfit{text, need, room};
}

std::optional<Misfit> FitEdit(QLineEdit* e, const QString& text) {
  QStyleOptionFrame opt;
  opt.initFrom(e);
  opt.rect = e->rect();
  opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
  r = r.marginsRemoved(e->textMargins());
  constexpr int kHorizontalMargin = 2;  // the line edit's own, each side
  const int room = r.width() - 2 * kHorizontalMargin - 1;  // one pixel for the cursor at the end
  const int need = QFontMetrics(e->font()).horizontalAdvance(text);
  if (need <= room) return std::nullopt;
  return Misfit{text, need, room};
}

std::optional<Misfit> FitPlainButton(QAbstractButton* b, const QString& text) {
  QRect r;
  if (auto* c = qobject_cast<QCheckBox*>(b)) {
    QStyleOptionButton opt;
    opt.initFrom(c);
    opt.rect = c->rect();
    opt.text = text;
    r = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
  } else {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.rect = b->rect();
    opt.text = text;
    r = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
  }
  const int need = QFontMetrics(b->font()).horizontalAdvance(Plain(text));
  if (need <= r.width()) return std::nullopt;
  return Misfit{text, need, r.width()};
}

std::optional<Misfit> FitCombo(QComboBox* c, const QString& text) {
  QStyleOptionComboBox opt;
  opt.initFrom(c);
  opt.rect = c->rect();
  opt.editable = c->isEditable();
  opt.currentText = text;
  opt.frame = c->hasFrame();
  const QRect r = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
  const int need = QFontMetrics(c->font()).horizontalAdvance(text);
  if (need <= r.width()) return std::nullopt;
  return Misfit{text, need, r.width()};
}

QString Shown(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return l->pixmap().isNull() ? l->text() : QString();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return {};
}

std::optional<Misfit> Fit(QWidget* w, const QString& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  if (auto* s = qobject_cast<controls::CSkinButton*>(w)) return FitSkin(s, text);
  if (auto* l = qobject_cast<QLabel*>(w)) return FitLabel(l, text);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FitPlainButton(b, text);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return FitEdit(e, text);
  if (auto* c = qobject_cast<QComboBox*>(w)) return FitCombo(c, text);
  return std::nullopt;
}

using Alternatives = std::map<QString, QStringList>;  // control id -> further texts

// Every misfit of the shown controls of win, with their further texts.
QStringList Misfits(QWidget* win, const QString& window, int language, const Alternatives& more) {
  QStringList out;
  for (QWidget* w : win->findChildren<QWidget*>()) {
    if (w->window() != win || !w->isVisibleTo(win)) continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
    const QString id = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
    QStringList texts{Shown(w)};
    if (auto it = more.find(w->objectName()); it != more.end()) texts += it->second;
    texts.removeDuplicates();
    auto* edit = qobject_cast<QLineEdit*>(w);
    const QString shown = texts.front();
    for (const QString& t : texts) {
      // An edit is measured holding the text, as the operator would see it.
      if (edit) edit->setText(t);
      if (auto m = Fit(w, edit ? edit->text() : t))
        out << QString("%1 control %2 %3: \"%4\" needs %5 px, has %6 px")
                   .arg(window, id, guitest::LanguageName(language), m->text)
                   .arg(m->need)
                   .arg(m->room);
    }
    if (edit) edit->setText(shown);
  }
  return out;
}

void ResetGlobals(int language) {
  SetLanguageByName(guitest::LanguageName(language));
  services::PcAlignPara.fill(0);
  link::gPrinterPara.fill(0);
  services::gEngineParaCopy = services::EngineParaCopy{};
  services::gEngineParaCopy.FirmwareVersion = 110;
  services::gEngineParaCopy.Byte97 = 'A';
  services::gEngineParaCopy.Byte96 = 'B';
}

// The main window's setting captions for every value its tables know, the
// print-state texts and the widest contents of the value edits.
Alternatives MainAlternatives(int language) {
  const auto lang = static_cast<std::uint8_t>(language);
  Alternatives a;
  const std::pair<std::uint32_t, std::vector<unsigned>> values[] = {
      {1009, {10, 20, 11}}, {1010, {0, 1, 2, 3}}, {1011, {7, 6, 0}}, {1012, {2, 1, 0}},
      {1013, {0, 1}},       {1014, {0, 1, 2, 3, 4, 5, 6, 7}},       {1021, {0, 1}},
      {1004, {0, 1, 2}},    {1005, {0, 1}},
  };
  for (const auto& [id, vs] : values)
    for (unsigned v : vs) a[QString::number(id)] << SettingCaption(id, v, lang);
  for (int i = 0; i < 3; ++i) a["1171"] << PrintStateText(i, lang);
  a["1171"] << ListenText(lang);
  a["1044"] << "255";
  for (const char* id : {"1045", "1046"}) a[id] << "65535";
  for (const char* id : {"1047", "1048"}) a[id] << "-32768";
  return a;
}

// The setup panel's popup captions (every item of each popup), the built-in
// voltage types and the widest sequence and number edits.
Alternatives SetupAlternatives() {
  Alternatives a;
  const std::pair<std::uint32_t, int> popups[] = {
      {kChannelSetup, kPopupChannelSetup}, {kWhiteRepeat, kPopupWhiteRepeat},
      {kWhitePercent, kPopupWhitePercent}, {kVarnishPercent, kPopupVarnishPercent},
      {kRoundBottle, kPopupRoundBottle},   {kCutDots, kPopupCutDots},
  };
  for (const auto& [id, popup] : popups)
    for (int i = 0;; ++i) {
      const QString t = SetupMenuItemText(gMenuId, popup, 0, i);
      if (t.isEmpty()) break;
      a[QString::number(id)] << t;
    }
  for (const char* v : {"S", "U", "A", "B"}) a[QString::number(kVoltageType)] << v;
  a[QString::number(kWhiteSeq)] << "WWWWWW";
  a[QString::number(kVarnishSeq)] << "VVVVVV";
  a[QString::number(kColorSeq)] << "MMMMMM  " << "KCMYcm  ";
  a[QString::number(kVoltageBase)] << "65535";
  for (const char* id : {"1130", "1131", "1132", "1133", "1134"}) a[id] << "-32768";
  return a;
}

// The step panel's level names, full coefficient words, a measured distance
// and signed alignment bytes.
Alternatives StepAlternatives(int language) {
  Alternatives a;
  for (const step::SoftLevel& level : step::SoftLevels())
    a["1006"] << step::LevelName(level, static_cast<std::uint8_t>(language));
  for (const step::AlignEdit& e : step::AlignEdits()) a[QString::number(e.id)] << "-128";
  for (const char* id : {"1023", "1025", "1027", "1029", "1033"}) a[id] << "65535";
  for (const char* id : {"1024", "1026", "1028", "1030", "1034"}) a[id] << "406.4";
  return a;
}

enum class Win { MainOffline, MainOnline, Search, Setup, Step, Makeup, Mech, Head };

struct WindowCase {
  const char* name;
  Win win;
};

const WindowCase kWindows[] = {
    {"main window (offline)", Win::MainOffline},
    {"main window (online)", Win::MainOnline},
    {"search dialog", Win::Search},
    {"setup panel", Win::Setup},
    {"step panel", Win::Step},
    {"closed-nozzle editor", Win::Makeup},
    {"mechanism test", Win::Mech},
    {"head dialog", Win::Head},
};

}  // namespace

class PanelFitTest : public QObject {
  Q_OBJECT
private slots:
  // The fitter on a bare window: a point smaller at a time down to the
  // floor, then the label grows into free room (left first, right when the
  // left is taken), never over a neighbour; fitting again starts from the
  // template's font and box.
  void fitterStepsThenGrows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("leftTaken");
    QTest::addColumn<bool>("rightTaken");
    QTest::addColumn<int>("points");     // 0: the floor
    QTest::addColumn<QString>("grows");  // "", "left", "right", "none"
    QTest::newRow("fits") << "Dir" << false << false << 9 << "";
    QTest::newRow("a point smaller") << "Voltage base" << false << false << -1 << "";
    QTest::newRow("grows left") << "White repeat count" << false << false << 0 << "left";
    QTest::newRow("left taken, grows right") << "White repeat count" << true << false << 0 << "right";
    QTest::newRow("both taken") << "White repeat count" << true << true << 0 << "none";
  }
  void fitterStepsThenGrows() {
    QFETCH(QString, text);
    QFETCH(bool, leftTaken);
    QFETCH(bool, rightTaken);
    QFETCH(int, points);
    QFETCH(QString, grows);
    QWidget win;
    win.resize(400, 100);
    const QRect box(150, 40, 74, 13);
    auto* l = new QLabel(text, &win);
    l->setFont(PanelFont(9));
    l->setGeometry(box);
    if (leftTaken) (new QLabel("x", &win))->setGeometry(100, 40, 48, 13);
    if (rightTaken) (new QLabel("y", &win))->setGeometry(226, 40, 60, 13);
    FitControlText(l);
    const int pt = l->font().pointSize();
    if (points > 0) QCOMPARE(pt, points);
    else if (points == 0) QCOMPARE(pt, kFitFloorPoints);
    else QVERIFY2(pt < 9 && pt > kFitFloorPoints, qPrintable(QString::number(pt)));
    if (grows.isEmpty() || grows == "none") QCOMPARE(l->geometry(), box);
    if (grows == "left") QVERIFY(l->x() < box.x() && l->geometry().right() == box.right());
    if (grows == "right") QVERIFY(l->x() == box.x() && l->geometry().right() > box.right());
    if (grows != "none") QVERIFY(MeasureText(l, text).fits);
    else QVERIFY(!MeasureText(l, text).fits);
    // A shorter text later: the template's font and box again.
    l->setText("Dir");
    FitControlText(l);
    QCOMPARE(l->font().pointSize(), 9);
    QCOMPARE(l->geometry(), box);
  }

  void everyTextWhole_data() {
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("language");
    for (std::size_t w = 0; w < std::size(kWindows); ++w)
      for (int language : {0, 1, 2})
        QTest::newRow(QString("%1 %2").arg(kWindows[w].name, guitest::LanguageName(language)).toUtf8())
            << static_cast<int>(w) << language;
  }
  void everyTextWhole() {
    QFETCH(int, window);
    QFETCH(int, language);
    const WindowCase& wc = kWindows[window];
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    guitest::PrivateFolders folders;
    ResetGlobals(language);
    gConnected = wc.win == Win::MainOffline ? 0 : 1;
    gSkinBitmapId = wc.win == Win::MainOffline ? 180 : 133;
    fake.printers.push_back(guitest::MakeRecord("veth-a", 1, {192, 168, 100, 200}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    fake.printers.push_back(guitest::MakeRecord("veth-b", 2, {192, 168, 100, 201}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}));

    std::unique_ptr<QWidget> w;
    Alternatives more;
    switch (wc.win) {
      case Win::MainOffline:
      case Win::MainOnline:
        w = std::make_unique<CVantrelDlg>();
        more = MainAlternatives(language);
        break;
      case Win::Search: {
        auto d = std::make_unique<CSearchPrinterDlg>();
        QVERIFY(!d->OnInitDialog());
        w = std::move(d);
        break;
      }
      case Win::Setup:
        w = std::make_unique<CVantrelOne>();
        more = SetupAlternatives();
        break;
      case Win::Step:
        w = std::make_unique<CVantrelTwo>();
        more = StepAlternatives(language);
        break;
      case Win::Makeup: {
        auto d = std::make_unique<DlgMakeup>();
        QVERIFY(d->OnInitDialog());
        w = std::move(d);
        break;
      }
      case Win::Mech:
        w = std::make_unique<MechDlg>();
        break;
      case Win::Head: {
        auto d = std::make_unique<CHeadOpt>();
        d->SetHeadCount(4);
        w = std::move(d);
        break;
      }
    }
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QStringList misfits = Misfits(w.get(), wc.name, language, more);
    for (const QString& m : misfits) qWarning().noquote() << m;
    QVERIFY2(misfits.isEmpty(), qPrintable(QString("%1 text(s) cut, first: %2").arg(misfits.size()).arg(misfits.value(0))));
    w->hide();
  }
};

PALVOR_GUI_TEST_MAIN(PanelFitTest)
#include "panel_fit_test.moc"
