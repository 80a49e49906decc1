// The transmit thread's state machine: turns the pause, stop and resume requests
// into pause (20), continue (21), cancel (22) and sync (23) commands.
//
// TxStep is the pure step: (state, retry counter, inputs) to
// (command to build or none, next state, counters, end flag). Hr_TxStateStep
// applies it to the process-wide words and builds the command. States 8, 9 and
// values above 10 act as state 0; in state 1 a stop leads to cancel (an
// operator's stop is never held back behind a continue) and a pause request to
// the pause step, so a pause asked for while a continue goes out follows it to
// the printer and the machine ends where a single pause leaves it. A cancel that the
// printer does not confirm is sent again after every twelve steps until it is
// confirmed; only the thread's stop or the job's close ends that. State 10 sets
// PrintEndFlag in its own step, not on entry.
#pragma once
#include <cstdint>

#include "link/net_link.h"

namespace palvor::link {

inline constexpr std::uint8_t TX_RUNNING = 0;
inline constexpr std::uint8_t TX_ALL_RESUME = 1;
inline constexpr std::uint8_t TX_ALL_PAUSE = 2;
inline constexpr std::uint8_t TX_ALL_CANCEL = 3;
inline constexpr std::uint8_t TX_SEND_PAUSE = 4;
inline constexpr std::uint8_t TX_SEND_CONTINUE = 5;
inline constexpr std::uint8_t TX_SEND_CANCEL = 6;
inline constexpr std::uint8_t TX_RESUME_REQUESTED = 7;
inline constexpr std::uint8_t TX_QUIT_STATUS = 10;

// A state waits this many steps (a sync each) before its command is sent again.
inline constexpr std::uint16_t kTxRetrySyncs = 11;

struct TxStepIn {
  std::uint8_t state = TX_RUNNING;
  std::uint16_t retry = 0;
  bool pause = false;             // pause request
  bool stop = false;              // stop request
  bool resume = false;            // ResumeReq
  bool print_stop = false;        // PrintStopFlag
};

struct TxStepOut {
  std::uint8_t build = 0;  // command code to build, 0 for none
  std::uint8_t state = TX_RUNNING;
  std::uint16_t retry = 0;
  bool set_print_end = false;
};

TxStepOut TxStep(const TxStepIn& in);

// One step on the process-wide words: reads the requests through link, stores
// the state and retry counter, builds the command (Hr_BuildNetCommand) and
// sets PrintEndFlag when the step says so. Returns the new state.
std::uint8_t Hr_TxStateStep(NetLink* link);

}  // namespace palvor::link
