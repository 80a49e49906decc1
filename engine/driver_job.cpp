// The printer side of a job: the link reset a job starts from, opening the job
// on the printer (connect, transmit thread, commands 2 and 8) and ending it
// (held swath, drain, command 18, thread, connection), and the EndPrint and
// ClosePrint bodies around them. Every wait runs on the platform clock, so the
// whole lifecycle runs on the fake clock in the unit tests.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/driver.h"
#include "platform/trace.h"
#include "engine/driver_connect.h"
#include "engine/driver_jobparts.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "link/swath_queue.h"
#include "link/tx_state.h"
#include "link/tx_thread.h"
#include "platform/clock.h"

namespace palvor::engine {
namespace {

using platform::TraceOut;

using namespace std::chrono_literals;
constexpr auto kCloseSettle = 100ms;
constexpr auto kAfterClose = 1000ms;
// After an abort: how long the printer may take to answer the cancel, how long
// the transmit thread may take to get the cancel out at all (it finishes a
// reply wait first), and the poll of those waits.
constexpr auto kAbortCancelWait = 1500ms;
constexpr auto kAbortCancelSendWait = 10000ms;
constexpr auto kAbortCancelPoll = 20ms;
constexpr std::uint8_t kChannelOrderBytes[8] = {7, 6, 5, 4, 3, 2, 1, 0};

bool PrintStopped() { return link::pLink->PrintStopFlag.load(std::memory_order_acquire) != 0; }
bool AbortRequested() { return gAbortRequest.load(std::memory_order_acquire) == 1; }

// After an abort the transmit thread turns the request into a cancel for the
// printer; the printer's answer stops the job (PrintStopFlag). Waits for that,
// or for the thread's end, within kAbortCancelWait: a printer that does not
// answer must not hold the caller for the link's long reply waits, which the
// thread's close cuts short. The close must not come before the cancel has
// gone out, though (the printer would keep the job, paused or printing): while
// the thread has not sent it yet, the wait goes on up to kAbortCancelSendWait.
void WaitForCancel() {
  const platform::Tick start = platform::tick_now();
  const auto answer_limit = static_cast<std::uint32_t>(kAbortCancelWait.count());
  const auto send_limit = static_cast<std::uint32_t>(kAbortCancelSendWait.count());
  auto waiting = [&] {
    if (PrintStopped() || link::pLink->ThreadEnded.load(std::memory_order_acquire) != 0) return false;
    const std::uint32_t waited = platform::elapsed_ms(start);
    const bool sent = link::pLink->CancelSent.load(std::memory_order_acquire) != 0;
    return waited < answer_limit || (!sent && waited < send_limit);
  };
  while (waiting()) platform::sleep_for(kAbortCancelPoll);
}

// Stops a thread that was started and closes the connection again.
void StopThreadAndConnection() {
  link::Hr_CloseTxThread(link::pLink);
  link::Hr_CloseConnection();
}

// Feeds rows blank raster rows of the job's own line length; stops early when a
// line is not taken.
void FeedBlankRows(std::uint32_t rows) {
  const std::uint32_t colors = gJobProp.Colors;
  if (rows == 0 || colors == 0) return;
  std::vector<std::uint8_t> blank(std::max<std::uint32_t>(gStartValues.PadLineBytes, 1), 0);
  const auto size = static_cast<std::uint32_t>(blank.size());
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < colors; ++c) {
      if (API_PrintALine(blank.data(), size) != size) return;
    }
  }
}

}  // namespace

void Kest_ResetOutputState() {
  std::memcpy(gChannelOrder, kChannelOrderBytes, sizeof gChannelOrder);
  link::Hr_ResetQueueAndCommand();
  link::ClearNetLinkWords(*link::pLink);
  link::pLink->StopReq.store(&gAbortRequest, std::memory_order_release);
  link::pLink->PauseReq.store(&gPauseRequest, std::memory_order_release);
  gAbortRequest.store(0, std::memory_order_release);
  gPauseRequest.store(0, std::memory_order_release);
  link::Hr_ResetLinkFlags(link::pLink);  // also clears the reconnect word
  link::Hr_ResetTxState();
}

OpenResult Kest_OpenPrinterJob(DriverText* refusal) {
  Kest_ResetOutputState();
  if (Kest_ConnectForJob() != 1) return OpenResult::kConnectFail;
  if (link::gPrinterPara[link::para_off::kDecoded] == 0) {
    // A process that holds no parameter block yet (a RIP that loaded the
    // library): read it first, the job's rules depend on it.
    if (link::Hr_CreateTxThread(link::pLink) != 1) {
      link::Hr_CloseConnection();
      return OpenResult::kConnectFail;
    }
    const int read = link::Hr_ExcuseCommand(link::NET_CMD_GET_PARA, link::pLink);
    link::Hr_CloseTxThread(link::pLink);
    if (read != 1 || link::gPrinterPara[link::para_off::kDecoded] == 0) {
      link::Hr_CloseConnection();
      return OpenResult::kConnectFail;
    }
    Kest_ResetOutputState();
    if (const auto t = Kest_CheckBlockRules(gJobProp)) {
      link::Hr_CloseConnection();
      if (refusal != nullptr) *refusal = *t;
      return OpenResult::kRefused;
    }
  }
  if (link::Hr_CreateTxThread(link::pLink) != 1) {
    TraceOut("ERROR!!! Create thread Fail!!\r\n");
    link::Hr_CloseConnection();
    return OpenResult::kConnectFail;
  }
  if (link::Hr_ExcuseCommand(link::NET_CMD_JOB_CREATE, link::pLink) != 1) {
    StopThreadAndConnection();
    return OpenResult::kConnectFail;
  }
  const ResolutionChange rc =
      Kest_SetPrintResoution(gJobProp, gJobRecord, link::ConstParaSpan(link::gPrinterPara), CurrentTestPrint());
  gJobMode = rc.Mode;
  if (rc.HalfWidth) gHalfWidth = 1;
  if (link::Hr_ExcuseCommand(link::NET_CMD_PRINT_START, link::pLink) != 1) {
    StopThreadAndConnection();
    return OpenResult::kConnectFail;
  }
  return OpenResult::kOpened;
}

int Kest_EndPrinterJob() {
  int ok = 1;
  bool ended = false;  // the printer acknowledged the print end
  if (!PrintStopped() && AbortRequested()) {
    // Aborted: no drain and no print end (the state machine sends neither
    // once the stop request is set), only the cancel, within a time limit.
    WaitForCancel();
    TraceOut("print aborted\n");
  } else if (!PrintStopped()) {
    if (gSwathHold.Held != nullptr) {
      gSwathHold.Held->NextStart = 0;
      link::Hr_SwathReady(gSwathHold.Held);
      gSwathHold.Held = nullptr;
    }
    // Whatever is queued now is the job's last: sending must not wait for a
    // second swath (a ClosePrint without EndPrint would wait for ever).
    link::Hr_SetSwathJobEnd();
    link::WaitAllSwathFinish(link::pLink);
    ok = link::Hr_ExcuseCommand(link::NET_CMD_PRINT_END, link::pLink);
    ended = ok == 1 && !PrintStopped();
  } else {
    TraceOut("control panel cancel\n");
  }
  if (!ended && AbortRequested() && !PrintStopped()) {
    // Aborted, and the printer did not take the cancel: its session is closed,
    // which ends the transmit thread's waits inside the socket at once; the
    // next job opens a new one.
    ok = 0;
    link::gPrinterSocketLib().CloseSession();
  }
  // A swath held by a stopped job is never sent, nor taken up by the next job.
  gSwathHold.Held = nullptr;
  platform::sleep_for(kCloseSettle);
  link::Hr_CloseTxThread(link::pLink);
  link::Hr_CloseConnection();
  platform::sleep_for(kAfterClose);
  if (ok != 1) {
    std::uint32_t expected = link::kJobStatusOk;
    link::pLink->ErrorCode.compare_exchange_strong(expected, link::kJobStatusCommandFailed);
  }
  return 1;
}

std::uint32_t API_EndPrint() {
  if (gJobOpen.load(std::memory_order_acquire) == 0) return 1;
  if (gJobFatal != 0) return 1;
  const PassRows rows = Kest_CurrentPassRows();
  if (CurrentTestPrint().Printing && rows.Pass == 1) return 1;
  link::Hr_SetSwathJobEnd();
  // Only a pass that has rows in it is padded; a complete last pass is left as it is.
  if (rows.LinesInSwath > 0 && rows.LinesPerPass > rows.LinesInSwath) {
    const std::uint32_t n = rows.LinesPerPass - rows.LinesInSwath;
    TraceOut("Add %d empty lines to last swath", static_cast<int>(n));
    FeedBlankRows(n);
  }
  gExtentState = 2;
  if (gJobFatal != 0) return 1;
  const link::ConstParaSpan p(link::gPrinterPara);
  const auto t1 = static_cast<std::int16_t>(link::bytes_le::get16(p.data(), 0x1C4));
  const auto t2 = static_cast<std::int16_t>(link::bytes_le::get16(p.data(), 0x1C6));
  const TestPrintFlags t = CurrentTestPrint();
  const std::uint8_t layout = t.Printing ? 0 : Kest_GetHeadType(p, t);
  std::uint32_t trailing = Kest_GetTrailingLines(layout, t1, t2, gJobProp.YDPI);
  // Calibration words can make the trailing rows shorter than the rows still
  // held in the delay rings and the strip; those rows are fed as well.
  if (!t.Printing) trailing = std::max(trailing, Kest_JobFlushRows());
  FeedBlankRows(trailing);
  return 1;
}

std::uint32_t API_ClosePrint() {
  if (gJobOpen.load(std::memory_order_acquire) != 0) Kest_EndPrinterJob();
  Kest_ReleaseJobMemory();
  gJobFatal = 0;
  gInitWithJobOpen = 0;
  gJobOpen.store(0, std::memory_order_release);
  return 1;
}

}  // namespace palvor::engine
