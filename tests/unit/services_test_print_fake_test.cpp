// Test prints through the engine on the link's fake transport: a test print
// sends each swath at once, so no swath waits in the queue for the next one
// (blank passes included, whose empty swath drains the queue on its own) and
// nothing but the swath the engine holds for its successor's start is left
// for ClosePrint. The driver functions are the engine's, wrapped so that
// before every line and before ClosePrint the test waits (bounded) until no
// ready swath waits in the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "board/swath_render.h"
#include "link/swath_queue.h"
#include "services/link_owner.h"
#include "services/test_job.h"
#include "services/test_patterns.h"
#include "tests/unit/engine_driver_fixture.h"

namespace palvor::services {
namespace {

// Generous: the transmit thread on the fake transport needs milliseconds.
constexpr auto kDrainWait = std::chrono::seconds(30);

struct DrainWatch {
  long lines = 0;
  long blankFrom = -1, blankTo = -1;  // lines [from, to) are fed blank
  std::vector<std::uint8_t> zeros = std::vector<std::uint8_t>(kTestLineBufferSize, 0);
  long heldAtLine = 0;       // lines fed while a queued swath had not left
  bool heldAtClose = false;  // a swath still queued when ClosePrint came
  std::size_t headersAtClose = 0;
  test::FakeTxTransport* transport = nullptr;
};
DrainWatch* gWatch = nullptr;

// No swath made ready is still in the queue: it is empty, or its oldest slot
// is the one the engine still fills (held until the next swath's start is known).
bool NoReadySwath() {
  const std::uint8_t head = link::gSwathQueue.Head.load();
  return head == link::gSwathQueue.Tail.load() ||
         link::gSwathQueue.Slots[head].State.load() == link::kSwathFilling;
}

bool QueueDrains() {
  const auto end = std::chrono::steady_clock::now() + kDrainWait;
  while (!NoReadySwath()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::uint32_t WatchedLine(const std::uint8_t* l, std::uint32_t n) {
  const long i = gWatch->lines++;
  // After one swath was held, the rest of the print is not waited for.
  if (gWatch->heldAtLine == 0 && !QueueDrains()) ++gWatch->heldAtLine;
  if (i >= gWatch->blankFrom && i < gWatch->blankTo) l = gWatch->zeros.data();
  return engine::API_PrintALine(l, n);
}
std::uint32_t WatchedClose() {
  gWatch->heldAtClose = !QueueDrains();
  gWatch->headersAtClose = gWatch->transport->headers().size();
  return engine::API_ClosePrint();
}

class TestPrintFake : public test::DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    ResetTestJob();
    link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kJobBits, 0x1000);  // the 360 family
    watch_.transport = &fx.transport;
    gWatch = &watch_;
    TestDriver d = EngineTestDriver();
    d.PrintALine = WatchedLine;
    d.ClosePrint = WatchedClose;
    SetTestDriver(&d);
  }
  void TearDown() override {
    ResetTestJob();
    gWatch = nullptr;
    DriverTest::TearDown();
  }
  DrainWatch watch_;
};

TEST_F(TestPrintFake, EachSwathLeavesBeforeTheNextIsQueuedAndBeforeClose) {
  gTestPassCount = 2;
  constexpr long kSwathLines = kTestRowsPerSwath * 6;
  struct Case {
    std::uint8_t id;
    long blankFrom, blankTo;  // in lines
  };
  // Nozzle check, bidirectional vernier, step pattern (two passes), and the
  // channel vernier (six swaths) with swaths 1-2 fed blank: a blank pass.
  const Case cases[] = {{1, -1, -1}, {2, -1, -1}, {4, -1, -1}, {18, kSwathLines, 3 * kSwathLines}};
  for (const Case& c : cases) {
    const std::uint8_t id = c.id;
    SCOPED_TRACE(static_cast<int>(id));
    watch_ = DrainWatch{};
    watch_.transport = &fx.transport;
    watch_.blankFrom = c.blankFrom;
    watch_.blankTo = c.blankTo;
    fx.transport.Clear();
    GoodPrinter(fx.transport);
    ASSERT_EQ(Hori2Test(id), 1);
    EXPECT_GT(watch_.lines, 0);
    EXPECT_EQ(watch_.heldAtLine, 0) << "a swath waited in the queue for the next one";
    EXPECT_FALSE(watch_.heldAtClose) << "a swath was left for ClosePrint";
    const auto headers = fx.transport.headers();
    EXPECT_LE(headers.size() - watch_.headersAtClose, 1u) << "ClosePrint sent more than the held swath";
    std::size_t blank = 0, inked = 0;
    for (const auto& h : headers) {
      const auto head = board::read_swath_head(h);
      ASSERT_TRUE(head.has_value());
      (head->data_size == 0 ? blank : inked) += 1;
    }
    EXPECT_GE(inked, 1u);
    if (c.blankFrom >= 0) { EXPECT_GT(blank, 0u) << "a blank pass is sent as a feed"; }
    EXPECT_EQ(engine::gJobOpen.load(), 0u);
    EXPECT_FALSE(gLinkOwner().Held());
  }
}

}  // namespace
}  // namespace palvor::services
