// The driver interface across the wire: jobs started, paused, aborted and
// refused in the host namespace against the virtual board, and a RIP process
// of its own that loads libpalvor-driver.so and finds the board through the
// stored addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board_controller.h"
#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "link/tx_state.h"
#include "platform/mapped_buffer.h"
#include "tests/wire/print_job_fixture.h"
#include "tests/wire/process_fixture.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;
using engine::JobProp;

using lab::Eventually;

// A job the driver accepts: 800 pixels at 2 bits each pack into 800 * 2 / 8 = 200 bytes per line,
// and 50 rows of 6 colours make 300 lines in all.
JobProp GoodJob() {
  JobProp j;
  j.Signature = engine::kJobSignature;
  j.XDPI = 360;
  j.YDPI = 720;
  j.Width = 800;
  j.BytesPerLine = 200;
  j.Height = 50;
  j.Colors = 6;
  j.Bits = 2;
  return j;
}

// Runs driver calls against the lab's virtual board and reads what the board controller decoded.
class DriverWire : public lab::PrintJobLabTest {
protected:
  // Initializes the printer and starts the job inside the host namespace; the tests read 1 as
  // accepted and 0 as refused.
  std::uint32_t Start(const JobProp& job) {
    return lab().in_host([&] {
      engine::API_InitPrinter();
      return engine::API_StartPrint(&job);
    });
  }
  std::uint32_t Close() {
    return lab().in_host([] { return engine::API_ClosePrint(); });
  }
  // Every command code the controller decoded, from the first one on.
  std::vector<std::uint8_t> Codes() const { return CodesFrom(0); }
  // Returns the first decoded command with this code, so a later duplicate is ignored; nullopt if
  // the code never arrived.
  std::optional<board::DecodedCommand> Command(std::uint8_t code) const {
    for (const auto& c : controller_.commands()) {
      if (c.code == code) return c;
    }
    return std::nullopt;
  }
};

// The code sequence of a full job, which the tests also expect when a job is refused after the
// printer job was opened.
const std::vector<std::uint8_t> kJob = {2, 8, 18};

TEST_F(DriverWire, AJobReachesTheBoardWithItsOwnValues) {
  const JobProp job = GoodJob();
  ASSERT_EQ(Start(job), 1u);
  const link::JobCommandValues expected = engine::Kest_GetJobCommandValues();
  std::vector<std::uint8_t> line(job.BytesPerLine, 0);
  lab().in_host([&] {
    // Sends one line per colour of every row: 50 * 6 = 300 calls, each of 200 zero bytes.
    for (std::uint32_t i = 0; i < job.Height * job.Colors; ++i) engine::API_PrintALine(line.data(), job.BytesPerLine);
    engine::API_EndPrint();
  });
  EXPECT_EQ(Close(), 1u);
  EXPECT_EQ(Codes(), kJob);
  const std::optional<board::DecodedCommand> create = Command(2);
  const std::optional<board::DecodedCommand> start = Command(8);
  ASSERT_TRUE(create && start);
  EXPECT_EQ(start->colors, 6);
  EXPECT_EQ(start->pass_count, expected.PassCount);
  EXPECT_EQ(start->pass_count, 4);  // YDPI 720 / 180
  EXPECT_EQ(start->feed_steps, expected.TotalFeedSteps);
  EXPECT_NE(start->feed_steps, 0u);
  EXPECT_EQ(start->step_factor, expected.StepFactor);
  EXPECT_EQ(create->xres_class, expected.XResClass);
  // The command read as create and the one read as start must carry the same job id.
  EXPECT_EQ(create->job_id, start->job_id);
  EXPECT_TRUE(create->constants_ok && start->constants_ok);
  EXPECT_TRUE(notifier_.shown().empty());
  // Once the job is closed, no TX thread may be left running.
  EXPECT_EQ(link::pLink->TxThread, nullptr);
}

TEST_F(DriverWire, Xdpi1440IsRefusedAfterThePrinterJobWasOpenedAndEndsIt) {
  JobProp job = GoodJob();
  job.XDPI = 1440;
  job.Width = 1600;
  job.BytesPerLine = 400;
  // 1440 dpi is refused by StartPrint, yet the board still sees the whole open-and-end sequence.
  EXPECT_EQ(Start(job), 0u);
  EXPECT_EQ(Codes(), kJob);
  EXPECT_EQ(notifier_.shown(), std::vector<std::string>{"unsupport resolution !|Error Tip"});
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
}

TEST_F(DriverWire, PauseContinueAbortReachTheBoard) {
  ASSERT_EQ(Start(GoodJob()), 1u);
  // Pause, continue and abort are called outside the host namespace; each is awaited on the
  // board's debug codes before the next one is sent.
  engine::API_PausePrint();
  ASSERT_TRUE(Eventually([&] {
    const auto d = controller_.debug_codes();
    return std::find(d.begin(), d.end(), board::kDebugPause) != d.end();
  }));
  engine::API_ContinuePrint();
  ASSERT_TRUE(Eventually([&] {
    const auto d = controller_.debug_codes();
    return std::find(d.begin(), d.end(), board::kDebugContinue) != d.end();
  }));
  engine::API_AbortPrint();
  ASSERT_TRUE(Eventually([&] {
    const auto d = controller_.debug_codes();
    return std::find(d.begin(), d.end(), board::kDebugCancel) != d.end();
  }));
  EXPECT_EQ(Close(), 1u);
  // Drops sync codes and back-to-back repeats, so P,P,sync,C,X collapses to P,C,X and a resent
  // code is counted once.
  std::vector<std::uint16_t> seen;
  for (std::uint16_t d : controller_.debug_codes()) {
    if (d != board::kDebugSync && (seen.empty() || seen.back() != d)) seen.push_back(d);
  }
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{board::kDebugPause, board::kDebugContinue, board::kDebugCancel}));
  EXPECT_EQ(link::pLink->TxThread, nullptr);
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
}

TEST_F(DriverWire, APauseRightAfterAContinueLeavesTheBoardPaused) {
  // The second pause comes while the continue is still going out.
  auto pause_and_continue = [&] {
    // Only pause and continue codes are kept, in the order the board saw them.
    std::vector<std::uint16_t> seen;
    for (std::uint16_t d : controller_.debug_codes()) {
      if (d == board::kDebugPause || d == board::kDebugContinue) seen.push_back(d);
    }
    return seen;
  };
  ASSERT_EQ(Start(GoodJob()), 1u);
  engine::API_PausePrint();
  ASSERT_TRUE(Eventually([&] { return !pause_and_continue().empty(); }));
  engine::API_ContinuePrint();
  // The continue is built and waits to go out: pause now.
  ASSERT_TRUE(Eventually([&] { return link::gTxState.load() == link::TX_ALL_RESUME; }, 30s));
  engine::API_PausePrint();
  ASSERT_TRUE(Eventually([&] {
    const auto seen = pause_and_continue();
    // Done once at least one continue arrived and the last code seen is a pause.
    return std::count(seen.begin(), seen.end(), board::kDebugContinue) >= 1 && seen.back() == board::kDebugPause;
  }, 30s));
  // Long enough for the continue to have been sent again under the old rule.
  std::this_thread::sleep_for(8s);
  const auto seen = pause_and_continue();
  // A second continue after the wait would show up here as a count of two or as a trailing
  // continue.
  EXPECT_EQ(seen.back(), board::kDebugPause);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), board::kDebugContinue), 1);
  engine::API_AbortPrint();
  EXPECT_EQ(Close(), 1u);
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
}

TEST_F(DriverWire, ASilentBoardGivesConnectFailAndTheNextJobWorks) {
  // The board restarts and stays silent for 3000ms; the deadline is taken right after so the later
  // wait outlasts it.
  board_->restart(3000ms);
  const auto silent_until = std::chrono::steady_clock::now() + 3000ms;
  EXPECT_EQ(Start(GoodJob()), 0u);
  EXPECT_EQ(notifier_.shown(), std::vector<std::string>{"Connect fail !|Error Tip"});
  EXPECT_EQ(link::pLink->TxThread, nullptr);
  // Half a second of margin past the silence before the second job is started.
  std::this_thread::sleep_until(silent_until + 500ms);
  ASSERT_EQ(Start(GoodJob()), 1u);
  EXPECT_EQ(Close(), 1u);
  EXPECT_EQ(Codes(), kJob);
}

TEST_F(DriverWire, AMemoryRefusalEndsThePrinterJobAndStopsItsThread) {
  // Caps the reported free memory at 1 << 20 = 1048576 bytes for the Start call only; nullopt is
  // passed straight after, before the checks.
  platform::SetAvailableMemoryForTests(std::uint64_t{1} << 20);
  EXPECT_EQ(Start(GoodJob()), 0u);
  platform::SetAvailableMemoryForTests(std::nullopt);
  EXPECT_EQ(notifier_.shown(), std::vector<std::string>{"Memory Fail|Error"});
  // The refusal comes after the printer job was opened, so the board sees the full sequence and no
  // buffers stay allocated.
  EXPECT_EQ(Codes(), kJob);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
  EXPECT_FALSE(engine::gJobBuffers.Allocated);
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
}

TEST_F(DriverWire, APrinterSideCancelSkipsTheDrainAndPrintEnd) {
  ASSERT_EQ(Start(GoodJob()), 1u);
  // Copies the current faults and changes only printer_cancel, keeping any others as they were.
  board::ControllerFaults f = controller_.faults();
  f.printer_cancel = true;
  controller_.set_faults(f);
  engine::API_PausePrint();  // the pause's reply carries the printer's cancel
  // The stop flag set from the board's reply is what the next line call sees.
  ASSERT_TRUE(Eventually([] { return link::pLink->PrintStopFlag.load() == 1; }));
  std::vector<std::uint8_t> line(200, 0);
  // With the stop flag set, PrintALine reports kLineFatal instead of taking the line.
  EXPECT_EQ(lab().in_host([&] { return engine::API_PrintALine(line.data(), 200); }), engine::kLineFatal);
  EXPECT_EQ(Close(), 1u);
  const std::vector<std::uint8_t> codes = Codes();
  // Code 18 never reaches the board after a printer-side cancel.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 18), 0);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
}

TEST_F(DriverWire, ARipProcessFindsTheBoardThroughTheStoredAddresses) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps concurrent runs apart.
  const fs::path data = fs::path(::testing::TempDir()) / ("palvor-rip-" + std::to_string(::getpid()));
  test::WriteStoredAddresses(data, lab().host_ipv4(), lab().board_ipv4());
  // The RIP runs as its own process in the host namespace and finds the board only through the
  // stored addresses.
  const test::ShellRun r = lab().in_host([&] { return test::Shell(test::DriverRipCommand(data.string(), "job 3")); });
  // Removed before the checks, so a failing expectation leaves no folder behind.
  fs::remove_all(data);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("start=1 close=1"), std::string::npos) << r.out;
  // In a separate process, code 3 comes ahead of the usual job sequence.
  EXPECT_EQ(Codes(), (std::vector<std::uint8_t>{3, 2, 8, 18}));
}

}  // namespace
}  // namespace palvor
