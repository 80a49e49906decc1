// The operator's Stop of a test print ("Vert. Align", two swaths) through the
// engine on the link's fake transport and the fake clock, with the operator
// acting as the panel's job runner does: the abort request at once and every
// 100 ms, and from 1 s after the Stop the forced end (EndStoppedJob), until the
// job has returned. The moment of the Stop is made by the fake printer (a
// command handler, a swath's data) or by the clock's sleep hook (a command
// waiting its send delay). A printer that answers, slowly or busy, gets the
// cancel and nothing after it; only a printer that has stopped answering has
// its job ended on the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "link/net_link.h"
#include "link/printer_heard.h"
#include "link/tx_thread.h"
#include "platform/trace.h"
#include "services/link_jobs.h"
#include "services/test_job.h"
#include "tests/unit/engine_driver_fixture.h"

namespace palvor::services {
namespace {

using test::Bytes;

constexpr std::uint8_t kVertAlign = 7;
constexpr auto kRepeat = std::chrono::milliseconds(100);
constexpr std::uint32_t kGraceMs = 1000;

// The operator after Stop, on a thread of its own. Stop() may come from any
// thread (the transmit thread's transport, a sleeping thread's hook).
class Operator {
public:
  explicit Operator(test::FakeTxTransport& t) : transport_(t), thread_([this] { Run(); }) {}
  ~Operator() { Finish(); }
  // The job has returned: the operator stops acting (before the test's clock goes).
  void Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Stop() {
    if (stopped_.exchange(true)) return;
    commands_at_stop_ = transport_.commands().size();
    headers_at_stop_ = transport_.headers().size();
    AbortJob();
    stop_tick_ = platform::tick_now();
    stop_known_ = true;
  }
  bool stopped() const { return stopped_; }
  std::size_t commands_at_stop() const { return commands_at_stop_; }
  std::size_t headers_at_stop() const { return headers_at_stop_; }

private:
  void Run() {
    while (!done_ && !stop_known_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!done_) {
      AbortJob();
      if (platform::elapsed_ms(stop_tick_) >= kGraceMs) EndStoppedJob();
      platform::sleep_for(kRepeat);
    }
  }

  test::FakeTxTransport& transport_;
  std::atomic<bool> stopped_{false}, stop_known_{false}, done_{false};
  std::atomic<std::size_t> commands_at_stop_{0}, headers_at_stop_{0};
  std::atomic<platform::Tick> stop_tick_{0};
  std::thread thread_;
};

std::uint32_t SwathSerial(const Bytes& header) {
  return header[52] | (header[53] << 8) | (header[54] << 16) | (static_cast<std::uint32_t>(header[55]) << 24);
}

class TestPrintStop : public test::DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    ResetTestJob();
    link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kJobBits, 0x1000);  // the 360 family
  }
  void TearDown() override {
    ResetTestJob();
    DriverTest::TearDown();
  }
  // Command codes from the first one sent at index `from` on, syncs left out.
  std::vector<std::uint16_t> CodesFrom(std::size_t from) const {
    std::vector<std::uint16_t> out;
    const auto all = fx.transport.commands();
    for (std::size_t i = from; i < all.size(); ++i) {
      const std::uint16_t code = test::CommandCode(all[i]);
      if (code != link::NET_DEBUG_SYNCY) out.push_back(code);
    }
    return out;
  }
};

TEST_F(TestPrintStop, AStoppedTestPrintEndsWithTheCancelAndNoJobCommandAfterTheStop) {
  enum class At { kJobCreateDelay, kPrintStartReply, kFirstSwathReply, kSecondSwathBusy, kPrintEndDelay };
  const struct {
    const char* name;
    At at;
    std::vector<std::uint16_t> before;  // the commands the printer had at the Stop
    std::size_t headers;                // and the swath headers
  } rows[] = {
      {"job create waits its send delay", At::kJobCreateDelay, {}, 0},
      {"print start's reply awaited", At::kPrintStartReply, {2, 8}, 0},
      {"first swath's reply awaited", At::kFirstSwathReply, {2, 8}, 1},
      // Busy for three times the forced end's silence, answering all along.
      {"second swath's header answered busy for 6 s", At::kSecondSwathBusy, {2, 8}, 2},
      {"print end waits its send delay", At::kPrintEndDelay, {2, 8}, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fx.Reset();
    test::GoodPrinter(fx.transport);
    platform::TraceCapture traces;
    Operator op(fx.transport);
    test::SleepHookClock hook(clock, [&] {
      const std::uint16_t pending = test::PendingCommandCode();
      if ((r.at == At::kJobCreateDelay && pending == link::NET_CMD_JOB_CREATE) ||
          (r.at == At::kPrintEndDelay && pending == link::NET_CMD_PRINT_END)) {
        op.Stop();
      }
    });
    fx.transport.on_command = [&, printer = fx.transport.on_command](const Bytes& c) {
      if (r.at == At::kPrintStartReply && c[0] == link::NET_CMD_PRINT_START) op.Stop();
      return printer(c);
    };
    fx.transport.on_swath_data = [&, printer = fx.transport.on_swath_data](const Bytes& h, std::uint32_t n) {
      if (r.at == At::kFirstSwathReply && SwathSerial(h) == 1) op.Stop();
      return printer(h, n);
    };
    fx.transport.on_swath_header = [&](const Bytes& h) {
      if (r.at == At::kSecondSwathBusy && SwathSerial(h) == 2) {
        // The socket sends the header again on every busy answer; the printer
        // is heard each time.
        op.Stop();
        for (int i = 0; i < 12; ++i) {
          link::NotePrinterHeard();
          platform::sleep_for(std::chrono::milliseconds(500));
        }
      }
      return 1;
    };
    Hori2Test(kVertAlign);
    op.Finish();
    ASSERT_TRUE(op.stopped());
    const auto codes = CodesFrom(0);
    EXPECT_EQ(CodesFrom(op.commands_at_stop()), std::vector<std::uint16_t>{link::NET_DEBUG_CANCEL})
        << "after the Stop: " << ::testing::PrintToString(codes);
    std::vector<std::uint16_t> expected = r.before;
    expected.push_back(link::NET_DEBUG_CANCEL);
    EXPECT_EQ(codes, expected) << "the cancel, and no job command after the Stop";
    EXPECT_EQ(fx.transport.headers().size(), r.headers);
    EXPECT_EQ(op.headers_at_stop(), r.headers) << "no swath after the Stop";
    EXPECT_EQ(link::pLink->PrintStopFlag.load(), 1u) << "the printer took the cancel";
    EXPECT_FALSE(traces.contains("job stopped by the operator")) << "no forced end while the printer answers";
    EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusOk);
    EXPECT_EQ(engine::gJobOpen.load(), 0u);
    EXPECT_TRUE(messages.shown().empty());
  }
}

// The printer stops answering as the first swath's data goes out, and the
// operator stops the print then: the job is ended on the link once the printer
// has not answered for a while, nothing is sent after the Stop, and the job
// reports that it failed.
TEST_F(TestPrintStop, APrintOnAPrinterThatStoppedAnsweringIsEndedOnTheLink) {
  // When the forced end came, on the clock.
  std::atomic<bool> forced{false};
  std::atomic<platform::Tick> forced_at{0};
  const platform::TraceSink previous = platform::SetTraceSink([&](std::string_view text) {
    if (text.find("job stopped by the operator") != std::string_view::npos && !forced.exchange(true))
      forced_at = platform::tick_now();
  });
  Operator op(fx.transport);
  std::atomic<platform::Tick> stopped_at{0};
  fx.transport.on_swath_data = [&](const Bytes& h, std::uint32_t) {
    if (SwathSerial(h) == 1) {
      fx.transport.SetOnCommand([](const Bytes&) { return std::vector<Bytes>{}; });
      stopped_at = platform::tick_now();
      op.Stop();
    }
    return std::vector<Bytes>{};
  };
  Hori2Test(kVertAlign);
  op.Finish();
  platform::SetTraceSink(previous);
  ASSERT_TRUE(op.stopped());
  ASSERT_TRUE(forced.load()) << "the job was ended on the link";
  EXPECT_GE(platform::elapsed_ms(stopped_at, forced_at), kNotAnsweringMs)
      << "not before the printer had left its answer unsent that long";
  EXPECT_EQ(CodesFrom(op.commands_at_stop()), std::vector<std::uint16_t>{}) << "nothing after the Stop";
  EXPECT_EQ(fx.transport.headers().size(), 1u);
  EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusCommandFailed);
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
}

}  // namespace
}  // namespace palvor::services
