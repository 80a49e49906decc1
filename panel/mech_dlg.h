// MechDlg: the mechanism test. The operator picks a dot pattern, a band and
// the colour rows, types a length in millimetres and prints pattern 33 with
// the printer's own speed and direction. The layout is ours; the controls
// keep their ids as object names.
#pragma once
#include <QDialog>

#include <functional>

namespace palvor::panel {

inline constexpr int kMechTemplateId = 194;
inline constexpr int kMechMinLength = 1;
inline constexpr int kMechMaxLength = 2000;

class MechDlg : public QDialog {
  Q_OBJECT
public:
  // ready tells whether a test print may run now (connected, no print
  // running); without one: connected and the link not held.
  explicit MechDlg(QWidget* parent = nullptr, std::function<bool()> ready = {});

  bool OnInitDialog();
  void OnPrintTest();
  QWidget* Control(int id) const;

private:
  std::function<bool()> ready_;
};

// The message of a length outside 1..2000.
QString MechRangeText(std::uint8_t language);

}  // namespace palvor::panel
