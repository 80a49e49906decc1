// The printer-search dialog. Layout from its template (dialog units at the
// panel's fixed scale); caption and buttons stay Chinese in every language.
#include "panel/search_printer_dlg.h"

#include <QComboBox>
#include <QPushButton>

#include <cstdio>
#include <cstring>

#include "panel/app.h"
#include "panel/dialog_units.h"
#include "panel/job_runner.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"

namespace palvor::panel {

// Each record becomes one list line such as "A.0.0.FF(MAC:..:Connectable)": the four board bytes
// are printed in hex with %X, so {10, 0, 0, 255} reads "A.0.0.FF", followed by the six MAC octets
// in upper-case hex and the status text.
QString SearchLine(const link::PrinterRecord& rec, std::uint8_t language) {
  std::uint8_t mac[6];
  link::MacOctets(rec.PrinterMac, mac);
  char mac_text[256];
  std::snprintf(mac_text, sizeof mac_text, "MAC:%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  // Only language 0 picks the Chinese texts; any other value gives English.
  const bool zh = language == 0;
  const char* state;
  // Status values other than 0, 1 and 2 all show as the error text.
  switch (rec.Status) {
    case 0: state = zh ? "不可联机" : "Unconnectable"; break;
    case 1: state = zh ? "可联机" : "Connectable"; break;
    case 2: state = zh ? "打印机忙" : "Busy"; break;
    default: state = zh ? "错误" : "Error"; break;
  }
  char line[512];
  std::snprintf(line, sizeof line, "%X.%X.%X.%X(%s:%s)", unsigned{rec.BoardQuad[0]},
                unsigned{rec.BoardQuad[1]}, unsigned{rec.BoardQuad[2]}, unsigned{rec.BoardQuad[3]}, mac_text,
                state);
  return QString::fromUtf8(line);
}

QString NotConnectableText(std::uint8_t language) {
  return language == 0 ? QString::fromUtf8("打印机不可联!") : QStringLiteral(" The printer can not be connected!");
}

QString NoPrinterText(std::uint8_t language) {
  if (language == 0)
    return QString::fromUtf8(
        "未扫描到打印机!\n请检查：\n\n1.网络电缆是否正确连接?\n\n2.所连接的网卡是否设置限速?  "
        "如果被限速,进入电脑网络和共享中心-》适配器设置-》在连接打印机的本地连接上右键-》属性-》配置-》高级-"
        "》速度和双工中将网速设置成为自动");
  return QStringLiteral(
      "No printer was found!\nPlease check:\n\n1.Dose network cable connect correctly?\n\n2.Dose max speed "
      "of adapter is limited?  If it dose. Enter network and sharing center->adapter setting->right click "
      "local connect->property->configuration->advance->speed and duplex settings change into auto.");
}

// The dialog-unit rectangles go through DuToPx, so the pixel layout follows the panel's scale; the
// object names are the template's control ids.
CSearchPrinterDlg::CSearchPrinterDlg() : QDialog(nullptr) {
  setWindowTitle(QString::fromUtf8("选择打印机"));
  setFixedSize(DuToPx(QRect(0, 0, 309, 80)).size());
  list_ = new QComboBox(this);
  list_->setObjectName("1198");
  list_->setGeometry(DuToPx(QRect(7, 21, 295, 98)).adjusted(0, 0, 0, 0));
  list_->setFixedHeight(DuToPxY(14));
  auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
  ok->setObjectName("1");
  ok->setGeometry(DuToPx(QRect(67, 59, 50, 14)));
  // OK is the default button, so Enter runs OnOK rather than closing the dialog.
  ok->setDefault(true);
  ok->setAutoDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
  cancel->setObjectName("2");
  cancel->setGeometry(DuToPx(QRect(187, 59, 50, 14)));
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &CSearchPrinterDlg::OnOK);
  connect(cancel, &QPushButton::clicked, this, [this] { End(kIdCancel); });
}

// The list comes from OnInitDialog's search and is released through the current panel link;
// clearing the pointer keeps a second release from happening.
CSearchPrinterDlg::~CSearchPrinterDlg() {
  if (gPrinterList) {
    CurrentPanelLink().ReleasePrinterList(gPrinterList);
    gPrinterList = nullptr;
  }
}

// end_code_ keeps the panel's own id, and done() maps only kIdOk to Accepted; DoModal requires
// both to report kIdOk.
void CSearchPrinterDlg::End(int code) {
  end_code_ = code;
  done(code == kIdOk ? QDialog::Accepted : QDialog::Rejected);
}

void OpenParams::Apply(PanelLink& link) const {
  link.SetOpenParams(adapter, host_mac, printer_mac, host_ip, printer_ip);
}

void CSearchPrinterDlg::Choose(const link::PrinterRecord& rec) {
  // Zeroing the whole field first leaves its last byte zero, because the copy below stops one byte
  // short of the field.
  std::memset(chosen_.adapter, 0, sizeof chosen_.adapter);
  // The record's name is terminated within its field; copy at most 259 bytes.
  std::memcpy(chosen_.adapter, rec.AdapterName, sizeof chosen_.adapter - 1);
  chosen_.host_mac = rec.HostMac;
  chosen_.printer_mac = rec.PrinterMac;
  chosen_.host_ip = rec.HostIp;
  chosen_.printer_ip = rec.PrinterIp;
  // chosen_ stays readable through chosen() after the parameters have been handed to the link.
  chosen_.Apply(CurrentPanelLink());
}

bool CSearchPrinterDlg::OnInitDialog() {
  PanelLink& link = CurrentPanelLink();
  link::PrinterRecord* found = nullptr;
  // The search runs as a job; the lambda writes the list head through its reference capture and
  // returns 1 as the job's result.
  RunJob([&] {
    found = link.SearchPrinterList(kSearchParam, kSearchTimeoutMs);
    return 1;
  });
  gPrinterList = found;
  int k = 0;
  // Combo index k is the record's position in the linked list, which OnOK relies on when it walks
  // the list again.
  for (const link::PrinterRecord* r = gPrinterList; r; r = r->Next, ++k)
    list_->insertItem(k, SearchLine(*r, gLanguage));
  // With two or more answers the first line is selected, and false tells DoModal to show the
  // dialog.
  if (k >= 2) {
    list_->setCurrentIndex(0);
    return false;
  }
  // A single answer ends the dialog unshown: it is chosen only when its status is connectable,
  // otherwise the operator is told and the dialog ends as cancelled.
  if (k == 1) {
    if (gPrinterList->Status == link::kPrinterConnectable) {
      Choose(*gPrinterList);
      End(kIdOk);
    } else {
      AppMessageBox(NotConnectableText(gLanguage), PromptButtons::Ok);
      End(kIdCancel);
    }
    return true;
  }
  // No answer at all leaves the list empty and ends as cancelled.
  AppMessageBox(NoPrinterText(gLanguage), PromptButtons::Ok);
  End(kIdCancel);
  return true;
}

int CSearchPrinterDlg::DoModal() {
  // The reset matters when Escape or the close box ends the dialog without End: the result is then
  // kIdCancel.
  end_code_ = kIdCancel;
  // When OnInitDialog has already ended the dialog, exec is never entered.
  if (OnInitDialog()) return end_code_;
  const int r = exec();
  return r == QDialog::Accepted && end_code_ == kIdOk ? kIdOk : kIdCancel;
}

void CSearchPrinterDlg::OnOK() {
  // An index of -1, or a selected line that is not connectable, matches nothing, so the dialog
  // stays open.
  const int index = list_->currentIndex();
  int k = 0;
  for (const link::PrinterRecord* r = gPrinterList; r; r = r->Next, ++k) {
    if (k == index && r->Status == link::kPrinterConnectable) {
      Choose(*r);
      End(kIdOk);
      return;
    }
  }
}

}  // namespace palvor::panel
