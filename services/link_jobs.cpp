// The command job is one routine (RunCommandJob) that every job goes through:
// take the link owner, reset, open, start the thread, hand over, close, and set
// the status. The job's link is always closed again, whatever failed.
#include "services/link_jobs.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "engine/driver.h"
#include "engine/job_rules.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "link/tx_thread.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "services/engine_para.h"
#include "services/link_owner.h"
#include "services/para_copies.h"

namespace palvor::services {

namespace {

using link::pLink;
using platform::TraceOut;

// Up to eight connect attempts with 500 ms between them, and no pause after the last. A failing
// open therefore waits about 3.5 s in pauses alone.
constexpr int kOpenAttempts = 8;
constexpr std::chrono::milliseconds kOpenRetryPause{500};

// The hook is atomic so it can be set from a thread other than the one running OnParaRead.
std::atomic<SpeedDirectionHook> gSpeedDirectionHook{nullptr};

// The compare-exchange replaces only kJobStatusOk. The first failure recorded in a job wins, and
// later ones leave it as it is.
void SetStatusIfClear(std::uint32_t status) {
  std::uint32_t expected = link::kJobStatusOk;
  pLink->ErrorCode.compare_exchange_strong(expected, status, std::memory_order_acq_rel);
}

int OpenLink() {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (link::Hr_ConnectTCPIP() == 1) return 1;
    if (attempt + 1 < kOpenAttempts) platform::sleep_for(kOpenRetryPause);
  }
  return 0;
}

// Steps 2-4 of a command job; the caller has set the status to 0.
int RunCommand(std::uint8_t code) {
  // The lease is held until the function returns, so the link stays owned through the open, the
  // command and both closes.
  LinkOwner::Lease lease = gLinkOwner().TryTake();
  if (!lease) {
    TraceOut("command %d refused: the link is in use\n", code);
    SetStatusIfClear(link::kJobStatusLinkNotReady);
    return 0;
  }
  // UL_CommStart closes anything it opened when it fails, so nothing is closed here.
  if (UL_CommStart() != 1) {
    SetStatusIfClear(link::kJobStatusLinkNotReady);
    return 0;
  }
  const int done = link::Hr_ExcuseCommand(code, pLink);
  // The transmit thread is closed first and then the connection, whether or not the command
  // succeeded.
  link::Hr_CloseTxThread(pLink);
  link::Hr_CloseConnection();
  if (done == 1) return 1;
  // kJobStatusCommandFailed is recorded only when no status was set during the command.
  SetStatusIfClear(link::kJobStatusCommandFailed);
  return 0;
}

void LogJobEnd(int result) { LogJobTime(result == 1 ? "job end" : "job fail"); }

int RunCommandJob(std::uint8_t code) {
  // The status is reset first so that SetStatusIfClear can record this job's first failure.
  pLink->ErrorCode.store(link::kJobStatusOk, std::memory_order_release);
  const int r = RunCommand(code);
  LogJobEnd(r);
  return r;
}

}  // namespace

KeyPadPacket BuildKeyPadPacket(std::uint8_t command, std::uint16_t argument1, std::uint16_t argument2,
                               std::uint16_t argument3) {
  KeyPadPacket p{};
  link::bytes_le::put16(p.data(), keypad_off::kCommand, command);
  link::bytes_le::put16(p.data(), keypad_off::kArgument3, argument3);
  link::bytes_le::put16(p.data(), keypad_off::kArgument1, argument1);
  link::bytes_le::put16(p.data(), keypad_off::kArgument2, argument2);
  return p;
}

int DoPCKeyPadCmdStart() { return OpenLink(); }

// Unlike a command job, this does not reset the status or start a transmit thread. The frame is
// sent directly on a connection opened and closed within the lease.
int DoPCKeyPadCmd(std::uint8_t command, std::uint16_t argument1, std::uint16_t argument2,
                  std::uint16_t argument3) {
  LinkOwner::Lease lease = gLinkOwner().TryTake();
  if (!lease) {
    TraceOut("keypad %d refused: the link is in use\n", command);
    pLink->ErrorCode.store(link::kJobStatusLinkNotReady, std::memory_order_release);
    return 0;
  }
  const int opened = DoPCKeyPadCmdStart();
  if (opened != 1) return opened;
  KeyPadPacket p = BuildKeyPadPacket(command, argument1, argument2, argument3);
  const int sent = link::Hr_SendCmdFrame(p.data(), static_cast<std::uint32_t>(p.size()));
  // The connection is closed whether or not the frame went out.
  link::Hr_CloseConnection();
  if (sent != 1) {
    TraceOut("keypad %d not sent\n", command);
    return 0;
  }
  return 1;
}

// Each of the five lamp words is read from PcAlignPara and sent with its selector as a separate
// keypad command, which opens and closes the link five times. One failure does not stop the rest,
// and the result is 1 only when all five were sent.
int SendKeyPadParams() {
  static constexpr struct {
    std::uint16_t selector;
    std::size_t w;
  } kLamps[] = {{0x2000, 0x164}, {0x4000, 0x166}, {0x6000, 0x160}, {0x8000, 0x162}, {0xA000, 0x168}};
  int all = 1;
  for (const auto& l : kLamps) {
    const std::uint16_t value = link::bytes_le::get16(PcAlignPara.data(), l.w);
    if (DoPCKeyPadCmd(kKeypadLamp, kKeypadLampArgument, l.selector, value) != 1) all = 0;
  }
  return all;
}

// API_AbortPrint is called only while a test print, a file print or an open job is running.
void AbortJob() {
  if (engine::gTestPrinting.load(std::memory_order_acquire) == 1 ||
      gPrintFileRunning.load(std::memory_order_acquire) ||
      engine::gJobOpen.load(std::memory_order_acquire) == 1) {
    engine::API_AbortPrint();
  }
}

void EndStoppedJob() {
  // A print is left to the printer while it answers: it takes the cancel and
  // the print ends by itself. Only a printer that has stopped answering gets
  // its job ended here.
  const bool print = engine::gTestPrinting.load(std::memory_order_acquire) == 1 ||
                     gPrintFileRunning.load(std::memory_order_acquire) ||
                     engine::gJobOpen.load(std::memory_order_acquire) == 1;
  if (print && link::Hr_PrinterSilentMs(pLink) < kNotAnsweringMs) return;
  // The exchange sets PrintEndFlag once. The trace is written only by the call that found it
  // clear.
  if (pLink->PrintEndFlag.exchange(1, std::memory_order_acq_rel) == 0) TraceOut("job stopped by the operator\n");
}

int UL_CommStart() {
  // The hook is installed before every start, so a parameter read during this job runs OnParaRead.
  InstallParaReadHook();  // a parameter read of a job always refreshes B and the engine copy
  // The output state is reset even when the open that follows fails.
  engine::Kest_ResetOutputState();
  if (OpenLink() != 1) return 0;
  // If thread creation fails, the connection just opened is closed here, so the caller has nothing
  // to clean up.
  if (link::Hr_CreateTxThread(pLink) != 1) {
    TraceOut("ERROR!!! Create thread Fail!!\r\n");
    link::Hr_CloseConnection();
    return 0;
  }
  return 1;
}

int UpdatePara() { return RunCommandJob(link::NET_CMD_UPDATE_PARA); }

int SendNetCmdJob(std::uint8_t code) { return RunCommandJob(code); }

int ReadWaveInfo() {
  // The flag is cleared first, so a valid flag from an earlier read does not survive a failed
  // read.
  link::gWaveInfoValid.store(0, std::memory_order_release);
  return RunCommandJob(link::NET_CMD_GET_WAVEINFO);
}

int GetPrinterPara() {
  pLink->ErrorCode.store(link::kJobStatusOk, std::memory_order_release);
  const int r = RunCommand(link::NET_CMD_GET_PARA);
  // PcAlignPara is filled from the printer whatever the result. The full sync runs only when no
  // failure status was recorded.
  FillPcAlignParaFromPrinter();
  if (pLink->ErrorCode.load(std::memory_order_acquire) == link::kJobStatusOk) SyncAllFromPrinter();
  LogJobEnd(r);
  return r;
}

int SaveOrGetMulHeadPara(std::uint8_t kind, std::uint8_t half) {
  pLink->ErrorCode.store(link::kJobStatusOk, std::memory_order_release);
  // The kind is stored before the command runs, and for a write the half is selected first as
  // well.
  link::gUpdateKind.store(kind);
  if (kind == link::kUpdateMulHeadWrite) link::SetMulHeadParaSel(half);
  const int r = RunCommand(link::NET_CMD_UPDATE_PARA);
  if (kind == link::kUpdateMulHeadRead) {
    // On a read, the multi-head bytes are copied even when the command failed, but the full sync
    // runs only on success.
    std::copy_n(&link::gPrinterPara[link::para_off::kMulHeadPara], kMulHeadSize,
                &PcAlignPara[align_off::kMulHeadPara]);
    if (r == 1) SyncAllFromPrinter();
  }
  LogJobEnd(r);
  return r;
}

void LogJobTime(const char* label) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // A null label prints as an empty string.
  TraceOut("%02d:%02d:%02d %s\n", t.tm_hour, t.tm_min, t.tm_sec, label ? label : "");
}

// The order is: sync the copies, pass the speed and direction bytes to the hook if one is set,
// then refresh the engine copy.
void OnParaRead() {
  SyncAllFromPrinter();
  if (const SpeedDirectionHook h = gSpeedDirectionHook.load(std::memory_order_acquire))
    h(link::gPrinterPara[link::para_off::kPrintSpeed], link::gPrinterPara[link::para_off::kPrintDir]);
  ApplyParaToEngine();
}

void InstallParaReadHook() { link::SetParaReadHook(&OnParaRead); }

// A null hook turns the call in OnParaRead off.
void SetSpeedDirectionHook(SpeedDirectionHook hook) { gSpeedDirectionHook.store(hook, std::memory_order_release); }

}  // namespace palvor::services
