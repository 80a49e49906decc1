// Fragmenting: the pure plan for a message of n bytes, and the frames a command
// message actually becomes on the fake adapter (header bytes, payload slices, pad
// bytes, checksums), with a hand-written golden frame, the refusals and the release
// of tags and ids on every path.
#include <gtest/gtest.h>

#include "link/fragment_plan.h"
#include "link_message_fixture.h"

namespace palvor::link::msgtest {
namespace {

TEST(FragmentPlanTable, CountsLastFragmentPaddingAndLengths) {
  struct Row {
    std::uint32_t n, count, last_data, padded, total, frame;
  } rows[] = {
      {0, 1, 0, 18, 46, 60},  // an empty bulk block: one 18-byte fragment
      {1, 1, 1, 18, 46, 60},
      {17, 1, 17, 18, 46, 60},
      {18, 1, 18, 18, 46, 60},
      {19, 1, 19, 20, 48, 62},  // odd: one pad byte
      {20, 1, 20, 20, 48, 62},
      {1471, 1, 1471, 1472, 1500, 1514},
      {1472, 1, 1472, 1472, 1500, 1514},
      {1473, 2, 1, 18, 46, 60},
      {1476, 2, 4, 18, 46, 60},
      {1491, 2, 19, 20, 48, 62},
      {375360, 255, 1472, 1472, 1500, 1514},
      {375361, 256, 1, 18, 46, 60},  // one more than a message may hold
      {0xFFFFFFFFu, 2917777, 1023, 1024, 1052, 1066},
  };
  for (const Row& r : rows) {
    const FragmentPlan p = PlanFragments(r.n);
    EXPECT_EQ(p.count, r.count) << r.n;
    EXPECT_EQ(p.last_data, r.last_data) << r.n;
    EXPECT_EQ(p.last_padded, r.padded) << r.n;
    EXPECT_EQ(p.last_total_length, r.total) << r.n;
    EXPECT_EQ(p.last_frame_bytes, r.frame) << r.n;
    // The data lengths add up to n.
    if (r.count < 1000) {
      std::uint64_t sum = 0;
      for (std::uint32_t i = 0; i < p.count; ++i) sum += FragmentDataLength(p, i);
      EXPECT_EQ(sum, r.n);
      EXPECT_EQ(FragmentDataLength(p, p.count), 0u);
    }
  }
  EXPECT_EQ(BulkDataOffset(0), 0u);
  EXPECT_EQ(BulkDataOffset(3), 3u * 1472u / 2u);
  EXPECT_EQ(BulkDataOffset(2917776), 2917776u * 736u);  // the last fragment of 4 GiB - 1
}

class CommandTest : public MessageTest {};

// The first message of the session (tag 1, id 1): three bytes padded to 18.
// Checksum as in the open request (same header, total length 46): 0xF5C0.
const Frame kGoldenCommand = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x19, 0x02, 0x00, 0x00, 0x00, 0x00, 0xBC, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0xBC, 0xC0, 0xA8, 0x01, 0x19,
    0x81, 0x07, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00,
    0xA1, 0xB2, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(CommandTest, GoldenFrameOfAShortCommand) {
  const std::uint8_t data[] = {0xA1, 0xB2, 0xC3};
  ASSERT_EQ(PSocketSendCMD(sock, data, 3, 0), 1);
  const auto frames = MessageFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], kGoldenCommand);
}

TEST_F(CommandTest, EveryLengthBecomesTheFramesOfItsPlan) {
  std::uint8_t previous_tag = 0;
  for (std::uint32_t n : {1u, 17u, 18u, 19u, 1472u, 1473u, 1476u, 375360u}) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t> data = Pattern(n, static_cast<std::uint8_t>(n));
    const std::size_t before = net.InjectedCount();
    ASSERT_EQ(PSocketSendCMD(sock, data.data(), n, 0), 1);
    const auto all = net.Injected();
    const std::vector<Frame> frames(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const FragmentPlan plan = PlanFragments(n);
    ASSERT_EQ(frames.size(), plan.count);
    const Sent first = Parse(frames[0]);
    EXPECT_NE(first.tag, 0);
    EXPECT_NE(first.tag, previous_tag);
    previous_tag = first.tag;
    for (std::uint32_t i = 0; i < plan.count; ++i) {
      const Frame& f = frames[i];
      const Sent s = Parse(f);
      const bool last = i + 1 == plan.count;
      EXPECT_EQ(f.size(), last ? plan.last_frame_bytes : 1514u) << i;
      EXPECT_EQ(s.total_length, last ? plan.last_total_length : 1500u) << i;
      EXPECT_TRUE(ChecksumHolds(f)) << i;
      EXPECT_EQ(s.p0, 0x81);
      EXPECT_EQ(f[fo::kP1], kPrinterPort);
      EXPECT_EQ(f[fo::kP3], kHostPort);
      EXPECT_EQ(s.tag, first.tag);
      EXPECT_EQ(s.index, i);
      EXPECT_EQ(s.count, plan.count);
      EXPECT_EQ(s.id, first.id);
      const std::uint32_t len = FragmentDataLength(plan, i);
      ASSERT_TRUE(std::equal(data.begin() + i * 1472, data.begin() + i * 1472 + len,
                             f.begin() + fo::kPayload))
          << i;
      for (std::size_t b = fo::kPayload + len; b < f.size(); ++b) ASSERT_EQ(f[b], 0) << i;
    }
    // Released: the tag and id are free and the last ones.
    EXPECT_FALSE(S()->TagInUse(first.tag));
    EXPECT_FALSE(S()->IdInUse(first.id));
    EXPECT_EQ(S()->LastTag(), first.tag);
    EXPECT_EQ(S()->LastId(), first.id);
  }
}

TEST_F(CommandTest, RefusalsSendNothingAndTakeNoTagOrId) {
  const std::vector<std::uint8_t> big(375361, 0x55);
  EXPECT_EQ(PSocketSendCMD(sock, big.data(), 375361, 0), 0);
  EXPECT_EQ(PSocketSendSwathCMD(sock, big.data(), 375361, 0), 0);
  EXPECT_EQ(PSocketSendCMD(sock, big.data(), 0, 0), 0);
  EXPECT_EQ(PSocketSendCMD(sock, nullptr, 10, 0), 0);
  EXPECT_EQ(PSocketSendSwathCMD(sock, nullptr, 10, 0), 0);
  EXPECT_EQ(PSocketSendCMD(nullptr, big.data(), 10, 0), 0);
  EXPECT_TRUE(MessageFrames().empty());
  EXPECT_EQ(S()->LastTag(), 0);
  EXPECT_EQ(S()->LastId(), 0);
  EXPECT_EQ(S()->swath_tag, 0);

  PSocketClose(sock);
  const std::size_t after_close = net.InjectedCount();
  EXPECT_EQ(PSocketSendCMD(sock, big.data(), 10, 0), 0);
  EXPECT_EQ(PSocketSendSwathCMD(sock, big.data(), 10, 0), 0);
  EXPECT_EQ(net.InjectedCount(), after_close);
}

TEST_F(CommandTest, ReuseIdCarriesTheLastIdWhenThereIsOne) {
  const std::uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(PSocketSendCMD(sock, data, 4, 1), 1);  // no last id yet: a new one
  ASSERT_EQ(PSocketSendCMD(sock, data, 4, 1), 1);  // the same id again
  ASSERT_EQ(PSocketSendCMD(sock, data, 4, 0), 1);  // a new id
  const auto frames = MessageFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(Parse(frames[0]).id, 1);
  EXPECT_EQ(Parse(frames[1]).id, 1);
  EXPECT_EQ(Parse(frames[2]).id, 2);
  EXPECT_NE(Parse(frames[0]).tag, Parse(frames[1]).tag);  // tags are always new
}

TEST_F(CommandTest, AnAdapterThatStopsSendingFailsAfterAboutOneSecondAndReleases) {
  const std::vector<std::uint8_t> data = Pattern(3000);
  net.inject_failures = 1;  // one failed attempt is cured by the retry
  ASSERT_EQ(PSocketSendCMD(sock, data.data(), 3000, 0), 1);
  EXPECT_EQ(MessageFrames().size(), 3u);

  net.inject_failures = 1 << 30;
  const platform::Tick t0 = Now();
  EXPECT_EQ(PSocketSendCMD(sock, data.data(), 3000, 0), 0);
  const std::uint32_t took = Now() - t0;
  EXPECT_GT(took, 1000u);
  EXPECT_LT(took, 2200u);
  const std::uint8_t tag = S()->LastTag();
  const std::uint16_t id = S()->LastId();
  EXPECT_FALSE(S()->TagInUse(tag));
  EXPECT_FALSE(S()->IdInUse(id));
  EXPECT_EQ(id, 2);  // this message's id was taken and given back
  net.inject_failures = 0;
}

}  // namespace
}  // namespace palvor::link::msgtest
