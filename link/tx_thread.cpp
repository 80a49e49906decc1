// The transmit thread, the command sender and the reconnect.
//
// Every wait is a loop of platform sleeps of at most 100 ms that checks the
// thread's stop and the job's end, so the fake clock drives the whole thread in
// tests. A thread knows its generation through a thread-local word; when a close
// abandons it, the generation moves on and Hr_TxMustStop turns true for it. The
// command record is read once per command, under the build lock and only while
// the generation is current; the copy is what goes out, resends included, and
// only the command of the serial taken is marked done. Replies land in a buffer
// of the receiving thread's own. A caller's command waits for the record while
// another command (the thread's sync, say) is pending, instead of being lost.
// Once the operator has stopped a print no job command (job create, print
// start, print end) goes out: a caller's is not built, one still waiting its
// send delay is withdrawn, and the command in flight finishes; the state
// machine's cancel follows, and the callers learn that the job is over.
#include "link/tx_thread.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "link/net_reply.h"
#include "link/printer_heard.h"
#include "link/swath_queue.h"
#include "link/swath_send.h"
#include "link/tx_state.h"
#include "link/tx_transport.h"
#include "platform/clock.h"

namespace palvor::link {
namespace {

thread_local std::uint32_t tl_generation = 0;  // 0: not a transmit thread
std::atomic<int> gTxThreadsAlive{0};

bool Ended(const NetLink* link) { return link->PrintEndFlag.load(std::memory_order_acquire) != 0; }
bool Stopped(const NetLink* link) { return link->PrintStopFlag.load(std::memory_order_acquire) != 0; }
bool Abandoned() {
  return tl_generation != 0 && tl_generation != gTxGeneration.load(std::memory_order_acquire);
}
bool StillOwner() { return !Abandoned(); }

// Sleeps d in 100 ms steps; false when quit() turns true.
template <class Quit>
bool SleepUnless(std::chrono::milliseconds d, Quit quit) {
  while (d.count() > 0) {
    if (quit()) return false;
    const auto step = std::min(d, kTxStopCheckInterval);
    platform::sleep_for(step);
    d -= step;
  }
  return !quit();
}

// A thread left behind leaves the word alone: it may be the next job's reconnect now.
void ClearReconnecting() {
  if (!Abandoned()) gReconnecting.store(0, std::memory_order_release);
}

}  // namespace

NetReplyBuffer& Hr_TxReplyBuffer() {
  thread_local NetReplyBuffer buffer{};
  return buffer;
}

bool Hr_TxLeftBehind() { return Abandoned(); }

int Hr_TxThreadsAlive() { return gTxThreadsAlive.load(std::memory_order_acquire); }

bool Hr_TxMustStop(const NetLink* link) {
  return link->TxEnable.load(std::memory_order_acquire) == 0 || Abandoned();
}

bool Hr_TxSleep(const NetLink* link, std::chrono::milliseconds d) {
  return SleepUnless(d, [link] { return Hr_TxMustStop(link) || Ended(link); });
}

std::uint32_t Hr_TxReceive(const NetLink* link, std::uint8_t* buffer, std::uint32_t size,
                           std::chrono::milliseconds limit) {
  TxTransport& t = CurrentTxTransport();
  const platform::Tick start = platform::tick_now();
  const auto slice = static_cast<std::uint32_t>(kTxStopCheckInterval.count());
  // A receive copies only the fragments that fit: clear first, so that only
  // bytes of this reply (and zeros past them) ever reach the dispatcher. The
  // slices share one reassembly state and this buffer, so a reply whose
  // fragments straddle a slice's end is taken whole, as one long receive would.
  std::memset(buffer, 0, size);
  ReceiveProgress progress;
  for (;;) {
    if (Hr_TxMustStop(link) || Ended(link)) return 0;
    const platform::Tick slice_start = platform::tick_now();
    const std::uint32_t n = t.ReceiveSlice(buffer, size, slice, progress);
    if (n > 0) return Abandoned() ? 0 : n;
    if (progress.ended) return 0;
    if (platform::elapsed_ms(start) >= static_cast<std::uint32_t>(limit.count())) return 0;
    // A receive that gives up at once (no session, closed socket) must not
    // turn this loop into a busy spin: sleep out the rest of the slice.
    const std::uint32_t spent = platform::elapsed_ms(slice_start);
    if (spent < slice) platform::sleep_for(std::chrono::milliseconds(slice - spent));
  }
}

void Hr_NoteRequestSent(NetLink* link) {
  if (Abandoned()) return;
  constexpr std::uint64_t kRunning = std::uint64_t{1} << 32;
  std::uint64_t expected = link->AwaitingSince.load(std::memory_order_acquire);
  if ((expected & kRunning) != 0) return;
  link->AwaitingSince.compare_exchange_strong(expected, kRunning | platform::tick_now(), std::memory_order_acq_rel);
}

void Hr_NoteAnswered(NetLink* link) {
  if (!Abandoned()) link->AwaitingSince.store(0, std::memory_order_release);
}

std::uint32_t Hr_PrinterSilentMs(const NetLink* link) {
  const std::uint64_t w = link->AwaitingSince.load(std::memory_order_acquire);
  if ((w >> 32) == 0) return 0;
  const std::uint32_t waited = platform::elapsed_ms(static_cast<platform::Tick>(w & 0xFFFFFFFFu));
  // A printer heard meanwhile (a busy acknowledgement, part of a reply) answers.
  const std::optional<std::uint32_t> heard = MsSincePrinterHeard();
  return heard ? std::min(waited, *heard) : waited;
}

void Hr_ResetTxState() {
  gTxState.store(TX_RUNNING, std::memory_order_release);
  gTxRetry.store(0, std::memory_order_release);
}

void Hr_ResetLinkFlags(NetLink* link) {
  ClearReconnecting();
  // What the printer said before this job tells nothing about its silence now.
  if (!Abandoned()) gPrinterHeard.store(0, std::memory_order_release);
  link->CmdReTryFlag.store(0, std::memory_order_release);
  link->SwathSerial.store(1, std::memory_order_release);
  link->CmdReplyFlag.store(1, std::memory_order_release);
}

int Hr_ReConnectTCPIP(NetLink* link) {
  if (Stopped(link)) return 1;
  if (gReconnecting.load(std::memory_order_acquire) != 0) {
    // Another caller reconnects: wait for it (as long as this thread may run).
    while (gReconnecting.load(std::memory_order_acquire) != 0) {
      if (Hr_TxMustStop(link) || Ended(link)) return 0;
      platform::sleep_for(kTxStopCheckInterval);
    }
    return 1;
  }
  gReconnecting.store(1, std::memory_order_release);
  auto give_up = [link] { return Hr_TxMustStop(link) || Ended(link); };
  if (!SleepUnless(kReconnectPause, give_up)) {
    ClearReconnecting();
    return 0;
  }
  TxTransport& t = CurrentTxTransport();
  for (;;) {
    if (NetLink::Read(link->StopReq) != 0) {
      link->PrintEndFlag.store(1, std::memory_order_release);
      ClearReconnecting();
      return 0;
    }
    if (t.Reconnect() == 1) break;
    if (Stopped(link)) {
      ClearReconnecting();
      return 1;
    }
    if (!SleepUnless(kReconnectPause, give_up)) {
      ClearReconnecting();
      return 0;
    }
  }
  SleepUnless(kReconnectSettle, [link] { return Hr_TxMustStop(link); });
  ClearReconnecting();
  return Abandoned() ? 0 : 1;
}

namespace {

// Sends the encoded record and waits for its reply (steps 2 to 6): 1 reply
// good, 0 job ended, stopped or the link could not be reopened.
int SendEncoded(const std::array<std::uint8_t, kNetCommandSize>& wire, NetLink* link) {
  link->AwaitedCmd.store(bytes_le::get16(wire.data(), 0), std::memory_order_release);
  link->CmdReplyFlag.store(0, std::memory_order_release);
  TxTransport& t = CurrentTxTransport();
  NetReplyBuffer& reply = Hr_TxReplyBuffer();
  unsigned timeouts = 0;
  for (;;) {
    if (Hr_TxMustStop(link) || Ended(link) || Stopped(link)) return 0;
    // A bad reply is answered by sending again; the flag belongs to that reply only.
    link->CmdReTryFlag.store(0, std::memory_order_release);
    Hr_NoteRequestSent(link);
    t.SendCMD(wire.data(), static_cast<std::uint32_t>(wire.size()), 0);
    if (wire[0] == NET_CMD_DEBUG && wire[4] == NET_DEBUG_CANCEL) link->CancelSent.store(1, std::memory_order_release);
    const std::uint32_t n =
        Hr_TxReceive(link, reply.data(), static_cast<std::uint32_t>(reply.size()), kCommandReplyWait);
    if (n == 0) {
      if (Hr_TxMustStop(link) || Ended(link)) return 0;
      if (Hr_ReConnectTCPIP(link) == 0) return 0;
      timeouts = 0;
      continue;
    }
    Hr_NoteAnswered(link);
    Hr_ResolveReply(reply.data(), link, std::min<std::uint32_t>(n, static_cast<std::uint32_t>(reply.size())));
    bool resend = false;
    for (unsigned i = 0; i < kCommandReplyPolls && !resend; ++i) {
      if (Ended(link) || Hr_TxMustStop(link)) return 0;
      if (link->CmdReTryFlag.load(std::memory_order_acquire) != 0) {
        timeouts = 0;
        if (!Hr_TxSleep(link, kCommandRetryDelay)) return 0;
        resend = true;
        break;
      }
      if (link->CmdReplyFlag.load(std::memory_order_acquire) != 0) return 1;
      if (Stopped(link)) return 0;
      platform::sleep_for(kReplyFlagPoll);
    }
    if (resend) continue;
    if (++timeouts >= kTimeoutsBeforeReconnect) {
      timeouts = 0;
      if (Hr_ReConnectTCPIP(link) == 0) return 0;
    }
  }
}

}  // namespace

int Hr_SendNetCommand(NetCommand* record, NetLink* link) {
  if (record != &gNetCommand || link == nullptr) return 0;
  // The record is read once, under the build lock: resends go out from this
  // copy, so the record is never read again while another job may build.
  std::array<std::uint8_t, kNetCommandSize> wire{};
  if (Hr_TakeNetCommand(wire, &StillOwner) == 0) return 0;
  return SendEncoded(wire, link);
}

int Hr_TxSendCommand(NetLink* link) {
  if (Hr_TxStateStep(link) == TX_QUIT_STATUS) return 2;
  if (Hr_GetPendingCommand() != nullptr) {
    // After the operator's stop no job command goes out: one that still waits
    // here is withdrawn, and the next step builds the cancel in its place.
    bool withdrawn = false;
    auto quit = [link, &withdrawn] {
      if (Hr_TxMustStop(link) || Ended(link)) return true;
      withdrawn = NetLink::Read(link->StopReq) != 0 && Hr_WithdrawJobCommand(&StillOwner);
      return withdrawn;
    };
    if (!SleepUnless(kCommandSendDelay, quit)) return withdrawn ? 1 : 2;
    std::array<std::uint8_t, kNetCommandSize> wire{};
    const std::uint32_t serial = Hr_TakeNetCommand(wire, &StillOwner);
    if (serial == 0) return Abandoned() ? 2 : 1;  // the record was reset meanwhile
    if (SendEncoded(wire, link) == 0) return 2;
    // Marks this command done only: never one that a later job has built.
    Hr_FinishNetCommand(serial, &StillOwner);
    return Abandoned() ? 2 : 1;
  }
  const bool pause = NetLink::Read(link->PauseReq) != 0;
  return (!pause && gTxState.load(std::memory_order_acquire) == TX_RUNNING) ? 0 : 1;
}

void Hr_TxThread(NetLink* link) {
  unsigned idle = 0;
  while (!Hr_TxMustStop(link)) {
    if (Ended(link)) break;
    while (gReconnecting.load(std::memory_order_acquire) != 0 && !Hr_TxMustStop(link)) {
      if (NetLink::Read(link->StopReq) != 0) link->PrintEndFlag.store(1, std::memory_order_release);
      platform::sleep_for(kTxStopCheckInterval);
    }
    if (Hr_TxMustStop(link)) break;
    const int r = Hr_TxSendCommand(link);
    if (r == 1) {
      idle = 0;
      continue;
    }
    if (r == 2) {
      if (gReconnecting.load(std::memory_order_acquire) != 0) continue;
      break;
    }
    const bool stop = NetLink::Read(link->StopReq) != 0;
    const bool pause = NetLink::Read(link->PauseReq) != 0;
    if (stop || pause) {
      platform::sleep_for(kTxRequestPoll);
      continue;
    }
    const int s = Hr_TxSendSwath(link);
    if (Abandoned()) break;
    if (s == 0) {
      platform::sleep_for(kTxIdlePoll);
      if (++idle > kTxIdleSyncPolls) {
        Hr_BuildNetCommand(link, NET_DEBUG_SYNCY);
        idle = 0;
      }
    } else if (s == 2) {
      // A swath given up because the operator stopped the job has not failed.
      if (NetLink::Read(link->StopReq) == 0)
        link->ErrorCode.store(kJobStatusSwathSendFailed, std::memory_order_release);
    } else {
      idle = 0;
    }
    if (Stopped(link)) break;
  }
  if (!Abandoned()) link->ThreadEnded.store(1, std::memory_order_release);
}

int Hr_CreateTxThread(NetLink* link) {
  if (link->TxThread && link->TxThread->owned()) {
    if (!link->TxThread->finished()) return 0;  // one transmit thread at a time
    link->TxThread->join_for(kCloseWaitStep);
  }
  const std::uint32_t gen = gTxGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
  link->ThreadEnded.store(0, std::memory_order_release);
  link->TxEnable.store(1, std::memory_order_release);
  auto thread = std::make_unique<platform::Thread>();
  gTxThreadsAlive.fetch_add(1, std::memory_order_acq_rel);
  const bool ok = thread->start([link, gen] {
    tl_generation = gen;
    Hr_TxThread(link);
    gTxThreadsAlive.fetch_sub(1, std::memory_order_acq_rel);
  });
  if (!ok) {
    gTxThreadsAlive.fetch_sub(1, std::memory_order_acq_rel);
    link->TxEnable.store(0, std::memory_order_release);
    link->ThreadCreated.store(0, std::memory_order_release);
    return 0;
  }
  link->TxThread = std::move(thread);
  link->ThreadCreated.store(1, std::memory_order_release);
  return 1;
}

void Hr_CloseTxThread(NetLink* link) {
  link->PrintEndFlag.store(1, std::memory_order_release);
  const bool have_thread = link->TxThread && link->TxThread->owned();
  if (have_thread && link->ThreadEnded.load(std::memory_order_acquire) != 1) {
    link->TxEnable.store(0, std::memory_order_release);
    for (unsigned i = 0; i < kCloseWaitSteps && link->ThreadEnded.load(std::memory_order_acquire) != 1; ++i) {
      platform::sleep_for(kCloseWaitStep);
    }
  }
  if (link->TxThread) {
    const bool ended = link->ThreadEnded.load(std::memory_order_acquire) == 1;
    // An ended thread only has to return from its body; one that has not ended
    // is left behind: the generation moves on so it can no longer act.
    if (!ended || !link->TxThread->join_for(kCloseWaitStep)) {
      gTxGeneration.fetch_add(1, std::memory_order_acq_rel);
      link->TxThread->join_for(std::chrono::milliseconds(0));
    }
    link->TxThread.reset();
  }
  gTxGeneration.fetch_add(1, std::memory_order_acq_rel);
  link->TxEnable.store(0, std::memory_order_release);
  link->ThreadEnded.store(1, std::memory_order_release);
}

int Hr_ExcuseCommand(std::uint8_t code, NetLink* link) {
  const auto limit = static_cast<std::uint32_t>(kExcuseLimit.count());
  auto thread_gone = [link] {
    return link->ThreadCreated.load(std::memory_order_acquire) == 1 &&
           link->ThreadEnded.load(std::memory_order_acquire) == 1;
  };
  // The operator holds the job: paused and not stopped. That wait ends when the
  // operator continues or stops, so it is not counted against any limit.
  auto held_by_operator = [link] {
    return NetLink::Read(link->PauseReq) != 0 && NetLink::Read(link->StopReq) == 0;
  };
  // A job command after the operator's stop: not sent (or withdrawn before it
  // went out); the job is over once the printer has taken the cancel, as in
  // the quit state.
  const bool job_command = Hr_IsJobCommand(code);
  auto stop_requested = [link] { return NetLink::Read(link->StopReq) != 0; };
  auto stopped_job = [&] { return job_command && stop_requested() && Stopped(link); };
  // 1 and 2. Wait until the state machine is idle, then build. While the
  // record still holds another command (the thread's sync, say) the build is
  // refused: wait for the record in 10 ms polls instead of losing this command.
  // Only the time the operator does not hold the job counts towards the limit
  // of this wait (an unconfirmed cancel, say); the polls of step 3 have their
  // own limit, so a print end handed over during a long pause still goes out.
  std::uint32_t serial = 0;
  std::uint32_t counted = 0;
  platform::Tick last = platform::tick_now();
  bool held = held_by_operator();
  for (;;) {
    const platform::Tick now = platform::tick_now();
    if (!held) counted += platform::elapsed_ms(last, now);
    last = now;
    held = held_by_operator();
    const std::uint8_t s = gTxState.load(std::memory_order_acquire);
    if (s == TX_QUIT_STATUS || stopped_job()) return 1;
    if (thread_gone() || counted >= limit) return 0;
    // Stopped, and then ended on the link (a printer that stopped answering):
    // neither this command nor the cancel will go out.
    if (job_command && stop_requested() && Ended(link)) return 0;
    // A job command is not built once the operator has stopped the job: the
    // wait goes on until the cancel has ended it.
    if (s != TX_RUNNING || (job_command && stop_requested())) {
      platform::sleep_for(kExcuseIdlePoll);
      continue;
    }
    if (Hr_BuildNetCommand(link, code, &serial) == 1) break;
    if (Hr_GetPendingCommand() == nullptr) {
      // Refused with nothing pending (or the record has just become free).
      if (Hr_BuildNetCommand(link, code, &serial) == 1) break;
      return 0;  // the code builds nothing
    }
    if (Ended(link)) return 0;  // the thread sends nothing more
    platform::sleep_for(kExcusePoll);
  }
  const platform::Tick start = platform::tick_now();
  auto out_of_time = [&] { return platform::elapsed_ms(start) >= limit; };
  // 3. Poll until this command is done.
  for (;;) {
    if (Hr_NetCommandDone(serial)) {
      if (code == NET_CMD_PRINT_END) link->PrintEndFlag.store(1, std::memory_order_release);
      return 1;
    }
    if (stopped_job() || (job_command && stop_requested() && gTxState.load() == TX_QUIT_STATUS)) return 1;
    if (Ended(link)) return link->CmdReplyFlag.load(std::memory_order_acquire) == 1 ? 1 : 0;
    if (Stopped(link)) return 0;
    if (gNetCommand.Serial.load(std::memory_order_acquire) == serial &&
        gNetCommand.CmdState.load(std::memory_order_acquire) == NET_COMMAND_END_ERROR) {
      return 0;
    }
    if (thread_gone()) {
      // The thread ended: take what it left behind, once.
      if (Hr_NetCommandDone(serial)) return 1;
      return Ended(link) && link->CmdReplyFlag.load(std::memory_order_acquire) == 1 ? 1 : 0;
    }
    if (out_of_time()) return 0;
    platform::sleep_for(kExcusePoll);
  }
}

}  // namespace palvor::link
