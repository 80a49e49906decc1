// The printer-search dialog: the first step of Connect. It searches when it
// opens, before it is shown; one answer or none end it unshown (the one
// connectable printer is chosen, anything else is explained), two or more are
// listed for the operator, line 0 selected. OK takes only a connectable line.
// The list lives as long as the dialog object.
#pragma once
#include <QDialog>
#include <QString>

#include <cstdint>

#include "link/printer_record.h"

class QComboBox;

namespace palvor::panel {

// Search parameter and time limit.
inline constexpr std::uint16_t kSearchParam = 71;
inline constexpr std::uint32_t kSearchTimeoutMs = 300;

// The list line of a record in a language (0 Simplified, others English texts).
QString SearchLine(const link::PrinterRecord& rec, std::uint8_t language);
// The messages of one unusable answer and of no answer.
QString NotConnectableText(std::uint8_t language);
QString NoPrinterText(std::uint8_t language);

class PanelLink;

// The open parameters of a chosen printer.
struct OpenParams {
  char adapter[link::kAdapterNameBytes] = {};
  std::uint64_t host_mac = 0, printer_mac = 0;
  std::uint32_t host_ip = 0, printer_ip = 0;
  void Apply(PanelLink& link) const;
};

class CSearchPrinterDlg : public QDialog {
  Q_OBJECT
public:
  CSearchPrinterDlg();
  ~CSearchPrinterDlg() override;

  // Searches and fills the list. True when the dialog already ended (one answer
  // or none): result() then holds kIdOk or kIdCancel.
  bool OnInitDialog();
  // OnInitDialog, then the modal run unless it ended: kIdOk or kIdCancel.
  int DoModal();
  // OK: the selected line when it is connectable, else nothing.
  void OnOK();

  QComboBox* list() const { return list_; }
  int endCode() const { return end_code_; }
  const OpenParams& chosen() const { return chosen_; }

private:
  void Choose(const link::PrinterRecord& rec);
  void End(int code);
  link::PrinterRecord* gPrinterList = nullptr;
  QComboBox* list_ = nullptr;
  int end_code_ = 0;
  OpenParams chosen_;
};

}  // namespace palvor::panel
