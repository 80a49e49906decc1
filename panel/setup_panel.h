// CVantrelOne: the setup panel. A round, skinned, frameless modal dialog built
// from template 103 (objectName = control id), dragged by any background
// point. It carries the operator's direct printer actions: jogging (an event
// filter on the panel and its children, setup_motion.cpp), maintenance, lamps,
// origin, home and the nozzle check (setup_actions.cpp). Every way of closing
// goes through DestroyWindow, which stops running jogs and the jog thread.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QRegion>

#include <cstdint>

#include "panel/round_window.h"

class QEvent;

namespace palvor::panel {

class SetupSettingsUi;
inline constexpr int kSetupSize = 706;

class CVantrelOne : public QDialog {
  Q_OBJECT
public:
  explicit CVantrelOne(QWidget* parent = nullptr);
  ~CVantrelOne() override;

  // Builds the contents and starts the jog thread; returns true.
  bool OnInitDialog();
  // Captions and the version line (the settings' texts join here).
  void SetTexts(std::uint32_t connected);
  // The five lamp values of PcAlignPara into their edits.
  void ShowLampValues();
  // Every text whole in its control, each popup item too.
  void FitTexts();
  // Stops running jogs and the jog thread; runs however the panel closes.
  void DestroyWindow();
  int OnNcHitTest(const QPoint&) const { return 2; }  // the caption everywhere
  QWidget* Control(std::uint32_t id) const;
  // The settings, sequences, Save, profiles and Print PRN (setup_settings_ui.*),
  // whose handlers carry the panel's OnMenu*, OnEnChange* and OnBnClicked* names.
  SetupSettingsUi& Settings() const { return *settings_; }
  const QRegion& region() const { return region_; }

  // The jog event filter: true when the event was consumed.
  bool PreTranslateMessage(QObject* target, QEvent* e);
  void OnBnClickedJog() {}
  void OnBnClickedStopCarriage();
  void OnBnClickedStopMedia();
  void OnBnClickedPrintOrigin();
  void OnBnClickedHome();
  void OnBnClickedClean();
  void OnBnClickedInkUp();
  void OnBnClickedFlush();
  void OnBnClickedWipe();
  void OnBnClickedCap();
  void OnBnClickedStopMaint();
  void OnBnClickedLampRROn();
  void OnBnClickedLampRROff();
  void OnBnClickedLampLROn();
  void OnBnClickedLampLROff();
  void OnBnClickedLampDistance();
  void OnBnClickedLoadLampPos();
  void OnBnClickedNozzleTest();
  void OnBnClickedCloseNozzle();

  // The maintenance sequence for action 203, 204, 208 or 209.
  void RunMaintenance(std::uint32_t action);

public slots:
  void done(int r) override;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void BuildContents();
  void SkinButtons();
  void OnCtlColor();
  void ConnectButtons();
  void LampCommand(std::uint32_t edit, std::uint16_t code);

  QIcon icon_;
  QRegion region_;
  int width_ = kSetupSize, height_ = kSetupSize;
  bool destroyed_ = false;
  SetupSettingsUi* settings_ = nullptr;  // a child QObject of the panel
  std::uint32_t pressed_jog_ = 0;  // the jog button a left press started
  WindowDrag drag_;
};

// Runs the setup panel modally over parent; its result.
int RunSetupPanel(QWidget* parent);

}  // namespace palvor::panel
