// The transmit thread and the command hand-over around it.
//
// One transmit thread per print job or command job sends every command and
// swath. Callers hand a command over with Hr_ExcuseCommand and poll its state
// word. Nothing here is ever killed: every wait checks the thread's stop
// (TxEnable cleared) and the job's end at least every 100 ms, and
// Hr_CloseTxThread joins within a bound. A thread that does not end in time is
// detached and marked abandoned; the job generation it was started with no
// longer matches, so it stops at its next check without touching the next job.
#pragma once
#include <chrono>
#include <cstdint>

#include "link/net_command.h"
#include "link/net_link.h"
#include "link/net_reply.h"

namespace palvor::link {

// Time limits.
inline constexpr std::chrono::milliseconds kTxStopCheckInterval{100};
inline constexpr std::chrono::milliseconds kTxIdlePoll{50};
inline constexpr unsigned kTxIdleSyncPolls = 300;  // 15 s without traffic: a sync
inline constexpr std::chrono::milliseconds kTxRequestPoll{100};
inline constexpr std::chrono::milliseconds kCommandSendDelay{500};
inline constexpr std::chrono::milliseconds kCommandReplyWait{5000};
inline constexpr std::chrono::milliseconds kReplyFlagPoll{50};
inline constexpr unsigned kCommandReplyPolls = 100;
inline constexpr unsigned kTimeoutsBeforeReconnect = 7;
inline constexpr std::chrono::milliseconds kCommandRetryDelay{1500};
inline constexpr std::chrono::milliseconds kExcusePoll{10};
inline constexpr std::chrono::milliseconds kExcuseIdlePoll{100};
inline constexpr unsigned kExcuseSeries = 22;
inline constexpr unsigned kExcusePollsPerSeries = 402;
inline constexpr std::chrono::milliseconds kExcuseLimit{kExcusePoll * kExcuseSeries * kExcusePollsPerSeries};
inline constexpr std::chrono::milliseconds kCloseWaitStep{100};
inline constexpr unsigned kCloseWaitSteps = 22;
inline constexpr std::chrono::milliseconds kReconnectPause{2000};
inline constexpr std::chrono::milliseconds kReconnectSettle{500};

// Job generation: grows with every thread start and close.
inline std::atomic<std::uint32_t> gTxGeneration{0};

// True when the calling transmit thread must stop: TxEnable cleared, or its
// generation is no longer current (it was abandoned).
bool Hr_TxMustStop(const NetLink* link);
// True on a transmit thread that a close has left behind (never elsewhere).
bool Hr_TxLeftBehind();
// Transmit threads whose body has not returned yet, those left behind included
// (tests wait for 0 before they take down what such a thread may still use).
int Hr_TxThreadsAlive();
// Sleeps d in steps of at most 100 ms; false (early) when the thread must stop
// or the job has ended (PrintEndFlag).
bool Hr_TxSleep(const NetLink* link, std::chrono::milliseconds d);
// The calling thread's own reply buffer (1,500 bytes).
NetReplyBuffer& Hr_TxReplyBuffer();
// Receives one reply within limit, in slices of 100 ms so the stop and end
// flags are checked; 0 on time-out, stop or end. The slices carry one
// reassembly state, so a reply may straddle them. The buffer is cleared before
// the receive, so bytes past those of this reply read 0.
std::uint32_t Hr_TxReceive(const NetLink* link, std::uint8_t* buffer, std::uint32_t size,
                           std::chrono::milliseconds limit);

// The waits for the printer's answer. A request went out: a wait begins unless
// one runs already (a resend keeps the start of the wait it repeats). The
// printer answered (a reply, a swath header's acknowledgement): no wait runs.
void Hr_NoteRequestSent(NetLink* link);
void Hr_NoteAnswered(NetLink* link);
// How long the printer has left the current wait for its answer without a
// sign of life, in ms (the wait's age, or less when the printer was heard
// meanwhile: a busy acknowledgement); 0 when no wait runs. A printer that has
// stopped answering shows here, one that answers slowly or busy does not for
// longer than it keeps quiet.
std::uint32_t Hr_PrinterSilentMs(const NetLink* link);

// Resets the transmit thread's process-wide state words (state, retry counter)
// to those of an idle link; the engine's job reset calls it.
void Hr_ResetTxState();
// Clears the reconnect word and CmdReTryFlag; SwathSerial and CmdReplyFlag 1;
// forgets when the printer was last heard.
void Hr_ResetLinkFlags(NetLink* link);
// Sends the record and waits for its reply: 1 reply good, 0 job ended, stopped
// or the link could not be reopened.
int Hr_SendNetCommand(NetCommand* record, NetLink* link);
// One command step of the thread: 0 nothing to do, 1 handled, 2 leave the thread.
int Hr_TxSendCommand(NetLink* link);
// Reopens the link: 1 link back (or job stopped at the printer), 0 give up.
int Hr_ReConnectTCPIP(NetLink* link);
// Hands one command to the thread and waits: 1 success, 0 failure. The wait
// for the idle state does not count while the operator holds the job paused
// (pause requested, no stop); the wait for the command's end has its own 88.4 s.
// A job command (Hr_IsJobCommand) with the stop requested is not built (or is
// withdrawn before it goes out): 1 once the printer has taken the cancel, 0
// when the job was ended on the link first.
int Hr_ExcuseCommand(std::uint8_t code, NetLink* link);
// The thread's body (runs until TxEnable is cleared or the job ends).
void Hr_TxThread(NetLink* link);
// Sets TxEnable and starts the thread: 1 started, 0 not.
int Hr_CreateTxThread(NetLink* link);
// Ends the job and stops the thread within about 2.2 s (abandoning it after that).
void Hr_CloseTxThread(NetLink* link);

}  // namespace palvor::link
