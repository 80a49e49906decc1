// A recording PanelLink for the gui tests: the search answers from a list the
// test builds, every call is written to calls ("SetOpenParams eth-a", "3",
// "7 kind 14", "ApplyPrintSettings", "Hori2Test 2", ...), and the jobs fill the
// parameter copies as the real ones do: an apply copies its group of
// PcAlignPara into gPrinterPara whatever its result; SyncMulHeadPara makes the
// printer's multi-head block the synchronised one only when it succeeds.
#pragma once
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <span>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "link/printer_para.h"
#include "link/printer_record.h"
#include "panel/panel_link.h"
#include "services/para_copies.h"

namespace palvor::guitest {

// Builds one search answer from an empty record: the adapter name, the status and the four board
// bytes come from the arguments, the printer MAC is packed from its six bytes by MacWord, and the
// host MAC and both IP words are the same fixed values for every record.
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

// Construction installs this object as the panel link and destruction clears it, so destroying any
// instance leaves no link installed, even when another instance was installed after it.
class FakePanelLink final : public panel::PanelLink {
public:
  FakePanelLink() { panel::SetPanelLink(this); }
  ~FakePanelLink() override { panel::SetPanelLink(nullptr); }

  // Copied afresh by every search, so changing it between searches changes only later answers.
  std::vector<link::PrinterRecord> printers;  // the next search's answers
  int para_result = 1;
  bool link_held = false;
  int store_result = 1;
  std::uint32_t stored_host = 0xC0A801BCu, stored_printer = 0xC0A80119u;  // 192.168.1.188 / .25
  // Runs after the job's name is added to calls and before its result is returned, so a test can
  // look at calls or the parameter copies while a job is still in progress.
  std::function<void()> on_job;  // runs inside each command job
  QStringList calls;
  // Lists handed out and not yet released; an empty search returns nullptr and is not counted, so
  // a balanced test ends at zero.
  int live_lists = 0;
  // Reported by ParaBlockCount and raised only by kind-14 reads.
  std::uint32_t blocks = 0;
  int apply_result = 1;  // the four applies
  int test_result = 1;   // Hori2Test

  // Walks printers backwards, pushing each new copy in front, so the list keeps the vector's
  // order: printers {A, B} gives A then B. The caller owns every node and must return the list
  // through ReleasePrinterList.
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
  // Frees the nodes along Next; a null list leaves live_lists unchanged.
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
  int update_result = 1;
  bool tag_blocks = true;  // a kind-14 read brings a tagged block
  int UpdatePara(std::uint8_t kind) override {
    // A block is counted before the job runs and only when update_result is nonzero, so a failing
    // kind-14 read adds none.
    if (kind == 14 && tag_blocks && update_result) ++blocks;
    return Job(QString("7 kind %1").arg(kind), update_result);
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
    // Both words are written as eight lower-case hex digits, so the default stored_host gives
    // "StoreIPs c0a801bc c0a80119".
    calls << QString("StoreIPs %1 %2").arg(host, 8, 16, QChar('0')).arg(printer, 8, 16, QChar('0'));
    return store_result;
  }
  int ApplyStepParas() override {
    // The group is copied before the job, so gPrinterPara changes even when the job reports 0.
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
    // The multi-head block is restored first, and only a result of exactly 1 copies that block
    // from gPrinterPara into gPrinterParaSync; any other result leaves the synchronised copy as it
    // was.
    services::RestoreMulHeadPara();
    const int r = Job("SyncMulHeadPara", apply_result);
    if (r == 1)
      std::memcpy(&services::gPrinterParaSync[link::para_off::kMulHeadPara],
                  &link::gPrinterPara[link::para_off::kMulHeadPara], services::kMulHeadSize);
    return r;
  }
  int Hori2Test(std::uint8_t id) override { return Job(QString("Hori2Test %1").arg(id), test_result); }
  // Stop requests of the job runner (GUI thread, while a job runs elsewhere).
  std::atomic<int> aborts{0};
  std::atomic<int> ends{0};
  void AbortJob() override { ++aborts; }
  void EndStoppedJob() override { ++ends; }
  QString printer_text, local_text;
  // The alignment groups: a group is copied only when it changed, as the real
  // apply does. (The step table's send is with the setup panel's below.)
  int ApplyAlignParas() override {
    // Each group is copied only when its changed check is true at call time; the result is
    // apply_result alone, since failing does not cover this job.
    if (services::IsAlignGroupAChanged()) CopyGroup(services::kGroupAlignA);
    if (services::IsAlignGroupBChanged()) CopyGroup(services::kGroupAlignB);
    return Job("ApplyAlignParas", apply_result);
  }

  // A job whose name is in `failing` reports 0; the step-table sends record
  // the kinds they would send.
  QStringList failing;
  // Each PrintFile takes the front entry, so {0, 1} fails the first print and passes the second;
  // later prints give 1.
  std::deque<int> print_results;  // PrintFile results in turn; 1 when empty
  int ApplyVoltageSettings() override {
    services::CopyVoltageSettings();
    return Job("ApplyVoltageSettings", Result("ApplyVoltageSettings"));
  }
  int ApplyStepTable() override {
    CopyGroup(services::kGroupStepTable);
    // Adds " kind 6" and/or " kind 7" for each changed step set, e.g. "ApplyStepTable kind 6 kind
    // 7" when both changed.
    return Job("ApplyStepTable" + ChangedSets(), Result("ApplyStepTable"));
  }
  int SaveAndSendStepTable(int level) override {
    // The current step parameters are saved for level before the job name and changed sets are
    // recorded.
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
  // ---- The setup panel ----
  // Side-channel requests land in net (any thread): "14", "15", ...
  int net_result = 1;
  // Returns a copy under the lock, so the GUI thread can read it while other threads keep adding.
  QStringList Net() {
    std::lock_guard<std::mutex> g(net_mu_);
    return net_;
  }
  void ClearNet() {
    std::lock_guard<std::mutex> g(net_mu_);
    net_.clear();
  }
  std::function<void(int sub_id)> on_net;  // runs inside each request (any thread)
  int API_NetCarriageLeft() override { return Net(13); }
  int API_NetCarriageRight() override { return Net(14); }
  int API_NetCarriageStop() override { return Net(15); }
  int API_NetMediaFeed() override { return Net(50); }
  int API_NetMediaBack() override { return Net(51); }
  int API_NetMediaStop() override { return Net(52); }
  int keypad_result = 1;
  int DoPCKeyPadCmd(std::uint8_t command, std::uint16_t a, std::uint16_t b, std::uint16_t c) override {
    calls << QString("keypad %1 %2 %3 %4").arg(command).arg(a).arg(b).arg(c);
    return keypad_result;
  }
  // The reply each option job gives: by requested option, else {option, 1}.
  struct OptionReply {
    std::uint32_t id;
    std::vector<std::uint8_t> data;
  };
  std::map<std::uint32_t, OptionReply> option_replies;
  std::map<std::uint32_t, int> option_job_results;  // 161's result by option, else 1
  void Hr_SetOptionCmd(std::uint32_t id, const std::uint8_t* data, std::uint32_t length) override {
    QString c = QString("option %1").arg(id);
    // Each data byte is added as two lower-case hex digits: id 5 with {1, 0xAB} records "option 5
    // 01 ab".
    for (std::uint32_t i = 0; i < length; ++i) c += QString(" %1").arg(data[i], 2, 16, QChar('0'));
    calls << c;
    // The id is kept for the next 161 job, which picks its reply by it.
    option_ = id;
  }
  int Hr_GetOptionReply(std::uint32_t id, std::uint8_t* buffer, std::uint32_t capacity,
                        std::uint32_t* lengthOut) override {
    // A reply for another option is answered 1 without touching buffer or lengthOut.
    if (reply_.id != id) return 1;
    if (id == 101) {
      // Option 101 copies at most capacity bytes, and lengthOut receives the count actually
      // copied.
      const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(reply_.data.size()), capacity);
      if (n) std::memcpy(buffer, reply_.data.data(), n);
      if (lengthOut) *lengthOut = n;
      return 1;
    }
    // Options 202 to 211 report 1 only when the reply starts with 1, 0, 0, 0; a shorter reply
    // reports 0.
    if (id >= 202 && id <= 211) return reply_.data.size() >= 4 && reply_.data[0] == 1 && !reply_.data[1] &&
                                         !reply_.data[2] && !reply_.data[3];
    return 1;
  }
  std::uint32_t OptionReplyId() override { return reply_.id; }
  void SetDebugStreamCmdWord(std::uint16_t word) override { calls << QString("debug %1").arg(word); }
  int SendNetCmdJob(std::uint8_t code) override {
    // Any other code only records its number and succeeds.
    if (code != 161) return Job(QString::number(code), 1);
    auto it = option_replies.find(option_);
    // Without a scripted reply the default {option, {1, 0, 0, 0}} is used, which passes the
    // 202-211 check.
    reply_ = it != option_replies.end() ? it->second : OptionReply{option_, {1, 0, 0, 0}};
    auto r = option_job_results.find(option_);
    return Job("161", r != option_job_results.end() ? r->second : 1);
  }

private:
  // A name in failing gives 0 whatever apply_result is; otherwise apply_result decides.
  int Result(const QString& name) const { return failing.contains(name) ? 0 : apply_result; }
  static QString ChangedSets() {
    QString s;
    if (services::IsStepSet0Changed()) s += " kind 6";
    if (services::IsStepSet1Changed()) s += " kind 7";
    return s;
  }
  static void CopyGroup(std::uint16_t group) {
    // Every field whose group bits overlap group is copied from PcAlignPara at its w offset to
    // gPrinterPara at its p offset, width bytes.
    for (const services::ParaField& f : services::ParaFieldMap()) {
      if (!(f.groups & group)) continue;
      // The voltage type field goes to the atomic gVoltType rather than the byte block.
      if (f.p == services::kFromVoltType) link::gVoltType.store(services::PcAlignPara[f.w]);
      else std::memcpy(&link::gPrinterPara[f.p], &services::PcAlignPara[f.w], f.width);
    }
  }
  // The request is recorded under the lock, but on_net runs after the lock is released, so the
  // callback may call Net() or ClearNet() without deadlocking on the non-recursive mutex.
  int Net(int sub_id) {
    {
      std::lock_guard<std::mutex> g(net_mu_);
      net_ << QString::number(sub_id);
    }
    if (on_net) on_net(sub_id);
    return net_result;
  }
  std::mutex net_mu_;
  QStringList net_;
  // The last option set by Hr_SetOptionCmd; zero until the first one.
  std::uint32_t option_ = 0;
  OptionReply reply_{0, {}};

  // Every job records its name, runs on_job and returns the result it was given unchanged.
  int Job(const QString& name, int result) {
    calls << name;
    if (on_job) on_job();
    return result;
  }
};

}  // namespace palvor::guitest
