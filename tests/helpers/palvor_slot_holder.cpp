// Test helper: holds a port slot (or, with --lock NAME, a named lock) in its own
// process. Prints "slot N" (or "locked NAME") once it holds it, then keeps it
// until its stdin closes, it is killed, or a minute has passed.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/named_lock.h"

namespace {

constexpr std::chrono::seconds kHoldLimit{60};

// Returns when stdin reaches its end (or fails), or after kHoldLimit.
void wait_for_stdin_close() {
  const auto deadline = std::chrono::steady_clock::now() + kHoldLimit;
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace palvor::platform;
  if (argc == 3 && std::strcmp(argv[1], "--lock") == 0) {
    NamedLock lock(argv[2]);
    if (!lock.lock()) {
      std::printf("lock failed\n");
      return 1;
    }
    std::printf("locked %s\n", argv[2]);
    std::fflush(stdout);
    wait_for_stdin_close();
    lock.unlock();
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--lock NAME]\n", argv[0]);
    return 2;
  }
  PortSlot slot = PortSlot::reserve();
  std::printf("slot %u\n", static_cast<unsigned>(slot.slot()));
  std::fflush(stdout);
  wait_for_stdin_close();
  return 0;
}
