// Capture handle: one adapter opened through libpcap for receiving frames and
// sending single frames. Nothing outside platform/ includes <pcap.h>.
// Openers are replaceable so that unit tests run the link over fake adapters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace palvor::platform {

inline constexpr int kSnapLen = 1514;

struct CaptureParams {
  std::string device;          // adapter name as listed by the adapter listing
  int read_timeout_ms = 1;     // 0 is taken as 1
  bool promiscuous = true;
  bool inbound_only = true;    // PCAP_D_IN: never see our own transmissions
  std::string filter;          // BPF text; empty: none
  bool for_sending = false;    // opened only to send single frames (small receive buffer)
  int buffer_bytes = 0;        // kernel capture buffer; 0: the library's default (small when for_sending)
};

class Capture {
public:
  virtual ~Capture() = default;
  // Copies the next frame (at most cap bytes, never more than the snapshot length)
  // into buf. Returns the captured length copied, 0 when nothing came within the
  // read time-out, -1 on a capture error.
  virtual int next(std::uint8_t* buf, std::size_t cap) = 0;
  // As next(), but never waits: 0 at once when no frame is ready. For readers
  // that keep polling while traffic flows. By default it is next().
  virtual int next_ready(std::uint8_t* buf, std::size_t cap) { return next(buf, cap); }
  // Sends one whole frame. True when the adapter took it.
  virtual bool inject(const std::uint8_t* frame, std::size_t len) = 0;
};

using CaptureOpener =
    std::function<std::unique_ptr<Capture>(const CaptureParams&, std::string* error)>;

// Opens a capture with the process-wide opener (libpcap unless a test replaced it).
// Returns nullptr and fills *error (when given) on failure.
std::unique_ptr<Capture> open_capture(const CaptureParams& params, std::string* error = nullptr);

// Replaces the opener; an empty function restores libpcap.
void set_capture_opener(CaptureOpener opener);

// The libpcap opener itself.
std::unique_ptr<Capture> open_pcap_capture(const CaptureParams& params, std::string* error);

// "ether src 01:02:03:04:05:06" for a MAC whose first octet is in the low byte.
std::string ether_src_filter(std::uint64_t mac);

// Names of the capture devices that are Ethernet adapters and up, in the order the
// capture library lists them; never the loopback adapter nor the "any" device.
// Only adapters of the calling thread's network namespace are listed.
std::vector<std::string> list_capture_devices();

}  // namespace palvor::platform
