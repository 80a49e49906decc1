// The main window's print settings and calibration: popup buttons and their
// menu handlers, the alignment edits, the two Save buttons, the pattern
// buttons and the buttons that open the other panels. The rules (which bits a
// choice writes, how an edit parses) are pure and live in vantrel_settings.*;
// this file applies them to the window and to the parameter copies.
//
// A send changes the synchronised copy only after it went through: a Save
// whose send failed tells the operator and leaves "Save?" showing. Every
// apply and test print runs through the PanelLink on the job runner, so the
// window takes no input until it returns.
#include <QAbstractButton>
#include <QLineEdit>

#include <cstring>

#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/job_runner.h"
#include "panel/language.h"
#include "panel/mech_dlg.h"
#include "panel/menu_table.h"
#include "panel/panel_factory.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"
#include "panel/vantrel_dlg.h"
#include "panel/vantrel_settings.h"
#include "platform/ini.h"
#include "services/para_copies.h"
#include "services/test_job.h"

namespace palvor::panel {
namespace {

namespace off = services::align_off;

// Each alignment parameter here takes two bytes, low byte first as Put16 writes them, so
// m_hPara[1] sits 2 bytes after m_hPara[0] and the m_vPara pair starts 32 bytes into the block.
constexpr std::size_t kHPara0 = off::kMulHeadPara;       // m_hPara[0]
constexpr std::size_t kHPara1 = off::kMulHeadPara + 2;   // m_hPara[1]
constexpr std::size_t kVPara0 = off::kMulHeadPara + 32;  // m_vPara[0]
constexpr std::size_t kVPara1 = off::kMulHeadPara + 34;  // m_vPara[1]

// Writes v little-endian into the working copy: 0x012C puts 0x2C at offset and 0x01 at offset + 1.
// The caller picks an offset whose two bytes lie inside PcAlignPara.
void Put16(std::size_t offset, std::uint16_t v) {
  services::PcAlignPara[offset] = static_cast<std::uint8_t>(v & 0xFF);
  services::PcAlignPara[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// Runs from BuildContents after every rebuild, because each rebuild makes new buttons and edits
// that need their handlers again. A control that is missing or of another type is skipped without
// notice.
void CVantrelDlg::ConnectSettings() {
  auto click = [this](std::uint32_t id, void (CVantrelDlg::*fn)()) {
    if (auto* b = qobject_cast<QAbstractButton*>(Control(id)))
      connect(b, &QAbstractButton::clicked, this, [this, fn] { (this->*fn)(); });
  };
  click(1009, &CVantrelDlg::OnBnClickedDirection);
  click(1010, &CVantrelDlg::OnBnClickedFeather);
  click(1011, &CVantrelDlg::OnBnClickedSpeed);
  click(1012, &CVantrelDlg::OnBnClickedHead);
  click(1013, &CVantrelDlg::OnBnClickedWhiteColorSeq);
  click(1014, &CVantrelDlg::OnBnClickedWhiteColorSetup);
  click(1021, &CVantrelDlg::OnBnClickedBlank);
  click(1005, &CVantrelDlg::OnBnClickedPrintMode);
  click(1004, &CVantrelDlg::OnBnClickedLanguage);
  click(1000, &CVantrelDlg::OnBnClickedSave);
  click(1020, &CVantrelDlg::OnBnClickedSaveAlign);
  click(1015, &CVantrelDlg::OnBnClickedBidiAlign);
  click(1003, &CVantrelDlg::OnBnClickedVerticalAlign);
  click(1016, &CVantrelDlg::OnBnClickedCvHDistance);
  click(1017, &CVantrelDlg::OnBnClickedCwHDistance);
  click(1018, &CVantrelDlg::OnBnClickedWcVDistance);
  click(1007, &CVantrelDlg::OnBnClickedWcvVDistance);
  click(1001, &CVantrelDlg::OnBnClickedAdvancedSetup);
  click(1019, &CVantrelDlg::OnBnClickedAdvancedAlign);
  click(1006, &CVantrelDlg::OnBnClickedMech);
  // textChanged also fires for text set by code, such as SetTexts filling the edits, so these
  // handlers run then as well.
  auto edit = [this](std::uint32_t id, void (CVantrelDlg::*fn)()) {
    if (auto* e = qobject_cast<QLineEdit*>(Control(id)))
      connect(e, &QLineEdit::textChanged, this, [this, fn] { (this->*fn)(); });
  };
  edit(1044, &CVantrelDlg::OnEnChangeValue1044);
  edit(1045, &CVantrelDlg::OnEnChangeValue1045);
  edit(1046, &CVantrelDlg::OnEnChangeValue1046);
  edit(1047, &CVantrelDlg::OnEnChangeDistance1047);
  edit(1048, &CVantrelDlg::OnEnChangeDistance1048);
}

// Only a gConnected of exactly 1 counts as connected.
bool CVantrelDlg::PrinterReady(bool needs_not_printing) const {
  if (gConnected != 1) return false;
  if (!needs_not_printing) return true;
  // A print holds the link from its start, before the print state reaches the window.
  return m_bPrinting == 0 && !CurrentPanelLink().LinkOwnerHeld();
}

// ---- Popup buttons and menu handlers ----

void CVantrelDlg::PopupFor(std::uint32_t button) {
  // A button with no popup gets a null result and nothing happens; a popup marked needsNotPrinting
  // also waits for the print to end.
  const auto popup = PopupOfButton(button);
  if (!popup || !PrinterReady(popup->needsNotPrinting)) return;
  QWidget* b = Control(button);
  // The menu opens at the button's bottom-left corner in screen coordinates, or at the origin when
  // the button can't be found.
  const QPoint at = b != nullptr ? b->mapToGlobal(QPoint(0, b->height())) : QPoint();
  const std::uint32_t id = CurrentPrompter().PopupChoice(this, gMenuId, popup->position, at);
  // A result of 0 means the operator picked nothing, so no setting changes.
  if (id != 0) OnMenuCommand(id);
}

void CVantrelDlg::OnBnClickedDirection() { PopupFor(1009); }
void CVantrelDlg::OnBnClickedFeather() { PopupFor(1010); }
void CVantrelDlg::OnBnClickedSpeed() { PopupFor(1011); }
void CVantrelDlg::OnBnClickedHead() { PopupFor(1012); }
void CVantrelDlg::OnBnClickedWhiteColorSeq() { PopupFor(1013); }
void CVantrelDlg::OnBnClickedWhiteColorSetup() { PopupFor(1014); }
void CVantrelDlg::OnBnClickedBlank() { PopupFor(1021); }
void CVantrelDlg::OnBnClickedPrintMode() { PopupFor(1005); }
void CVantrelDlg::OnBnClickedLanguage() { PopupFor(1004); }

// Sends the command to its handler by the menu it belongs to. Each handler checks the menu again,
// so it is safe to call one directly with any id.
bool CVantrelDlg::OnMenuCommand(std::uint32_t id) {
  switch (MenuOfCommand(id)) {
    case SettingMenu::Direction: OnMenuDirection(id); return true;
    case SettingMenu::Eclosion: OnMenuEclosion(id); return true;
    case SettingMenu::Speed: OnMenuSpeed(id); return true;
    case SettingMenu::Head: OnMenuHead(id); return true;
    case SettingMenu::WhiteOrder: OnMenuWhiteOrder(id); return true;
    case SettingMenu::WhiteMode: OnMenuWhiteMode(id); return true;
    case SettingMenu::SkipBlank: OnMenuSkipBlank(id); return true;
    case SettingMenu::PrintMode: OnMenuPrintMode(id); return true;
    case SettingMenu::Language: OnMenuLanguage(id); return true;
    case SettingMenu::None: break;
  }
  return false;
}

// Buttons never chosen from have no entry and read as 0.
std::uint32_t CVantrelDlg::menuChoice(std::uint32_t button) const {
  const auto it = m_menuChoice.find(button);
  return it == m_menuChoice.end() ? 0 : it->second;
}

// The button's caption comes from the item's text in the current menu, gMenuId.
void CVantrelDlg::ShowChoice(std::uint32_t button, std::uint32_t id) {
  m_menuChoice[button] = id;
  if (auto* b = qobject_cast<QAbstractButton*>(Control(button))) b->setText(MenuItemText(gMenuId, id));
}

// If WriteSettingChoice refuses the id, the bits, the button and the recorded choice all stay as
// they were. After a write, the main Save caption shows whether the print settings now differ from
// the printer's.
void CVantrelDlg::ChooseSetting(std::uint32_t id) {
  const SettingMenu menu = MenuOfCommand(id);
  if (!WriteSettingChoice(id, services::PcAlignPara)) return;
  ShowChoice(ButtonOfMenu(menu), id);
  SetSaveCaption(this, 1000, services::IsPrintModeChanged() != 0);
}

void CVantrelDlg::OnMenuDirection(std::uint32_t id) {
  if (MenuOfCommand(id) == SettingMenu::Direction) ChooseSetting(id);
}
void CVantrelDlg::OnMenuSpeed(std::uint32_t id) {
  if (MenuOfCommand(id) == SettingMenu::Speed) ChooseSetting(id);
}
void CVantrelDlg::OnMenuHead(std::uint32_t id) {
  if (MenuOfCommand(id) == SettingMenu::Head) ChooseSetting(id);
}
void CVantrelDlg::OnMenuWhiteOrder(std::uint32_t id) {
  if (MenuOfCommand(id) == SettingMenu::WhiteOrder) ChooseSetting(id);
}
void CVantrelDlg::OnMenuWhiteMode(std::uint32_t id) {
  if (MenuOfCommand(id) == SettingMenu::WhiteMode) ChooseSetting(id);
}
void CVantrelDlg::OnMenuSkipBlank(std::uint32_t id) {
  if (MenuOfCommand(id) == SettingMenu::SkipBlank) ChooseSetting(id);
}

// The soften level is written first, so IsPrintModeChanged can see it before the step values are
// judged.
void CVantrelDlg::OnMenuEclosion(std::uint32_t id) {
  if (MenuOfCommand(id) != SettingMenu::Eclosion) return;
  ChooseSetting(id);
  // A new soften level brings its own step values when the printer's differ.
  if (services::IsPrintModeChanged() != 0) services::JudgeStoreStepParas(SoftenLevelOfChoice(id), 1);
}

// Shows the preset, then passes each of its choices through OnMenuCommand. Each choice's own
// handler writes its bits, updates its button and refreshes the Save caption, just as a
// hand-picked choice would.
void CVantrelDlg::OnMenuPrintMode(std::uint32_t id) {
  if (MenuOfCommand(id) != SettingMenu::PrintMode) return;
  const PrintPreset preset = PresetOfChoice(id);
  ShowChoice(1005, id);
  SetPrintModeSetting(QString::fromLatin1(preset.name));
  // Re-creation shows 1005 from gVarnishMode.
  gVarnishMode = preset.varnishMode;
  for (std::uint32_t choice : preset.choices) OnMenuCommand(choice);
}

// The caption ShowChoice gives 1004 is replaced right away: the rebuild shows 1004 from gLanguage,
// and every other text is redone in the new language.
void CVantrelDlg::OnMenuLanguage(std::uint32_t id) {
  if (MenuOfCommand(id) != SettingMenu::Language) return;
  ShowChoice(1004, id);
  const LanguageChoice choice = LanguageOfChoice(id);
  gLanguage = choice.language;
  gMenuId = choice.menuId;
  platform::ProfileWriteString(gSettingFile.toStdString(), "Setting", "Language", choice.name);
  SelectLanguageFile();
  RecreateWindow();
}

// ---- Alignment edits ----

void CVantrelDlg::StoreUIntEdit(std::uint32_t edit, std::uint32_t limit, std::initializer_list<std::size_t> fields) {
  // An edit of at most 0xFF writes one byte to each field; a larger limit writes two. For example,
  // 300 in 1045 puts 0x2C, 0x01 into both kCvHDistance and kHPara1, so the two copies hold the
  // same value. A refused value shows a message and writes nothing; an ignored one writes nothing
  // and says nothing.
  auto* e = qobject_cast<QLineEdit*>(Control(edit));
  if (e == nullptr) return;
  const EditValue v = ParseAlignUIntEdit(e->text(), limit);
  if (v.verdict == EditVerdict::Refuse) {
    ShowLangMessage(kMsgParaError);
    return;
  }
  if (v.verdict == EditVerdict::Ignore) return;
  for (std::size_t field : fields) {
    if (limit <= 0xFF) services::PcAlignPara[field] = static_cast<std::uint8_t>(v.value);
    else Put16(field, static_cast<std::uint16_t>(v.value));
  }
  // The Save Align caption follows whether the alignment copy now differs from the synchronised
  // one.
  SetSaveCaption(this, 1020, services::IsAlignParaChanged() != 0);
}

// Distances are signed. -5 becomes 0xFFFB and is stored as FB FF. A refused value shows the
// allowed range in the current language and writes nothing.
void CVantrelDlg::StoreDistance(std::uint32_t edit, std::size_t field) {
  auto* e = qobject_cast<QLineEdit*>(Control(edit));
  if (e == nullptr) return;
  const EditValue v = ParseDistanceEdit(e->text());
  if (v.verdict == EditVerdict::Refuse) {
    AppMessageBox(DistanceRangeText(gLanguage), PromptButtons::Ok);
    return;
  }
  if (v.verdict == EditVerdict::Ignore) return;
  Put16(field, static_cast<std::uint16_t>(static_cast<std::int16_t>(v.value)));
  SetSaveCaption(this, 1020, services::IsAlignParaChanged() != 0);
}

// Each edit feeds its own field plus the head-parameter copy: 1045 goes to m_hPara[1] and 1046 to
// m_hPara[0].
void CVantrelDlg::OnEnChangeValue1044() { StoreUIntEdit(1044, 0xFF, {off::kBidiSet1}); }
void CVantrelDlg::OnEnChangeValue1045() { StoreUIntEdit(1045, 0xFFFF, {off::kCvHDistance, kHPara1}); }
void CVantrelDlg::OnEnChangeValue1046() { StoreUIntEdit(1046, 0xFFFF, {off::kCwHDistance, kHPara0}); }
void CVantrelDlg::OnEnChangeDistance1047() { StoreDistance(1047, kVPara0); }
void CVantrelDlg::OnEnChangeDistance1048() { StoreDistance(1048, kVPara1); }

// ---- Save buttons ----

void CVantrelDlg::OnBnClickedSave() {
  if (!PrinterReady(true)) return;
  PanelLink& link = CurrentPanelLink();
  // The step values go first, whatever the print settings say.
  if (services::IsStepOffsetChanged() != 0) {
    if (RunJob([&link] { return link.ApplyStepParas(); }) != 1) {
      ShowLangMessage(kMsgConnectError);
      return;
    }
    services::SaveStepOffsetSnapshot();
  }
  if (services::IsPrintModeChanged() == 0) {
    ShowLangMessage(kMsgParaNoChange);
    return;
  }
  if (ConfirmPrinterIdle() != 1) return;
  if (RunJob([&link] { return link.ApplyPrintSettings(); }) != 1) {
    ShowLangMessage(kMsgConnectError);
    // The caption is refreshed but still shows the change, since the snapshot was not taken.
    SetSaveCaption(this, 1000, services::IsPrintModeChanged() != 0);
    return;
  }
  services::SavePrintModeSnapshot();
  SetSaveCaption(this, 1000, services::IsPrintModeChanged() != 0);
}

// The single edit 1044 drives four bidirectional bytes: kBidiSet1 is copied into the three that
// follow it. The copy is made before the idle check, so a declined check leaves it in place. The
// alignment snapshot follows the main send. A failed SyncMulHeadPara shows the error but keeps
// that snapshot.
void CVantrelDlg::OnBnClickedSaveAlign() {
  if (!PrinterReady(true)) return;
  if (services::IsAlignParaChanged() == 0) {
    ShowLangMessage(kMsgParaNoChange);
    return;
  }
  auto& w = services::PcAlignPara;
  for (std::size_t k = 1; k < 4; ++k) w[off::kBidiSet1 + k] = w[off::kBidiSet1];
  if (ConfirmPrinterIdle() != 1) return;
  PanelLink& link = CurrentPanelLink();
  if (RunJob([&link] { return link.ApplyMainAlignSettings(); }) != 1) {
    ShowLangMessage(kMsgConnectError);
    SetSaveCaption(this, 1020, services::IsAlignParaChanged() != 0);
    return;
  }
  services::SaveAlignSnapshot();
  if (RunJob([&link] { return link.SyncMulHeadPara(); }) != 1) ShowLangMessage(kMsgConnectError);
  SetSaveCaption(this, 1020, services::IsAlignParaChanged() != 0);
}

// ---- Calibration prints and panels ----

void CVantrelDlg::RunPattern(std::uint32_t button) {
  // Looks the button up in kPatternButtons, where the last entry that matches wins. An unknown
  // button prints nothing.
  const PatternButton* pb = nullptr;
  for (const PatternButton& p : kPatternButtons)
    if (p.button == button) pb = &p;
  if (pb == nullptr || !PrinterReady(true)) return;
  if (ConfirmPrinterIdle() != 1) return;
  // Patterns that set speed print at the printer's own print speed, taken from the printer's
  // parameter copy.
  if (pb->setsSpeed) {
    services::gTestResIndex = 1;
    services::gTestSpeedCode = link::gPrinterPara[link::para_off::kPrintSpeed];
  }
  const std::uint8_t pattern = pb->pattern;
  PanelLink& link = CurrentPanelLink();
  RunJob([&link, pattern] { return link.Hori2Test(pattern); });  // the result changes nothing here
}

void CVantrelDlg::OnBnClickedBidiAlign() { RunPattern(1015); }
void CVantrelDlg::OnBnClickedVerticalAlign() { RunPattern(1003); }
void CVantrelDlg::OnBnClickedCvHDistance() { RunPattern(1016); }
void CVantrelDlg::OnBnClickedCwHDistance() { RunPattern(1017); }
void CVantrelDlg::OnBnClickedWcVDistance() { RunPattern(1018); }
void CVantrelDlg::OnBnClickedWcvVDistance() { RunPattern(1007); }

// The other panels open only while connected and not printing.
void CVantrelDlg::OnBnClickedAdvancedSetup() {
  if (PrinterReady(true)) RunPanel(PanelKind::Setup, this);
}

void CVantrelDlg::OnBnClickedAdvancedAlign() {
  if (PrinterReady(true)) RunPanel(PanelKind::Step, this);
}

// The dialog gets the readiness check as a callable, so it can ask again each time instead of
// relying on the state when it opened.
void CVantrelDlg::OnBnClickedMech() {
  MechDlg dlg(this, [this] { return PrinterReady(true); });
  dlg.exec();
}

}  // namespace palvor::panel
