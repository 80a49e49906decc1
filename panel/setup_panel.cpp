// The setup panel's window: contents from template 103, skin, fonts, shape,
// painting, texts and the ways it closes. Printer actions live in
// setup_motion.cpp (jogging) and setup_actions.cpp (buttons).
#include "panel/setup_panel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "controls/ip_edit.h"
#include "controls/skin_button.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/dialog_units.h"
#include "panel/fonts.h"
#include "panel/panel_factory.h"
#include "panel/round_window.h"
#include "panel/setup_motion.h"
#include "panel/setup_settings.h"
#include "panel/setup_settings_ui.h"
#include "panel/setup_template.h"
#include "panel/setup_texts.h"
#include "panel/template_controls.h"
#include "panel/text_fit.h"
#include "panel/vantrel_dlg.h"
#include "services/engine_para.h"
#include "services/para_copies.h"

namespace palvor::panel {
namespace {

using controls::CMyIPEdit;
using controls::CSkinButton;

bool IsIpEdit(std::uint32_t id) {
  for (std::uint32_t e : kSetupIpEdits)
    if (e == id) return true;
  return false;
}

std::int16_t S16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

CVantrelOne::CVantrelOne(QWidget* parent) : QDialog(parent) {
  icon_ = MakeFrameless(this, 128);
  setModal(true);
  OnInitDialog();
}

CVantrelOne::~CVantrelOne() { DestroyWindow(); }

QWidget* CVantrelOne::Control(std::uint32_t id) const { return FindControl(const_cast<CVantrelOne*>(this), id); }

void CVantrelOne::BuildContents() {
  for (const CtlTemplate& t : SetupTemplate()) {
    QWidget* w = nullptr;
    switch (t.kind) {
      case CtlKind::Button:
      case CtlKind::DefButton:
        w = NewSkinButton(this, t.kind);
        break;
      case CtlKind::PlainButton:
        w = new QPushButton(this);
        break;
      case CtlKind::Edit:
      case CtlKind::EditCentred: {
        QLineEdit* e = IsIpEdit(t.id) ? new CMyIPEdit(this) : new QLineEdit(this);
        if (t.id == 1192) e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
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
    SetFitGroup(w, QString::fromLatin1(SetupFitGroup(t.id)));
    w->installEventFilter(this);
  }
  // The transparent edits lie over their pictures.
  for (std::uint32_t id : kSetupIpEdits)
    if (QWidget* w = Control(id)) w->raise();
  installEventFilter(this);
  ConnectButtons();
}

void CVantrelOne::SkinButtons() {
  for (const SetupSkin& s : SetupSkins()) {
    auto* b = qobject_cast<CSkinButton*>(Control(s.id));
    if (!b) continue;
    if (s.id == 1004) {
      SkinWithBitmap(b, s.bitmap, 0xFF00FF);
      b->DrawTransparent(false);
      continue;
    }
    SkinWithBitmap(b, s.bitmap, 0xFFFFFF);
    b->DrawBorder(false, false);
  }
}

void CVantrelOne::OnCtlColor() { BlackTexts(this); }

bool CVantrelOne::OnInitDialog() {
  BuildContents();
  settings_ = new SetupSettingsUi(this, {[this](std::uint32_t c) { SetTexts(c); }, [this] { ShowLampValues(); }});
  settings_->Wire();
  QFont mid = PanelFont(13), small = PanelFont(9);
  if (QWidget* w = Control(1027)) w->setFont(mid);
  for (std::uint32_t id : {1155u, 1156u, 1164u})
    if (QWidget* w = Control(id)) w->setFont(small);
  SkinButtons();
  for (std::uint32_t id : {1025u, 1030u})
    if (auto* e = qobject_cast<QLineEdit*>(Control(id))) e->setText("100");
  region_ = MakeRound(this, width_, height_, icon_);
  OnCtlColor();
  if (auto* e = qobject_cast<QLineEdit*>(Control(1192))) e->setText("1");
  // Opening starts no motion: the words of an earlier opening are cleared.
  gCarriageJog.store(0);
  gMediaJog.store(0);
  StartJogThread();
  SetTexts(gConnected);
  return true;
}

void CVantrelOne::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!PaintSkin(p, this, icon_, 133)) return;
  QWidget* a = Control(1037);
  QWidget* b = Control(1038);
  QWidget* c = Control(1039);
  if (!a || !b || !c) return;
  // Right and bottom edges are exclusive, as in a window rectangle.
  const int a_right = a->x() + a->width(), a_bottom = a->y() + a->height();
  const int b_bottom = b->y() + b->height();
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  p.drawLine(a_right, a_bottom - 5, b->x(), b_bottom - 5);
  p.drawLine(c->x() + 5, a_bottom - 5, c->x() + 5, c->y());
}

void CVantrelOne::SetTexts(std::uint32_t connected) {
  if (connected == 0) return;
  SetupCaptionTable(gLanguage).Apply(this);
  if (auto* l = qobject_cast<QLabel*>(Control(1137)))
    l->setText(SetupVersionText(services::gEngineParaCopy,
                                static_cast<std::uint16_t>(link::gPrinterPara[link::para_off::kJobBits] |
                                                           (link::gPrinterPara[link::para_off::kJobBits + 1] << 8))));
  settings_->ShowSettings();
  ShowLampValues();
  settings_->UpdateSaveCaption();
  FitTexts();
}

// Fonts and boxes for the widest text each button can show in the language:
// every item of the settings' popups, the voltage types and both Save
// captions. Edits follow their text as it changes.
void CVantrelOne::FitTexts() {
  using namespace setup_id;
  FitTextMap more;
  const std::pair<std::uint32_t, int> popups[] = {
      {kChannelSetup, kPopupChannelSetup}, {kWhiteRepeat, kPopupWhiteRepeat},
      {kWhitePercent, kPopupWhitePercent}, {kVarnishPercent, kPopupVarnishPercent},
      {kRoundBottle, kPopupRoundBottle},   {kCutDots, kPopupCutDots},
  };
  for (const auto& [id, popup] : popups)
    for (int i = 0;; ++i) {
      const QString t = SetupMenuItemText(gMenuId, popup, 0, i);
      if (t.isEmpty()) break;
      more[id] << t;
    }
  for (int i = 0; i < gVoltTypeCount && i < kVoltTypeRecordCount; ++i)
    more[kVoltageType] << QString::fromLatin1(VoltTypeRecords[static_cast<std::size_t>(i)].data());
  more[kSave] << (gLanguage == 2 ? QStringLiteral("Save?") : QStringLiteral("保存?"));
  FitWindowTexts(this, more);
}

void CVantrelOne::ShowLampValues() {
  // Edit and PcAlignPara offset, in the order of the lamp buttons.
  static constexpr std::pair<std::uint32_t, std::size_t> kLamps[] = {
      {1130, 0x164}, {1131, 0x166}, {1132, 0x160}, {1133, 0x162}, {1134, 0x168}};
  for (const auto& [id, offset] : kLamps)
    if (auto* e = qobject_cast<QLineEdit*>(Control(id)))
      e->setText(QString::number(S16(services::PcAlignPara.data() + offset)));
}

void CVantrelOne::DestroyWindow() {
  if (destroyed_) return;
  destroyed_ = true;
  StopRunningJogs();
  StopJogThread();
}

void CVantrelOne::done(int r) {
  DestroyWindow();
  QDialog::done(r);
}

void CVantrelOne::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // A focused button takes Enter as a click; anywhere else Enter is OK and
    // ends the panel. Nothing is lost: every edit is already in the
    // parameters, and closing neither sends nor undoes.
    if (auto* b = qobject_cast<controls::CSkinButton*>(focusWidget()); b && b->parentWidget() == this) b->click();
    else accept();
    return;
  }
  QDialog::keyPressEvent(e);  // Escape: Cancel
}

void CVantrelOne::mousePressEvent(QMouseEvent* e) {
  drag_.Press(this, e, OnNcHitTest(e->position().toPoint()) == 2);
}

void CVantrelOne::mouseMoveEvent(QMouseEvent* e) { drag_.Move(this, e); }

void CVantrelOne::mouseReleaseEvent(QMouseEvent*) { drag_.Release(); }

void CVantrelOne::changeEvent(QEvent* e) {
  // A box or the progress window over the panel takes the keys and the mouse:
  // a held jog would never see its release.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow()) StopRunningJogs();
  QDialog::changeEvent(e);
}

void CVantrelOne::hideEvent(QHideEvent* e) {
  StopRunningJogs();
  QDialog::hideEvent(e);
}

bool CVantrelOne::eventFilter(QObject* watched, QEvent* e) {
  if (PreTranslateMessage(watched, e)) return true;
  return QDialog::eventFilter(watched, e);
}

int RunSetupPanel(QWidget* parent) {
  CVantrelOne panel(parent);
  return panel.exec();
}

}  // namespace palvor::panel
