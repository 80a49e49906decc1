// Hr_SendSwath builds the header once, so every resend of the swath carries the
// same serial; the printer recognises a repeat by it.
#include "link/swath_send.h"

#include <algorithm>
#include <array>

#include "link/net_command.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "link/swath_header.h"
#include "link/tx_thread.h"
#include "link/tx_transport.h"
#include "platform/clock.h"

namespace palvor::link {
namespace {

// Collects every reason to abandon a swath: the operator's stop, a stopped or ended print, or this
// thread having to stop.
bool JobOver(const NetLink* link) {
  return NetLink::Read(link->StopReq) != 0 || link->PrintStopFlag.load(std::memory_order_acquire) != 0 ||
         link->PrintEndFlag.load(std::memory_order_acquire) != 0 || Hr_TxMustStop(link);
}

}  // namespace

int Hr_SendSwath(NetLink* link, SwathRecord* slot) {
  if (link == nullptr || slot == nullptr) return 0;
  // A zero-size record with no data is still sent as a header alone.
  if (slot->Data == nullptr && slot->DataSize != 0) {
    // A record without its data can never be sent: the job cannot go on.
    link->PrintStopFlag.store(1, std::memory_order_release);
    return 0;
  }
  std::array<std::uint8_t, kSwathHeaderSize> header{};
  SwathHeaderInput in;
  in.firmware = bytes_le::get16(gPrinterPara.data(), para_off::kVersion);
  in.carriage_speed = gPrinterPara[para_off::kCarriageSpeed];
  // fetch_add returns the value before the increment. After Hr_ResetLinkFlags stores 1, a job's
  // first swath gets serial 1 and its second gets 2.
  in.serial = link->SwathSerial.fetch_add(1, std::memory_order_acq_rel);
  in.metrics = CurrentSwathMetrics(in.serial);
  Hr_EncodeSwathHeader(header, *slot, in);
  // The slot is read here only: resends use these copies.
  const std::uint8_t* const data = slot->Data;
  const std::uint32_t data_size = slot->DataSize;

  // The reply handler matches replies against AwaitedCmd. Clearing CmdReplyFlag keeps the loop
  // running until this swath's reply sets it.
  link->AwaitedCmd.store(NET_CMD_SWATH_CREATE, std::memory_order_release);
  link->CmdReplyFlag.store(0, std::memory_order_release);
  TxTransport& t = CurrentTxTransport();
  unsigned timeouts = 0;

  // A reply that has already arrived makes the reconnect unnecessary. A successful reconnect
  // restarts the timeout count.
  auto reconnect = [&]() -> bool {
    if (link->CmdReplyFlag.load(std::memory_order_acquire) != 0) return true;
    if (Hr_ReConnectTCPIP(link) == 0) return false;
    timeouts = 0;
    return true;
  };

  while (link->CmdReplyFlag.load(std::memory_order_acquire) == 0) {
    // a.
    link->CmdReTryFlag.store(0, std::memory_order_release);
    if (JobOver(link)) return 0;
    while (gReconnecting.load(std::memory_order_acquire) != 0) {
      if (JobOver(link)) return 0;
      platform::sleep_for(kTxStopCheckInterval);
    }
    // b.
    Hr_NoteRequestSent(link);
    // Ack 1 lets the data follow. Ack -1 stops the job. Ack -2 counts as the reply, so the swath
    // is done without sending data. Any other value reconnects and resends the header.
    const int ack = t.SendSwathCMD(header.data(), static_cast<std::uint32_t>(header.size()), 0);
    if (Hr_TxMustStop(link)) return 0;
    if (ack == 1 || ack == -1 || ack == -2) Hr_NoteAnswered(link);
    if (ack == -1) {
      link->PrintStopFlag.store(1, std::memory_order_release);
      return 0;
    }
    if (ack == -2) {
      link->CmdReplyFlag.store(1, std::memory_order_release);
      break;
    }
    if (ack != 1) {
      if (!reconnect()) return 0;
      continue;
    }
    // c.
    Hr_NoteRequestSent(link);
    if (t.SendSwathData(data, data_size) != 1) {
      if (!reconnect()) return 0;
      continue;
    }
    // The reply goes to this thread's own buffer. Zero means no reply within kSwathReplyWait, or
    // that the thread must stop.
    const std::uint32_t n = Hr_TxReceive(link, Hr_TxReplyBuffer().data(), kSwathReplySize, kSwathReplyWait);
    if (n == 0) {
      if (JobOver(link)) return 0;
      if (!reconnect()) return 0;
      continue;
    }
    Hr_NoteAnswered(link);
    Hr_ResolveReply(Hr_TxReplyBuffer().data(), link, std::min(n, kSwathReplySize));
    bool again = false;
    for (unsigned i = 0; i < kSwathReplyPolls; ++i) {
      if (link->PrintEndFlag.load(std::memory_order_acquire) != 0 ||
          link->PrintStopFlag.load(std::memory_order_acquire) != 0 || Hr_TxMustStop(link)) {
        return 0;
      }
      // A bad reply resends the header and data after kSwathRetryDelay, with the same serial.
      if (link->CmdReTryFlag.load(std::memory_order_acquire) != 0) {
        link->CmdReTryFlag.store(0, std::memory_order_release);
        timeouts = 0;
        if (!Hr_TxSleep(link, kSwathRetryDelay)) return 0;
        again = true;
        break;
      }
      if (link->CmdReplyFlag.load(std::memory_order_acquire) != 0) break;
      platform::sleep_for(kReplyFlagPoll);
    }
    if (again || link->CmdReplyFlag.load(std::memory_order_acquire) != 0) continue;
    // A reply round without the flag counts as a timeout. After kTimeoutsBeforeReconnect of them
    // the link is reopened, and the loop sends the swath again.
    if (++timeouts >= kTimeoutsBeforeReconnect) {
      timeouts = 0;
      if (!reconnect()) return 0;
    }
  }
  // 3. Finish.
  if (data_size < kSmallSwathBytes) Hr_TxSleep(link, kSmallSwathPause);
  return 1;
}

int Hr_TxSendSwath(NetLink* link) {
  SwathRecord* slot = Hr_GetReadySwath();
  if (slot == nullptr) return 0;
  // A failed send leaves the slot ready at the head. The next call takes it again, with a new
  // serial.
  if (Hr_SendSwath(link, slot) == 0) return 2;
  // A thread left behind frees nothing: the queue belongs to the next job now.
  if (Hr_TxLeftBehind()) return 2;
  Hr_FreeSwath(slot);
  return 1;
}

}  // namespace palvor::link
