// CHeadOpt from template 196 (295 x 125 dialog units). The mask reads only the
// boxes shown, so a count above four cannot shift a box past bit 31.
#include "panel/head_opt.h"

#include <QCheckBox>
#include <QPushButton>

#include <algorithm>

#include "panel/app.h"
#include "panel/dialog_units.h"
#include "panel/fonts.h"
#include "panel/prompter.h"

namespace palvor::panel {

// Object names carry the control ids (boxes 1193 to 1196, All 1197, OK 1, Cancel 2), which
// FindControl looks up by number. The fixed size is 443 x 203 pixels: (295*6+2)/4 = 443 and
// (125*13+4)/8 = 203.
CHeadOpt::CHeadOpt(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Tips");
  setModal(true);
  setFont(PanelFont(9));
  setFixedSize(DuToPxX(295), DuToPxY(125));
  const int xs[kHeadBoxes] = {47, 108, 169, 220};
  for (int i = 0; i < kHeadBoxes; ++i) {
    boxes_[i] = new QCheckBox(QString::number(i + 1), this);
    boxes_[i]->setObjectName(QString::number(1193 + i));
    boxes_[i]->setGeometry(DuToPx(QRect(xs[i], 38, 20, 10)));
  }
  all_ = new QCheckBox("All", this);
  all_->setObjectName("1197");
  all_->setGeometry(DuToPx(QRect(137, 63, 45, 10)));
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("1");
  ok_->setGeometry(DuToPx(QRect(71, 86, 50, 14)));
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("2");
  cancel_->setGeometry(DuToPx(QRect(171, 86, 50, 14)));
  // Cancel rejects without touching head_mask_, so GetHeadMask keeps its earlier value, 0 if OK
  // never succeeded.
  connect(all_, &QCheckBox::clicked, this, [this] { OnBnClickedAll(); });
  connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

// Texts and box visibility are set on the first show only, so a SetHeadCount after that does not
// change which boxes show.
void CHeadOpt::showEvent(QShowEvent* e) {
  if (!initialised_) OnInitDialog();
  QDialog::showEvent(e);
}

bool CHeadOpt::OnInitDialog() {
  initialised_ = true;
  // Only language 0 gets Chinese texts; language 1 shows English like the rest.
  const bool zh = gLanguage == 0;
  all_->setText(QString::fromUtf8(zh ? "全选" : "All"));
  ok_->setText(QString::fromUtf8(zh ? "确定" : "OK"));
  cancel_->setText(QString::fromUtf8(zh ? "取消" : "Cancel"));
  // A count of 2 shows boxes 1 and 2 and hides 3 and 4; a count of 0 hides all four.
  const std::uint32_t shown = std::min<std::uint32_t>(head_count_, kHeadBoxes);
  for (int i = 0; i < kHeadBoxes; ++i) boxes_[i]->setVisible(static_cast<std::uint32_t>(i) < shown);
  return true;
}

void CHeadOpt::OnBnClickedAll() {
  const bool on = all_->isChecked();
  // Hidden boxes are ticked too; OnOK reads only the shown ones.
  for (QCheckBox* b : boxes_) b->setChecked(on);
}

// Bit i stands for box i+1, so boxes 1 and 3 ticked give mask 5. With no shown box ticked the
// message appears and the dialog stays open.
void CHeadOpt::OnOK() {
  const std::uint32_t shown = std::min<std::uint32_t>(head_count_, kHeadBoxes);
  std::uint32_t mask = 0;
  for (std::uint32_t i = 0; i < shown; ++i)
    if (boxes_[i]->isChecked()) mask |= 1u << i;
  if (mask == 0) {
    CurrentPrompter().MessageBox(this, HeadNullText(gLanguage), QString::fromLatin1(kAppCaption), PromptButtons::Ok);
    return;
  }
  head_mask_ = mask;
  accept();
}

QString HeadNullText(std::uint8_t language) {
  return QString::fromUtf8(language == 0 ? "没有选择喷头，请进行选择！" : "The option is null, please choose!");
}

}  // namespace palvor::panel
