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
#include "tests/wire/lab_fixture.h"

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

class MessageWire : public lab::LabTest {
protected:
  void SetUp() override {
    if (std::getenv("PALVOR_LOCK_DIR") == nullptr) {
      lock_dir_ = ::testing::TempDir() + "palvor-lock-" + std::to_string(::getpid());
      ::setenv("PALVOR_LOCK_DIR", lock_dir_.c_str(), 1);
    }
    lab::LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    board::BoardConfig c;
    c.ifname = lab().board_if();
    c.ip = lab().board_ipv4();
    c.mac = lab().board_mac();
    board_ = std::make_unique<board::Board>(c);
    std::string err;
    // The capture is opened inside the board namespace; the loop thread stays there.
    ASSERT_TRUE(lab().in_board(0, [&] { return board_->start(&err); })) << err;
    socket_ = lab().in_host([] { return PSocketCreate(); });
    ASSERT_NE(socket_, nullptr);
    const bool open = lab().in_host([&] {
      return PSocketOpen(socket_, lab().host_if().c_str(), lab().host_mac(), lab().board_mac(),
                         lab::in_memory_order(lab().host_ipv4()), lab::in_memory_order(lab().board_ipv4())) == 1;
    });
    ASSERT_TRUE(open);
  }

  void TearDown() override {
    if (socket_ != nullptr) {
      if (board_) board_->set_faults(board::FaultPlan{});
      lab().in_host([&] { PSocketDelete(socket_); });
    }
    socket_ = nullptr;
    if (board_) {
      EXPECT_TRUE(board_->stop());
    }
    board_.reset();
    lab::LabTest::TearDown();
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
  std::uint32_t receive(Bytes& buf, std::uint32_t timeout_ms) {
    return lab().in_host([&] {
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

  std::string lock_dir_;
  std::unique_ptr<board::Board> board_;
  void* socket_ = nullptr;
};

}  // namespace palvor::wire
