// Every text of every window readable whole: walks the main window (offline
// and online), the search dialog, the setup panel, the step panel, the
// closed-nozzle editor, the mechanism test and the head dialog in each of the
// three languages and measures, by font metrics, every shown label, button
// text and edit content against its control's content rectangle. A skinned
// button is grabbed as it paints its caption: every row its ink covers must
// keep the ink inside the drawn shape on that row, two pixels of air inside
// the outline, so a caption that spills over the pill or the Connect disc
// fails even when the widget is wide enough. Captions a control can take
// besides the one it shows (setting values, popup items, the longest edit
// contents) are measured as well.
//
// Controls of one kind in one row or column (the table below, written from
// the windows' layouts) must be drawn at one font; a group of pills must
// not fit at the next point size in either face (its size is the largest that
// fits). In the round windows no label's ink may lie on the skin's ring or
// arc, on a line the window paints, or on a picture.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>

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

// The ink a skinned button paints for text, as levels of difference (the
// largest channel's) between the button grabbed with the caption and without
// it, its caption colours black so that the ink stands out of the face.
QImage CaptionInk(controls::CSkinButton* b, const QString& text) {
  const QString shown = b->text();
  const controls::COLORREF kept[] = {b->color(1), b->color(3), b->color(5)};
  for (int i : {1, 3, 5}) b->SetColor(i, 0x000000, false);
  b->setText(text);
  const QImage with = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
  b->setText(QString());
  const QImage without = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
  b->setText(shown);
  for (int k = 0; k < 3; ++k) b->SetColor(1 + 2 * k, kept[k], false);
  QImage diff(with.size(), QImage::Format_Grayscale8);
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x) {
      const QRgb a = with.pixel(x, y), c = without.pixel(x, y);
      diff.scanLine(y)[x] = static_cast<uchar>(std::max({std::abs(qRed(a) - qRed(c)), std::abs(qGreen(a) - qGreen(c)),
                                                         std::abs(qBlue(a) - qBlue(c))}));
    }
  return diff;
}

// Levels from which a grabbed pixel counts as ink: a pixel some of whose ink
// may be missed when judging that a caption is whole, and the faintest ink
// when judging that it is not.
constexpr int kInkWhole = 24;
constexpr int kInkFaint = 4;

// The skinned button's caption against the drawn shape: on each row of ink,
// the ink inside the shape's opaque span on that row, two pixels of outline
// and two of air in from both ends.
std::optional<Misfit> FitSkin(controls::CSkinButton* b, const QString& text, int ink_level = kInkWhole) {
  const QImage ink = CaptionInk(b, text);
  const QImage& shape = b->image(0).composed;
  // The Connect disc draws a ring 6 px inside its edge with a 2 px pen: its
  // caption belongs inside the ring.
  const int inset = (b->objectName() == "1077" ? 9 : kOutline) + kAir;
  int need = 0, room = b->width();
  bool whole = true;
  for (int y = 0; y < ink.height(); ++y) {
    int l = -1, r = -1;
    for (int x = 0; x < ink.width(); ++x)
      if (ink.constScanLine(y)[x] >= ink_level) {
        if (l < 0) l = x;
        r = x;
      }
    if (l < 0) continue;
    need = std::max(need, r - l + 1);
    if (shape.isNull()) continue;
    int sl = -1, sr = -1;
    for (int x = 0; y < shape.height() && x < shape.width(); ++x)
      if (qAlpha(shape.pixel(x, y)) >= 128) {
        if (sl < 0) sl = x;
        sr = x;
      }
    if (sl < 0) {
      whole = false;
      room = 0;
      continue;
    }
    room = std::min(room, sr - sl + 1 - 2 * inset);
    if (l < sl + inset || r > sr - inset) whole = false;
  }
  if (whole) return std::nullopt;
  return Misfit{text, need, room};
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

// Controls of one kind in one row or column of a window, by control id or,
// for the unnamed statics, by their text.
struct Group {
  const char* name;
  std::vector<std::uint32_t> ids;
  const char* texts = nullptr;  // a pattern the whole text of an unnamed label matches
  int points = 9;               // the template's size, from which the fitter starts
};

const std::vector<Group> kMainGroups = {
    {"group titles", {1145, 1146}},
    {"setting labels", {1139, 1140, 1141, 1142, 1143, 1144, 1147}},
    {"setting pills", {1009, 1010, 1011, 1012, 1013, 1014, 1021}},
    {"language pills", {1004, 1005}},
    {"calibration pills", {1015, 1016, 1017, 1018, 1007, 1003}},
    {"value edits", {1044, 1045, 1046, 1047, 1048}},
    {"save pills", {1000, 1020}, nullptr, 13},
};

const std::vector<Group> kSetupGroups = {
    {"setting labels", {1157, 1158, 1159, 1167, 1160, 1161, 1162, 1163, 1166, 1177, 1211}},
    {"setting pills", {1059, 1062, 1063, 1026, 1035, 1006, 1009}},
    {"sequence edits", {1128, 1135, 1127}},
    {"maintenance pills", {1047, 1048, 1052, 1050, 1051, 1005, 1049, 1053}},
    {"profile pills", {1045, 1046}},
    {"jog keys", {1034, 1031, 1033, 1032}},
    {"keypad pills", {1069, 1021, 1022}},
    {"lamp pills", {1064, 1028, 1029, 1001, 1002, 1003, 1068}},
    {"lamp edits", {1130, 1131, 1132, 1133, 1134}},
};

const std::vector<Group> kStepGroups = {
    {"step headers", {1150, 1151}},
    {"pass table pills", {1073, 1074, 1075, 1055, 1070, 1071, 1063, 1064, 1065, 1067, 1009}},
    {"pass table edits", {1025, 1027, 1029, 1033, 1023, 1026, 1028, 1030, 1034, 1024, 1031}},
    {"mm", {}, "mm"},
    {"alignment pills", {1003, 1004}},
    {"help lines", {1152, 1153, 1154}},
    {"channel labels", {}, "Ch\\d+"},
    {"alignment edits", {1082, 1049, 1081, 1048, 1080, 1047, 1094, 1088, 1093, 1087, 1092, 1086}},
};

std::vector<QWidget*> Members(QWidget* win, const Group& g) {
  std::vector<QWidget*> out;
  const QRegularExpression pattern(QRegularExpression::anchoredPattern(g.texts ? g.texts : ""));
  for (QWidget* w : win->findChildren<QWidget*>()) {
    if (w->window() != win || !w->isVisibleTo(win)) continue;
    bool numbered = false;
    const std::uint32_t id = w->objectName().toUInt(&numbered);
    const bool by_id = numbered && std::find(g.ids.begin(), g.ids.end(), id) != g.ids.end();
    auto* l = qobject_cast<QLabel*>(w);
    const bool by_text = g.texts && !numbered && l && pattern.match(l->text()).hasMatch();
    if (by_id || by_text) out.push_back(w);
  }
  return out;
}

QString Name(QWidget* w) { return w->objectName().isEmpty() ? "\"" + Shown(w) + "\"" : w->objectName(); }

QString FontText(const QFont& f) { return QString("%1 %2 pt").arg(f.families().join('/')).arg(f.pointSize()); }

// Each group drawn at one font; a group of skinned buttons below its template
// size has a member that no longer fits at the next size, in the panel's
// face and in the Hei face.
QStringList GroupFaults(QWidget* win, const QString& window, int language, const std::vector<Group>& groups) {
  QStringList out;
  const QString lang = guitest::LanguageName(language);
  for (const Group& g : groups) {
    const std::vector<QWidget*> members = Members(win, g);
    if (members.size() < 2) {
      out << QString("%1 %2: group %3 has %4 shown member(s)").arg(window, lang, g.name).arg(members.size());
      continue;
    }
    const QFont first = members.front()->font();
    bool same = true;
    for (QWidget* w : members)
      if (w->font().families() != first.families() || w->font().pointSize() != first.pointSize()) {
        out << QString("%1 %2: group %3: %4 at %5, %6 at %7")
                   .arg(window, lang, g.name, Name(members.front()), FontText(first), Name(w), FontText(w->font()));
        same = false;
      }
    const bool pills = std::all_of(members.begin(), members.end(), [](QWidget* w) {
      return qobject_cast<controls::CSkinButton*>(w) != nullptr && w->isEnabled();
    });
    if (!same || !pills || first.pointSize() >= g.points) continue;
    for (const QStringList& faces : {PanelFontFamilies(), QStringList{"WenQuanYi Micro Hei"} + PanelFontFamilies()}) {
      QFont bigger = first;
      bigger.setFamilies(faces);
      bigger.setPointSize(first.pointSize() + 1);
      bool misfit = false;
      for (QWidget* w : members) {
        w->setFont(bigger);
        misfit = misfit || FitSkin(static_cast<controls::CSkinButton*>(w), Shown(w), kInkFaint).has_value();
      }
      for (QWidget* w : members) w->setFont(first);
      if (!misfit)
        out << QString("%1 %2: group %3 at %4 would fit at %5").arg(window, lang, g.name, FontText(first), FontText(bigger));
    }
  }
  return out;
}

// The skin of the round windows, as tools/artwork paints it: a face 3 px
// inside the 706 px picture, a ring 22 px inside the face with a 3 px pen and
// an arc 40 px inside it with a 2 px pen from 30 to 150 degrees; the windows
// draw the picture at (-1, -3). Lines the windows paint are plain grey.
constexpr double kSkinCentreX = 3 + 350.0 - 1, kSkinCentreY = 3 + 350.0 - 3;
constexpr double kRingRadius = 350.0 - 22, kRingReach = 1.5 + 1;
constexpr double kArcRadius = 350.0 - 40, kArcReach = 1.0 + 1;
constexpr QRgb kLineGrey = 0x808080;

// Every label of win whose ink lies on the skin's ring or arc, on a grey line
// the window paints, or on a picture.
QStringList ArtTouches(QWidget* win, const QString& window, int language) {
  QStringList out;
  QImage painted(win->size(), QImage::Format_RGB32);
  painted.fill(Qt::black);
  // A masked window renders the corner of its mask at the offset given.
  const QRegion region = win->mask().isEmpty() ? QRegion(win->rect()) : win->mask() & win->rect();
  win->render(&painted, region.boundingRect().topLeft(), region, QWidget::DrawWindowBackground);
  std::vector<QRect> pictures;
  for (QLabel* l : win->findChildren<QLabel*>())
    if (l->isVisibleTo(win) && !l->pixmap().isNull()) pictures.push_back(l->geometry());
  for (QLabel* l : win->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(win) || !l->pixmap().isNull() || l->text().trimmed().isEmpty()) continue;
    const QRect r = l->geometry();
    const QString text = l->text();
    const QImage with = win->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    l->setText(QString());
    const QImage without = win->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    l->setText(text);
    QString what;
    for (int y = 0; y < with.height() && what.isEmpty(); ++y)
      for (int x = 0; x < with.width() && what.isEmpty(); ++x) {
        const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
        if (std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))}) <
            kInkWhole)
          continue;
        const QPoint p = r.topLeft() + QPoint(x, y);
        const double dx = p.x() + 0.5 - kSkinCentreX, dy = kSkinCentreY - (p.y() + 0.5);
        const double d = std::hypot(dx, dy), angle = std::atan2(dy, dx) * 180 / M_PI;
        if (std::abs(d - kRingRadius) < kRingReach) what = "the ring";
        else if (std::abs(d - kArcRadius) < kArcReach && angle > 29 && angle < 151) what = "the arc";
        else if ((painted.pixel(p) & 0xFFFFFF) == kLineGrey) what = "a painted line";
        else
          for (const QRect& pic : pictures)
            if (pic.contains(p)) what = "a picture";
        if (!what.isEmpty())
          out << QString("%1 %2: label %3 \"%4\" has ink on %5 at (%6, %7)")
                     .arg(window, guitest::LanguageName(language), Name(l), text, what)
                     .arg(p.x())
                     .arg(p.y());
      }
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
  const std::vector<Group>* groups;  // none for the plain dialogs
};

const WindowCase kWindows[] = {
    {"main window (offline)", Win::MainOffline, &kMainGroups},
    {"main window (online)", Win::MainOnline, &kMainGroups},
    {"search dialog", Win::Search, nullptr},
    {"setup panel", Win::Setup, &kSetupGroups},
    {"step panel", Win::Step, &kStepGroups},
    {"closed-nozzle editor", Win::Makeup, nullptr},
    {"mechanism test", Win::Mech, nullptr},
    {"head dialog", Win::Head, nullptr},
};

}  // namespace

class PanelFitTest : public QObject {
  Q_OBJECT
private slots:
  // The fitter on a bare window: a point smaller at a time down to the
  // floor in its box; when no size fits there, the largest size at which the
  // label fits grown into free room (left first, right when the left is
  // taken), never over a neighbour; fitting again starts from the template's
  // font and box.
  void fitterStepsThenGrows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("leftTaken");
    QTest::addColumn<bool>("rightTaken");
    QTest::addColumn<int>("points");     // 0: the floor
    QTest::addColumn<QString>("grows");  // "", "left", "right", "none"
    QTest::newRow("fits") << "Dir" << false << false << 9 << "";
    QTest::newRow("a point smaller") << "Voltage base" << false << false << -1 << "";
    QTest::newRow("grows left") << "White repeat count" << false << false << 9 << "left";
    QTest::newRow("left taken, grows right") << "White repeat count" << true << false << 9 << "right";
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

  // A fit group takes the largest size at which every member fits: the short
  // text follows the long one, and an edit typed longer takes its group along.
  void groupSharesOneSize() {
    QWidget win;
    win.resize(400, 120);
    const QRect top(150, 20, 74, 13), below(150, 40, 74, 13);
    auto* shortText = new QLabel("Dir", &win);
    auto* longText = new QLabel("Voltage base", &win);
    for (auto [l, box] : {std::pair{shortText, top}, std::pair{longText, below}}) {
      l->setFont(PanelFont(9));
      l->setGeometry(box);
      SetFitGroup(l, "labels");
    }
    auto* a = new QLineEdit("12", &win);
    auto* b = new QLineEdit("34", &win);
    a->setGeometry(150, 70, 40, 20);  // "88888" fits only a size or two smaller
    b->setGeometry(150, 92, 40, 20);
    for (QLineEdit* e : {a, b}) {
      e->setFont(PanelFont(9));
      SetFitGroup(e, "edits");
    }
    (new QLabel("x", &win))->setGeometry(191, 60, 100, 60);  // the edits cannot grow right
    (new QLabel("x", &win))->setGeometry(100, 60, 49, 60);   // nor left
    FitWindowTexts(&win);
    const int alone = [] {
      QWidget w;
      w.resize(400, 120);
      auto* l = new QLabel("Voltage base", &w);
      l->setFont(PanelFont(9));
      l->setGeometry(150, 40, 74, 13);
      FitControlText(l);
      return l->font().pointSize();
    }();
    QVERIFY(alone < 9);
    QCOMPARE(longText->font().pointSize(), alone);
    QCOMPARE(shortText->font().pointSize(), alone);
    QCOMPARE(shortText->geometry(), top);
    QCOMPARE(a->font().pointSize(), 9);
    a->setText("88888");
    QVERIFY(a->font().pointSize() < 9);
    QCOMPARE(b->font().pointSize(), a->font().pointSize());
    QVERIFY(MeasureText(a, a->text()).fits);
    a->setText("1");
    QCOMPARE(a->font().pointSize(), 9);
    QCOMPARE(b->font().pointSize(), 9);
  }

  // A label keeps its ink off a line its window paints: whole but over the
  // line, it moves within its box; grown, it takes the side without the line.
  void labelsStayOffPaintedLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("points");
    QTest::addColumn<QString>("place");  // "right of the line", "grows right"
    QTest::newRow("slides off") << "Dir" << 156 << 9 << "right of the line";
    QTest::newRow("grows away") << "White repeat count" << 130 << 9 << "grows right";
  }
  void labelsStayOffPaintedLines() {
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, points);
    QFETCH(QString, place);
    struct Lined : QWidget {
      int x = 0;
      void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(200, 220, 240));
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawLine(x, 0, x, height());
      }
    } win;
    win.x = line;
    win.resize(400, 100);
    const QRect box(150, 40, 74, 13);
    auto* l = new QLabel(text, &win);
    l->setFont(PanelFont(9));
    l->setGeometry(box);
    FitWindowTexts(&win);
    QCOMPARE(l->font().pointSize(), points);
    QVERIFY(MeasureText(l, text).fits);
    if (place == "right of the line") QVERIFY(l->x() > line && l->geometry().right() <= box.right());
    if (place == "grows right") QVERIFY(l->x() == box.x() && l->geometry().right() > box.right());
    // No ink on the line's column or beside it.
    const QRect strip(line - 1, box.y(), 3, box.height());
    const QImage with = win.grab(strip).toImage();
    l->setText(QString());
    QCOMPARE(win.grab(strip).toImage(), with);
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
    // The skinned windows: like controls at one size, no ink on the artwork.
    QStringList groups, touches;
    if (wc.groups) {
      groups = GroupFaults(w.get(), wc.name, language, *wc.groups);
      touches = ArtTouches(w.get(), wc.name, language);
    }
    for (const QString& m : misfits + groups + touches) qWarning().noquote() << m;
    QVERIFY2(misfits.isEmpty(), qPrintable(QString("%1 text(s) cut, first: %2").arg(misfits.size()).arg(misfits.value(0))));
    QVERIFY2(groups.isEmpty(), qPrintable(QString("%1 group fault(s), first: %2").arg(groups.size()).arg(groups.value(0))));
    QVERIFY2(touches.isEmpty(),
             qPrintable(QString("%1 label(s) on artwork, first: %2").arg(touches.size()).arg(touches.value(0))));
    w->hide();
  }
};

PALVOR_GUI_TEST_MAIN(PanelFitTest)
#include "panel_fit_test.moc"
