// The swath descriptor and the ring of three of them that the engine fills and
// the transmit thread sends. Data only for now: the ring's rules and the sending
// are built on top of it. The engine writes the tail and the transmit thread
// the head; slot states and flags are polled across threads, so they are atomics.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace palvor::link {

inline constexpr std::uint8_t kSwathFree = 1;
inline constexpr std::uint8_t kSwathFilling = 5;
inline constexpr std::uint8_t kSwathReady = 2;
inline constexpr std::size_t kSwathSlots = 3;
inline constexpr std::size_t kHoldWindows = 8;

struct SwathRecord {
  std::uint32_t DataSize = 0;   // bytes of swath data to send
  std::uint32_t Pstart = 0;     // start position of the swath
  std::uint32_t PEnd = 0;       // end position
  std::uint32_t NextStart = 0;  // start position of the following swath
  std::uint32_t Feed = 0;       // media feed after the swath, raster lines
  std::atomic<std::uint8_t> State{kSwathFree};
  std::uint8_t Dir = 0;         // 0 or 1
  const std::uint8_t* Data = nullptr;  // the swath data
  std::uint8_t* Buffer = nullptr;      // the buffer that holds it
  std::uint16_t Mode = 0;       // 0 normal, 1..3 special, OR 8 with hold windows
  std::array<std::uint16_t, 2 * kHoldWindows> HoldStart{};  // (start, start + 32) pairs
  std::uint16_t HoldCount = 0;  // 4 when any hold window exists
  std::uint16_t FeedUnits = 0;  // feed in 1/2880 of the media step
  std::uint16_t LampWord = 0;   // lamp setting of the swath
};

struct SwathQueue {
  std::array<SwathRecord, kSwathSlots> Slots;
  std::atomic<std::uint8_t> Head{0};        // oldest ready slot
  std::atomic<std::uint8_t> Tail{0};        // next slot to fill
  std::atomic<std::uint8_t> SendEnable{0};
  std::atomic<std::uint8_t> JobEnd{0};      // the job's last swath is queued
  std::atomic<std::uint8_t> OverflowLogged{0};
};

inline SwathQueue gSwathQueue;

}  // namespace palvor::link
