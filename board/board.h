// The virtual controller board: the printer's stand-in on one adapter.
// A receive loop on its own thread takes every captured frame, hands those
// addressed to the board to the handshake logic (board_session.h), records the
// frame and the decision in the log, and sends the reply back through the same
// capture handle. Everything the loop touches lives in a shared state block, so
// a loop that does not stop within the join limit can be left behind safely.
// Fault switches are atomics and may be flipped at any moment.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board_frames.h"
#include "board/board_log.h"
#include "board/board_session.h"
#include "platform/capture.h"
#include "platform/thread.h"

namespace palvor::board {

// 192.168.1.25, the printer's default address.
inline constexpr Ipv4 kDefaultBoardIp = 0xC0A80119;

inline constexpr std::chrono::milliseconds kCaptureReadTimeout{1};
inline constexpr std::chrono::milliseconds kCaptureErrorPause{10};
inline constexpr std::chrono::milliseconds kJoinLimit{2000};

struct BoardConfig {
  std::string ifname;  // the board's adapter (its veth end)
  Ipv4 ip = kDefaultBoardIp;
  Mac mac = 0;         // 0: the adapter's own MAC, looked up at start
  std::uint8_t first_printer_port = Handshake::kDefaultFirstPrinterPort;
  std::size_t log_capacity = FrameLog::kDefaultCapacity;
};

struct Switches {
  std::atomic<bool> ignore_first_open{false};
  std::atomic<bool> silent{false};
  std::atomic<bool> p3_zero{false};
  std::atomic<bool> wrong_src_mac{false};
  std::atomic<bool> wrong_dst_mac{false};
  std::atomic<bool> wrong_p1{false};
  std::atomic<bool> no_close_reply{false};

  Faults snapshot() const;
  void set(const Faults& f);
  void clear() { set(Faults{}); }
};

class Board {
public:
  using Observer = std::function<void(const LogEntry&)>;

  explicit Board(BoardConfig config);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Opens a capture on config.ifname in the calling thread's network namespace
  // (looking up the MAC there when none was given) and starts the loop.
  bool start(std::string* error = nullptr);
  // Starts the loop on a capture the caller opened (another namespace, a fake).
  // config.mac must then be set.
  bool start(std::unique_ptr<platform::Capture> capture, std::string* error = nullptr);
  // Cooperative stop with a bounded join; false when the loop had to be left behind.
  bool stop();
  bool running() const;

  Switches& switches();
  FrameLog& log();
  const FrameLog& log() const;
  Mac mac() const;
  Ipv4 ip() const;
  std::vector<Session> sessions() const;
  // Called on the board's thread after each recorded frame; set before start.
  void set_observer(Observer observer);

private:
  struct State;
  static void run(const std::shared_ptr<State>& s);

  std::shared_ptr<State> state_;
  platform::Thread thread_;
};

}  // namespace palvor::board
