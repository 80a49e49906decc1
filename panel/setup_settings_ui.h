// The setup panel's settings on its controls: the seven popup buttons and
// their choices, the three sequence edits and the voltage base, the settings
// part of SetTexts, Save, the profile export and import and Print PRN. The
// panel owns one SetupSettingsUi, calls Wire() once its controls exist and
// forwards its handlers; controls are found by objectName = control id.
//
// Every link call runs through the job runner; questions and file dialogs
// stay on the GUI thread between the calls. A snapshot follows only a send
// that succeeded; a failed send shows message 0 once and leaves "Save?".
#pragma once
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

class QLineEdit;
class QWidget;

namespace palvor::panel {

struct SetupSettingsHooks {
  std::function<void(std::uint32_t connected)> set_texts;  // the panel's SetTexts
  std::function<void()> show_lamp_values;                  // the panel's ShowLampValues
};

// Control ids of this part of the panel.
namespace setup_id {
inline constexpr std::uint32_t kCutDots = 1006, kRoundBottle = 1009, kWhitePercent = 1026, kSave = 1027,
                               kVarnishPercent = 1035, kImportProfile = 1045, kExportProfile = 1046,
                               kPrintPrn = 1049, kVoltageType = 1059, kChannelSetup = 1062, kWhiteRepeat = 1063,
                               kColorSeq = 1127, kWhiteSeq = 1128, kVoltageBase = 1129, kVarnishSeq = 1135,
                               kPrintCount = 1192;
}  // namespace setup_id

class SetupSettingsUi : public QObject {
public:
  SetupSettingsUi(QWidget* dialog, SetupSettingsHooks hooks);

  // Connects the buttons and edits of this part and limits typing (and what a
  // paste or a drop brings) in the sequence edits to six characters.
  void Wire();

  void OnBnClickedVoltageType();
  void OnBnClickedChannelSetup();
  void OnBnClickedWhiteRepeat();
  void OnBnClickedWhitePercent();
  void OnBnClickedCutDots();
  void OnBnClickedVarnishPercent();
  void OnBnClickedRoundBottle();
  void OnMenuVoltageType(std::uint32_t id);
  void OnMenuChannelSetup(std::uint32_t id);
  void OnMenuWhiteRepeat(std::uint32_t id);
  void OnMenuWhitePercent(std::uint32_t id);
  void OnMenuCutDots(std::uint32_t id);
  void OnMenuVarnishPercent(std::uint32_t id);
  void OnMenuRoundBottle(std::uint32_t id);
  void OnEnChangeColorSeq();
  void OnEnChangeWhiteSeq();
  void OnEnChangeVarnishSeq();
  void OnEnChangeVoltageBase();
  void OnBnClickedSave();
  void OnBnClickedExportProfile();
  void OnBnClickedImportProfile();
  void OnBnClickedPrintPrn();

  // SetTexts steps 3 to 6: voltage base, sequences, setting captions, voltage caption.
  void ShowSettings();
  void RefreshSequenceEdits();
  void UpdateSaveCaption();

  std::uint32_t lastPopupId() const { return m_lastPopupId; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  using MenuHandler = void (SetupSettingsUi::*)(std::uint32_t);
  void Popup(std::uint32_t button, int position, MenuHandler handler);
  void TakeChoice(std::uint32_t button, int position, std::uint32_t id);
  void SetCaption(std::uint32_t id, const QString& text);
  QString EditText(std::uint32_t id) const;
  void SetEditText(std::uint32_t id, const QString& text);
  void InkSeqChanged(std::uint32_t edit, char16_t ink, std::size_t offset);
  void CutSeqEdit(QLineEdit* edit);
  // The main window's printing gate: a print runs or holds the link.
  bool PrintingGateClosed() const;

  QWidget* dlg_;
  SetupSettingsHooks hooks_;
  std::uint32_t m_lastPopupId = 0;
  std::map<const QLineEdit*, QString> m_seqBefore;  // each sequence edit's last text
};

// Texts of this part.
QString ColorMissingText(std::uint8_t language);  // the colour edit's wrong letter
inline constexpr const char* kInkMissingText = "颜色不存在";
QString ProfileWriteFailedText(std::uint8_t language);
// Item text of sub-menu position of the language menu: by command id, or by
// index when id is 0; empty when there is none.
QString SetupMenuItemText(std::uint32_t menu, int position, std::uint32_t id, int index = -1);

}  // namespace palvor::panel
