// Bulk data through the batch sender, driven in step on the fake clock: the frames
// of a block (tag, DataOffset, lengths, padding) as they are transmitted, the
// flush at the end, the refusals, a block on a session whose transmit thread is
// gone, and the bounded wait of command senders behind a busy batch sender.
#include <gtest/gtest.h>

#include <thread>

#include "link/fragment_plan.h"
#include "link_message_fixture.h"

#include "tests/unit/eventually.h"

namespace palvor::link::msgtest {
namespace {

// Waits in real time for something another thread does.
using test::Eventually;

class BulkTest : public MessageTest {
protected:
  void SetUp() override {
    MessageTest::SetUp();
    net.keep_frames = true;
    OnFrame([this](const Frame& f) {  // accepts every swath command
      const Sent s = Parse(f);
      if (s.p0 == kFrameTypeSwathCommand && s.index + 1 == s.count) Push(Ack(s.tag, 0));
    });
  }
  // Lets the transmit cycle run once and returns the frames it transmitted.
  std::vector<Frame> Transmit() {
    const std::size_t before = net.Transmissions().size();
    S()->BigSender().Step();
    const auto t = net.Transmissions();
    std::vector<Frame> out;
    for (std::size_t i = before; i < t.size(); ++i) out.insert(out.end(), t[i].all.begin(), t[i].all.end());
    return out;
  }
  static void ExpectBlock(const std::vector<Frame>& frames, const std::vector<std::uint8_t>& data,
                          std::uint8_t tag) {
    const FragmentPlan plan = PlanFragments(static_cast<std::uint32_t>(data.size()));
    ASSERT_EQ(frames.size(), plan.count);
    for (std::uint32_t i = 0; i < plan.count; ++i) {
      const Frame& f = frames[i];
      const Sent s = Parse(f);
      const bool last = i + 1 == plan.count;
      EXPECT_EQ(s.p0, kFrameTypeBulk);
      EXPECT_EQ(f[fo::kP1], kPrinterPort);
      EXPECT_EQ(s.tag, tag);
      EXPECT_EQ(f[fo::kP3], kHostPort);
      EXPECT_EQ(s.data_offset, i * 1472u / 2u) << i;
      EXPECT_EQ(f.size(), last ? plan.last_frame_bytes : 1514u) << i;
      EXPECT_EQ(s.total_length, last ? plan.last_total_length : 1500u) << i;
      EXPECT_TRUE(ChecksumHolds(f)) << i;
      const std::uint32_t len = FragmentDataLength(plan, i);
      EXPECT_TRUE(std::equal(data.begin() + i * 1472, data.begin() + i * 1472 + len,
                             f.begin() + fo::kPayload))
          << i;
      for (std::size_t b = fo::kPayload + len; b < f.size(); ++b) ASSERT_EQ(f[b], 0) << i;
    }
  }
};

TEST_F(BulkTest, SwathDataCarriesTheSwathTagAndDataCarriesTheLastTag) {
  const std::vector<std::uint8_t> cmd = Pattern(40);
  ASSERT_EQ(PSocketSendSwathCMD(sock, cmd.data(), 40, 0), 1);
  const std::uint8_t swath_tag = S()->swath_tag;
  ASSERT_NE(swath_tag, 0);

  const std::vector<std::uint8_t> block = Pattern(3000, 4);
  ASSERT_EQ(PSocketSendSwathData(sock, block.data(), 3000), 1);
  EXPECT_TRUE(S()->BigSender().BufferReady(0));  // flushed: handed to the thread
  ExpectBlock(Transmit(), block, swath_tag);

  ASSERT_EQ(PSocketSendCMD(sock, cmd.data(), 40, 0), 1);  // releases a newer tag
  const std::uint8_t last = S()->LastTag();
  ASSERT_NE(last, swath_tag);
  const std::vector<std::uint8_t> other = Pattern(1491, 5);
  ASSERT_EQ(PSocketSendData(sock, other.data(), 1491), 1);
  ExpectBlock(Transmit(), other, last);
  ASSERT_EQ(PSocketSendSwathData(sock, other.data(), 1491), 1);  // still the swath's tag
  ExpectBlock(Transmit(), other, swath_tag);
}

TEST_F(BulkTest, AnEmptyBlockIsOneFragmentOf18Bytes) {
  const std::vector<std::uint8_t> cmd = Pattern(40);
  ASSERT_EQ(PSocketSendSwathCMD(sock, cmd.data(), 40, 0), 1);
  ASSERT_EQ(PSocketSendSwathData(sock, nullptr, 0), 1);
  const auto frames = Transmit();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 60u);
  EXPECT_EQ(Parse(frames[0]).total_length, 46);
  EXPECT_EQ(Parse(frames[0]).data_offset, 0u);
  ExpectBlock(frames, {}, S()->swath_tag);
}

TEST_F(BulkTest, DataOffsetRunsOnAcrossQueueBuffers) {
  const std::uint32_t frames = kBatchFrames + 10;
  const std::vector<std::uint8_t> block = Pattern(static_cast<std::size_t>(frames) * 1472 - 100, 6);
  net.keep_frames = false;
  ASSERT_EQ(PSocketSendData(sock, block.data(), static_cast<std::uint32_t>(block.size())), 1);
  EXPECT_TRUE(S()->BigSender().BufferReady(0));  // full at its 4,416th frame
  EXPECT_TRUE(S()->BigSender().BufferReady(1));  // the rest, flushed
  S()->BigSender().Step();
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].frames, kBatchFrames);
  EXPECT_EQ(t[1].frames, 10u);
  EXPECT_EQ(Parse(t[0].last).data_offset, (kBatchFrames - 1) * 736u);
  EXPECT_EQ(Parse(t[1].first).data_offset, kBatchFrames * 736u);
  EXPECT_EQ(t[1].last.size(), 42u + 1372u);
}

TEST_F(BulkTest, Refusals) {
  const std::vector<std::uint8_t> block = Pattern(100);
  EXPECT_EQ(PSocketSendSwathData(sock, block.data(), 100), 0);  // no swath command yet
  EXPECT_EQ(PSocketSendData(sock, nullptr, 100), 0);
  EXPECT_EQ(PSocketSendData(nullptr, block.data(), 100), 0);
  EXPECT_EQ(S()->BigSender().BufferCount(0), 0u);
  EXPECT_FALSE(S()->BigSender().BufferReady(0));
  PSocketClose(sock);
  EXPECT_EQ(PSocketSendData(sock, block.data(), 100), 0);
}

TEST_F(BulkTest, ABlockOnASessionWithoutTransmitThreadGivesUpAtOnce) {
  // Three buffers' worth fill the ring; nothing frees a buffer, so the next frame
  // cannot be queued. The block ends after one buffer wait, not after ten minutes.
  const std::vector<std::uint8_t> block(static_cast<std::size_t>(3 * kBatchFrames + 1) * 1472, 1);
  const platform::Tick t0 = Now();
  EXPECT_EQ(PSocketSendData(sock, block.data(), static_cast<std::uint32_t>(block.size())), 0);
  const std::uint32_t took = Now() - t0;
  EXPECT_GT(took, 500u);
  EXPECT_LT(took, 1000u);
  // The session is still usable for commands.
  EXPECT_EQ(PSocketSendCMD(sock, block.data(), 10, 0), 1);
}

TEST_F(BulkTest, CommandsWaitForABusyBatchSenderAtMostTenSeconds) {
  const std::vector<std::uint8_t> block = Pattern(100);
  ASSERT_EQ(PSocketSendData(sock, block.data(), 100), 1);
  net.HoldTransmissions(true);
  std::thread transmitting([this] { S()->BigSender().Step(); });
  ASSERT_TRUE(Eventually([&] { return net.transmits_entered.load() == 1; }));
  EXPECT_TRUE(S()->BigSender().Busy());

  const std::size_t sent = net.InjectedCount();
  platform::Tick t0 = Now();
  EXPECT_EQ(PSocketSendCMD(sock, block.data(), 10, 0), 0);
  std::uint32_t took = Now() - t0;
  EXPECT_GT(took, 10000u);
  EXPECT_LT(took, 10100u);
  t0 = Now();
  EXPECT_EQ(PSocketSendSwathCMD(sock, block.data(), 10, 0), 0);
  took = Now() - t0;
  EXPECT_GT(took, 10000u);
  EXPECT_LT(took, 10100u);
  EXPECT_EQ(net.InjectedCount(), sent);  // nothing overtook the bulk data
  EXPECT_EQ(S()->LastTag(), 0);          // no tag was taken

  net.HoldTransmissions(false);
  transmitting.join();
  EXPECT_FALSE(S()->BigSender().Busy());
  EXPECT_EQ(PSocketSendCMD(sock, block.data(), 10, 0), 1);
}

TEST_F(BulkTest, ResendFlagFollowsOpenSwathResend) {
  EXPECT_TRUE(S()->BigSender().Resend());
  PSocketOpenSwathResend(sock, 0);
  EXPECT_FALSE(S()->BigSender().Resend());
  PSocketOpenSwathResend(sock, 2);
  EXPECT_TRUE(S()->BigSender().Resend());
  PSocketOpenSwathResend(nullptr, 0);
}

}  // namespace
}  // namespace palvor::link::msgtest
