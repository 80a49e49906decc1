// A lab with the virtual board running in its first board namespace, and the
// host's printer socket in the host namespace. Wire fixtures derive from it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "link/psocket_api.h"
#include "tests/wire/lab_fixture.h"

namespace palvor::lab {

// Points the machine-wide lock folder at a private one unless the run set one.
inline void use_private_lock_dir() {
  if (std::getenv("PALVOR_LOCK_DIR") != nullptr) return;
  const std::string dir = ::testing::TempDir() + "palvor-lock-" + std::to_string(::getpid());
  ::setenv("PALVOR_LOCK_DIR", dir.c_str(), 1);
}

class BoardLabTest : public LabTest {
protected:
  void SetUp() override {
    use_private_lock_dir();
    LabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    board::BoardConfig c;
    c.ifname = lab().board_if();
    c.ip = lab().board_ipv4();
    c.mac = lab().board_mac();
    board_ = std::make_unique<board::Board>(c);
    configure_board(*board_);
    std::string err;
    // The capture is opened inside the board namespace; the loop thread stays there.
    const bool started = lab().in_board(0, [&] { return board_->start(&err); });
    ASSERT_TRUE(started) << err;
  }

  void TearDown() override {
    if (socket_ != nullptr) lab().in_host([&] { PSocketDelete(socket_); });
    socket_ = nullptr;
    if (board_) {
      EXPECT_TRUE(board_->stop());
    }
    board_.reset();
    LabTest::TearDown();
  }

  // Called before the board starts: behaviours, switches.
  virtual void configure_board(board::Board&) {}

  void create_socket() {
    socket_ = lab().in_host([] { return PSocketCreate(); });
    ASSERT_NE(socket_, nullptr);
  }

  // PSocketOpen from the host namespace towards the board.
  bool open_socket() {
    return lab().in_host([&] {
      return PSocketOpen(socket_, lab().host_if().c_str(), lab().host_mac(), lab().board_mac(),
                         in_memory_order(lab().host_ipv4()), in_memory_order(lab().board_ipv4())) == 1;
    });
  }

  std::unique_ptr<board::Board> board_;
  decltype(PSocketCreate()) socket_ = nullptr;
};

}  // namespace palvor::lab
