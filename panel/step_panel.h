// CVantrelTwo: the step and alignment panel. A round, frameless, modal
// dialog built from template 105 (objectName = control id), dragged by any
// background point. Every edit lands in PcAlignPara at once; only the Save
// buttons send, each send a job on the job runner through the PanelLink, and
// a snapshot follows only a send that succeeded. Saves and test prints do
// nothing while a job prints or the link is held.
#pragma once
#include <QDialog>
#include <QIcon>
#include <QRegion>

#include <cstdint>

#include "panel/round_window.h"
#include "panel/step_panel_calc.h"

namespace palvor::panel {

class CVantrelTwo : public QDialog {
  Q_OBJECT
public:
  explicit CVantrelTwo(QWidget* parent = nullptr);

  bool OnInitDialog();
  void SetTexts(std::uint32_t connected);
  // Every text whole in its control, each level name too.
  void FitTexts();
  void ShowStepCoefs();
  void OnButtonOK() { accept(); }
  void OnSoftenLevelMenu();
  void OnSoftenLevelSelect(std::uint32_t id);
  void OnChangeStepCoef(std::uint32_t editId);
  void OnCalcStepCoef(std::uint32_t buttonId);
  void OnFineAdjustStep();
  void OnSaveStepParas();
  void OnSendStepParas();
  void OnSendAlignParas();
  void OnChangeAlign(std::uint32_t editId);
  void OnPrintStepPattern(std::uint8_t passes);
  void OnPrintPattern18() { PrintAlignPattern(18); }
  void OnPrintPattern19() { PrintAlignPattern(19); }
  void OnPrintPattern30() { PrintAlignPattern(30); }
  int OnNcHitTest(const QPoint&) const { return 2; }  // the whole window is the caption

  QWidget* Control(std::uint32_t id) const;
  std::uint32_t softStepId() const { return m_softStepId; }
  const QRegion& region() const { return region_; }

protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

private:
  void BuildContents();
  void SkinButtons();
  void OnCtlColor();
  void Wire();
  const step::SoftLevel& Level() const;
  // The byte offset in PcAlignPara of a coefficient edit's word in the entry shown.
  std::size_t WordOffset(const step::StepRow& row) const;
  void StoreCoef(const step::StepRow& row, std::uint32_t value);
  void SetEditText(std::uint32_t id, const QString& text);
  QString EditText(std::uint32_t id) const;
  // Whether a print holds the printer: then nothing is sent.
  bool PrinterBusy() const;
  void PrintAlignPattern(std::uint8_t pattern);

  std::uint32_t m_softStepId = step::kMenuClose;
  QIcon icon_;
  QRegion region_;
  int width_ = 706, height_ = 706;
  WindowDrag drag_;
};

// Runs the panel modally over parent (the factory of PanelKind::Step).
int RunStepPanel(QWidget* parent);

}  // namespace palvor::panel
