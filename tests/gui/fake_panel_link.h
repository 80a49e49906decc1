// A recording PanelLink for the gui tests: the search answers from a list the
// test builds, every call is written to calls ("SetOpenParams eth-a", "3",
// "7 kind 14", "ApplyPrintSettings", "Hori2Test 2", ...), and the jobs fill the
// parameter copies as the real ones do: an apply copies its group of
// PcAlignPara into gPrinterPara whatever its result; SyncMulHeadPara makes the
// printer's multi-head block the synchronised one only when it succeeds.
#pragma once
#include <QString>
#include <QStringList>

#include <array>
#include <cstring>
#include <deque>
#include <span>
#include <functional>
#include <vector>

#include "link/printer_para.h"
#include "link/printer_record.h"
#include "panel/panel_link.h"
#include "services/para_copies.h"

namespace palvor::guitest {

inline link::PrinterRecord MakeRecord(const char* adapter, std::uint32_t status,
                                      std::array<std::uint8_t, 4> quad,
                                      std::array<std::uint8_t, 6> mac) {
  link::PrinterRecord r = link::EmptyPrinterRecord();
  link::SetAdapterName(r, adapter);
  r.Status = status;
  std::memcpy(r.BoardQuad, quad.data(), 4);
  r.PrinterMac = link::MacWord(std::span<const std::uint8_t, 6>(mac));
  r.HostMac = 0x0000AABBCCDDEEFFull;
  r.PrinterIp = 0x1901A8C0u;
  r.HostIp = 0xBC01A8C0u;
  return r;
}

class FakePanelLink final : public panel::PanelLink {
public:
  FakePanelLink() { panel::SetPanelLink(this); }
  ~FakePanelLink() override { panel::SetPanelLink(nullptr); }

  std::vector<link::PrinterRecord> printers;  // the next search's answers
  int para_result = 1;
  bool link_held = false;
  int store_result = 1;
  std::uint32_t stored_host = 0xC0A801BCu, stored_printer = 0xC0A80119u;  // 192.168.1.188 / .25
  std::function<void()> on_job;  // runs inside each command job
  QStringList calls;
  int live_lists = 0;
  std::uint32_t blocks = 0;
  int apply_result = 1;  // the four applies
  int test_result = 1;   // Hori2Test

  link::PrinterRecord* SearchPrinterList(std::uint16_t param, std::uint32_t timeout_ms) override {
    calls << QString("search %1 %2").arg(param).arg(timeout_ms);
    link::PrinterRecord* head = nullptr;
    for (auto it = printers.rbegin(); it != printers.rend(); ++it) {
      auto* r = new link::PrinterRecord(*it);
      r->Next = head;
      head = r;
    }
    if (head) ++live_lists;
    return head;
  }
  void ReleasePrinterList(link::PrinterRecord* list) override {
    if (list) --live_lists;
    while (list) {
      link::PrinterRecord* n = list->Next;
      delete list;
      list = n;
    }
  }
  void SetOpenParams(const char* adapter, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {
    calls << QString("SetOpenParams %1").arg(adapter);
  }
  int GetPrinterPara() override { return Job("3", para_result); }
  int UpdatePara(std::uint8_t kind) override {
    if (kind == 14) ++blocks;
    return Job(QString("7 kind %1").arg(kind), 1);
  }
  int SaveOrGetMulHeadPara(std::uint8_t kind, std::uint8_t half) override {
    return Job(QString("mulhead %1 %2").arg(kind).arg(half), 1);
  }
  int ReadWaveInfo() override { return Job("205", 1); }
  std::uint32_t ParaBlockCount() override { return blocks; }
  int StartPrnListener() override {
    calls << "listen";
    return 1;
  }
  void StopPrnListener() override { calls << "stop listen"; }
  bool LinkOwnerHeld() override { return link_held; }
  void UpdateIPAddr(const char* text) override { printer_text = text; }
  void UpdateLocalIPAddr(const char* text) override { local_text = text; }
  int GetStoredIPs(std::uint32_t& host, std::uint32_t& printer) override {
    host = stored_host;
    printer = stored_printer;
    return 1;
  }
  int StoreIPs(std::uint32_t host, std::uint32_t printer) override {
    calls << QString("StoreIPs %1 %2").arg(host, 8, 16, QChar('0')).arg(printer, 8, 16, QChar('0'));
    return store_result;
  }
  int ApplyStepParas() override {
    CopyGroup(services::kGroupStep);
    return Job("ApplyStepParas", Result("ApplyStepParas"));
  }
  int ApplyPrintSettings() override {
    CopyGroup(services::kGroupPrintMode);
    return Job("ApplyPrintSettings", Result("ApplyPrintSettings"));
  }
  int ApplyMainAlignSettings() override {
    services::CopyMainAlignSettings();
    return Job("ApplyMainAlignSettings", Result("ApplyMainAlignSettings"));
  }
  int SyncMulHeadPara() override {
    services::RestoreMulHeadPara();
    const int r = Job("SyncMulHeadPara", apply_result);
    if (r == 1)
      std::memcpy(&services::gPrinterParaSync[link::para_off::kMulHeadPara],
                  &link::gPrinterPara[link::para_off::kMulHeadPara], services::kMulHeadSize);
    return r;
  }
  int Hori2Test(std::uint8_t id) override { return Job(QString("Hori2Test %1").arg(id), test_result); }
  QString printer_text, local_text;

  // A job whose name is in `failing` reports 0; the step-table sends record
  // the kinds they would send.
  QStringList failing;
  std::deque<int> print_results;  // PrintFile results in turn; 1 when empty
  int ApplyVoltageSettings() override {
    services::CopyVoltageSettings();
    return Job("ApplyVoltageSettings", Result("ApplyVoltageSettings"));
  }
  int ApplyStepTable() override {
    CopyGroup(services::kGroupStepTable);
    return Job("ApplyStepTable" + ChangedSets(), Result("ApplyStepTable"));
  }
  int SaveAndSendStepTable(int level) override {
    services::SaveCurrentStepParas(level);
    return Job(QString("SaveAndSendStepTable %1").arg(level) + ChangedSets(), Result("SaveAndSendStepTable"));
  }
  int SendKeyPadParams() override { return Job("SendKeyPadParams", Result("SendKeyPadParams")); }
  int PrintFile(const std::string& path) override {
    int r = 1;
    if (!print_results.empty()) {
      r = print_results.front();
      print_results.pop_front();
    }
    return Job("PrintFile " + QString::fromStdString(path), r);
  }

private:
  int Result(const QString& name) const { return failing.contains(name) ? 0 : apply_result; }
  static QString ChangedSets() {
    QString s;
    if (services::IsStepSet0Changed()) s += " kind 6";
    if (services::IsStepSet1Changed()) s += " kind 7";
    return s;
  }
  static void CopyGroup(std::uint16_t group) {
    for (const services::ParaField& f : services::ParaFieldMap()) {
      if (!(f.groups & group)) continue;
      if (f.p == services::kFromVoltType) link::gVoltType.store(services::PcAlignPara[f.w]);
      else std::memcpy(&link::gPrinterPara[f.p], &services::PcAlignPara[f.w], f.width);
    }
  }
  int Job(const QString& name, int result) {
    calls << name;
    if (on_job) on_job();
    return result;
  }
};

}  // namespace palvor::guitest
