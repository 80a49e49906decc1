// Sending one swath: the acknowledged header (command 9), the bulk data and the
// printer's swath-create reply, with resends and reconnects. Runs on the
// transmit thread only; every wait checks the thread's stop and the job's end.
#pragma once
#include <chrono>
#include <cstdint>

#include "link/net_link.h"
#include "link/swath_queue.h"

namespace palvor::link {

inline constexpr std::uint32_t kSwathReplySize = 192;
inline constexpr std::chrono::milliseconds kSwathReplyWait{10000};
inline constexpr unsigned kSwathReplyPolls = 40;
inline constexpr std::chrono::milliseconds kSwathRetryDelay{1000};
inline constexpr std::chrono::milliseconds kSmallSwathPause{100};
inline constexpr std::uint32_t kSmallSwathBytes = 10240;

// 1 sent (or skipped by the printer's status 3), 0 failed.
int Hr_SendSwath(NetLink* link, SwathRecord* slot);
// The transmit thread's swath step: 0 nothing ready, 2 the send failed, 1 sent
// (the slot is freed).
int Hr_TxSendSwath(NetLink* link);

}  // namespace palvor::link
