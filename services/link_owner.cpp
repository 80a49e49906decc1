// One atomic flag: taking is a compare-exchange from false to true, releasing a
// store of false. Take polls on the platform clock so tests can run it on the
// fake clock.
#include "services/link_owner.h"

#include "platform/clock.h"

namespace palvor::services {

namespace {
constexpr std::chrono::milliseconds kTakePoll{10};
}

LinkOwner::Lease& LinkOwner::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    reset();
    owner_ = o.owner_;
    o.owner_ = nullptr;
  }
  return *this;
}

void LinkOwner::Lease::reset() {
  if (owner_ != nullptr) owner_->held_.store(false, std::memory_order_release);
  owner_ = nullptr;
}

LinkOwner::Lease LinkOwner::TryTake() {
  bool expected = false;
  if (held_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return Lease(this);
  return Lease();
}

LinkOwner::Lease LinkOwner::Take(const std::atomic<bool>& stop, std::chrono::milliseconds limit) {
  const platform::Tick start = platform::tick_now();
  for (;;) {
    if (Lease l = TryTake()) return l;
    if (stop.load(std::memory_order_acquire)) return Lease();
    if (platform::elapsed_ms(start) >= static_cast<std::uint32_t>(limit.count())) return Lease();
    platform::sleep_for(kTakePoll);
  }
}

LinkOwner& gLinkOwner() {
  static LinkOwner owner;
  return owner;
}

}  // namespace palvor::services
