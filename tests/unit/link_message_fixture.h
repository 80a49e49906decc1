// An open session over the fake adapters with a scripted printer, for the message
// tests. By default the engines run without their threads and the clock is fake:
// every frame the printer sends is pulled into the receive ring at once (Push), so
// acknowledgements and replies are in the ring before the link reads, and long
// time limits pass in no real time. Threaded() switches to running engine threads
// on a paced clock, for the tests where another thread closes the session.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_adapter.h"
#include "link/frame_format.h"
#include "link/printer_socket.h"
#include "link/psocket_api.h"

namespace palvor::link::msgtest {

using test::FakeAdapterScope;
using test::FakeNet;
using test::Frame;

inline constexpr std::uint64_t kHostMac = 0xBC0000000002ull;     // 02:00:00:00:00:BC
inline constexpr std::uint64_t kPrinterMac = 0x190000000002ull;  // 02:00:00:00:00:19
inline constexpr std::uint32_t kHostIp = 0xBC01A8C0u;            // 192.168.1.188
inline constexpr std::uint32_t kPrinterIp = 0x1901A8C0u;         // 192.168.1.25
inline constexpr std::uint8_t kHostPort = 1;                     // the first slot
inline constexpr std::uint8_t kPrinterPort = 7;

// The parts of a frame the link sent.
struct Sent {
  std::uint8_t p0, tag, index, count;
  std::uint16_t id;
  std::uint32_t data_offset;  // p4..p7 of bulk frames
  std::uint16_t total_length;
};
inline Sent Parse(const Frame& f) {
  return {f[fo::kP0], f[fo::kP2], f[fo::kP4], f[fo::kP5], GetU16LE(&f[fo::kP6]),
          GetU32LE(&f[fo::kP4]), GetU16BE(&f[fo::kTotalLength])};
}
inline bool IsControl(const Frame& f, std::uint8_t flags) {
  return f.size() == kControlFrameBytes && f[fo::kP0] == kFrameTypeControl && f[fo::kP7] == flags;
}
inline bool ChecksumHolds(const Frame& f) {
  return GetU16BE(&f[fo::kChecksum]) == Ipv4HeaderChecksum(&f[fo::kIpStart]);
}

// A frame from the printer: a control reply (p0 = 0x04) or a message fragment
// (p0 = 0x01) carrying data; IPv4 total length 28 + data unless given.
inline Frame PrinterFrame(std::uint8_t p0, std::uint8_t p2, std::uint8_t p4, std::uint8_t p5,
                          std::uint16_t id, const std::vector<std::uint8_t>& data = {},
                          int total_length = -1) {
  Frame f(std::max<std::size_t>(kControlFrameBytes, kFrameHeaderBytes + data.size()), 0);
  PutMac(&f[fo::kDstMac], kHostMac);
  PutMac(&f[fo::kSrcMac], kPrinterMac);
  PutU16BE(&f[fo::kEtherType], 0x0800);
  f[fo::kIpStart] = 0x45;
  PutU16BE(&f[fo::kTotalLength], static_cast<std::uint16_t>(
                                     total_length >= 0 ? total_length : kIpOverhead + data.size()));
  f[fo::kFlags] = 0xC0;
  f[fo::kTtl] = 0x80;
  f[fo::kProtocol] = kIpProtocol;
  PutU32LE(&f[fo::kSrcIp], kPrinterIp);
  PutU32LE(&f[fo::kDstIp], kHostIp);
  PutU16BE(&f[fo::kChecksum], Ipv4HeaderChecksum(&f[fo::kIpStart]));
  f[fo::kP0] = p0;
  f[fo::kP1] = kHostPort;
  f[fo::kP2] = p2;
  f[fo::kP3] = kPrinterPort;
  f[fo::kP4] = p4;
  f[fo::kP5] = p5;
  PutU16LE(&f[fo::kP6], id);
  std::copy(data.begin(), data.end(), f.begin() + fo::kPayload);
  return f;
}
inline Frame ControlReply(std::uint8_t tag, std::uint8_t p4, std::uint8_t p7) {
  Frame f = PrinterFrame(0x04, tag, p4, 1, 0);
  f[fo::kP7] = p7;
  return f;
}
inline Frame Ack(std::uint8_t tag, std::uint8_t status) { return ControlReply(tag, status, 0x10); }

// Bytes 0, 1, 2, ... with a twist, so that a misplaced fragment shows.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + seed);
  return v;
}

class MessageTest : public ::testing::Test {
protected:
  void SetUp() override {
    net.next_wait = std::chrono::microseconds(0);
    net.OnInject([this](const Frame& f) { PrinterSees(f); });
    sock = PSocketCreate();
    ASSERT_NE(sock, nullptr);
    ASSERT_EQ(S()->HostPort(), kHostPort);
    if (!threaded_) {
      platform::set_clock(&fake_clock);
      S()->RunEngineThreads(false);
    } else {
      platform::set_clock(&paced_clock);
    }
    ASSERT_EQ(Open(), 1);
    first_message_frame = net.InjectedCount();
  }
  void TearDown() override {
    PSocketDelete(sock);
    platform::set_clock(nullptr);
  }

  // Call in the constructor of a derived fixture.
  void Threaded() { threaded_ = true; }

  CPrinterSocket* S() { return static_cast<CPrinterSocket*>(sock); }
  int Open() { return PSocketOpen(sock, "fake0", kHostMac, kPrinterMac, kHostIp, kPrinterIp); }
  platform::Tick Now() { return platform::tick_now(); }

  // The printer sends a frame: without engine threads it goes straight into the ring.
  void Push(const Frame& f) {
    net.Deliver(f);
    if (!threaded_) S()->Receiver().Step();
  }

  // Frames the link sent since the session opened (open request excluded).
  std::vector<Frame> MessageFrames() {
    auto all = net.Injected();
    return std::vector<Frame>(all.begin() + static_cast<std::ptrdiff_t>(first_message_frame),
                              all.end());
  }

  // The scripted printer: answers open and close requests, hands every other frame
  // to on_frame (called on the sending thread).
  void PrinterSees(const Frame& f) {
    if (IsControl(f, kControlOpen)) {
      Push(ControlReply(0, 0, 0x12));
    } else if (IsControl(f, kControlClose)) {
      Push(ControlReply(0xFF, 0, 0x11));
    } else {
      std::function<void(const Frame&)> hook;
      {
        std::lock_guard<std::mutex> g(hook_mutex);
        hook = on_frame;
      }
      if (hook) hook(f);
    }
  }
  void OnFrame(std::function<void(const Frame&)> f) {
    std::lock_guard<std::mutex> g(hook_mutex);
    on_frame = std::move(f);
  }

  FakeNet net;
  FakeAdapterScope scope{net};
  platform::FakeClock fake_clock{50000};
  test::PacedClock paced_clock{50000};
  void* sock = nullptr;
  std::size_t first_message_frame = 0;

private:
  bool threaded_ = false;
  std::mutex hook_mutex;
  std::function<void(const Frame&)> on_frame;
};

}  // namespace palvor::link::msgtest
