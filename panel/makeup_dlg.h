// DlgMakeup: the closed-nozzle editor (template 200). It keeps the whole
// closed-nozzle map (makeup_map.h) as a member while it is open: additions and
// deletions change only the map, Apply stores the shown row's "Close" box and
// writes the whole map through the checksummed-file routine. A file that is
// there but damaged is not used (the editor starts from the zeroed map and
// says so). Nozzle Check prints the shown row's check pattern through the
// PanelLink and the job runner, unless a print is running or holds the link.
#pragma once
#include <QDialog>
#include <QString>

#include <cstdint>
#include <string>

#include "panel/makeup_map.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;

namespace palvor::panel {

class CtrlTextTable;

// The caption table of a language (0 Simplified, 1 Traditional, other English).
CtrlTextTable MakeupTexts(std::uint8_t language);

// The editor's messages in a language.
enum class MakeupMessage { OutOfRange, Exists, Choose, Damaged };
QString MakeupMessageText(MakeupMessage m, std::uint8_t language);

// The row combo's items, in channel-row order.
inline constexpr const char* kMakeupRowNames[kMakeupRows] = {"Y2", "Y1", "M2", "M1", "C2", "C1", "K2", "K1"};

// The closed-nozzle check pattern.
inline constexpr std::uint8_t kMakeupCheckPattern = 34;

// Where the map is kept: MakeupFile5113W.cfg in the data folder (empty when
// there is no data folder).
std::string MakeupFilePath();

class DlgMakeup : public QDialog {
  Q_OBJECT
public:
  explicit DlgMakeup(QWidget* parent = nullptr);

  // Captions, the file, the first items, the list.
  bool OnInitDialog();
  // OnInitDialog, then the modal run: kIdOk (Enter) or kIdCancel.
  int DoModal();

  void RefreshNozzleList();
  void OnHeadSelChange();
  void OnAdd();
  void OnDelete();
  void OnApply();
  void OnNozzleCheck();
  // Enter: the hidden default button.
  void OnOK();

  QWidget* Control(std::uint32_t id) const;
  const MakeupMap& map() const { return MakeupFile; }

protected:
  void keyPressEvent(QKeyEvent* e) override;

private:
  std::size_t Head() const;
  std::size_t Row() const;

  MakeupMap MakeupFile{};
  QComboBox* head_ = nullptr;
  QComboBox* row_ = nullptr;
  QCheckBox* close_ = nullptr;
  QListWidget* list_ = nullptr;
  QLineEdit* number_ = nullptr;
};

}  // namespace palvor::panel
