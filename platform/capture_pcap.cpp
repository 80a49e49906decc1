// Capture handles on libpcap, the process-wide replaceable opener, and the
// listing of capture devices.
//
// A PcapHandle owns one pcap_t (move-only, pcap_close in the destructor); the
// Capture implementation wraps it. Opening follows a fixed order: create, set
// snapshot length, promiscuous mode, read time-out and immediate mode (plus the
// kernel buffer size when one is asked for, or a small one for handles that only
// send), activate, then direction and filter. Any failure closes the handle and
// reports the step that failed.
//
// The handle runs in non-blocking mode and next() waits on its selectable
// descriptor with poll() for at most the read time-out: the library's own
// blocking read may wait for the next frame without limit in immediate mode.
// next_ready() returns at once when the ring holds no frame.
// This is the only file of the project that includes <pcap.h>.
#include "platform/capture.h"

#include <pcap.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/adapters.h"

namespace palvor::platform {
namespace {

// Kernel buffer of a handle that is opened only to send single frames; it still
// receives, so keep what it can hold small.
constexpr int kSendingBufferBytes = 128 * 1024;
// Netmask given to the filter compiler (the filters in use do not depend on it).
constexpr bpf_u_int32 kFilterNetmask = 0xFFFFFF;

class PcapHandle {
public:
  PcapHandle() = default;
  explicit PcapHandle(pcap_t* p) : p_(p) {}
  ~PcapHandle() { reset(); }
  PcapHandle(PcapHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PcapHandle& operator=(PcapHandle&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  PcapHandle(const PcapHandle&) = delete;
  PcapHandle& operator=(const PcapHandle&) = delete;

  pcap_t* get() const { return p_; }
  void reset() {
    if (p_ != nullptr) pcap_close(p_);
    p_ = nullptr;
  }

private:
  pcap_t* p_ = nullptr;
};

class PcapCapture final : public Capture {
public:
  PcapCapture(PcapHandle h, int fd, int timeout_ms)
      : h_(std::move(h)), fd_(fd), timeout_ms_(timeout_ms) {}

  int next(std::uint8_t* buf, std::size_t cap) override { return fetch(buf, cap, true); }
  int next_ready(std::uint8_t* buf, std::size_t cap) override { return fetch(buf, cap, false); }

  bool inject(const std::uint8_t* frame, std::size_t len) override {
    if (h_.get() == nullptr || frame == nullptr || len == 0 ||
        len > static_cast<std::size_t>(kSnapLen))
      return false;
    return pcap_sendpacket(h_.get(), frame, static_cast<int>(len)) == 0;
  }

private:
  int fetch(std::uint8_t* buf, std::size_t cap, bool wait) {
    if (h_.get() == nullptr) return -1;
    pcap_pkthdr* hdr = nullptr;
    const u_char* data = nullptr;
    int rc = pcap_next_ex(h_.get(), &hdr, &data);
    if (rc == 0) {
      if (!wait) return 0;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeout_ms_);
      if (ready < 0) return errno == EINTR ? 0 : -1;
      if (ready == 0) return 0;
      if ((p.revents & (POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) return -1;
      rc = pcap_next_ex(h_.get(), &hdr, &data);
      if (rc == 0) return 0;
    }
    if (rc != 1 || hdr == nullptr || data == nullptr) return -1;
    if (buf == nullptr) cap = 0;
    const std::size_t n =
        std::min({static_cast<std::size_t>(hdr->caplen), static_cast<std::size_t>(kSnapLen), cap});
    if (n > 0) std::memcpy(buf, data, n);
    return static_cast<int>(n);
  }

  PcapHandle h_;
  int fd_;
  int timeout_ms_;
};

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string describe(pcap_t* p, int status, const char* step) {
  std::string text = std::string(step) + ": " + pcap_statustostr(status);
  const char* detail = pcap_geterr(p);
  if ((status == PCAP_ERROR || status == PCAP_ERROR_NO_SUCH_DEVICE ||
       status == PCAP_ERROR_PERM_DENIED) &&
      detail != nullptr && detail[0] != '\0')
    text += std::string(" (") + detail + ")";
  return text;
}

std::mutex g_opener_mutex;
CaptureOpener g_opener;  // empty: libpcap

}  // namespace

std::unique_ptr<Capture> open_pcap_capture(const CaptureParams& params, std::string* error) {
  if (params.device.empty()) {
    set_error(error, "capture open: no adapter name");
    return nullptr;
  }
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  PcapHandle h(pcap_create(params.device.c_str(), errbuf));
  if (h.get() == nullptr) {
    set_error(error, "capture open " + params.device + ": " + errbuf);
    return nullptr;
  }
  pcap_t* p = h.get();
  const int timeout = params.read_timeout_ms <= 0 ? 1 : params.read_timeout_ms;
  int rc = pcap_set_snaplen(p, kSnapLen);
  if (rc == 0) rc = pcap_set_promisc(p, params.promiscuous ? 1 : 0);
  if (rc == 0) rc = pcap_set_timeout(p, timeout);
  if (rc == 0) rc = pcap_set_immediate_mode(p, 1);
  if (rc == 0 && params.buffer_bytes > 0) {
    rc = pcap_set_buffer_size(p, params.buffer_bytes);
  } else if (rc == 0 && params.for_sending) {
    rc = pcap_set_buffer_size(p, kSendingBufferBytes);
  }
  if (rc != 0) {
    set_error(error, "capture open " + params.device + ": " + describe(p, rc, "settings"));
    return nullptr;
  }
  rc = pcap_activate(p);
  if (rc < 0) {
    set_error(error, "capture open " + params.device + ": " + describe(p, rc, "activate"));
    return nullptr;
  }
  if (params.inbound_only && pcap_setdirection(p, PCAP_D_IN) != 0) {
    set_error(error, "capture open " + params.device + ": direction: " + pcap_geterr(p));
    return nullptr;
  }
  if (!params.filter.empty()) {
    bpf_program prog{};
    if (pcap_compile(p, &prog, params.filter.c_str(), 1, kFilterNetmask) != 0) {
      set_error(error, "capture open " + params.device + ": filter \"" + params.filter +
                           "\": " + pcap_geterr(p));
      return nullptr;
    }
    const int set = pcap_setfilter(p, &prog);
    pcap_freecode(&prog);
    if (set != 0) {
      set_error(error, "capture open " + params.device + ": install filter: " + pcap_geterr(p));
      return nullptr;
    }
  }
  if (pcap_setnonblock(p, 1, errbuf) != 0) {
    set_error(error, "capture open " + params.device + ": non-blocking mode: " + errbuf);
    return nullptr;
  }
  const int fd = pcap_get_selectable_fd(p);
  if (fd < 0) {
    set_error(error, "capture open " + params.device + ": no selectable descriptor");
    return nullptr;
  }
  return std::make_unique<PcapCapture>(std::move(h), fd, timeout);
}

std::unique_ptr<Capture> open_capture(const CaptureParams& params, std::string* error) {
  CaptureOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_opener_mutex);
    opener = g_opener;
  }
  // The opener runs outside the mutex: opening an adapter may take a while.
  if (opener) return opener(params, error);
  return open_pcap_capture(params, error);
}

void set_capture_opener(CaptureOpener opener) {
  std::lock_guard<std::mutex> lock(g_opener_mutex);
  g_opener = std::move(opener);
}

std::string ether_src_filter(std::uint64_t mac) {
  char text[48];
  std::snprintf(text, sizeof text, "ether src %02X:%02X:%02X:%02X:%02X:%02X",
                static_cast<unsigned>(mac & 0xFF), static_cast<unsigned>((mac >> 8) & 0xFF),
                static_cast<unsigned>((mac >> 16) & 0xFF), static_cast<unsigned>((mac >> 24) & 0xFF),
                static_cast<unsigned>((mac >> 32) & 0xFF), static_cast<unsigned>((mac >> 40) & 0xFF));
  return text;
}

std::vector<std::string> list_capture_devices() {
  std::vector<std::string> names;
  pcap_if_t* all = nullptr;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  if (pcap_findalldevs(&all, errbuf) != 0) return names;
  // The Ethernet adapters of the calling thread's network namespace (the capture
  // library may also list devices it finds through files that show another one).
  std::set<std::string> ethernet;
  for (const Adapter& a : list_adapters())
    if (a.ethernet && a.up && !a.loopback) ethernet.insert(a.name);
  for (pcap_if_t* d = all; d != nullptr; d = d->next) {
    if (d->name == nullptr) continue;
    const std::string name = d->name;
    if (name == "any" || (d->flags & PCAP_IF_LOOPBACK) != 0) continue;
    if ((d->flags & PCAP_IF_UP) == 0) continue;
    if (ethernet.count(name) == 0) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  pcap_freealldevs(all);
  return names;
}

}  // namespace palvor::platform
