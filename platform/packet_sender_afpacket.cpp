// PacketSender on a transmit-only AF_PACKET socket, and its replaceable opener.
//
// The socket is SOCK_RAW with protocol 0, so the kernel hands it no received
// frames; it is bound to the adapter's interface index. A queue goes out in
// sendmmsg() batches of kBatch frames, built in arrays owned by the sender so a
// transmission allocates nothing. EINTR is retried; a refusal of the socket buffer
// (ENOBUFS, EAGAIN after the send time limit) or any other error ends the
// transmission, and the short byte count tells the caller.
#include "platform/send_queue.h"

#include <errno.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace palvor::platform {
namespace {

constexpr std::size_t kBatch = 1024;
// A blocked send gives up after this long (the socket buffer stays full when the
// adapter no longer drains it); the caller sees a short transmission.
constexpr std::chrono::milliseconds kSendTimeLimit{1000};
// Socket buffer asked for, so that a whole batch can be in flight.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

private:
  int fd_ = -1;
};

class AfPacketSender final : public PacketSender {
public:
  explicit AfPacketSender(Fd fd) : fd_(std::move(fd)) {}

  bool send(const std::uint8_t* frame, std::size_t len) override {
    if (frame == nullptr || len == 0) return false;
    for (;;) {
      const ssize_t rc = ::send(fd_.get(), frame, len, 0);
      if (rc >= 0) return static_cast<std::size_t>(rc) == len;
      if (errno != EINTR) return false;
    }
  }

  std::size_t transmit(const SendQueue& q) override {
    std::lock_guard<std::mutex> lock(mutex_);  // the batch arrays are shared
    std::size_t sent_bytes = 0;
    std::size_t next = 0;
    const std::size_t count = q.count();
    while (next < count) {
      const std::size_t n = std::min(kBatch, count - next);
      for (std::size_t i = 0; i < n; ++i) {
        iov_[i].iov_base = const_cast<std::uint8_t*>(q.frame(next + i));
        iov_[i].iov_len = q.frame_len(next + i);
        std::memset(&msgs_[i], 0, sizeof msgs_[i]);
        msgs_[i].msg_hdr.msg_iov = &iov_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
      }
      const int rc = ::sendmmsg(fd_.get(), msgs_.data(), static_cast<unsigned>(n), 0);
      if (rc < 0) {
        if (errno == EINTR) continue;
        break;  // ENOBUFS, EAGAIN or a hard error: a short transmission
      }
      for (int i = 0; i < rc; ++i) sent_bytes += msgs_[static_cast<std::size_t>(i)].msg_len;
      // A partial batch continues with the first frame not sent: if the socket
      // refused it, the next call reports that error and the loop ends there.
      next += static_cast<std::size_t>(rc);
      if (rc == 0) break;
    }
    return sent_bytes;
  }

private:
  Fd fd_;
  std::mutex mutex_;
  std::array<iovec, kBatch> iov_{};
  std::array<mmsghdr, kBatch> msgs_{};
};

std::mutex g_opener_mutex;
PacketSenderOpener g_opener;  // empty: AF_PACKET

}  // namespace

std::unique_ptr<PacketSender> open_afpacket_sender(const std::string& device, std::string* error) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<PacketSender> {
    if (error != nullptr) *error = "packet sender " + device + ": " + text;
    return nullptr;
  };
  if (device.empty() || device.size() >= IFNAMSIZ) return fail("bad adapter name");
  const unsigned index = ::if_nametoindex(device.c_str());
  if (index == 0) return fail(std::string("no such adapter: ") + std::strerror(errno));
  Fd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = 0;  // bound for sending only: receives nothing
  addr.sll_ifindex = static_cast<int>(index);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(std::string("bind: ") + std::strerror(errno));
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(kSendTimeLimit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((kSendTimeLimit.count() % 1000) * 1000);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return fail(std::string("send time limit: ") + std::strerror(errno));
  // A larger buffer is a throughput matter only; keep the default when refused.
  const int buf = kSendBufferBytes;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &buf, sizeof buf) != 0)
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  return std::make_unique<AfPacketSender>(std::move(fd));
}

std::unique_ptr<PacketSender> open_packet_sender(const std::string& device, std::string* error) {
  PacketSenderOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_opener_mutex);
    opener = g_opener;
  }
  if (opener) return opener(device, error);
  return open_afpacket_sender(device, error);
}

void set_packet_sender_opener(PacketSenderOpener opener) {
  std::lock_guard<std::mutex> lock(g_opener_mutex);
  g_opener = std::move(opener);
}

}  // namespace palvor::platform
