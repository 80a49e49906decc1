// Print jobs across the wire: the engine's side of the swath queue (empty slot,
// fill, ready, job end) and the real transmit thread in the host namespace,
// through the transport facade and a real session, against the virtual board
// whose controller acknowledges each swath header and answers each swath block.
// What the controller took is compared with what was queued: every swath once,
// in serial order, byte for byte (block hash). The board's refusals stop the
// job; pause, continue and cancel reach it during a stream of swaths; with
// frames lost each way (and a burst of them) the job still arrives whole through
// resends; held-back replies within the host's waits still complete it; and
// after a board restart the link reconnects with a fresh session and finishes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/board_bulk.h"
#include "board/board_controller.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/notifier.h"
#include "link/printer_socket_lib.h"
#include "link/swath_queue.h"
#include "link/swath_send.h"
#include "link/tx_state.h"
#include "link/tx_thread.h"
#include "link/tx_transport.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using lab::gPause;
using lab::gStop;
using lab::ResetJob;

inline constexpr auto kQueueWait = 60s;    // an empty slot, or the ring drained
inline constexpr auto kThreadEndWait = 20s;
inline constexpr auto kPoll = 10ms;
// Swaths of 1 MiB in the lossy-link job (about 90 s under the sanitizers, the
// longest wire test; well inside its time limit).
inline constexpr std::size_t kLossySwaths = 100;

template <class P>
bool Until(P pred, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Swath data that differs in every swath and every byte position.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes b(size);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

struct JobResult {
  bool connected = false;
  bool created = false;      // job create answered
  std::size_t queued = 0;    // swaths handed to the ring
  bool drained = false;      // the ring emptied (or the job stopped) in time
  bool thread_ended = false; // the transmit thread ended on its own or at close
  int end = -1;              // Hr_ExcuseCommand(print end), -1 when not sent
  std::uint32_t stop = 0;    // PrintStopFlag before close
  std::uint32_t error = 0;   // ErrorCode
};

class TxSwathWire : public lab::TxLabTest {
protected:
  static bool Stopped() {
    return link::pLink->PrintStopFlag.load() != 0 || link::pLink->PrintEndFlag.load() != 0 || gStop.load() != 0;
  }

  // A whole print job in the host namespace: connect, thread, job create, the
  // swaths through the ring, job end, drain, print end (unless stopped), close.
  // before_job_end runs once all swaths are queued, before the job-end flag.
  JobResult PrintJob(const std::vector<Bytes>& swaths, const std::function<void()>& before_job_end = {},
                     std::uint32_t first_serial = 1) {
    return lab().in_host([&] {
      JobResult r;
      ResetJob();
      r.connected = link::Hr_ConnectTCPIP() == 1;
      if (!r.connected || link::Hr_CreateTxThread(link::pLink) != 1) return r;
      r.created = link::Hr_ExcuseCommand(link::NET_CMD_JOB_CREATE, link::pLink) == 1;
      link::pLink->SwathSerial = first_serial;
      for (std::size_t i = 0; r.created && i < swaths.size() && !Stopped(); ++i) {
        link::SwathRecord* slot = nullptr;
        if (!Until([&] { return Stopped() || (slot = link::Hr_GetEmptySwath()) != nullptr; }, kQueueWait) ||
            slot == nullptr)
          break;
        slot->DataSize = static_cast<std::uint32_t>(swaths[i].size());
        slot->Data = swaths[i].data();
        slot->Dir = static_cast<std::uint8_t>(i & 1);
        slot->Pstart = static_cast<std::uint32_t>(100 * i);
        slot->PEnd = static_cast<std::uint32_t>(100 * i + 5000);
        slot->Feed = 64;
        link::Hr_SwathReady(slot);
        ++r.queued;
      }
      if (before_job_end) before_job_end();
      link::Hr_SetSwathJobEnd();
      const auto drained = [] {
        return link::gSwathQueue.Head.load() == link::gSwathQueue.Tail.load() || Stopped() ||
               link::pLink->ThreadEnded.load() != 0;
      };
      r.drained = Until(drained, kQueueWait);
      link::WaitAllSwathFinish(link::pLink);
      r.stop = link::pLink->PrintStopFlag.load();
      if (!Stopped() && r.drained) r.end = link::Hr_ExcuseCommand(link::NET_CMD_PRINT_END, link::pLink);
      r.thread_ended = Until([] { return link::pLink->ThreadEnded.load() != 0; }, kThreadEndWait);
      r.stop = std::max(r.stop, link::pLink->PrintStopFlag.load());
      r.error = link::pLink->ErrorCode.load();
      link::Hr_CloseTxThread(link::pLink);
      return r;
    });
  }

  // The controller took exactly these swaths, serials 1.., byte for byte, each once.
  void ExpectTakenInOrder(const std::vector<Bytes>& swaths) {
    const auto taken = controller_.taken_swaths();
    ASSERT_EQ(taken.size(), swaths.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].serial, i + 1) << i;
      EXPECT_EQ(taken[i].data_size, swaths[i].size()) << i;
      EXPECT_EQ(taken[i].hash, board::block_hash(swaths[i])) << "swath " << i + 1 << " differs";
    }
  }

};

TEST_F(TxSwathWire, OneSwathJobIsSentAfterJobEndByteExact) {
  const std::vector<Bytes> swaths = {Pattern(5000, 1)};
  bool held_back = false;
  const JobResult r = PrintJob(swaths, [&] {
    // One swath in the ring and no job end yet: the thread waits for more.
    std::this_thread::sleep_for(500ms);
    held_back = controller_.swaths().empty();
  });
  EXPECT_TRUE(held_back) << "a lone swath was sent before the job end";
  ASSERT_TRUE(r.created);
  EXPECT_TRUE(r.drained);
  EXPECT_EQ(r.end, 1);
  EXPECT_EQ(r.stop, 0u);
  EXPECT_EQ(r.error, 0u);
  ExpectTakenInOrder(swaths);
  EXPECT_EQ(controller_.swaths().size(), 1u);
  EXPECT_TRUE(controller_.job_ended());
  // The bytes themselves, as the board kept them.
  const auto blocks = board_->blocks();
  ASSERT_FALSE(blocks.empty());
  const auto data = board_->block_data(blocks.back().seq);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, swaths[0]);
  // The header carried the size and the first serial.
  const auto taken = controller_.taken_swaths();
  ASSERT_EQ(taken.size(), 1u);
  const auto& h = taken[0].header;
  ASSERT_GE(h.size(), 56u);
  EXPECT_EQ(h[0], 0x09);
  EXPECT_EQ(h[1], 0x47);
}

TEST_F(TxSwathWire, TwentySwathsArriveWholeInOrderEachOnce) {
  std::vector<Bytes> swaths;
  for (std::uint32_t i = 0; i < 20; ++i) swaths.push_back(Pattern(256 * 1024, 100 + i));
  const JobResult r = PrintJob(swaths);
  ASSERT_TRUE(r.created);
  EXPECT_EQ(r.queued, 20u);
  EXPECT_TRUE(r.drained);
  EXPECT_EQ(r.end, 1);
  EXPECT_EQ(r.stop, 0u);
  EXPECT_EQ(r.error, 0u);
  ExpectTakenInOrder(swaths);
  EXPECT_EQ(controller_.swaths().size(), 20u) << "a swath was sent more than once";
}

TEST_F(TxSwathWire, BoardRefusalsStopTheJob) {
  struct Case {
    const char* what;
    void (*fault)(board::ControllerFaults&);
    std::uint32_t first_serial;  // the host's first serial (1 is right)
  } cases[] = {
      {"serial gap", [](board::ControllerFaults&) {}, 3},
      {"serial error", [](board::ControllerFaults& f) { f.serial_error = true; }, 1},
      {"width error", [](board::ControllerFaults& f) { f.width_error = true; }, 1},
      {"cancel status", [](board::ControllerFaults& f) { f.cancel_status = true; }, 1},
      {"printer-side cancel", [](board::ControllerFaults& f) { f.printer_cancel = true; }, 1},
  };
  std::vector<Bytes> swaths;
  for (std::uint32_t i = 0; i < 4; ++i) swaths.push_back(Pattern(20000, 200 + i));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board::ControllerFaults f;
    c.fault(f);
    controller_.set_faults(f);
    controller_.clear_logs();
    const std::size_t shown_before = notifier_.shown().size();
    const JobResult r = PrintJob(swaths, {}, c.first_serial);
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.stop, 1u);
    EXPECT_TRUE(r.thread_ended);
    EXPECT_EQ(r.end, -1) << "a stopped job is not closed with print end";
    EXPECT_EQ(controller_.swaths().size(), 1u) << "nothing is sent after the refusal";
    const auto shown = notifier_.shown();
    if (std::string(c.what) == "width error") {
      ASSERT_EQ(shown.size(), shown_before + 1);
      EXPECT_EQ(shown.back(), "Error: Exceed max printable width!|Tip");
    } else {
      EXPECT_EQ(shown.size(), shown_before);
    }
  }
  controller_.set_faults({});
}

TEST_F(TxSwathWire, AcknowledgementStatusesOfTheBoard) {
  struct Case {
    const char* what;
    void (*fault)(board::ControllerFaults&);
    std::uint32_t stop;       // the job is stopped
    std::size_t taken;        // swaths the board took
    std::size_t min_headers;  // header copies the board saw, at least
  } cases[] = {
      // Busy twice: the header is sent again after a pause and the swath goes through.
      {"busy", [](board::ControllerFaults& f) { f.busy_acks = 2; }, 0, 3, 3 + 2},
      // Rejected: the job stops at the first header.
      {"reject", [](board::ControllerFaults& f) { f.ack_status = 2; }, 1, 0, 1},
      // Skip: each swath counts as sent without its data.
      {"skip", [](board::ControllerFaults& f) { f.ack_status = 3; }, 0, 0, 3},
  };
  std::vector<Bytes> swaths;
  for (std::uint32_t i = 0; i < 3; ++i) swaths.push_back(Pattern(30000, 500 + i));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board::ControllerFaults f;
    c.fault(f);
    controller_.set_faults(f);
    controller_.clear_logs();
    board_->clear_records();
    const JobResult r = PrintJob(swaths);
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_TRUE(r.thread_ended);
    EXPECT_EQ(r.end, c.stop ? -1 : 1);
    if (c.taken == swaths.size()) {
      ExpectTakenInOrder(swaths);
    } else {
      EXPECT_EQ(controller_.taken_swaths().size(), c.taken);
    }
    std::size_t headers = 0;
    for (const auto& m : board_->messages())
      if (m.frame_type == board::kTypeSwathCommand) headers += m.copies;
    EXPECT_GE(headers, c.min_headers);
    if (c.stop) {
      EXPECT_EQ(headers, 1u) << "nothing is sent after the rejection";
    }
    if (c.taken == 0) {
      EXPECT_EQ(board_->blocks_closed(), 0u) << "no swath data follows";
    }
  }
  controller_.set_faults({});
}

TEST_F(TxSwathWire, PauseContinueAndCancelDuringAStreamOfSwaths) {
  std::vector<Bytes> swaths;
  for (std::uint32_t i = 0; i < 40; ++i) swaths.push_back(Pattern(128 * 1024, 300 + i));
  std::atomic<bool> quit{false};
  std::size_t taken_at_pause = 0, taken_after_pause_wait = 0;
  bool paused = false, resumed = false, cancelled = false;
  std::thread operator_thread([&] {
    const auto taken = [&] { return controller_.taken_swaths().size(); };
    if (!Until([&] { return quit || taken() >= 3; }, 30s) || quit) return;
    gPause = 1;
    Until([&] { return quit || controller_.paused(); }, 10s);
    paused = controller_.paused();
    if (!paused) return;
    std::this_thread::sleep_for(300ms);  // a swath in flight may still finish
    taken_at_pause = taken();
    std::this_thread::sleep_for(1000ms);
    taken_after_pause_wait = taken();
    gPause = 0;
    const std::size_t base = taken();
    Until([&] { return quit || taken() >= base + 2; }, 30s);
    resumed = taken() >= base + 2;
    gStop = 1;
    Until([&] { return quit || controller_.cancelled(); }, 10s);
    cancelled = controller_.cancelled();
  });
  const JobResult r = PrintJob(swaths);
  quit = true;
  operator_thread.join();
  ASSERT_TRUE(r.created);
  EXPECT_TRUE(paused);
  EXPECT_EQ(taken_after_pause_wait, taken_at_pause) << "swaths were sent while paused";
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(cancelled) << "taken " << controller_.taken_swaths().size() << ", print end " << r.end
                         << ", stop " << r.stop << ", debug codes " << controller_.debug_codes().size();
  EXPECT_TRUE(r.thread_ended);
  EXPECT_EQ(r.stop, 1u) << "the board's cancelled print status stops the job";
  const auto codes = controller_.debug_codes();
  const auto pos = [&](std::uint16_t code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
  ASSERT_LT(pos(board::kDebugCancel), static_cast<long>(codes.size()));
  EXPECT_LT(pos(board::kDebugPause), pos(board::kDebugContinue));
  EXPECT_LT(pos(board::kDebugContinue), pos(board::kDebugCancel));
  // What was taken before the cancel is a prefix of the job, each swath once.
  const auto taken = controller_.taken_swaths();
  EXPECT_LT(taken.size(), swaths.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].serial, i + 1);
    EXPECT_EQ(taken[i].hash, board::block_hash(swaths[i]));
  }
}

TEST_F(TxSwathWire, LossyLinkStillDeliversEverySwathOnceInOrder) {
  // One frame in 2,000 lost each way, and once, mid-job, 50 frames in a row.
  board::FaultPlan plan;
  plan.drop_in = 1.0 / 2000;
  plan.drop_out = 1.0 / 2000;
  plan.seed = 20261212;
  board_->set_faults(plan);
  constexpr std::size_t kSwaths = kLossySwaths;
  constexpr std::uint64_t kBurst = 50;
  std::vector<Bytes> swaths;
  for (std::uint32_t i = 0; i < kSwaths; ++i) swaths.push_back(Pattern(1024 * 1024, 400 + i));
  std::atomic<bool> quit{false};
  bool burst_sent = false;
  std::thread burster([&] {
    if (!Until([&] { return quit || controller_.taken_swaths().size() >= kSwaths / 3; }, 120s) || quit) return;
    board_->drop_next_in(kBurst);
    burst_sent = true;
  });
  const JobResult r = PrintJob(swaths);
  quit = true;
  burster.join();
  board_->set_faults({});
  EXPECT_TRUE(burst_sent);
  ASSERT_TRUE(r.created);
  EXPECT_TRUE(r.drained);
  EXPECT_EQ(r.end, 1);
  EXPECT_EQ(r.stop, 0u);
  EXPECT_EQ(r.error, 0u);
  ExpectTakenInOrder(swaths);
  const auto in = board_->faults_in();
  const auto out = board_->faults_out();
  EXPECT_GE(in.dropped, kBurst) << "the burst did not hit the job";
  RecordProperty("dropped_in", static_cast<int>(in.dropped));
  RecordProperty("dropped_out", static_cast<int>(out.dropped));
}

TEST_F(TxSwathWire, DelayedAndStalledRepliesWithinTheLimitsStillCompleteTheJob) {
  // Every reply held back, swath replies longer still (a board busy printing),
  // yet all well inside the host's waits for a command or swath reply.
  constexpr auto kReplyDelay = 800ms;
  constexpr auto kStall = 1500ms;
  static_assert(kReplyDelay < link::kCommandReplyWait && kReplyDelay + kStall < link::kSwathReplyWait);
  board::ControllerFaults f;
  f.reply_delay = kReplyDelay;
  f.stall = kStall;
  controller_.set_faults(f);
  std::vector<Bytes> swaths;
  for (std::uint32_t i = 0; i < 3; ++i) swaths.push_back(Pattern(64 * 1024, 600 + i));
  const auto t0 = Clock::now();
  const JobResult r = PrintJob(swaths);
  const auto took = Clock::now() - t0;
  controller_.set_faults({});
  ASSERT_TRUE(r.created);
  EXPECT_TRUE(r.drained);
  EXPECT_EQ(r.end, 1);
  EXPECT_EQ(r.stop, 0u);
  EXPECT_EQ(r.error, 0u);
  ExpectTakenInOrder(swaths);
  // The replies really were held: job create, each swath and print end waited.
  EXPECT_GE(took, 2 * kReplyDelay + 3 * (kReplyDelay + kStall));
}

// A board restart mid-job drops the session: the host's reconnect opens a fresh
// one and resends the swath in flight with its serial, so the job completes.
TEST_F(TxSwathWire, AfterABoardRestartMidJobTheLinkReconnectsAndTheJobCompletes) {
  std::vector<Bytes> swaths;
  for (std::uint32_t i = 0; i < 12; ++i) swaths.push_back(Pattern(128 * 1024, 700 + i));
  constexpr std::size_t kBeforeRestart = 4;
  std::atomic<bool> quit{false};
  bool restarted = false;
  std::size_t taken_at_restart = 0;
  std::thread restarter([&] {
    if (!Until([&] { return quit || controller_.taken_swaths().size() >= kBeforeRestart; }, 30s) || quit) return;
    taken_at_restart = controller_.taken_swaths().size();
    board_->restart(3s);  // every session dropped, silent for 3 s, then back
    restarted = true;
  });
  const JobResult r = PrintJob(swaths);
  quit = true;
  restarter.join();
  ASSERT_TRUE(restarted);
  EXPECT_LT(taken_at_restart, swaths.size());
  EXPECT_TRUE(r.drained);
  EXPECT_EQ(r.end, 1) << "print end after the reconnect";
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(board_->sessions().size(), 1u) << "a fresh session after the restart";
  // Every swath once, in order, byte for byte; the swath resent after the
  // reconnect kept its serial.
  ExpectTakenInOrder(swaths);
}

}  // namespace
}  // namespace palvor
