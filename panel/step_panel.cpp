// The step and alignment panel: contents from template 105, skin, painting,
// texts, and the handlers. Coefficient and alignment edits store on every
// text change (the panel's own writes store the same value again); "Calc."
// and the tune check every input and every result before any edit changes.
#include "panel/step_panel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <cstring>

#include "controls/ip_edit.h"
#include "controls/skin_button.h"
#include "controls/skin_menu.h"
#include "engine/job_rules.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/dialog_units.h"
#include "panel/fonts.h"
#include "panel/idle_gate.h"
#include "panel/job_runner.h"
#include "panel/language.h"
#include "panel/panel_factory.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"
#include "panel/round_window.h"
#include "panel/step_panel_template.h"
#include "panel/step_panel_texts.h"
#include "panel/template_controls.h"
#include "panel/text_fit.h"
#include "panel/vantrel_dlg.h"
#include "platform/trace.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"
#include "services/test_job.h"

namespace palvor::panel {
namespace {

using controls::CMyIPEdit;
using controls::CSkinButton;
using platform::TraceOut;
using services::PcAlignPara;
namespace off = services::align_off;

// kSkinBitmap is the backdrop that paintEvent passes to PaintSkin. kIcon goes to MakeFrameless in
// the constructor.
constexpr std::uint32_t kSkinBitmap = 133;
constexpr int kIcon = 128;

struct SkinGroup {
  std::initializer_list<std::uint32_t> ids;
  int bitmap;
};

// In the order of the panel's button members.
const SkinGroup kSkins[] = {
    {{1056, 1057}, 144},
    {{1070, 1071, 1073, 1074, 1075, 1055, 1063, 1064, 1065, 1067, 1009}, 158},
    {{1072, 1001, 1003, 1004, 1005, 1007}, 155},
    {{1006}, 143},
};
// The close button is skinned apart from kSkins, with its own bitmap, magenta key and
// transparency. Like 1056, it runs OnButtonOK.
constexpr std::uint32_t kCloseButton = 1002;

// Little-endian word: bytes 0x34 at at and 0x12 at at+1 give 0x1234. Callers must keep at+1 inside
// PcAlignPara.
std::uint16_t ReadWord(std::size_t at) { return static_cast<std::uint16_t>(PcAlignPara[at] | (PcAlignPara[at + 1] << 8)); }

// Mirror of ReadWord: the low byte goes first, then the high byte.
void WriteWord(std::size_t at, std::uint16_t v) {
  PcAlignPara[at] = static_cast<std::uint8_t>(v & 0xFF);
  PcAlignPara[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The printer's soften code in its own block.
std::uint8_t PrinterSoftenCode() { return engine::Kest_GetSoftenIntence(link::gPrinterPara); }

}  // namespace

// Everything is built inside the constructor. icon_ must exist before OnInitDialog, because
// MakeRound and PaintSkin use it later.
CVantrelTwo::CVantrelTwo(QWidget* parent) : QDialog(parent) {
  icon_ = MakeFrameless(this, kIcon);
  setModal(true);
  OnInitDialog();
}

// FindControl takes a non-const widget, hence the cast. Every caller checks the result for null
// before use.
QWidget* CVantrelTwo::Control(std::uint32_t id) const { return FindControl(const_cast<CVantrelTwo*>(this), id); }

// One child per template row, whose class comes from the row's kind. Each child is placed, joined
// to its fit group and enabled unless the row marks it disabled. Wire runs only after the loop, so
// every connection finds its control.
void CVantrelTwo::BuildContents() {
  for (const StepCtl& t : StepPanelTemplate()) {
    QWidget* w = nullptr;
    const QString text = QString::fromUtf8(t.text);
    switch (t.kind) {
      case CtlKind::Button:
      case CtlKind::DefButton: {
        auto* b = NewSkinButton(this, t.kind);
        b->setText(text);
        w = b;
        break;
      }
      case CtlKind::PlainButton: {
        auto* b = new QPushButton(text, this);
        // Without auto-default, focusing this button does not make it the dialog's default. Return
        // is routed by keyPressEvent instead.
        b->setAutoDefault(false);
        w = b;
        break;
      }
      case CtlKind::Edit:
      case CtlKind::EditCentred: {
        // The alignment edits are the skinned ones; the step edits are plain.
        QLineEdit* e = step::AlignEditById(t.id) != nullptr ? new CMyIPEdit(this) : new QLineEdit(this);
        if (t.kind == CtlKind::EditCentred) e->setAlignment(Qt::AlignCenter);
        e->setText(text);
        w = e;
        break;
      }
      case CtlKind::Text:
      case CtlKind::TextCentred:
        w = NewText(this, t.kind, text);
        break;
      case CtlKind::Picture:
        w = NewPicture(this, t.bitmap);
        break;
    }
    PlaceControl(w, t);
    SetFitGroup(w, QString::fromLatin1(StepFitGroup(t)));
    w->setEnabled(!t.disabled);
  }
  Wire();
}

void CVantrelTwo::Wire() {
  // Ids whose control is missing or of another class are skipped silently, so a template change
  // can leave a handler unconnected without any error.
  auto click = [this](std::uint32_t id, auto fn) {
    if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) connect(b, &QAbstractButton::clicked, this, fn);
  };
  auto changed = [this](std::uint32_t id, auto fn) {
    if (auto* e = qobject_cast<QLineEdit*>(Control(id))) connect(e, &QLineEdit::textChanged, this, fn);
  };
  // Close and 1056 both end through OnButtonOK, while 1057 rejects.
  click(kCloseButton, [this] { OnButtonOK(); });
  click(1056, [this] { OnButtonOK(); });
  click(1057, [this] { reject(); });
  click(1006, [this] { OnSoftenLevelMenu(); });
  click(1009, [this] { OnFineAdjustStep(); });
  click(1072, [this] { OnSaveStepParas(); });
  click(1001, [this] { OnSendStepParas(); });
  click(1005, [this] { OnSendAlignParas(); });
  click(1003, [this] { OnPrintPattern18(); });
  click(1004, [this] { OnPrintPattern19(); });
  click(1007, [this] { OnPrintPattern30(); });
  // Each step row wires three things: its coefficient edit, its Calc. button, and a pattern button
  // that prints with the row's pass count. The values are captured by copy, so each lambda keeps
  // its own row.
  for (const step::StepRow& r : step::StepRows()) {
    const std::uint32_t coef = r.coefEdit, calc = r.calcButton;
    const std::uint8_t passes = r.passes;
    changed(coef, [this, coef] { OnChangeStepCoef(coef); });
    click(calc, [this, calc] { OnCalcStepCoef(calc); });
    click(r.patternButton, [this, passes] { OnPrintStepPattern(passes); });
  }
  for (const step::AlignEdit& a : step::AlignEdits()) {
    const std::uint32_t id = a.id;
    changed(id, [this, id] { OnChangeAlign(id); });
  }
}

void CVantrelTwo::SkinButtons() {
  // Group buttons get a white key and no border. The close button gets a magenta key and is drawn
  // transparent.
  auto skin = [this](std::uint32_t id, int bitmap, controls::COLORREF key, bool transparent) {
    auto* b = qobject_cast<CSkinButton*>(Control(id));
    if (!b) return;
    SkinWithBitmap(b, bitmap, key);
    if (transparent) b->DrawTransparent(false);
    else b->DrawBorder(false, false);
  };
  for (const SkinGroup& g : kSkins)
    for (std::uint32_t id : g.ids) skin(id, g.bitmap, 0xFFFFFF, false);
  skin(kCloseButton, 159, 0xFF00FF, true);
}

void CVantrelTwo::OnCtlColor() { BlackTexts(this); }

// BuildContents must run first, since every later step looks controls up. The stored output-mode
// byte then picks the starting level, and its menu id drives Level() and every WordOffset after
// this point.
bool CVantrelTwo::OnInitDialog() {
  BuildContents();
  m_softStepId = step::kMenuClose;
  TraceOut("OnInitDialog\n");
  if (QWidget* w = Control(1147)) w->setFont(PanelFont(9));
  for (std::uint32_t id : {1072u, 1001u, 1005u})
    if (QWidget* w = Control(id)) w->setFont(PanelFont(13));
  SkinButtons();
  SetEditText(step::kTuneEdit, QStringLiteral("0"));
  const step::SoftLevel& level = step::LevelByCode(PcAlignPara[off::kOutputMode]);
  m_softStepId = level.menuId;
  if (auto* b = qobject_cast<QAbstractButton*>(Control(1006))) b->setText(step::LevelName(level, gLanguage));
  region_ = MakeRound(this, width_, height_, icon_);
  OnCtlColor();
  // SetTexts returns at once when not connected; the edits then keep their template texts.
  SetTexts(gConnected);
  return true;
}

// An unknown menu id falls back to the first level, so WordOffset always has a level index.
const step::SoftLevel& CVantrelTwo::Level() const {
  const step::SoftLevel* l = step::LevelByMenuId(m_softStepId);
  return l != nullptr ? *l : step::SoftLevels()[0];
}

// The offset depends on the step set from the layout flags, the level and the row. Switching the
// level makes the same edit show a different word.
std::size_t CVantrelTwo::WordOffset(const step::StepRow& row) const {
  return step::StepWordOffset(step::StepSetOf(PcAlignPara[off::kLayoutFlags]), Level().index, row.word);
}

void CVantrelTwo::SetEditText(std::uint32_t id, const QString& text) {
  if (auto* e = qobject_cast<QLineEdit*>(Control(id))) e->setText(text);
}

QString CVantrelTwo::EditText(std::uint32_t id) const {
  auto* e = qobject_cast<QLineEdit*>(Control(id));
  return e != nullptr ? e->text() : QString();
}

// Alignment bytes show as signed, so 0xFE shows as "-2". Captions and values come first and
// FitTexts last, so fitting measures the final texts.
void CVantrelTwo::SetTexts(std::uint32_t connected) {
  if (connected == 0) return;
  StepCaptionTable(gLanguage).Apply(this);
  for (const step::AlignEdit& a : step::AlignEdits())
    SetEditText(a.id, QString::number(static_cast<std::int8_t>(PcAlignPara[a.offset])));
  if (auto* b = qobject_cast<QAbstractButton*>(Control(1006))) b->setText(step::LevelName(Level(), gLanguage));
  ShowStepCoefs();
  FitTexts();
}

// Fonts and boxes for the widest text each control can show in the language:
// every level name of the level button. Edits follow their text as it
// changes.
void CVantrelTwo::FitTexts() {
  // Every level name is added for the level button. Its font and box then fit the widest name, and
  // it need not refit when the level changes.
  FitTextMap more;
  for (const step::SoftLevel& level : step::SoftLevels())
    more[1006] << step::LevelName(level, static_cast<std::uint8_t>(gLanguage));
  FitWindowTexts(this, more);
}

void CVantrelTwo::ShowStepCoefs() {
  // Each id in kShowOrder must belong to a step row, since RowByCoefEdit's result is dereferenced
  // unchecked. Each setText here also fires OnChangeStepCoef.
  for (std::uint32_t id : step::kShowOrder)
    SetEditText(id, QString::number(ReadWord(WordOffset(*step::RowByCoefEdit(id)))));
}

void CVantrelTwo::OnSoftenLevelMenu() {
  if (gConnected == 0) return;
  QWidget* b = Control(1006);
  if (!b) return;
  const QPoint at = b->mapToGlobal(QPoint(0, b->height()));
  // The menu opens below the button. Only an id that names a level is acted on; cancelling or
  // choosing any other item changes nothing.
  const std::uint32_t id = CurrentPrompter().PopupChoice(this, gMenuId, step::kSoftStepSubMenu, at);
  if (step::LevelByMenuId(id) != nullptr) OnSoftenLevelSelect(id);
}

void CVantrelTwo::OnSoftenLevelSelect(std::uint32_t id) {
  const step::SoftLevel* level = step::LevelByMenuId(id);
  if (level == nullptr) return;
  // The new id is set before ShowStepCoefs, so the edits read the words of the chosen level.
  m_softStepId = id;
  // The item's text from a fresh copy of the popup; the level table when the menu has none.
  QString text = step::LevelName(*level, gLanguage);
  controls::CSkinMenu menu;
  if (menu.LoadMenu(gMenuId)) {
    if (QMenu* sub = menu.GetSubMenu(step::kSoftStepSubMenu)) {
      for (QAction* a : sub->actions())
        if (a->data().toULongLong() == id) text = a->text();
    }
  }
  if (auto* b = qobject_cast<QAbstractButton*>(Control(1006))) b->setText(text);
  ShowStepCoefs();
}

void CVantrelTwo::StoreCoef(const step::StepRow& row, std::uint32_t value) {
  // Stores the low 16 bits little-endian at the row's word for the current level and step set.
  WriteWord(WordOffset(row), static_cast<std::uint16_t>(value));
}

void CVantrelTwo::OnChangeStepCoef(std::uint32_t editId) {
  const step::StepRow* row = step::RowByCoefEdit(editId);
  if (!row) return;
  const step::CoefText c = step::ReadCoefText(EditText(editId));
  // Refused text shows the error. Any kind other than Refused or Value stores nothing and shows
  // nothing, leaving the block as it was.
  if (c.kind == step::CoefKind::Refused) {
    ShowLangMessage(kMsgParaError);
    return;
  }
  if (c.kind == step::CoefKind::Value) StoreCoef(*row, c.value);
}

void CVantrelTwo::OnCalcStepCoef(std::uint32_t buttonId) {
  const step::StepRow* row = step::RowByCalcButton(buttonId);
  if (!row) return;
  // The distance is checked before the coefficient, so a bad distance is reported even when the
  // coefficient is also bad.
  const auto d = step::DistanceTenths(EditText(row->distEdit));
  if (!d) {
    ShowLangMessage(kMsgParaError);
    return;
  }
  const step::CoefText c = step::ReadCoefText(EditText(row->coefEdit));
  // Returns silently; any refused text was already reported by OnChangeStepCoef.
  if (c.kind != step::CoefKind::Value) return;
  const auto result = step::CalcStepCoef(c.value, *d);
  if (!result) {
    ShowLangMessage(kMsgParaError);
    return;
  }
  // This setText fires OnChangeStepCoef, which stores the result; StoreCoef then stores the same
  // value again. The distance edit is cleared for the next measurement.
  SetEditText(row->coefEdit, QString::number(*result));
  SetEditText(row->distEdit, QString());
  StoreCoef(*row, *result);
}

void CVantrelTwo::OnFineAdjustStep() {
  const auto x = step::ReadTuneText(EditText(step::kTuneEdit));
  if (!x) {
    ShowLangMessage(kMsgParaError);
    return;
  }
  std::uint32_t results[5] = {};
  for (std::size_t k = 0; k < 5; ++k) {
    const step::CoefText c = step::ReadCoefText(EditText(step::kTuneOrder[k]));
    if (c.kind != step::CoefKind::Value) return;  // that edit has reported its text already
    const auto r = step::FineAdjustCoef(c.value, *x);
    if (!r) {
      ShowLangMessage(kMsgParaError);
      return;
    }
    TraceOut("last_steppara:%d, N1:%d\n", static_cast<int>(c.value), static_cast<int>(*r));
    results[k] = *r;
  }
  for (std::size_t k = 0; k < 5; ++k) {
    SetEditText(step::kTuneOrder[k], QString::number(results[k]));
    // Each kTuneOrder id must be a coefficient edit, because the row is dereferenced unchecked.
    StoreCoef(*step::RowByCoefEdit(step::kTuneOrder[k]), results[k]);
  }
  // Resetting to "0" means the next click starts from no adjustment.
  SetEditText(step::kTuneEdit, QStringLiteral("0"));
}

bool CVantrelTwo::PrinterBusy() const {
  // Busy means a job is running, the PRN file state is 1, or the link owner is held. Every handler
  // that uses the link returns silently then, without asking anything.
  return JobRunning() || services::gPrnFileState.load() == 1 || CurrentPanelLink().LinkOwnerHeld();
}

void CVantrelTwo::OnSaveStepParas() {
  if (PrinterBusy()) return;
  if (ConfirmPrinterIdle() != 1) return;
  PanelLink& link = CurrentPanelLink();
  // The step table goes first and is snapshotted only after a send that succeeded. A failed send
  // shows the connect error and skips both the step-parameter part and SetTexts.
  const int changed = services::IsMulParasChanged();
  if (changed != 0) {
    if (RunJob([&link] { return link.ApplyStepTable(); }) != 1) {
      ShowLangMessage(kMsgConnectError);
      return;
    }
    services::SaveMulParasSnapshot();
  }
  const std::uint8_t code = PrinterSoftenCode();
  TraceOut("Kest_GetSoftenIntence:%d\n", code);
  const step::SoftLevel& level = Level();
  // Step parameters are stored, and sent when their offsets changed, only when the printer's
  // soften code equals the shown level's code. On a mismatch, only the step table part runs.
  if (code == level.code) {
    services::JudgeStoreStepParas(level.index, changed);
    TraceOut("JudgeStoreStepParas:%d\n", level.index);
    if (services::IsStepOffsetChanged() != 0) {
      if (RunJob([&link] { return link.ApplyStepParas(); }) != 1) {
        ShowLangMessage(kMsgConnectError);
        return;
      }
      services::SaveStepOffsetSnapshot();
    }
  }
  SetTexts(gConnected);
}

void CVantrelTwo::OnSendStepParas() {
  if (PrinterBusy()) return;
  // The no-change check comes before ConfirmPrinterIdle, so an unchanged state never prompts about
  // idling.
  if (services::IsStepOffsetChanged() == 0) {
    ShowLangMessage(kMsgParaNoChange);
    return;
  }
  if (ConfirmPrinterIdle() != 1) return;
  PanelLink& link = CurrentPanelLink();
  if (RunJob([&link] { return link.ApplyStepParas(); }) != 1) {
    ShowLangMessage(kMsgConnectError);
    return;
  }
  services::SaveStepOffsetSnapshot();
}

void CVantrelTwo::OnSendAlignParas() {
  if (PrinterBusy()) return;
  // Same order as OnSendStepParas: no change means no prompt and no job.
  if (services::IsAlignGroupsChanged() == 0) {
    ShowLangMessage(kMsgParaNoChange);
    return;
  }
  if (ConfirmPrinterIdle() != 1) return;
  PanelLink& link = CurrentPanelLink();
  if (RunJob([&link] { return link.ApplyAlignParas(); }) != 1) {
    ShowLangMessage(kMsgConnectError);
    return;
  }
  services::SaveAlignGroupsSnapshot();
}

void CVantrelTwo::OnChangeAlign(std::uint32_t editId) {
  const step::AlignEdit* a = step::AlignEditById(editId);
  if (!a) return;
  const auto v = step::ReadAlignText(EditText(editId));
  if (!v) {
    ShowLangMessage(kMsgParaError);
    return;
  }
  // The value is stored as one byte, so -2 becomes 0xFE, which SetTexts shows again as signed.
  PcAlignPara[a->offset] = static_cast<std::uint8_t>(*v);
}

void CVantrelTwo::OnPrintStepPattern(std::uint8_t passes) {
  if (PrinterBusy()) return;
  if (ConfirmPrinterIdle() != 1) return;
  // The test job's settings go into globals before the job starts: level code, pass count and the
  // printer's speed byte.
  services::gSoftTypeStep = Level().code;
  services::gTestPassCount = passes;
  services::gTestSpeedCode = link::gPrinterPara[link::para_off::kPrintSpeed];
  if (passes == 8) TraceOut("gSoftTypeStep:%d\n", services::gSoftTypeStep);
  PanelLink& link = CurrentPanelLink();
  RunJob([&link] { return link.Hori2Test(4); });
}

void CVantrelTwo::PrintAlignPattern(std::uint8_t pattern) {
  if (PrinterBusy()) return;
  if (ConfirmPrinterIdle() != 1) return;
  // Align patterns use result index 1 and pass their own pattern number to Hori2Test, where step
  // patterns always pass 4.
  services::gTestResIndex = 1;
  services::gTestSpeedCode = link::gPrinterPara[link::para_off::kPrintSpeed];
  PanelLink& link = CurrentPanelLink();
  RunJob([&link, pattern] { return link.Hori2Test(pattern); });
}

void CVantrelTwo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // When PaintSkin fails, nothing else is drawn. Otherwise a grey 1-pixel line joins the right
  // edge of 1037 to the left edge of 1038, 5 pixels above their bottoms.
  if (!PaintSkin(p, this, icon_, kSkinBitmap)) return;
  QWidget* left = Control(1037);
  QWidget* right = Control(1038);
  if (!left || !right) return;
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  const QPoint from(left->x() + left->width(), left->y() + left->height() - 5);
  const QPoint to(right->x(), right->y() + right->height() - 5);
  p.drawLine(from, to);
}

void CVantrelTwo::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // Only a focused button that is a direct child is clicked. Any other focus accepts the dialog
    // directly, without OnButtonOK.
    if (auto* b = qobject_cast<QAbstractButton*>(focusWidget()); b && b->parentWidget() == this) b->click();
    else accept();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyPressEvent(e);
}

void CVantrelTwo::mousePressEvent(QMouseEvent* e) {
  // A drag starts only when the press lands on what OnNcHitTest calls caption; drag_ ignores other
  // presses.
  drag_.Press(this, e, OnNcHitTest(e->position().toPoint()) == kHtCaption);
}

void CVantrelTwo::mouseMoveEvent(QMouseEvent* e) { drag_.Move(this, e); }

void CVantrelTwo::mouseReleaseEvent(QMouseEvent*) { drag_.Release(); }

// The dialog lives on the stack, so it is destroyed on return. Only an accepted dialog maps to
// kIdOk; every other end gives kIdCancel.
int RunStepPanel(QWidget* parent) {
  CVantrelTwo dlg(parent);
  return dlg.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

}  // namespace palvor::panel
