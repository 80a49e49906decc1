// Fixture of the message-transfer wire tests: a lab, the virtual board running
// in its namespace, and one open session from the host namespace through the
// exported socket functions. Helpers build test data and call the socket
// functions inside the host namespace; what arrived is read from the board's
// message and block records.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "link/psocket_api.h"
#include "platform/thread.h"
#include "tests/wire/board_fixture.h"

namespace palvor::wire {

using Bytes = std::vector<std::uint8_t>;

// Bytes that differ from block to block and from offset to offset.
inline Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<std::uint8_t>(x);
  }
  return b;
}

// A message as the board holds it: the host pads its last fragment to 18 bytes
// when shorter, otherwise to an even length.
inline Bytes as_carried(const Bytes& m) {
  const std::size_t last = m.empty() ? 0 : (m.size() - 1) % 1472 + 1;
  std::size_t pad = 0;
  if (last < 18) {
    pad = 18 - last;
  } else if (last % 2 != 0) {
    pad = 1;
  }
  Bytes out = m;
  out.resize(m.size() + pad, 0);
  return out;
}

// A swath-create header (command 9): 0x4709 at 0, the data size at 4, a serial at 52.
inline Bytes swath_header(std::uint32_t data_size, std::uint32_t serial) {
  Bytes h(1408, 0);
  h[0] = 0x09;
  h[1] = 0x47;
  for (int i = 0; i < 4; ++i) {
    h[4 + i] = static_cast<std::uint8_t>(data_size >> (8 * i));
    h[52 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
  }
  return h;
}

class MessageWire : public lab::BoardLabTest {
protected:
  void SetUp() override {
    lab::BoardLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    create_socket();
    ASSERT_TRUE(open_socket());
  }

  void TearDown() override {
    // A clean link for the close handshake.
    if (socket_ != nullptr && board_) board_->set_faults(board::FaultPlan{});
    lab::BoardLabTest::TearDown();
  }

  // Calls into the socket from the host namespace.
  int send_cmd(const Bytes& m, std::uint8_t reuse_id = 0) {
    return lab().in_host([&] {
      return PSocketSendCMD(socket_, m.data(), static_cast<std::uint32_t>(m.size()), reuse_id);
    });
  }
  int send_swath(const Bytes& m) {
    return lab().in_host(
        [&] { return PSocketSendSwathCMD(socket_, m.data(), static_cast<std::uint32_t>(m.size()), 0); });
  }
  int send_swath_data(const Bytes& d) {
    return lab().in_host(
        [&] { return PSocketSendSwathData(socket_, d.data(), static_cast<std::uint32_t>(d.size())); });
  }
  // The reading thread runs at the receive thread's priority, as a reader that
  // must keep up with the nine-frame window should on a busy machine.
  std::uint32_t receive(Bytes& buf, std::uint32_t timeout_ms) {
    return lab().in_host([&] {
      platform::raise_thread_priority();
      std::uint8_t flag = 0xAA;
      const std::uint32_t n =
          PSocketReceive(socket_, buf.data(), static_cast<std::uint32_t>(buf.size()), &flag, timeout_ms);
      EXPECT_EQ(flag, 0);
      return n;
    });
  }
  int check_id(std::uint16_t id) {
    return lab().in_host([&] { return PSocketCheckID(socket_, id); });
  }

  std::vector<board::MessageRecord> messages_of(std::uint8_t type) const {
    std::vector<board::MessageRecord> out;
    for (auto& m : board_->messages())
      if (m.frame_type == type) out.push_back(m);
    return out;
  }
};

}  // namespace palvor::wire
