// Send-queue memory accounting (a 16-byte header per frame, as the batch sender
// sizes its queues) and the replaceable packet-sender opener.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/send_queue.h"

namespace palvor::platform {
namespace {

constexpr std::size_t kQueueFrames = 4416;
constexpr std::size_t kFullFrame = 1514;
constexpr std::size_t kQueueMemory = 6756480;

TEST(PlatformSendQueue, HoldsExactly4416FullFramesInItsMemory) {
  static_assert(kQueueFrames * (kFullFrame + SendQueue::kFrameHeader) == kQueueMemory);
  SendQueue q(kQueueMemory);
  std::vector<std::uint8_t> frame(kFullFrame, 0xA5);
  for (std::size_t i = 0; i < kQueueFrames; ++i) ASSERT_TRUE(q.queue(frame.data(), frame.size())) << i;
  EXPECT_EQ(q.count(), kQueueFrames);
  EXPECT_EQ(q.bytes(), kQueueFrames * kFullFrame);
  EXPECT_EQ(q.memory_used(), kQueueMemory);
  // The 4,417th does not fit, not even a minimal one, and changes nothing.
  EXPECT_FALSE(q.queue(frame.data(), frame.size()));
  EXPECT_FALSE(q.queue(frame.data(), 1));
  EXPECT_EQ(q.count(), kQueueFrames);
  EXPECT_EQ(q.memory_used(), kQueueMemory);
}

TEST(PlatformSendQueue, RefusesWhatDoesNotFitAndKeepsFramesInOrder) {
  SendQueue q(100);
  std::vector<std::uint8_t> a(80), b(5), c(1);
  std::iota(a.begin(), a.end(), 0);
  b = {9, 8, 7, 6, 5};
  EXPECT_FALSE(q.queue(nullptr, 10));
  EXPECT_FALSE(q.queue(a.data(), 0));
  ASSERT_TRUE(q.queue(a.data(), a.size()));  // 96 of 100 used
  EXPECT_FALSE(q.queue(b.data(), b.size()));  // needs 21
  EXPECT_FALSE(q.queue(c.data(), c.size()));  // needs 17
  EXPECT_EQ(q.memory_used(), 96u);

  SendQueue r(200);
  ASSERT_TRUE(r.queue(a.data(), a.size()));
  ASSERT_TRUE(r.queue(b.data(), b.size()));
  ASSERT_EQ(r.count(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(r.frame(0), r.frame(0) + r.frame_len(0)), a);
  EXPECT_EQ(std::vector<std::uint8_t>(r.frame(1), r.frame(1) + r.frame_len(1)), b);
  EXPECT_EQ(r.bytes(), 85u);
  r.clear();
  EXPECT_EQ(r.count(), 0u);
  EXPECT_EQ(r.bytes(), 0u);
  EXPECT_EQ(r.memory_used(), 0u);
  EXPECT_TRUE(r.queue(b.data(), b.size()));
}

class RecordingSender final : public PacketSender {
public:
  bool send(const std::uint8_t*, std::size_t) override { return true; }
  std::size_t transmit(const SendQueue& q) override { return q.bytes(); }
};

TEST(PlatformSendQueue, OpenerCanBeReplacedAndRestored) {
  std::string seen;
  set_packet_sender_opener([&](const std::string& device, std::string*) {
    seen = device;
    return std::unique_ptr<PacketSender>(new RecordingSender);
  });
  auto fake = open_packet_sender("lab0");
  EXPECT_NE(fake, nullptr);
  EXPECT_EQ(seen, "lab0");
  set_packet_sender_opener({});
  // The AF_PACKET opener is back: it refuses a name that no adapter can have,
  // before it makes any socket.
  std::string error;
  EXPECT_EQ(open_packet_sender("", &error), nullptr);
  EXPECT_NE(error.find("bad adapter name"), std::string::npos) << error;
  EXPECT_EQ(open_packet_sender("a-name-far-too-long-for-an-adapter", &error), nullptr);
}

}  // namespace
}  // namespace palvor::platform
