// The setup panel's settings handlers. Each popup choice changes one byte of
// PcAlignPara through the rules of setup_settings.h and takes the chosen
// item's text as its button's caption; each edit stores what it parses; Save,
// the import and Print PRN run their link calls through the job runner, take a
// snapshot only after a send that succeeded, and do nothing while a print runs
// or holds the link.
#include "panel/setup_settings_ui.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>

#include <array>
#include <cstring>

#include "controls/skin_menu.h"
#include "engine/job_rules.h"
#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/job_runner.h"
#include "panel/language.h"
#include "panel/panel_link.h"
#include "panel/parse_number.h"
#include "panel/prompter.h"
#include "panel/setup_settings.h"
#include "panel/vantrel_dlg.h"
#include "services/engine_para.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"
#include "services/profiles.h"

namespace palvor::panel {
namespace {

namespace off = services::align_off;
using namespace setup_id;
// Every handler edits this copy in place, then UpdateSaveCaption asks IsPrintParaChanged whether
// Save should show a pending change.
auto& W = services::PcAlignPara;

constexpr std::uint32_t kTipParaError = 2;
constexpr std::uint32_t kTipProfileInvalid = 24;
// Left in value when ParseUIntText finds only blanks; OnEnChangeVoltageBase then stores nothing.
constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;

// The view points into the QString's own buffer, so it must not outlive the string. In CutSeqEdit
// the temporaries last through the whole call expression.
std::u16string_view View(const QString& s) {
  return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

// The leading decimal integer of text (blanks before it skipped), in 32 bits;
// 0 when there is none. More digits than fit keep the largest count.
std::uint32_t LeadingCount(const QString& text) {
  // " 12x" gives 12 and "abc" gives 0. "99999999999" stops at 0xFFFFFFFF as soon as the running
  // value passes 32 bits.
  const QString t = text.trimmed();
  std::uint64_t v = 0;
  for (QChar c : t) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned>(c.unicode() - '0');
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(v);
}

// The filter list is built once, on first use.
const QStringList& ProfileFilters() {
  static const QStringList f = {QString::fromUtf8("配置文件(*pfg) (*.pfg)"), "(*.*) (*.*)"};
  return f;
}
const QStringList& PrintFileFilters() {
  static const QStringList f = {"prn/prt (*prn *prt)", "prt(*prt) (*.prt)", "(*.*) (*.*)"};
  return f;
}

// A read-only view of the printer block for the engine queries of ShowSettings and Save.
link::ConstParaSpan PrinterBlock() { return link::ConstParaSpan(link::gPrinterPara); }

}  // namespace

// Languages 0 and 1 have their own text. Any other value gets English.
QString ColorMissingText(std::uint8_t language) {
  switch (language) {
    case 0: return QString::fromUtf8("颜色不存在");
    case 1: return QString::fromUtf8("顏色不存在");
    default: return "Color does not exist";
  }
}

QString ProfileWriteFailedText(std::uint8_t language) {
  switch (language) {
    case 0: return QString::fromUtf8("配置文件无法写入");
    case 1: return QString::fromUtf8("配置文件無法寫入");
    default: return "The profile could not be written";
  }
}

// Loads the menu afresh on each call. Id 0 picks the item at index, and any other id is searched
// by command id. Every failure returns an empty text, which blanks the caption.
QString SetupMenuItemText(std::uint32_t menu, int position, std::uint32_t id, int index) {
  controls::CSkinMenu m;
  if (!m.LoadMenu(menu) || position < 0 || static_cast<std::size_t>(position) >= m.m_subMenus.size()) return {};
  const controls::CSkinMenu* sub = controls::CSkinMenu::FromHandle(m.m_subMenus[static_cast<std::size_t>(position)]);
  if (!sub) return {};
  const auto& items = sub->items();
  if (id == 0) {
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return {};
    return items[static_cast<std::size_t>(index)]->text;
  }
  for (const auto& item : items)
    if (item->commandId == id) return item->text;
  return {};
}

// Parented to the dialog, so Qt deletes it with the panel.
SetupSettingsUi::SetupSettingsUi(QWidget* dialog, SetupSettingsHooks hooks)
    : QObject(dialog), dlg_(dialog), hooks_(std::move(hooks)) {}

void SetupSettingsUi::Wire() {
  const struct {
    std::uint32_t id;
    void (SetupSettingsUi::*handler)();
  } buttons[] = {{kVoltageType, &SetupSettingsUi::OnBnClickedVoltageType},
                 {kChannelSetup, &SetupSettingsUi::OnBnClickedChannelSetup},
                 {kWhiteRepeat, &SetupSettingsUi::OnBnClickedWhiteRepeat},
                 {kWhitePercent, &SetupSettingsUi::OnBnClickedWhitePercent},
                 {kCutDots, &SetupSettingsUi::OnBnClickedCutDots},
                 {kVarnishPercent, &SetupSettingsUi::OnBnClickedVarnishPercent},
                 {kRoundBottle, &SetupSettingsUi::OnBnClickedRoundBottle},
                 {kSave, &SetupSettingsUi::OnBnClickedSave},
                 {kExportProfile, &SetupSettingsUi::OnBnClickedExportProfile},
                 {kImportProfile, &SetupSettingsUi::OnBnClickedImportProfile},
                 {kPrintPrn, &SetupSettingsUi::OnBnClickedPrintPrn}};
  // A control that is missing or is not a button is skipped and stays unwired.
  for (const auto& b : buttons)
    if (auto* w = qobject_cast<QAbstractButton*>(FindControl(dlg_, b.id)))
      connect(w, &QAbstractButton::clicked, this, b.handler);
  const struct {
    std::uint32_t id;
    void (SetupSettingsUi::*handler)();
  } edits[] = {{kColorSeq, &SetupSettingsUi::OnEnChangeColorSeq},
               {kWhiteSeq, &SetupSettingsUi::OnEnChangeWhiteSeq},
               {kVarnishSeq, &SetupSettingsUi::OnEnChangeVarnishSeq},
               {kVoltageBase, &SetupSettingsUi::OnEnChangeVoltageBase}};
  for (const auto& e : edits) {
    auto* w = qobject_cast<QLineEdit*>(FindControl(dlg_, e.id));
    if (!w) continue;
    // The voltage base listens to textChanged alone, so text the program sets is parsed and stored
    // too.
    if (e.id == kVoltageBase) {
      connect(w, &QLineEdit::textChanged, this, e.handler);
      continue;
    }
    // Each sequence edit gets three hooks: the key filter refuses typing past six, textEdited
    // (operator changes only) cuts pastes and drops, and textChanged parses.
    w->installEventFilter(this);
    // The baseline CutTypedSeq compares the next operator change against.
    m_seqBefore[w] = w->text();
    connect(w, &QLineEdit::textEdited, this, [this, w] { CutSeqEdit(w); });
    // A change that a cut has since replaced is not handled: the cut's own
    // change came first.
    connect(w, &QLineEdit::textChanged, this, [this, w, h = e.handler](const QString& text) {
      // A stale signal carries a text that a later setText, such as CutSeqEdit's, has already
      // replaced.
      if (text != w->text()) return;
      // The baseline moves to every accepted text, the program's included, before the handler
      // parses it.
      m_seqBefore[w] = text;
      (this->*h)();
    });
  }
}

// The operator's change to a sequence edit, made to behave like typing (a paste
// or a drop may bring more than fits).
void SetupSettingsUi::CutSeqEdit(QLineEdit* edit) {
  SeqEditCut cut;
  if (!CutTypedSeq(View(m_seqBefore[edit]), View(edit->text()), cut)) return;
  // setText emits textChanged, which moves the baseline and parses the cut text.
  edit->setText(QString::fromStdU16String(cut.text));
  edit->setCursorPosition(static_cast<int>(cut.cursor));
}

// Typing stops at six characters; a longer text the program wrote stays whole.
// Pasted and dropped text is cut to the same rule as it arrives (CutSeqEdit).
bool SetupSettingsUi::eventFilter(QObject* watched, QEvent* event) {
  // With six characters and nothing selected, one printable key would make seven and is consumed.
  // With two selected, it makes five and passes. Ctrl shortcuts and keys with no printable text,
  // such as Backspace, always pass.
  if (event->type() == QEvent::KeyPress) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString typed = key->text();
    if (edit && !typed.isEmpty() && typed.at(0).isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
      const qsizetype after = edit->text().size() - edit->selectedText().size() + typed.size();
      if (after > kSeqLength) return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---- Popups ----

void SetupSettingsUi::Popup(std::uint32_t button, int position, MenuHandler handler) {
  QWidget* b = FindControl(dlg_, button);
  if (!b) return;
  // The menu opens at the button's bottom-left corner. Id 0, a dismissed menu, changes nothing.
  const QPoint at = b->mapToGlobal(QPoint(0, b->height()));
  const std::uint32_t id = CurrentPrompter().PopupChoice(dlg_, gMenuId, position, at);
  if (id != 0) (this->*handler)(id);
}

void SetupSettingsUi::OnBnClickedVoltageType() {
  QWidget* b = FindControl(dlg_, kVoltageType);
  if (!b) return;
  // Item ids are kIdVoltFirst plus the record index, which OnMenuVoltageType maps back.
  // MessageBoxPrompter shows nothing and returns 0 for an empty list.
  std::vector<Prompter::PopupItem> items;
  for (int i = 0; i < gVoltTypeCount && i < kVoltTypeRecordCount; ++i)
    items.push_back({kIdVoltFirst + static_cast<std::uint32_t>(i), QString::fromLatin1(VoltTypeRecords[i].data())});
  const std::uint32_t id =
      CurrentPrompter().PopupItems(dlg_, gMenuId, kPopupVoltageType, items, b->mapToGlobal(QPoint(0, b->height())));
  if (id != 0) OnMenuVoltageType(id);
}
void SetupSettingsUi::OnBnClickedChannelSetup() {
  Popup(kChannelSetup, kPopupChannelSetup, &SetupSettingsUi::OnMenuChannelSetup);
}
void SetupSettingsUi::OnBnClickedWhiteRepeat() {
  Popup(kWhiteRepeat, kPopupWhiteRepeat, &SetupSettingsUi::OnMenuWhiteRepeat);
}
void SetupSettingsUi::OnBnClickedWhitePercent() {
  Popup(kWhitePercent, kPopupWhitePercent, &SetupSettingsUi::OnMenuWhitePercent);
}
void SetupSettingsUi::OnBnClickedCutDots() { Popup(kCutDots, kPopupCutDots, &SetupSettingsUi::OnMenuCutDots); }
void SetupSettingsUi::OnBnClickedVarnishPercent() {
  Popup(kVarnishPercent, kPopupVarnishPercent, &SetupSettingsUi::OnMenuVarnishPercent);
}
void SetupSettingsUi::OnBnClickedRoundBottle() {
  Popup(kRoundBottle, kPopupRoundBottle, &SetupSettingsUi::OnMenuRoundBottle);
}

// Remembers the id, and the caption becomes the text of the menu item carrying that command id.
void SetupSettingsUi::TakeChoice(std::uint32_t button, int position, std::uint32_t id) {
  m_lastPopupId = id;
  SetCaption(button, SetupMenuItemText(gMenuId, position, id));
}

void SetupSettingsUi::OnMenuVoltageType(std::uint32_t id) {
  // A record that cannot be read changes nothing, its caption included.
  if (!ApplyVoltTypeChoice(id)) return;
  m_lastPopupId = id;
  // The index is in range here because ApplyVoltTypeChoice has already checked it.
  SetCaption(kVoltageType, QString::fromLatin1(VoltTypeRecords[id - kIdVoltFirst].data()));
  UpdateSaveCaption();
}

void SetupSettingsUi::OnMenuChannelSetup(std::uint32_t id) {
  TakeChoice(kChannelSetup, kPopupChannelSetup, id);
  // The channel layout affects the sequence display, so the three edits are rewritten.
  W[off::kLayoutFlags] = ChannelSetupByte(W[off::kLayoutFlags], id);
  RefreshSequenceEdits();
  UpdateSaveCaption();
}
void SetupSettingsUi::OnMenuWhiteRepeat(std::uint32_t id) {
  TakeChoice(kWhiteRepeat, kPopupWhiteRepeat, id);
  // The ink-settings bytes: +7 holds white repeats, +6 shares white percent (low nibble) with cut
  // dots (bits 4-5), and +4 holds varnish percent.
  W[off::kInkSettings + 7] = WhiteRepeatByte(W[off::kInkSettings + 7], id);
  UpdateSaveCaption();
}
void SetupSettingsUi::OnMenuWhitePercent(std::uint32_t id) {
  TakeChoice(kWhitePercent, kPopupWhitePercent, id);
  W[off::kInkSettings + 6] = WhitePercentByte(W[off::kInkSettings + 6], id);
  UpdateSaveCaption();
}
void SetupSettingsUi::OnMenuCutDots(std::uint32_t id) {
  TakeChoice(kCutDots, kPopupCutDots, id);
  W[off::kInkSettings + 6] = CutDotsByte(W[off::kInkSettings + 6], id);
  UpdateSaveCaption();
}
void SetupSettingsUi::OnMenuVarnishPercent(std::uint32_t id) {
  TakeChoice(kVarnishPercent, kPopupVarnishPercent, id);
  W[off::kInkSettings + 4] = VarnishPercentByte(W[off::kInkSettings + 4], id);
  UpdateSaveCaption();
}
void SetupSettingsUi::OnMenuRoundBottle(std::uint32_t id) {
  TakeChoice(kRoundBottle, kPopupRoundBottle, id);
  W[off::kLayoutFlags] = RoundBottleByte(W[off::kLayoutFlags], id);
  UpdateSaveCaption();
}

// ---- Edits ----

void SetupSettingsUi::OnEnChangeColorSeq() {
  std::array<std::uint8_t, 3> codes{};
  // Texts of any length other than six are ignored, such as the eight-character text
  // RefreshSequenceEdits writes. A bad letter shows a message and stores nothing.
  switch (ParseColorSeq(View(EditText(kColorSeq)), codes)) {
    case SeqResult::Ignored: return;
    case SeqResult::BadLetter:
      CurrentPrompter().MessageBox(dlg_, ColorMissingText(gLanguage), QString::fromLatin1(kAppCaption),
                                   PromptButtons::Ok);
      return;
    case SeqResult::Ok: break;
  }
  // The three packed code bytes at kColorSeq.
  std::memcpy(&W[off::kColorSeq], codes.data(), codes.size());
  UpdateSaveCaption();
}

void SetupSettingsUi::InkSeqChanged(std::uint32_t edit, char16_t ink, std::size_t offset) {
  std::uint8_t bits = 0;
  switch (ParseInkBits(View(EditText(edit)), ink, bits)) {
    case SeqResult::Ignored: return;
    case SeqResult::BadLetter:
      CurrentPrompter().MessageBox(dlg_, QString::fromUtf8(kInkMissingText), QString::fromLatin1(kAppCaption),
                                   PromptButtons::Ok);
      return;
    case SeqResult::Ok: break;
  }
  // The white mask goes to kInkSettings and the varnish mask to kInkSettings + 1.
  W[offset] = bits;
  UpdateSaveCaption();
}

void SetupSettingsUi::OnEnChangeWhiteSeq() { InkSeqChanged(kWhiteSeq, u'W', off::kInkSettings); }
void SetupSettingsUi::OnEnChangeVarnishSeq() { InkSeqChanged(kVarnishSeq, u'V', off::kInkSettings + 1); }

void SetupSettingsUi::OnEnChangeVoltageBase() {
  const QString text = EditText(kVoltageBase);
  std::uint32_t value = kNoValue;
  // A text ParseUIntText rejects leaves the word unchanged and shows the parameter-error tip.
  if (!ParseUIntText(text, text.size(), &value)) {
    ShowWordMessage(kTipParaError, gLanguage);
    return;
  }
  if (value == kNoValue) return;  // blanks only: nothing to store
  // For example, 70000 is refused rather than stored as 4464.
  if (value > 0xFFFF) {           // the word would lose its high digits
    ShowWordMessage(kTipParaError, gLanguage);
    return;
  }
  // The value is stored as a little-endian 16-bit word.
  link::bytes_le::put16(W.data(), off::kVoltageBaseDiv, value);
  UpdateSaveCaption();
}

// ---- Texts ----

void SetupSettingsUi::RefreshSequenceEdits() {
  std::array<std::uint8_t, 3> codes{};
  std::memcpy(codes.data(), &W[off::kColorSeq], codes.size());
  // Qt reports only real changes: the bits are stored here as the edits would.
  W[off::kInkSettings] &= 0x3F;
  W[off::kInkSettings + 1] &= 0x3F;
  // Eight characters long, so OnEnChangeColorSeq ignores it.
  SetEditText(kColorSeq, QString::fromLatin1(ColorSeqText(codes)));
  SetEditText(kWhiteSeq, QString::fromLatin1(InkBitsText(W[off::kInkSettings], 'W')));
  SetEditText(kVarnishSeq, QString::fromLatin1(InkBitsText(W[off::kInkSettings + 1], 'V')));
}

void SetupSettingsUi::ShowSettings() {
  // This setText fires OnEnChangeVoltageBase, which stores the same value back.
  SetEditText(kVoltageBase, QString::number(link::bytes_le::get16(W.data(), off::kVoltageBaseDiv)));
  RefreshSequenceEdits();
  // The channel and cut-dots positions come from engine queries on the printer block and the
  // test-print flags. The other captions come from PcAlignPara bytes.
  const engine::TestPrintFlags t = engine::CurrentTestPrint();
  const struct {
    std::uint32_t button;
    int popup;
    int index;
  } captions[] = {
      {kChannelSetup, kPopupChannelSetup, ChannelSetupPosition(engine::Kest_GetHeadType(PrinterBlock(), t))},
      {kWhiteRepeat, kPopupWhiteRepeat, NibblePosition(W[off::kInkSettings + 7])},
      {kWhitePercent, kPopupWhitePercent, NibblePosition(W[off::kInkSettings + 6])},
      {kVarnishPercent, kPopupVarnishPercent, NibblePosition(W[off::kInkSettings + 4])},
      {kRoundBottle, kPopupRoundBottle, RoundBottlePosition(W[off::kLayoutFlags])},
      {kCutDots, kPopupCutDots, engine::Kest_GetPassMode(PrinterBlock(), t)},
  };
  // Id 0 selects each caption by its position in the sub-menu.
  for (const auto& c : captions) SetCaption(c.button, SetupMenuItemText(gMenuId, c.popup, 0, c.index));

  // gVoltLetter is reloaded from the stored byte, and the records are refilled, before the lookup.
  // The number is bits 2-7. With no matching record the caption stays empty.
  services::gVoltLetter = W[off::kVoltLetter];
  const char letter = VoltCaptionLetter(services::gVoltLetter, link::gVoltType.load());
  const int number = W[off::kOrderFlags] >> 2;
  FillVoltTypeRecords();
  const int found = FindVoltTypeRecord(letter, number);
  SetCaption(kVoltageType, found >= 0 ? QString::fromLatin1(VoltTypeRecords[found].data()) : QString());
  UpdateSaveCaption();
}

void SetupSettingsUi::UpdateSaveCaption() { SetSaveCaption(dlg_, kSave, services::IsPrintParaChanged() != 0); }

void SetupSettingsUi::SetCaption(std::uint32_t id, const QString& text) {
  if (auto* b = qobject_cast<QAbstractButton*>(FindControl(dlg_, id))) b->setText(text);
}

QString SetupSettingsUi::EditText(std::uint32_t id) const {
  auto* e = qobject_cast<QLineEdit*>(FindControl(dlg_, id));
  return e ? e->text() : QString();
}

void SetupSettingsUi::SetEditText(std::uint32_t id, const QString& text) {
  if (auto* e = qobject_cast<QLineEdit*>(FindControl(dlg_, id))) e->setText(text);
}

// ---- Save, profiles, Print PRN ----

bool SetupSettingsUi::PrintingGateClosed() const {
  // The gate is closed while a PRN file state is 1 or the link owner is held. Otherwise the
  // nearest CVantrelDlg ancestor's printing() decides.
  if (services::gPrnFileState.load() == 1 || CurrentPanelLink().LinkOwnerHeld()) return true;
  for (QWidget* w = dlg_->parentWidget(); w; w = w->parentWidget())
    if (auto* main = qobject_cast<CVantrelDlg*>(w)) return main->printing();
  return false;
}

void SetupSettingsUi::OnBnClickedSave() {
  // Order: gate, no-change message, idle check, store confirmation, then the sends.
  if (PrintingGateClosed()) return;
  if (services::IsPrintParaChanged() == 0) {
    ShowLangMessage(kMsgParaNoChange);
    return;
  }
  if (ConfirmPrinterIdle() != 1) return;
  if (ShowLangMessage(kMsgStoreSetup) != kIdOk) return;
  PanelLink& link = CurrentPanelLink();
  bool failed = false;
  if (services::IsRoundModeChange()) {
    // Soften code 3 gives level 0, and code 0 gives level 3.
    const int level = StepLevelOfSoftenCode(engine::Kest_GetSoftenIntence(PrinterBlock()));
    // The step table and step offsets are sent only when they changed. Voltage settings are always
    // sent. Any failure gives one connect-error message.
    if (services::IsMulParasEntryChanged(&W[off::kStepOffset], level)) {
      if (RunJob([&link, level] { return link.SaveAndSendStepTable(level); }) == 1) services::SaveMulParasSnapshot();
      else failed = true;
    }
    services::JudgeStoreStepParas(level, 1);
    if (services::IsStepOffsetChanged()) {
      if (RunJob([&link] { return link.ApplyStepParas(); }) == 1) services::SaveStepOffsetSnapshot();
      else failed = true;
    }
  }
  if (RunJob([&link] { return link.ApplyVoltageSettings(); }) == 1) services::SaveVoltageSnapshot();
  else failed = true;
  if (failed) ShowLangMessage(kMsgConnectError);
  UpdateSaveCaption();
}

void SetupSettingsUi::OnBnClickedExportProfile() {
  // No owner window, the pfg suffix on a bare name, and "*.pfg" as the initial name.
  const QString path = CurrentPrompter().SaveFileName(nullptr, ProfileFilters(), "pfg", "*.pfg");
  if (path.isEmpty()) return;
  // Repaints the area the dialog covered before the blocking write.
  dlg_->repaint();
  if (services::SaveParaFile(path.toUtf8().toStdString()) != 1)
    CurrentPrompter().MessageBox(dlg_, ProfileWriteFailedText(gLanguage), QString::fromLatin1(kAppCaption),
                                 PromptButtons::Ok);
}

void SetupSettingsUi::OnBnClickedImportProfile() {
  // Each group is sent in kImportApplyOrder and snapshotted only on success. A failure does not
  // stop the later groups, and the keypad parameters follow. Both the hook and the nearest
  // CVantrelDlg refresh their texts.
  if (!PrintingGateClosed()) {
    const QString path = CurrentPrompter().OpenFileName(nullptr, ProfileFilters());
    if (!path.isEmpty()) {
      dlg_->repaint();
      services::PfgProfile record{};
      if (services::LoadParaFile(path.toUtf8().toStdString(), record) != 1) {
        ShowWordMessage(kTipProfileInvalid, gLanguage);
      } else {
        services::ApplyParaFileRecord(record);
        PanelLink& link = CurrentPanelLink();
        bool failed = false;
        for (ImportApply a : kImportApplyOrder) {
          const int r = RunJob([&link, a] {
            switch (a) {
              case ImportApply::Voltage: return link.ApplyVoltageSettings();
              case ImportApply::PrintSettings: return link.ApplyPrintSettings();
              case ImportApply::MainAlign: return link.ApplyMainAlignSettings();
              case ImportApply::StepParas: return link.ApplyStepParas();
              case ImportApply::StepTable: return link.ApplyStepTable();
            }
            return 0;
          });
          if (r == 1) SnapshotAfter(a);
          else failed = true;
        }
        if (RunJob([&link] { return link.SendKeyPadParams(); }) != 1) failed = true;
        if (failed) ShowLangMessage(kMsgConnectError);
        if (hooks_.set_texts) hooks_.set_texts(gConnected);
        for (QWidget* w = dlg_->parentWidget(); w; w = w->parentWidget())
          if (auto* main = qobject_cast<CVantrelDlg*>(w)) {
            main->SetTexts(gConnected);
            break;
          }
      }
    }
  }
  // Runs on every path, gate closed, cancel and failed load included.
  if (hooks_.show_lamp_values) hooks_.show_lamp_values();
}

void SetupSettingsUi::OnBnClickedPrintPrn() {
  if (PrintingGateClosed()) return;
  // The count is read before the idle check. 0 prints nothing, yet the file dialog still opens.
  const std::uint32_t count = LeadingCount(EditText(kPrintCount));
  if (ConfirmPrinterIdle() != 1) return;
  const QString path = CurrentPrompter().OpenFileName(dlg_, PrintFileFilters());
  if (path.isEmpty()) return;
  dlg_->repaint();
  // One UTF-8 path string serves every copy.
  const std::string file = path.toUtf8().toStdString();
  PanelLink& link = CurrentPanelLink();
  // Only a RunJob result of 0 stops the copies. Any other result goes on to the next.
  for (std::uint32_t i = 0; i < count; ++i)
    if (RunJob([&link, &file] { return link.PrintFile(file); }) == 0) break;
}

}  // namespace palvor::panel
