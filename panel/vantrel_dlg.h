// CVantrelDlg: the operator's main window. A round, skinned, frameless dialog
// built from its template table (objectName = control id), dragged by any
// background point. Connect searches, confirms the printer idle, reads the
// parameters and switches the skin by rebuilding the window's contents in
// place (the same QDialog, so start-up's exec() goes on serving it), then
// starts the job receiver once. Every call into the link goes through the
// PanelLink and each job through the job runner. The print settings, the
// alignment edits, the Save buttons, the calibration prints and the panel
// buttons live in vantrel_actions.cpp.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QRegion>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "panel/round_window.h"
#include "panel/search_printer_dlg.h"

namespace palvor::panel {

// 1 after a successful connect.
extern std::uint32_t gConnected;
// The skin: 180 offline, 133 online.
extern std::uint32_t gSkinBitmapId;

inline constexpr int kVantrelSize = 706;
inline constexpr int kHtCaption = 2;
// Connect's caption: 15 points, smaller only where the text would cross the
// ring its disc draws 6 px inside the edge with a 2 px pen (kConnectRim, the
// pixels from the disc's edge to the ring's inner side).
inline constexpr int kConnectPoints = 15;
inline constexpr int kConnectRim = 9;

class CVantrelDlg : public QDialog {
  Q_OBJECT
public:
  CVantrelDlg();
  ~CVantrelDlg() override;

  // Builds the contents from the template and sets them up; returns true.
  bool OnInitDialog();
  void SetTexts(std::uint32_t connected);
  void EnableChildControls(bool enable);
  void RecreateWindow();
  void InvalidateControl(std::uint32_t id);
  // The print state from gPrnFileState.
  int OnPrintStatus();
  void OnBnClickedConnect();
  void OnBnClickedMinimize();
  void OnBnClickedApplyIp();
  void OnEnChangeIp();
  void LoadStoredIPTexts();
  void CommitIPTexts();
  void RestoreIPTexts();
  // Print settings: the popup buttons, and the handlers of a chosen command.
  void OnBnClickedDirection();
  void OnBnClickedFeather();
  void OnBnClickedSpeed();
  void OnBnClickedHead();
  void OnBnClickedWhiteColorSeq();
  void OnBnClickedWhiteColorSetup();
  void OnBnClickedBlank();
  void OnBnClickedPrintMode();
  void OnBnClickedLanguage();
  // Hands a chosen command id to its handler; false for an id of none.
  bool OnMenuCommand(std::uint32_t id);
  void OnMenuDirection(std::uint32_t id);
  void OnMenuEclosion(std::uint32_t id);
  void OnMenuSpeed(std::uint32_t id);
  void OnMenuHead(std::uint32_t id);
  void OnMenuWhiteOrder(std::uint32_t id);
  void OnMenuWhiteMode(std::uint32_t id);
  void OnMenuSkipBlank(std::uint32_t id);
  void OnMenuPrintMode(std::uint32_t id);
  void OnMenuLanguage(std::uint32_t id);
  // The last command chosen for a setting button (0: none yet).
  std::uint32_t menuChoice(std::uint32_t button) const;
  // The alignment edits, the Save buttons and the calibration prints.
  void OnEnChangeValue1044();
  void OnEnChangeValue1045();
  void OnEnChangeValue1046();
  void OnEnChangeDistance1047();
  void OnEnChangeDistance1048();
  void OnBnClickedSave();
  void OnBnClickedSaveAlign();
  void OnBnClickedBidiAlign();
  void OnBnClickedVerticalAlign();
  void OnBnClickedCvHDistance();
  void OnBnClickedCwHDistance();
  void OnBnClickedWcVDistance();
  void OnBnClickedWcvVDistance();
  void OnBnClickedAdvancedSetup();
  void OnBnClickedAdvancedAlign();
  void OnBnClickedMech();
  // Connected and, when asked, no print running (nor a print holding the link).
  bool PrinterReady(bool needs_not_printing) const;
  int OnNcHitTest(const QPoint&) const { return kHtCaption; }
  QIcon OnQueryDragIcon() const { return icon_; }

  QWidget* Control(std::uint32_t id) const;
  bool listenStarted() const { return m_bListenStarted != 0; }
  bool printing() const { return m_bPrinting != 0; }
  int recreateCount() const { return recreate_count_; }

  std::array<QString, 4> m_printerIpText, m_localIpText, m_storedPrinterIpText, m_storedLocalIpText;

protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  void BuildContents();
  void ConnectSettings();
  void PopupFor(std::uint32_t button);
  void ShowChoice(std::uint32_t button, std::uint32_t id);
  void ChooseSetting(std::uint32_t id);
  void StoreUIntEdit(std::uint32_t edit, std::uint32_t limit, std::initializer_list<std::size_t> fields);
  void StoreDistance(std::uint32_t edit, std::size_t field);
  void RunPattern(std::uint32_t button);
  void SkinButtons();
  void OnCtlColor();
  void UpdatePictures();
  void ReadOctets();
  // Every text whole in its control, the setting captions of every value too.
  void FitTexts();
  QString JoinOctets(const std::array<QString, 4>& octets) const;

  QIcon icon_;
  QRegion region_;
  int width_ = kVantrelSize, height_ = kVantrelSize;
  std::uint32_t m_bListenStarted = 0;
  std::uint32_t m_bPrinting = 0;
  bool restoring_ = false;
  int recreate_count_ = 0;
  OpenParams connected_;
  bool has_connected_ = false;
  WindowDrag drag_;
  std::map<std::uint32_t, std::uint32_t> m_menuChoice;
};

// The print thread's state sink: hands the state to OnPrintStatus on the
// window by a queued call and waits for it in 100 ms steps, returning at once
// when the window has gone. Installed for the window's life by InstallPrintStateSink.
void InstallPrintStateSink(CVantrelDlg* dlg);
void RemovePrintStateSink();
// The sink itself (what the print thread calls).
void PrintStateToWindow(int state);

}  // namespace palvor::panel
