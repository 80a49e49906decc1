// The link record pLink shared by the transmit thread and its callers, and the
// process-wide words beside it. Data only: every word here is written by one
// thread and polled by another, so each is an atomic; the transmit thread that
// runs on it is built elsewhere.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/thread.h"

namespace palvor::link {

// Job status in ErrorCode.
inline constexpr std::uint32_t kJobStatusOk = 0;
inline constexpr std::uint32_t kJobStatusLinkNotReady = 5;
inline constexpr std::uint32_t kJobStatusCommandFailed = 6;
inline constexpr std::uint32_t kJobStatusSwathSendFailed = 8;

struct NetLink {
  std::atomic<std::uint32_t> TxEnable{0};       // the thread runs while nonzero
  std::atomic<std::uint32_t> ThreadEnded{0};    // 1 once the thread has ended
  std::unique_ptr<platform::Thread> TxThread;   // the thread handle
  std::atomic<std::uint32_t> ThreadCreated{0};  // 1 after a successful start
  std::atomic<std::uint32_t> AwaitedCmd{0};     // command whose reply is awaited
  std::atomic<std::uint32_t> CmdReplyFlag{0};   // good reply for the awaited command
  std::atomic<std::uint32_t> ErrorCode{0};      // job status (kJobStatus*)
  std::atomic<std::atomic<std::uint32_t>*> PauseReq{nullptr};  // process-wide pause request
  std::atomic<std::atomic<std::uint32_t>*> StopReq{nullptr};   // process-wide stop request
  std::atomic<std::uint32_t> ResumeReq{0};
  std::atomic<std::uint32_t> PrintStopFlag{0};  // the job is stopped
  std::atomic<std::uint32_t> CmdReTryFlag{0};   // bad reply for the awaited command
  std::atomic<std::uint32_t> SwathSerial{0};    // serial of the next swath
  std::atomic<std::uint32_t> PrintEndFlag{0};   // the job or command job is over
  std::atomic<std::uint16_t> JobId{0};          // computed by command 2
  std::atomic<std::uint32_t> CancelSent{0};     // a cancel has been handed to the transport
  // The wait for the printer's answer: bit 32 set while one runs, the tick it
  // began in the low word (one word, so a reader never sees half of it).
  std::atomic<std::uint64_t> AwaitingSince{0};

  // Reads a request flag through its pointer; an unset pointer reads as 0.
  static std::uint32_t Read(const std::atomic<std::atomic<std::uint32_t>*>& req) {
    const auto* p = req.load(std::memory_order_acquire);
    return p ? p->load(std::memory_order_acquire) : 0;
  }
};

inline NetLink gNetLink;
inline NetLink* const pLink = &gNetLink;

// The transmit state machine's state, its retry counter and the reconnect word.
inline std::atomic<std::uint8_t> gTxState{0};
inline std::atomic<std::uint16_t> gTxRetry{0};
inline std::atomic<std::uint8_t> gReconnecting{0};

// Clears every word of the record (the thread handle is left alone).
inline void ClearNetLinkWords(NetLink& l) {
  l.TxEnable = 0;
  l.ThreadEnded = 0;
  l.ThreadCreated = 0;
  l.AwaitedCmd = 0;
  l.CmdReplyFlag = 0;
  l.ErrorCode = 0;
  l.PauseReq = nullptr;
  l.StopReq = nullptr;
  l.ResumeReq = 0;
  l.PrintStopFlag = 0;
  l.CmdReTryFlag = 0;
  l.SwathSerial = 0;
  l.PrintEndFlag = 0;
  l.JobId = 0;
  l.CancelSent = 0;
  l.AwaitingSince = 0;
}

}  // namespace palvor::link
