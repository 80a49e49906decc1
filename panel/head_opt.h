// CHeadOpt: the head-choice dialog of the maintenance actions. It shows one
// box per head the printer reports, at most four (the dialog has four boxes),
// and "All"; OK needs at least one head ticked.
#pragma once
#include <QDialog>

#include <cstdint>

class QCheckBox;
class QPushButton;

namespace palvor::panel {

inline constexpr int kHeadBoxes = 4;

class CHeadOpt : public QDialog {
  Q_OBJECT
public:
  explicit CHeadOpt(QWidget* parent = nullptr);

  void SetHeadCount(std::uint32_t count) { head_count_ = count; }
  std::uint32_t GetHeadMask() const { return head_mask_; }

  // Texts and the boxes of the heads; runs when the dialog shows.
  bool OnInitDialog();
  void OnBnClickedAll();
  void OnOK();

  QCheckBox* box(int i) const { return boxes_[i]; }
  QCheckBox* all() const { return all_; }
  QPushButton* ok() const { return ok_; }
  QPushButton* cancel() const { return cancel_; }

protected:
  void showEvent(QShowEvent* e) override;

private:
  std::uint32_t head_count_ = 0;
  std::uint32_t head_mask_ = 0;
  QCheckBox* boxes_[kHeadBoxes] = {};
  QCheckBox* all_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool initialised_ = false;
};

// The message of an OK without a head.
QString HeadNullText(std::uint8_t language);

}  // namespace palvor::panel
