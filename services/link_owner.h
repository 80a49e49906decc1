// LinkOwner: the one process-wide owner of the printer link outside the link
// itself. Command jobs, keypad packets, print files, test prints and the print
// thread each hold it for as long as they use the link, so an operator's job can
// never reset the link under a running print. The operator's jobs only try
// (TryTake) and give up at once; the print thread waits (Take) with a stop word
// and a time limit; the panels ask Held() to refuse actions while printing.
// Not re-entrant: a holder that takes it again is refused.
#pragma once
#include <atomic>
#include <chrono>

namespace palvor::services {

class LinkOwner {
public:
  // Proof of ownership; releases on destruction. Move-only.
  class Lease {
  public:
    Lease() = default;
    ~Lease() { reset(); }
    Lease(Lease&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    explicit operator bool() const { return owner_ != nullptr; }
    void reset();

  private:
    friend class LinkOwner;
    explicit Lease(LinkOwner* o) : owner_(o) {}
    LinkOwner* owner_ = nullptr;
  };

  // Takes the link when nobody holds it; an empty lease otherwise.
  Lease TryTake();
  // Waits for the link until it is free, stop becomes true or limit has passed
  // (checked at least every 10 ms, on the platform clock).
  Lease Take(const std::atomic<bool>& stop, std::chrono::milliseconds limit);
  bool Held() const { return held_.load(std::memory_order_acquire); }

private:
  std::atomic<bool> held_{false};
};

LinkOwner& gLinkOwner();

}  // namespace palvor::services
