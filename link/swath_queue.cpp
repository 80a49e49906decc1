// The three-slot swath ring. The engine's thread owns the tail, the transmit
// thread the head; each index has one writer. Slot contents travel with the
// release store of the slot's state.
#include "link/swath_queue.h"

#include <chrono>

#include "link/net_command.h"
#include "link/net_link.h"
#include "platform/clock.h"

namespace palvor::link {
namespace {

// The outer loop of WaitAllSwathFinish repeats rounds of kDrainPoll. Within each round the exit
// test runs every kStopCheck, so a stop is noticed within about 100 ms.
inline constexpr std::chrono::milliseconds kDrainPoll{1000};
inline constexpr std::chrono::milliseconds kStopCheck{100};

// Next wraps the index around the ring. For example, index 2 is followed by 0.
std::uint8_t Next(std::uint8_t i) { return static_cast<std::uint8_t>((i + 1) % kSwathSlots); }

// One slot always stays empty, so head == tail means empty and the ring is full with two slots in
// use. For example, tail 2 and head 0 is full, because Next(2) == 0.
bool Full() {
  return Next(gSwathQueue.Tail.load(std::memory_order_acquire)) ==
         gSwathQueue.Head.load(std::memory_order_acquire);
}

}  // namespace

void Hr_SwathQueueInit() {
  for (auto& s : gSwathQueue.Slots) s.State.store(kSwathFree, std::memory_order_release);
  gSwathQueue.Head.store(0, std::memory_order_release);
  gSwathQueue.Tail.store(0, std::memory_order_release);
  gSwathQueue.SendEnable.store(0, std::memory_order_release);
  gSwathQueue.JobEnd.store(0, std::memory_order_release);
  gSwathQueue.OverflowLogged.store(0, std::memory_order_release);
  // A job resets its queue after the transmit thread has started: a command
  // the thread holds by then (the cancel of a job stopped while it opened)
  // must still go out.
  Hr_IdleCommandRecord();
}

std::uint8_t Hr_SwathSlotsInUse() {
  const unsigned tail = gSwathQueue.Tail.load(std::memory_order_acquire);
  const unsigned head = gSwathQueue.Head.load(std::memory_order_acquire);
  // Adding kSwathSlots keeps the difference from going negative. For example, tail 0 and head 2
  // give (0 + 3 - 2) % 3 = 1.
  return static_cast<std::uint8_t>((tail + kSwathSlots - head) % kSwathSlots);
}

bool Hr_SwathQueueHasRoom() {
  if (!Full()) {
    gSwathQueue.OverflowLogged.store(0, std::memory_order_release);
    return true;
  }
  // Traced once per episode ("PC BUFFER_FULL").
  gSwathQueue.OverflowLogged.store(1, std::memory_order_release);
  return false;
}

// The engine thread is the only writer of the tail, so no other writer can move it between Full()
// and the load.
SwathRecord* Hr_GetEmptySwath() {
  if (Full()) return nullptr;
  const std::uint8_t tail = gSwathQueue.Tail.load(std::memory_order_acquire);
  SwathRecord* slot = &gSwathQueue.Slots[tail];
  // The tail moves on while the slot is still filling. The slot therefore counts as in use at
  // once, and Hr_GetReadySwath's state check keeps the sender off it until Hr_SwathReady.
  slot->State.store(kSwathFilling, std::memory_order_release);
  gSwathQueue.Tail.store(Next(tail), std::memory_order_release);
  return slot;
}

void Hr_SwathReady(SwathRecord* slot) {
  if (slot == nullptr) return;
  slot->State.store(kSwathReady, std::memory_order_release);
  // In the code shown, SendEnable is cleared only by Hr_SwathQueueInit. Once two slots have
  // filled, later swaths go out one at a time without waiting for the ring to fill again.
  if (Hr_SwathSlotsInUse() >= 2 || gSwathQueue.JobEnd.load(std::memory_order_acquire) != 0) {
    gSwathQueue.SendEnable.store(1, std::memory_order_release);
  }
}

void Hr_SetSwathJobEnd() {
  gSwathQueue.JobEnd.store(1, std::memory_order_release);
  gSwathQueue.SendEnable.store(1, std::memory_order_release);
}

SwathRecord* Hr_GetReadySwath() {
  const std::uint8_t head = gSwathQueue.Head.load(std::memory_order_acquire);
  if (head == gSwathQueue.Tail.load(std::memory_order_acquire)) return nullptr;
  if (gSwathQueue.SendEnable.load(std::memory_order_acquire) == 0 &&
      gSwathQueue.JobEnd.load(std::memory_order_acquire) == 0) {
    return nullptr;
  }
  // A head slot that is still filling yields nullptr, and the sender polls again later.
  SwathRecord* slot = &gSwathQueue.Slots[head];
  return slot->State.load(std::memory_order_acquire) == kSwathReady ? slot : nullptr;
}

bool Hr_FreeSwath(SwathRecord* slot) {
  const std::uint8_t head = gSwathQueue.Head.load(std::memory_order_acquire);
  // Only the head can be freed, which keeps slots in order. The state becomes free before the head
  // advances, so the engine never reuses a slot still marked ready.
  if (slot != &gSwathQueue.Slots[head]) return false;
  slot->State.store(kSwathFree, std::memory_order_release);
  gSwathQueue.Head.store(Next(head), std::memory_order_release);
  return true;
}

void WaitAllSwathFinish(NetLink* link) {
  auto done = [link] {
    if (gSwathQueue.Head.load(std::memory_order_acquire) ==
        gSwathQueue.Tail.load(std::memory_order_acquire)) {
      return true;
    }
    // With no link there is nothing to wait for, so only the empty test above is applied.
    if (link == nullptr) return true;
    return link->PrintEndFlag.load(std::memory_order_acquire) != 0 ||
           NetLink::Read(link->StopReq) != 0 ||
           link->PrintStopFlag.load(std::memory_order_acquire) != 0 ||
           link->ThreadEnded.load(std::memory_order_acquire) != 0 ||
           link->TxEnable.load(std::memory_order_acquire) == 0;
  };
  while (!done()) {
    for (auto waited = std::chrono::milliseconds{0}; waited < kDrainPoll && !done(); waited += kStopCheck) {
      platform::sleep_for(kStopCheck);
    }
  }
  // JobEnd is cleared however the wait ended, whether the ring drained, the job stopped or the
  // thread ended.
  gSwathQueue.JobEnd.store(0, std::memory_order_release);
}

}  // namespace palvor::link
