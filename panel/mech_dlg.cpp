// The dialog is built in code; its combo texts are the same in every language.
// A test print only starts on a connected printer with no print running: a
// pattern sent in the middle of a job would end up inside it.
#include "panel/mech_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "link/printer_para.h"
#include "panel/app.h"
#include "panel/job_runner.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"
#include "panel/vantrel_dlg.h"
#include "services/test_job.h"

namespace palvor::panel {
namespace {

// Control ids, used as object names so that Control finds the widgets.
constexpr int kLength = 1190;
constexpr int kPattern = 1191;
constexpr int kMode = 1210;
constexpr int kPrint = 1001;
// Check boxes Y, M, C and K, in the same order as gMechColorFlags.
constexpr std::array<int, 4> kColours{1186, 1187, 1188, 1189};
// The pattern number passed to Hori2Test.
constexpr std::uint8_t kMechPattern = 33;

struct Labels {
  const char* title;
  const char* length;
  const char* pattern;
  const char* mode;
  const char* print;
};

// 0 Simplified, 1 Traditional, any other value English.
Labels LabelsOf(std::uint8_t language) {
  if (language == 0) return {"机械测试", "长度(mm)", "点型", "模式", "打印测试"};
  if (language == 1) return {"機械測試", "長度(mm)", "點型", "模式", "打印測試"};
  return {"Mechanism test", "Length (mm)", "Dots", "Band", "Print Test"};
}

// A whole decimal number with blanks around it, or -1.
int WholeNumber(const QString& text) {
  const QString t = text.trimmed();
  // At most nine digits, so v stays below 1,000,000,000 and cannot overflow an int; signs and
  // inner blanks give -1, and "0100" gives 100.
  if (t.isEmpty() || t.size() > 9) return -1;
  int v = 0;
  for (QChar c : t) {
    if (c < u'0' || c > u'9') return -1;
    v = v * 10 + (c.unicode() - u'0');
  }
  return v;
}

}  // namespace

QString MechRangeText(std::uint8_t language) {
  if (language != 0) return QStringLiteral("The value should be between 1 and 2000!");
  return QString::fromUtf8("数值应在1到2000之间！");
}

MechDlg::MechDlg(QWidget* parent, std::function<bool()> ready) : QDialog(parent), ready_(std::move(ready)) {
  if (!ready_)
    ready_ = [] { return gConnected == 1 && !CurrentPanelLink().LinkOwnerHeld(); };
  const Labels l = LabelsOf(gLanguage);
  setWindowTitle(QString::fromUtf8(l.title));
  auto* grid = new QGridLayout(this);
  // Names a widget with its id and returns it for addWidget.
  auto named = [](QWidget* w, int id) {
    w->setObjectName(QString::number(id));
    return w;
  };
  grid->addWidget(new QLabel(QString::fromUtf8(l.pattern), this), 0, 0);
  grid->addWidget(named(new QComboBox(this), kPattern), 0, 1, 1, 3);
  grid->addWidget(new QLabel(QString::fromUtf8(l.mode), this), 1, 0);
  grid->addWidget(named(new QComboBox(this), kMode), 1, 1, 1, 3);
  grid->addWidget(new QLabel(QString::fromUtf8(l.length), this), 2, 0);
  grid->addWidget(named(new QLineEdit(this), kLength), 2, 1, 1, 3);
  const char* colours[] = {"Y", "M", "C", "K"};
  for (int k = 0; k < 4; ++k) grid->addWidget(named(new QCheckBox(QString::fromLatin1(colours[k]), this), kColours[k]), 3, k);
  auto* print = new QPushButton(QString::fromUtf8(l.print), this);
  // With no auto-default button, Enter in the length field does not start a print.
  print->setAutoDefault(false);
  grid->addWidget(named(print, kPrint), 4, 0, 1, 4);
  connect(print, &QPushButton::clicked, this, [this] { OnPrintTest(); });
  // Runs at the end of construction, so the combos and the length are filled before the dialog is
  // shown.
  OnInitDialog();
}

QWidget* MechDlg::Control(int id) const { return findChild<QWidget*>(QString::number(id)); }

bool MechDlg::OnInitDialog() {
  auto* pattern = qobject_cast<QComboBox*>(Control(kPattern));
  auto* mode = qobject_cast<QComboBox*>(Control(kMode));
  // Cleared first, so a repeated call does not add the items twice.
  pattern->clear();
  for (const char* t : {"追点", "小", "中", "大"}) pattern->addItem(QString::fromUtf8(t));
  mode->clear();
  for (const char* t : {"白", "彩", "光油"}) mode->addItem(QString::fromUtf8(t));
  pattern->setCurrentIndex(0);
  mode->setCurrentIndex(0);
  // Each run resets the length to 100 mm, inside the 1 to 2000 range.
  qobject_cast<QLineEdit*>(Control(kLength))->setText(QStringLiteral("100"));
  return true;
}

void MechDlg::OnPrintTest() {
  // When not ready, the click is ignored without a message.
  if (!ready_()) return;
  const int n = WholeNumber(qobject_cast<QLineEdit*>(Control(kLength))->text());
  // A bad text gives -1, so "abc", "0" and "2001" all get the range message.
  if (n < kMechMinLength || n > kMechMaxLength) {
    CurrentPrompter().MessageBox(this, MechRangeText(gLanguage), QString::fromLatin1(kAppCaption), PromptButtons::Ok);
    return;
  }
  services::gMechTestLength = static_cast<std::uint32_t>(n);
  // The combo indexes are passed as they are: pattern 0 to 3, mode 0 to 2.
  services::gMechTestPattern = qobject_cast<QComboBox*>(Control(kPattern))->currentIndex();
  services::gMechTestMode = qobject_cast<QComboBox*>(Control(kMode))->currentIndex();
  services::gTestResIndex = 1;
  for (int k = 0; k < 4; ++k)
    services::gMechColorFlags[k] = qobject_cast<QCheckBox*>(Control(kColours[k]))->isChecked() ? 1 : 0;
  const auto& p = link::gPrinterPara;
  // Two little-endian bytes of the printer parameters; for example 0x10 followed by 0x02 gives
  // 0x0210, which is 528.
  services::gTestSpeedCode = static_cast<std::uint16_t>(p[link::para_off::kPrintSpeed] | (p[link::para_off::kPrintSpeed + 1] << 8));
  PanelLink& pl = CurrentPanelLink();
  // All the test settings above are written before the job is started.
  RunJob([&pl] { return pl.Hori2Test(kMechPattern); });
}

}  // namespace palvor::panel
