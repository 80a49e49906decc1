// The job receiver's stream: the input is sent over loopback TCP to a
// receiver on an ephemeral port of 127.0.0.1 (header, raster, and an end
// wherever the input ends), spooled, and printed by the print thread to a
// driver that checks every line. The first input byte chooses the size of the
// sends, so headers and lines arrive split in many ways. No printer and no
// adapter: only the loopback interface.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "services/print_file.h"
#include "services/prn_receiver.h"
#include "tests/fuzz/checking_driver.h"

using namespace palvor;
using namespace palvor::services;
using namespace std::chrono_literals;

namespace {

void Log(std::string_view) {}

template <class P>
void WaitFor(P done, const char* what) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "receiver fuzz: no end in 10 s: %s\n", what);
      std::abort();
    }
    std::this_thread::sleep_for(100us);
  }
}

PrnListener& Listener() {
  static PrnListener* rx = [] {
    static fuzz::QuietNotifier quiet;
    link::SetNotifier(&quiet);
    SetPrnListenerLog(&Log);
    static char dir[] = "/tmp/palvor-fuzz-spool.XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    PrnListenerOptions o;
    o.port = 0;
    o.bind_address = INADDR_LOOPBACK;
    o.spool_dir = dir;
    o.idle_limit = 5000ms;
    o.delete_wait = 0ms;
    o.driver = &fuzz::kCheckingDriver;
    auto* l = new PrnListener(o);
    if (!l->Start()) std::abort();
    WaitFor([l] { return l->Port() != 0; }, "listening");
    return l;
  }();
  return *rx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PrnListener& rx = Listener();
  if (size == 0) return 0;
  const std::size_t chunk = 1 + std::size_t{data[0]} * 64;
  ++data;
  --size;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(rx.Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::send(fd, data + at, std::min(chunk, size - at), MSG_NOSIGNAL);
    if (n <= 0) break;  // the receiver closed: a refused header
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The receiver closes the connection when it has taken the job or refused
  // it; the job is done when no job is busy any more.
  std::uint8_t scrap[64];
  for (;;) {
    const ssize_t n = ::recv(fd, scrap, sizeof scrap, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::fprintf(stderr, "receiver fuzz: the connection was not closed in 10 s\n");
      std::abort();
    }
    break;
  }
  ::close(fd);
  WaitFor([] { return gPrnBusy.load() == 0; }, "print");
  if (fuzz::CheckingDriverJobOpen()) std::abort();  // every started job is closed
  return 0;
}
