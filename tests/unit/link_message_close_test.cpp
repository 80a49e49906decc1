// A close from another thread ends every wait of the message layer: the swath
// acknowledgement, a receive, a command behind a busy batch sender and a bulk
// block waiting for a queue buffer. Also a bulk block whose transmit thread has lost
// its adapter, and a transmit thread that misses its join on close. These run the
// engines' own threads on a paced clock; the bounds are generous and only tell a
// wait that ended early from one that ran to its own (much longer) limit.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "link_message_fixture.h"

#include "tests/unit/eventually.h"

namespace palvor::link::msgtest {
namespace {

using test::Eventually;

class ThreadedTest : public MessageTest {
protected:
  ThreadedTest() { Threaded(); }

  // Holds the batch sender mid-transmission with a small block.
  void HoldTransmitThread() {
    net.HoldTransmissions(true);
    const int before = net.transmits_entered;
    const std::vector<std::uint8_t> block = Pattern(100);
    ASSERT_EQ(PSocketSendData(sock, block.data(), 100), 1);
    ASSERT_TRUE(Eventually([&] { return net.transmits_entered > before; }));
    ASSERT_TRUE(S()->BigSender().Busy());
  }

  const std::vector<std::uint8_t> big_block =
      std::vector<std::uint8_t>(static_cast<std::size_t>(3 * kBatchFrames + 1) * 1472, 3);
};

TEST_F(ThreadedTest, CloseEndsEveryWait) {
  const std::vector<std::uint8_t> cmd = Pattern(64);
  std::vector<std::uint8_t> buf(2000);
  struct Case {
    const char* name;
    bool hold;  // the batch sender is held mid-transmission first
    std::function<long()> call;
  } cases[] = {
      {"swath acknowledgement", false,
       [&] { return static_cast<long>(PSocketSendSwathCMD(sock, cmd.data(), 64, 0)); }},
      {"receive", false,
       [&] {
         std::uint8_t flag = 1;
         return static_cast<long>(PSocketReceive(sock, buf.data(), 2000, &flag, 600000));
       }},
      {"command behind a busy batch sender", true,
       [&] { return static_cast<long>(PSocketSendCMD(sock, cmd.data(), 64, 0)); }},
      {"swath command behind a busy batch sender", true,
       [&] { return static_cast<long>(PSocketSendSwathCMD(sock, cmd.data(), 64, 0)); }},
      {"bulk block waiting for a buffer", true,
       [&] {
         return static_cast<long>(PSocketSendData(sock, big_block.data(),
                                                  static_cast<std::uint32_t>(big_block.size())));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!S()->IsOpen()) {
      ASSERT_EQ(Open(), 1);
    }
    if (c.hold) {
      ASSERT_NO_FATAL_FAILURE(HoldTransmitThread());
    }
    long result = -100;
    std::uint32_t took = 0;
    std::thread caller([&] {
      const platform::Tick t0 = Now();
      result = c.call();
      took = Now() - t0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::thread closer([&] { PSocketClose(sock); });
    caller.join();
    net.HoldTransmissions(false);  // lets the close stop the transmit thread
    closer.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(took, 5000u);  // the waits' own limits are 10 s and more
    EXPECT_FALSE(S()->IsOpen());
  }
}

TEST_F(ThreadedTest, ABulkBlockGivesUpWhenTheTransmitThreadHasLostItsAdapter) {
  net.pre_frame_failures = 1;     // the first transmission fails: the adapter is reopened
  net.fail_sender_open = true;    // ... and cannot be
  const platform::Tick t0 = Now();
  EXPECT_EQ(PSocketSendData(sock, big_block.data(), static_cast<std::uint32_t>(big_block.size())), 0);
  const std::uint32_t took = Now() - t0;
  EXPECT_FALSE(S()->BigSender().HasHandle());
  EXPECT_GT(took, 1000u);  // two buffer waits of 500 ms
  EXPECT_LT(took, 5000u);
}

TEST_F(ThreadedTest, ATransmitThreadThatMissesItsJoinBlocksNoLaterCommand) {
  HoldTransmitThread();
  std::atomic<bool> stop_polling{false};
  std::thread poller([&] {  // polls the busy flag the whole time, as a command sender does
    while (!stop_polling) {
      (void)S()->BigSender().Busy();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  PSocketClose(sock);  // the held thread misses its 2 s join and is left behind
  EXPECT_FALSE(S()->BigSender().Busy());
  ASSERT_EQ(Open(), 1);
  const std::vector<std::uint8_t> cmd = Pattern(64);
  const platform::Tick t0 = Now();
  EXPECT_EQ(PSocketSendCMD(sock, cmd.data(), 64, 0), 1);
  EXPECT_LT(Now() - t0, 100u);
  stop_polling = true;
  poller.join();
  net.HoldTransmissions(false);
  // The old thread ends by itself and closes its own adapter handle.
  EXPECT_TRUE(Eventually([&] { return net.live_senders.load() == 1; }));
}

}  // namespace
}  // namespace palvor::link::msgtest
