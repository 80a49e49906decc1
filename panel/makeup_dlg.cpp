// The closed-nozzle editor. Controls are placed from the template's dialog
// units at the panel's fixed scale (objectName = control id); the captions come
// from the three tables below. The map is read into a scratch buffer first so
// that a damaged file never reaches the editor, and written whole by Apply;
// the checksummed-file routine replaces the old file only after a complete
// write, so a failed Apply leaves it whole.
#include "panel/makeup_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <cstdio>

#include "panel/app.h"
#include "panel/caption_rows.h"
#include "panel/dialog_units.h"
#include "panel/fonts.h"
#include "panel/job_runner.h"
#include "panel/language.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"
#include "panel/text_fit.h"
#include "platform/folders.h"
#include "services/prn_receiver.h"
#include "services/profiles.h"
#include "services/test_job.h"

namespace palvor::panel {
namespace {

// The English table has 1002 before 1001, the Chinese ones after it.
constexpr CaptionRow kCaptionsEn[] = {
    {1206, {"颜色", "顏色", "Color"}},
    {1207, {"屏蔽的喷孔列表", "屏蔽噴孔列表", "Closed Nozzle list"}},
    {1025, {"添加", "添加", "Add"}},
    {1004, {"删除", "刪除", "Delete"}},
    {1005, {"应用", "應用", "Apply"}},
    {2, {"退出", "退出", "Quit"}},
    {1002, {"喷孔检测", "噴孔檢測", "Nozzle Check"}},
    {1001, {"喷嘴测试", "噴嘴測試", "Nozzle Test"}},
    {1203, {"全关", "全關", "Close"}},
    {1205, {"喷头", "噴頭", "Nozzle head"}},
};
// The ids of the two Chinese tables, in their order; CaptionOf takes each text from the matching
// kCaptionsEn row, so the three languages share one set of texts and differ only in order.
constexpr std::uint32_t kCaptionOrderZh[] = {1206, 1207, 1025, 1004, 1005, 2, 1001, 1002, 1203, 1205};

// Linear scan of kCaptionsEn; an id that has no row gets the first row (1206, "Color").
const CaptionRow& CaptionOf(std::uint32_t id) {
  for (const CaptionRow& c : kCaptionsEn)
    if (c.id == id) return c;
  return kCaptionsEn[0];
}

enum class Kind { Label, Combo, Check, Button, List, Edit };
// One control of the template: du is its rectangle in dialog units, hidden means it is built but
// not shown, and text is the Latin-1 caption it starts with before the caption table replaces it.
struct Ctl {
  std::uint32_t id;
  Kind kind;
  QRect du;
  bool hidden;
  const char* text;
};

// Template 200. Drop-down lists give the height of their open list; closed
// they are one line high.
constexpr int kComboLineDu = 12;
const Ctl kTemplate[] = {
    {1205, Kind::Label, {30, 25, 41, 8}, true, "Nozzle head"},
    {1201, Kind::Combo, {85, 22, 48, 30}, true, ""},
    {1206, Kind::Label, {39, 44, 34, 8}, false, "Color"},
    {1202, Kind::Combo, {85, 42, 48, 83}, false, ""},
    {1203, Kind::Check, {142, 45, 32, 10}, false, "Close"},
    {1001, Kind::Button, {231, 7, 50, 14}, true, "Nozzle Test"},
    {1002, Kind::Button, {230, 22, 62, 32}, false, "Nozzle Check"},
    {1207, Kind::Label, {51, 67, 83, 8}, false, "Closed Nozzle list"},
    {1204, Kind::List, {52, 81, 126, 67}, false, ""},
    {1208, Kind::Edit, {183, 81, 40, 14}, false, ""},
    {1025, Kind::Button, {231, 81, 50, 14}, false, "Add"},
    {1004, Kind::Button, {231, 102, 50, 14}, false, "Delete"},
    {1005, Kind::Button, {93, 155, 50, 14}, false, "Apply"},
    {2, Kind::Button, {158, 155, 50, 14}, false, "Quit"},
    {1, Kind::Button, {259, 154, 50, 14}, true, "OK"},
};

// Zero-padded to three digits, for example 7 gives "007" and 123 gives "123", so the list's
// alphabetical sorting matches numeric order for nozzles 0 to 399.
QString NozzleText(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return QString::fromLatin1(buf);
}

void Tell(const QString& text) { AppMessageBox(text, PromptButtons::Ok); }

}  // namespace

// Languages other than 0 and 1 take the English rows in their own order through CaptionTableOf; 0
// and 1 pick each row's text in the Chinese order. All texts here are far below the 127-unit limit
// of Add, so no entry is dropped.
CtrlTextTable MakeupTexts(std::uint8_t language) {
  if (language != 0 && language != 1) return CaptionTableOf(kCaptionsEn, language);
  CtrlTextTable t;
  for (std::uint32_t id : kCaptionOrderZh) t.Add(id, Pick(CaptionOf(id).text, language));
  t.End();
  return t;
}

QString MakeupMessageText(MakeupMessage m, std::uint8_t language) {
  const bool zh = language == 0;
  switch (m) {
    case MakeupMessage::OutOfRange:
      return zh ? QString::fromUtf8("喷孔序号超出范围！") : QStringLiteral("The value is out of range!");
    case MakeupMessage::Exists:
      return zh ? QString::fromUtf8("该喷孔序号已存在！") : QStringLiteral("The nozzle number already exists!");
    case MakeupMessage::Choose:
      return zh ? QString::fromUtf8("请选择喷孔!") : QStringLiteral("Choose nozzle number please!");
    case MakeupMessage::Damaged:
      return zh ? QString::fromUtf8("屏蔽喷孔文件已损坏，未加载！")
                : QStringLiteral("The closed nozzle file is damaged and was not loaded!");
  }
  // Reached only for a value outside the enum, which yields an empty text.
  return {};
}

std::string MakeupFilePath() {
  const platform::Folder data = platform::DataFolder();
  // Callers treat the empty path as no file: OnInitDialog skips reading, and OnApply reports a
  // failure.
  return data.ok() ? data.file(kMakeupFileName) : std::string();
}

DlgMakeup::DlgMakeup(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(QString());
  setModal(true);
  setFont(PanelFont(8));
  // The template's 316 by 183 dialog units, converted at the panel's scale; the dialog cannot be
  // resized.
  setFixedSize(DuToPx(QRect(0, 0, 316, 183)).size());
  for (const Ctl& c : kTemplate) {
    QWidget* w = nullptr;
    QRect px = DuToPx(c.du);
    const QString text = QString::fromLatin1(c.text);
    switch (c.kind) {
      case Kind::Label: w = new QLabel(text, this); break;
      case Kind::Combo: {
        auto* cb = new QComboBox(this);
        // The template height is that of the open list; the closed combo gets one 12-unit line
        // instead.
        px.setHeight(DuToPxY(kComboLineDu));
        w = cb;
        break;
      }
      case Kind::Check: w = new QCheckBox(text, this); break;
      case Kind::Button: {
        auto* b = new QPushButton(text, this);
        // Enter on a focused button presses that button; elsewhere the hidden OK.
        b->setAutoDefault(!c.hidden);
        w = b;
        break;
      }
      case Kind::List: {
        auto* l = new QListWidget(this);
        l->setSortingEnabled(true);
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        l->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        w = l;
        break;
      }
      case Kind::Edit: w = new QLineEdit(this); break;
    }
    // The id becomes the object name, which is how Control, FindControl and the caption table find
    // each control.
    w->setObjectName(QString::number(c.id));
    w->setGeometry(px);
    if (c.hidden) w->hide();
  }
  // These casts depend on the template kinds: if 1201 to 1208 stop being a combo, check box, list
  // and line edit, a null pointer is used below.
  head_ = qobject_cast<QComboBox*>(Control(1201));
  row_ = qobject_cast<QComboBox*>(Control(1202));
  close_ = qobject_cast<QCheckBox*>(Control(1203));
  list_ = qobject_cast<QListWidget*>(Control(1204));
  number_ = qobject_cast<QLineEdit*>(Control(1208));
  // The hidden head combo gets only the item "0", so Head() gives head 0.
  head_->addItem(QStringLiteral("0"));
  for (const char* name : kMakeupRowNames) row_->addItem(QString::fromLatin1(name));
  if (auto* ok = qobject_cast<QPushButton*>(Control(1))) ok->setDefault(true);

  // Connects a button's clicked signal to a member handler; the id must name a QPushButton in
  // kTemplate.
  auto button = [this](std::uint32_t id, void (DlgMakeup::*handler)()) {
    connect(qobject_cast<QPushButton*>(Control(id)), &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  };
  button(1025, &DlgMakeup::OnAdd);
  button(1004, &DlgMakeup::OnDelete);
  button(1005, &DlgMakeup::OnApply);
  button(1002, &DlgMakeup::OnNozzleCheck);
  button(1, &DlgMakeup::OnOK);
  // Quit rejects, so DoModal returns kIdCancel.
  connect(qobject_cast<QPushButton*>(Control(2)), &QPushButton::clicked, this, &QDialog::reject);
  // The Close box is stored only by Apply, so ticking it and then switching rows without Apply
  // shows the map's flag again; additions and deletions, by contrast, are already in the map.
  connect(row_, &QComboBox::currentIndexChanged, this, [this] { RefreshNozzleList(); });
  connect(head_, &QComboBox::currentIndexChanged, this, [this] { OnHeadSelChange(); });
}

// FindControl takes a non-const widget, hence the cast.
QWidget* DlgMakeup::Control(std::uint32_t id) const { return FindControl(const_cast<DlgMakeup*>(this), id); }

// An empty combo reports -1; clamping to 0 keeps the offsets inside the map.
std::size_t DlgMakeup::Head() const { return static_cast<std::size_t>(std::max(0, head_->currentIndex())); }
std::size_t DlgMakeup::Row() const { return static_cast<std::size_t>(std::max(0, row_->currentIndex())); }

bool DlgMakeup::OnInitDialog() {
  MakeupTexts(gLanguage).Apply(this);
  const std::string path = MakeupFilePath();
  // Only a file of exactly the map's size with its right sum is used; anything
  // else there is reported, never shown or kept.
  const QFileInfo file(QString::fromStdString(path));
  // Zeroed scratch buffer: MakeupFile changes only when the whole read succeeds, and a missing
  // file leaves the map as it was, with no message.
  MakeupMap read{};
  if (!path.empty() && file.exists()) {
    // The size must be exactly 16,409 bytes, and the read must return 1.
    if (file.isFile() && file.size() == static_cast<qint64>(read.size()) &&
        services::ReadChecksummedFile(path, read.data(), read.size()) == 1)
      MakeupFile = read;
    else
      Tell(MakeupMessageText(MakeupMessage::Damaged, gLanguage));
  }
  // Keeps the index handlers from running while the first items are set; the list is then filled
  // once, explicitly.
  const QSignalBlocker hb(head_), rb(row_);
  head_->setCurrentIndex(0);
  row_->setCurrentIndex(0);
  RefreshNozzleList();
  FitWindowTexts(this);
  return true;
}

int DlgMakeup::DoModal() {
  OnInitDialog();
  // Accepted comes only through OnOK; Quit, the close button and Escape all give kIdCancel.
  return exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

void DlgMakeup::RefreshNozzleList() {
  list_->clear();
  const std::size_t h = Head(), c = Row();
  // Nozzles 0 to 399 inclusive; any nonzero byte counts as closed. For example, head 0, row 7,
  // nozzle 5 is the byte at 2048 × 7 + 5 = 14341.
  for (int n = 0; n <= kMakeupMaxNozzle; ++n)
    if (MakeupFile[NozzleOffset(h, c, static_cast<std::size_t>(n))] != 0) list_->addItem(NozzleText(n));
  // Only the value 1 ticks the box; any other value leaves it clear.
  close_->setChecked(MakeupFile[RowFlagOffset(h, c)] == 1);
}

void DlgMakeup::OnHeadSelChange() { RefreshNozzleList(); }

void DlgMakeup::OnAdd() {
  const QString text = number_->text();
  // An empty field is ignored without a message.
  if (text.isEmpty()) return;
  // The leading number is read, so "12abc" adds 12, while "400", "-1" or "abc" give the
  // out-of-range message.
  const std::optional<int> n = NozzleFromText(text.toStdString());
  if (!n) {
    Tell(MakeupMessageText(MakeupMessage::OutOfRange, gLanguage));
    return;
  }
  std::uint8_t& byte = MakeupFile[NozzleOffset(Head(), Row(), static_cast<std::size_t>(*n))];
  if (byte != 0) {
    Tell(MakeupMessageText(MakeupMessage::Exists, gLanguage));
    return;
  }
  // The sorted list puts the new entry in numeric place; the change stays in memory until Apply.
  list_->addItem(NozzleText(*n));
  byte = 1;
}

void DlgMakeup::OnDelete() {
  const QList<QListWidgetItem*> chosen = list_->selectedItems();
  if (chosen.isEmpty()) {
    Tell(MakeupMessageText(MakeupMessage::Choose, gLanguage));
    return;
  }
  // Single selection, so the front item is the only one.
  QListWidgetItem* item = chosen.front();
  // The entries are "%03d" texts: read as decimal, never octal.
  if (const std::optional<int> n = NozzleFromText(item->text().toStdString()))
    MakeupFile[NozzleOffset(Head(), Row(), static_cast<std::size_t>(*n))] = 0;
  // takeItem gives up the list's ownership of the item, so it is deleted here.
  delete list_->takeItem(list_->row(item));
}

void DlgMakeup::OnApply() {
  // Only the shown row's flag is taken from the box before the whole map is written.
  MakeupFile[RowFlagOffset(Head(), Row())] = close_->isChecked() ? 1 : 0;
  const std::string path = MakeupFilePath();
  // The success text "OK" is not translated; a missing data folder and a failed write both show
  // message 15 of the language file.
  if (!path.empty() && services::WriteChecksummedFile(path, MakeupFile.data(), MakeupFile.size()) == 1) {
    Tell(QStringLiteral("OK"));
  } else {
    ShowLangMessage(kMsgNozzleNumFail);
  }
}

void DlgMakeup::OnNozzleCheck() {
  PanelLink& link = CurrentPanelLink();
  // A running print owns the link: a check print now would interleave with it.
  if (services::gPrnFileState.load() == 1 || link.LinkOwnerHeld()) return;
  // The shown row index goes into the shared channel setting before the job is started.
  services::gMakeupChannel = static_cast<std::int32_t>(Row());
  RunJob([&link] { return link.Hori2Test(kMakeupCheckPattern); });
}

// Reached from the hidden default button and from Return or Enter.
void DlgMakeup::OnOK() { accept(); }

void DlgMakeup::keyPressEvent(QKeyEvent* e) {
  // Return and keypad Enter that the focused control leaves to the dialog accept it, because the
  // hidden OK cannot be clicked; other keys keep QDialog's handling, so Escape rejects.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // The default button is hidden, so the dialog presses it itself.
    OnOK();
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace palvor::panel
