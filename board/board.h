// The virtual controller board: the printer's stand-in on one adapter.
// A receive loop on its own thread takes every captured frame, passes those
// addressed to the board through the inbound fault gate to the protocol
// (board_protocol.h: handshake, messages, acknowledgements, replies, bulk
// blocks), records the frame and the decision, and sends the answers back
// through the outbound fault gate on the same capture handle. Reply fragments
// leave paced, in turn. Everything the loop touches lives in a shared state
// block, so a loop that does not stop within the join limit can be left behind
// safely. Handshake switches are atomics; the behaviour, the acknowledgement
// script, the block size and the fault plan may be changed at any moment.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_bulk.h"
#include "board/board_discovery.h"
#include "board/board_faults.h"
#include "board/board_frames.h"
#include "board/board_log.h"
#include "board/board_protocol.h"
#include "board/board_session.h"
#include "platform/capture.h"
#include "platform/thread.h"

namespace palvor::board {

// 192.168.1.25, the printer's default address.
inline constexpr Ipv4 kDefaultBoardIp = 0xC0A80119;

inline constexpr std::chrono::milliseconds kCaptureReadTimeout{1};
inline constexpr std::chrono::milliseconds kCaptureErrorPause{10};
inline constexpr std::chrono::milliseconds kJoinLimit{2000};
inline constexpr std::chrono::milliseconds kTickInterval{10};  // idle checks of messages and blocks
inline constexpr std::chrono::milliseconds kWaitPoll{2};
// How long after the last frame the loop keeps reading without waiting on the
// capture, and its nap when the capture ring is empty meanwhile.
inline constexpr std::chrono::milliseconds kBusyPollSpell{5};
inline constexpr std::chrono::microseconds kBusyNap{100};
// Kernel capture buffer: room for several thousand full frames (a whole batch of
// the host's sender and more), so that bursts of bulk data at line rate are not
// lost while the loop works.
inline constexpr int kDefaultCaptureBufferBytes = 16 << 20;

struct BoardConfig {
  std::string ifname;  // the board's adapter (its veth end)
  Ipv4 ip = kDefaultBoardIp;
  Mac mac = 0;         // 0: the adapter's own MAC, looked up at start
  std::uint8_t first_printer_port = Handshake::kDefaultFirstPrinterPort;
  std::size_t log_capacity = FrameLog::kDefaultCapacity;
  int capture_buffer_bytes = kDefaultCaptureBufferBytes;
  std::size_t message_records = kDefaultMessageRecords;
  std::size_t block_records = kDefaultBlockRecords;
  std::uint64_t max_block_bytes = kDefaultMaxBlockBytes;
};

struct Switches {
  std::atomic<bool> ignore_first_open{false};
  std::atomic<bool> silent{false};  // answer nothing at all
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
  using BlockObserver = std::function<void(const BlockRecord&)>;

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

  // What the board answers (identity, echo, reply hook, reply pacing).
  void set_behaviour(Behaviour b);
  Behaviour behaviour() const;
  // How the board answers a printer search (probes and the identity command).
  void set_discovery(const DiscoveryConfig& d);
  DiscoveryConfig discovery() const;
  DiscoveryCounts discovery_counts() const;
  // Statuses of the next swath-command acknowledgements, then `then` for all others.
  void set_ack_script(std::vector<std::uint8_t> statuses, std::uint8_t then = 0);
  // Size of every bulk block from now on; empty: from the swath header or the last fragment.
  void set_block_size(std::optional<std::uint64_t> size);
  // How many of the newest complete blocks keep their bytes for block_data().
  void set_kept_blocks(std::size_t n);

  // A restart: every session, message and block is forgotten at once and the
  // board answers nothing for silent_for, then accepts a new open again.
  void restart(std::chrono::milliseconds silent_for);
  void set_faults(const FaultPlan& plan);
  FaultPlan faults() const;
  FaultCounts faults_in() const;
  FaultCounts faults_out() const;
  // A burst: the next n frames coming in (or going out) are dropped, once.
  void drop_next_in(std::uint64_t n);
  void drop_next_out(std::uint64_t n);

  std::vector<MessageRecord> messages() const;
  MessageCounts message_counts() const;
  std::vector<BlockRecord> blocks() const;
  std::uint64_t blocks_closed() const;
  std::optional<std::vector<std::uint8_t>> block_data(std::uint64_t seq) const;
  // Closes every open block now (reported as ended by a flush).
  void flush_blocks();
  // Messages, blocks, the frame log and the fault counters start again from zero.
  void clear_records();
  // Frames waiting to leave: paced reply fragments and frames delayed or held back.
  std::size_t pending_out() const;

  // Wait until at least n messages (distinct, of any kind) have been recorded, or
  // n blocks closed, or nothing waits to leave; false when the limit passed first.
  bool wait_for_messages(std::uint64_t n, std::chrono::milliseconds limit) const;
  bool wait_for_blocks(std::uint64_t n, std::chrono::milliseconds limit) const;
  bool wait_out_idle(std::chrono::milliseconds limit) const;

  // Called on the board's thread after each recorded frame (bulk data excluded)
  // and after each closed block; set before start.
  void set_observer(Observer observer);
  void set_block_observer(BlockObserver observer);

private:
  struct State;
  struct Loop;
  static void run(const std::shared_ptr<State>& s);

  std::shared_ptr<State> state_;
  platform::Thread thread_;
};

}  // namespace palvor::board
