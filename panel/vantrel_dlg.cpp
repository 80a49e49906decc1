// The main window: contents from the template table, skin, painting, texts,
// Connect, the print-state line and the address rows.
#include "panel/vantrel_dlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "controls/ip_edit.h"
#include "controls/skin_button.h"
#include "link/checksum.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/dialog_units.h"
#include "panel/fonts.h"
#include "panel/idle_gate.h"
#include "panel/job_runner.h"
#include "panel/language.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"
#include "panel/round_window.h"
#include "panel/search_printer_dlg.h"
#include "panel/template_controls.h"
#include "panel/text_fit.h"
#include "panel/text_rings.h"
#include "panel/vantrel_template.h"
#include "panel/vantrel_texts.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"

namespace palvor::panel {

// The value RunJob returned for GetPrinterPara. Only 1 counts as connected, and Connect sets it to
// 0 while the read runs.
std::uint32_t gConnected = 0;
std::uint32_t gSkinBitmapId = 180;

namespace {

using controls::CMyIPEdit;
using controls::CSkinButton;

// Bitmap ids of the window skin, which gSkinBitmapId switches between; Connect rebuilds the window
// when it changes.
constexpr std::uint32_t kSkinOffline = 180;
constexpr std::uint32_t kSkinOnline = 133;
// Edit ids of the four octets of each address, first octet first.
constexpr std::array<std::uint32_t, 4> kPrinterOctets{1030, 1031, 1032, 1033};
constexpr std::array<std::uint32_t, 4> kLocalOctets{1034, 1041, 1042, 1043};

// One skin for a group of buttons: the bitmap id online and offline, and its colour key. no_border
// turns the button's borders off, and transparent makes the DrawTransparent(false) call.
struct SkinRow {
  std::initializer_list<std::uint32_t> ids;
  int online;
  int offline;
  controls::COLORREF key;
  bool no_border;
  bool transparent;
};

// Rows whose online and offline ids match keep the same look in both states.
const SkinRow kSkins[] = {
    {{1026}, 161, 161, 0xFF00FF, false, true},
    {{1027}, 160, 160, 0xFF00FF, true, true},
    {{1028}, 159, 159, 0xFF00FF, false, true},
    {{1009, 1010, 1011, 1012, 1013, 1014, 1021, 1004, 1005}, 143, 182, 0xFFFFFF, true, false},
    {{1000, 1020, 1001, 1002, 1019}, 144, 183, 0xFFFFFF, true, false},
    {{1015, 1016, 1017, 1018, 1007, 1003}, 146, 184, 0xFFFFFF, true, false},
    {{1077}, 145, 145, 0xFFFFFF, true, false},
    {{1035, 1036}, 149, 149, 0xFFFFFF, true, false},
};

// Addresses hold the first octet in the most significant byte.
QString Octet(std::uint32_t addr, int k) { return QString::number((addr >> (8 * (3 - k))) & 0xFF); }

// Reads two bytes low first: {0x2C, 0x01} gives 300.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The stored addresses are loaded into the text arrays and committed as the stored texts before
// OnInitDialog, whose RestoreIPTexts puts them into the freshly built edits.
CVantrelDlg::CVantrelDlg() : QDialog(nullptr) {
  icon_ = MakeFrameless(this, 128);
  LoadStoredIPTexts();
  CommitIPTexts();
  OnInitDialog();
}

// Removing the sink makes a print thread that is waiting on this window return at once.
CVantrelDlg::~CVantrelDlg() {
  RemovePrintStateSink();  // a waiting print thread returns at once
}

// Returns null when no child has that id, and every caller checks for that.
QWidget* CVantrelDlg::Control(std::uint32_t id) const { return FindControl(const_cast<CVantrelDlg*>(this), id); }

// Both addresses start at 0, so if GetStoredIPs fills nothing, each octet shows "0".
void CVantrelDlg::LoadStoredIPTexts() {
  std::uint32_t host = 0, printer = 0;
  CurrentPanelLink().GetStoredIPs(host, printer);
  for (int k = 0; k < 4; ++k) {
    m_printerIpText[k] = Octet(printer, k);
    m_localIpText[k] = Octet(host, k);
  }
}

void CVantrelDlg::CommitIPTexts() {
  m_storedPrinterIpText = m_printerIpText;
  m_storedLocalIpText = m_localIpText;
}

// Each setText emits textChanged, which runs OnEnChangeIp and reads every edit back into the
// stored arrays. Once the last edit is set, they match the restored texts again.
void CVantrelDlg::RestoreIPTexts() {
  m_printerIpText = m_storedPrinterIpText;
  m_localIpText = m_storedLocalIpText;
  const auto printer = m_printerIpText;
  const auto local = m_localIpText;
  for (int k = 0; k < 4; ++k) {
    if (auto* e = qobject_cast<QLineEdit*>(Control(kPrinterOctets[k]))) e->setText(printer[k]);
    if (auto* e = qobject_cast<QLineEdit*>(Control(kLocalOctets[k]))) e->setText(local[k]);
  }
}

// Builds the window's contents from the template. The old children are hidden and their ids
// cleared right away, so Control finds only the new ones. Top-level windows that are children are
// left alone.
void CVantrelDlg::BuildContents() {
  // The old contents go once control returns to the event loop: Connect runs
  // inside the click of a button that this rebuild replaces.
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w->isWindow()) continue;
    w->hide();
    w->setObjectName(QString());
    w->deleteLater();
  }
  // Each template entry becomes one widget of its kind, placed and put into its fit group, and
  // disabled if the template says so.
  for (const CtlTemplate& t : VantrelTemplate()) {
    QWidget* w = nullptr;
    switch (t.kind) {
      case CtlKind::Button:
      case CtlKind::DefButton:
        w = NewSkinButton(this, t.kind);
        break;
      case CtlKind::PlainButton:
        w = new QPushButton(this);
        static_cast<QPushButton*>(w)->setAutoDefault(false);
        break;
      case CtlKind::Edit:
      case CtlKind::EditCentred: {
        auto* e = new CMyIPEdit(this);
        if (t.kind == CtlKind::EditCentred) {
          e->setAlignment(Qt::AlignCenter);
          e->setMaxLength(3);  // the joined address must fit its 128-byte buffer
        }
        w = e;
        break;
      }
      case CtlKind::Text:
      case CtlKind::TextCentred:
        w = NewText(this, t.kind);
        break;
      case CtlKind::Picture:
        w = NewPicture(this, t.bitmap);
        break;
    }
    PlaceControl(w, t);
    SetFitGroup(w, QString::fromLatin1(VantrelFitGroup(t.id)));
    w->setEnabled(!t.disabled);
  }
  // The close button 1028 accepts the dialog, which ends the exec() serving it.
  auto click = [this](std::uint32_t id, auto fn) {
    if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) connect(b, &QAbstractButton::clicked, this, fn);
  };
  click(1077, [this] { OnBnClickedConnect(); });
  click(1026, [this] { OnBnClickedMinimize(); });
  click(1028, [this] { accept(); });
  click(1035, [this] { OnBnClickedApplyIp(); });
  // Every change to any of the eight octet edits passes the joined addresses to the link at once.
  for (auto ids : {kPrinterOctets, kLocalOctets})
    for (std::uint32_t id : ids)
      if (auto* e = qobject_cast<QLineEdit*>(Control(id)))
        connect(e, &QLineEdit::textChanged, this, [this] { OnEnChangeIp(); });
  ConnectSettings();
}

// The bitmap is chosen by the connection state at the moment of the call, so a rebuild is needed
// to switch it. Controls that are not skin buttons are skipped.
void CVantrelDlg::SkinButtons() {
  const bool online = gConnected == 1;
  for (const SkinRow& row : kSkins) {
    for (std::uint32_t id : row.ids) {
      auto* b = qobject_cast<CSkinButton*>(Control(id));
      if (!b) continue;
      SkinWithBitmap(b, online ? row.online : row.offline, row.key);
      if (row.no_border) b->DrawBorder(false, false);
      if (row.transparent) b->DrawTransparent(false);
    }
  }
}

void CVantrelDlg::OnCtlColor() { BlackTexts(this); }

// The state pictures come from bitmap resources chosen by the connection state.
void CVantrelDlg::UpdatePictures() {
  const bool online = gConnected == 1;
  if (auto* l = qobject_cast<QLabel*>(Control(1170))) l->setPixmap(QPixmap(QString(":/bitmap/%1.png").arg(online ? 142 : 186)));
  for (std::uint32_t id : {1039u, 1040u})
    if (auto* l = qobject_cast<QLabel*>(Control(id))) l->setPixmap(QPixmap(QString(":/bitmap/%1.png").arg(online ? 150 : 187)));
}

// BuildContents must come first, because every later step looks controls up by id. The Connect
// button gets the large font and the caption rim, the Save and Apply buttons 13 points, and four
// labels 9 points.
bool CVantrelDlg::OnInitDialog() {
  BuildContents();
  // The Hei face first: its stand-in carries narrower Latin glyphs than the
  // panel's Latin face.
  const QFont big = [] {
    QFont f = PanelFont(kConnectPoints);
    f.setFamilies(QStringList{"黑体", "WenQuanYi Micro Hei"} + PanelFontFamilies());
    return f;
  }();
  QFont mid = big, small = big;
  mid.setPointSize(13);
  small.setPointSize(9);
  if (QWidget* w = Control(1077)) {
    w->setFont(big);
    SetCaptionRim(w, kConnectRim);
  }
  for (std::uint32_t id : {1000u, 1020u, 1035u})
    if (QWidget* w = Control(id)) w->setFont(mid);
  for (std::uint32_t id : {1135u, 1136u, 1145u, 1146u})
    if (QWidget* w = Control(id)) w->setFont(small);
  SkinButtons();
  // These controls show only while online.
  for (std::uint32_t id : {1166u, 1167u, 1168u, 1169u, 1172u})
    if (QWidget* w = Control(id)) w->setVisible(gConnected == 1);
  // The window's round shape is set from its size.
  region_ = MakeRound(this, width_, height_, icon_);
  OnCtlColor();
  UpdatePictures();
  RestoreIPTexts();
  // A new window has no title; only the online texts give it one.
  setWindowTitle(QString());
  // SetTexts runs last so it can fill and fit the texts of the finished controls.
  SetTexts(gConnected);
  return true;
}

// Paints the skin, then two grey five-point lines. One runs from the right edge of 1145, 10 px
// above its bottom, out 50 px, down to 30 px below 1039, across to 5 px inside 1039's left, and up
// to 1039's bottom. For a right edge at 200 and a bottom at 300, with 1039 at (400, 350) sized
// 30×20, the points are (200,290), (250,290), (250,400), (405,400), (405,370). 1146 mirrors this
// to the left toward 1040.
void CVantrelDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!PaintSkin(p, this, icon_, gSkinBitmapId)) return;
  QWidget* c1145 = Control(1145);
  QWidget* c1146 = Control(1146);
  QWidget* c1039 = Control(1039);
  QWidget* c1040 = Control(1040);
  // Without all four controls, no lines are drawn.
  if (!c1145 || !c1146 || !c1039 || !c1040) return;
  // Client rectangles: right and bottom are exclusive.
  auto r = [](QWidget* w) { return QRect(w->pos(), w->size()); };
  const QRect a = r(c1145), b = r(c1146), e1 = r(c1039), e2 = r(c1040);
  const int ar = a.x() + a.width(), ab = a.y() + a.height();
  const int bl = b.x(), bb = b.y() + b.height();
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  const QPoint f1[] = {{ar, ab - 10}, {ar + 50, ab - 10}, {ar + 50, e1.y() + e1.height() + 30},
                       {e1.x() + 5, e1.y() + e1.height() + 30}, {e1.x() + 5, e1.y() + e1.height()}};
  const QPoint f2[] = {{bl, bb - 10}, {bl - 50, bb - 10}, {bl - 50, e2.y() + e2.height() + 30},
                       {e2.x() + 5, e2.y() + e2.height() + 30}, {e2.x() + 5, e2.y() + e2.height()}};
  p.drawPolyline(f1, 5);
  p.drawPolyline(f2, 5);
}

// Enables the children when connected is nonzero, leaving exempt ones alone, then sets every
// caption. The setting buttons take their values from bit fields of the output-mode byte. For
// 0x5A, feather is 0x5A & 3 = 2, white mode is (0x5A >> 3) & 7 = 3, and skip blank is (0x5A >> 6)
// & 3 = 1.
void CVantrelDlg::SetTexts(std::uint32_t connected) {
  EnableChildControls(connected != 0);
  if (auto* l = qobject_cast<QLabel*>(Control(1138))) l->setText(VersionText());
  VantrelCaptionTable(gLanguage).Apply(this);
  const auto& w = services::PcAlignPara;
  namespace off = services::align_off;
  const unsigned out = w[off::kOutputMode];
  const std::pair<std::uint32_t, unsigned> settings[] = {
      {1009, w[off::kDirection]},
      {1010, out & 3},
      {1011, w[off::kSpeed]},
      {1012, link::gPrinterPara[link::para_off::kD4c]},
      {1013, w[off::kOrderFlags] & 3u},
      {1014, (out >> 3) & 7},
      {1021, (out >> 6) & 3},
      {1004, gLanguage},
      {1005, gVarnishMode},
  };
  for (const auto& [id, value] : settings)
    if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) b->setText(SettingCaption(id, value, gLanguage));
  // The alignment edits are filled only online. Each setText also runs the edit's handler, which
  // stores the parsed value.
  if (gConnected == 1) {
    // 1047 and 1048 are shown signed, so 0xFFFB reads as -5.
    const std::uint8_t* mul = w.data() + off::kMulHeadPara + 32;  // m_vPara
    const std::pair<std::uint32_t, int> values[] = {
        {1044, w[off::kBidiSet1]},
        {1045, U16(w.data() + off::kCvHDistance)},
        {1046, U16(w.data() + off::kCwHDistance)},
        {1047, static_cast<std::int16_t>(U16(mul))},
        {1048, static_cast<std::int16_t>(U16(mul + 2))},
    };
    for (const auto& [id, value] : values)
      if (auto* e = qobject_cast<QLineEdit*>(Control(id))) e->setText(QString::number(value));
    // Offline the title stays empty, as OnInitDialog left it.
    setWindowTitle(QString::fromLatin1(kConnectedTitle));
  }
  FitTexts();
}

// Fonts and boxes are chosen for the widest text each control can show in
// the language, so a setting caption or print state that changes later fits
// as well and the look does not jump from value to value. Edits follow their
// text as it changes.
void CVantrelDlg::FitTexts() {
  // Gives each setting button the captions of all its values, and the print-state line its three
  // state texts plus the listening text. The fitting then covers the widest text each control can
  // show.
  const auto lang = static_cast<std::uint8_t>(gLanguage);
  FitTextMap more;
  const std::pair<std::uint32_t, std::vector<unsigned>> values[] = {
      {1009, {10, 20, 11}}, {1010, {0, 1, 2, 3}}, {1011, {7, 6, 0}},   {1012, {2, 1, 0}}, {1013, {0, 1}},
      {1014, {0, 1, 2, 3, 4, 5, 6, 7}},           {1021, {0, 1, 2}},   {1004, {0, 1, 2}}, {1005, {0, 1}},
  };
  for (const auto& [id, vs] : values)
    for (unsigned v : vs) more[id] << SettingCaption(id, v, lang);
  for (int i = 0; i < 3; ++i) more[1171] << PrintStateText(i, lang);
  more[1171] << ListenText(lang);
  FitWindowTexts(this, more);
}

// Children are matched by their numeric objectName. Exempt ids keep their state; any child whose
// name is not a number is always switched.
void CVantrelDlg::EnableChildControls(bool enable) {
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    bool ok = false;
    const std::uint32_t id = w->objectName().toUInt(&ok);
    if (ok && IsEnableExempt(id)) continue;
    w->setEnabled(enable);
  }
}

// The counter can be read through recreateCount.
void CVantrelDlg::RecreateWindow() {
  ++recreate_count_;
  // Rebuilt in place: hiding a dialog ends its exec(), and with it the panel.
  // The new children show themselves (the template sets each one's visibility).
  OnInitDialog();
  update();
}

// Repaints the dialog under the control's rectangle, so the skin behind it is drawn again.
void CVantrelDlg::InvalidateControl(std::uint32_t id) {
  if (QWidget* w = Control(id)) update(w->geometry());
}

// State 0 shows idle text 0 and state 1 shows printing text 1. State 2 shows text 2, enables every
// child again and clears both flags, so the next Connect starts the listener again. Any other
// value shows text 2 and changes no flag. Always returns 0.
int CVantrelDlg::OnPrintStatus() {
  const std::uint32_t state = services::gPrnFileState.load();
  int index = 2;
  if (state == 0) {
    m_bPrinting = 0;
    index = 0;
  } else if (state == 1) {
    m_bPrinting = 1;
    index = 1;
  } else if (state == 2) {
    EnableChildControls(true);
    m_bPrinting = 0;
    m_bListenStarted = 0;
  }
  if (auto* l = qobject_cast<QLabel*>(Control(1171))) l->setText(PrintStateText(index, gLanguage));
  InvalidateControl(1171);
  return 0;
}

// Connects to a printer. A cancelled search does nothing. A declined idle check puts the link back
// to the printer last connected, if there was one.
void CVantrelDlg::OnBnClickedConnect() {
  PanelLink& link = CurrentPanelLink();
  // A print holds the link from its start: reading now would fail and drop the window offline.
  if (m_bPrinting == 1 || link.LinkOwnerHeld()) return;
  OpenParams chosen;
  {
    CSearchPrinterDlg search;
    if (search.DoModal() != kIdOk) return;
    chosen = search.chosen();
  }
  if (ConfirmPrinterIdle() != 1) {
    // Nothing was sent to the new printer: the facade goes back to the one shown.
    if (has_connected_) connected_.Apply(link);
    return;
  }
  // While the read runs, any code that checks gConnected sees the window as offline.
  gConnected = 0;
  gConnected = static_cast<std::uint32_t>(RunJob([&link] { return link.GetPrinterPara(); }));
  if (gConnected != 1) {
    ShowLangMessage(0);
    // Only an online skin needs the rebuild to offline; a window already offline stays as it is.
    if (gSkinBitmapId == kSkinOnline) {
      gSkinBitmapId = kSkinOffline;
      RecreateWindow();
    }
    return;
  }
  // If UpdatePara changed the block count, the lamp block from the printer's parameters replaces
  // the one in the working alignment copy.
  const std::uint32_t blocks = link.ParaBlockCount();
  RunJob([&link] { return link.UpdatePara(14); });
  if (link.ParaBlockCount() != blocks)
    std::memcpy(services::PcAlignPara.data() + services::align_off::kLampBlock,
                link::gPrinterPara.data() + link::para_off::kLampBlock, link::para_off::kLampBlockSize);
  // The results of these two reads change nothing here.
  RunJob([&link] { return link.SaveOrGetMulHeadPara(21, 0); });
  RunJob([&link] { return link.ReadWaveInfo(); });
  // Remembered so that a later Connect cancelled at the idle check can return the link to this
  // printer.
  connected_ = chosen;
  has_connected_ = true;
  // A rebuild runs SetTexts through OnInitDialog; without a skin change, the texts are refreshed
  // directly.
  if (gSkinBitmapId == kSkinOffline) {
    gSkinBitmapId = kSkinOnline;
    RecreateWindow();
  } else {
    SetTexts(gConnected);
  }
  // The listener starts once; it is started again only after print state 2 clears the flag.
  if (m_bListenStarted == 0) {
    link.StartPrnListener();
    m_bListenStarted = 1;
    if (auto* l = qobject_cast<QLabel*>(Control(1171))) l->setText(ListenText(gLanguage));
    InvalidateControl(1171);
  }
}

void CVantrelDlg::OnBnClickedMinimize() { showMinimized(); }

// Reads the edits into the stored arrays, so a rebuild's RestoreIPTexts shows what was last typed.
void CVantrelDlg::ReadOctets() {
  for (int k = 0; k < 4; ++k) {
    if (auto* e = qobject_cast<QLineEdit*>(Control(kPrinterOctets[k]))) m_storedPrinterIpText[k] = e->text();
    if (auto* e = qobject_cast<QLineEdit*>(Control(kLocalOctets[k]))) m_storedLocalIpText[k] = e->text();
  }
}

QString CVantrelDlg::JoinOctets(const std::array<QString, 4>& o) const {
  return QString("%1.%2.%3.%4").arg(o[0], o[1], o[2], o[3]);
}

// Each ring result is copied into a std::string right away, so later conversions can't reuse its
// slot. This call only points the link at the typed addresses; the address store is written only
// by Apply.
void CVantrelDlg::OnEnChangeIp() {
  ReadOctets();
  const std::string printer = WideToAnsiRing(JoinOctets(m_storedPrinterIpText).toStdU16String());
  const std::string local = WideToAnsiRing(JoinOctets(m_storedLocalIpText).toStdU16String());
  CurrentPanelLink().UpdateIPAddr(printer.c_str());
  CurrentPanelLink().UpdateLocalIPAddr(local.c_str());
}

// StoreIPs takes the local address first, then the printer's. The link gets the new addresses even
// when storing fails.
void CVantrelDlg::OnBnClickedApplyIp() {
  ReadOctets();
  const QString printer_text = JoinOctets(m_storedPrinterIpText);
  const QString local_text = JoinOctets(m_storedLocalIpText);
  const std::string printer = WideToAnsiRing(printer_text.toStdU16String());
  const std::string local = WideToAnsiRing(local_text.toStdU16String());
  PanelLink& link = CurrentPanelLink();
  const int stored = link.StoreIPs(link::IPStringToAddr(local.c_str()), link::IPStringToAddr(printer.c_str()));
  link.UpdateIPAddr(printer.c_str());
  link.UpdateLocalIPAddr(local.c_str());
  if (stored != 1) {
    AppMessageBox(ApplyFailedText(gLanguage), PromptButtons::Ok);
    return;
  }
  AppMessageBox(ApplyReminder(printer_text, local_text, gLanguage), PromptButtons::Ok);
}

// Enter on a focused skin button that belongs directly to this window clicks that button; anywhere
// else it applies the addresses.
void CVantrelDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (auto* b = qobject_cast<CSkinButton*>(focusWidget()); b && b->parentWidget() == this) b->click();
    else OnBnClickedApplyIp();
    return;
  }
  QDialog::keyPressEvent(e);  // Escape: Cancel, which ends the run as the close button does
}

// OnNcHitTest always answers caption, so a press anywhere on the background starts a drag.
void CVantrelDlg::mousePressEvent(QMouseEvent* e) {
  drag_.Press(this, e, OnNcHitTest(e->position().toPoint()) == kHtCaption);
}

void CVantrelDlg::mouseMoveEvent(QMouseEvent* e) { drag_.Move(this, e); }

void CVantrelDlg::mouseReleaseEvent(QMouseEvent*) { drag_.Release(); }

}  // namespace palvor::panel
