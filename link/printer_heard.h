// The printer's last sign of life on the link. The printer socket notes every
// acknowledgement it takes from the printer (a busy one too: the socket sends
// the swath command again without returning) and every reply fragment; the
// transmit thread reads it to tell a printer that answers slowly, or busy, from
// one that has stopped answering. One word, process-wide: bit 32 set once
// heard, the tick in the low word.
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace palvor::link {

inline std::atomic<std::uint64_t> gPrinterHeard{0};

inline void NotePrinterHeard() {
  gPrinterHeard.store((std::uint64_t{1} << 32) | platform::tick_now(), std::memory_order_release);
}

// Milliseconds since the printer was last heard; nothing when it never was.
inline std::optional<std::uint32_t> MsSincePrinterHeard() {
  const std::uint64_t w = gPrinterHeard.load(std::memory_order_acquire);
  if ((w >> 32) == 0) return std::nullopt;
  return platform::elapsed_ms(static_cast<platform::Tick>(w & 0xFFFFFFFFu));
}

}  // namespace palvor::link
