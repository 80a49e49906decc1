// The acknowledgement state machine of swath commands, on the fake clock with the
// engines driven in step: the scripted printer answers complete transmissions
// with the statuses of a script (or not at all), and every acknowledgement is in
// the receive ring before the link looks for it, so timings are exact.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "link/fragment_plan.h"
#include "link/printer_heard.h"
#include "link_message_fixture.h"

namespace palvor::link::msgtest {
namespace {

class SwathTest : public MessageTest {
protected:
  void SetUp() override {
    MessageTest::SetUp();
    OnFrame([this](const Frame& f) {
      const Sent s = Parse(f);
      if (s.p0 != kFrameTypeSwathCommand) return;
      if (s.index + 1 != s.count) return;  // not yet a complete transmission
      complete.push_back(Now());
      tag = s.tag;
      id = s.id;
      if (script.empty()) return;
      const int answer = script.front();
      if (script.size() > 1) script.pop_front();
      for (const Frame& extra : noise) Push(extra);
      if (answer >= 0) Push(Ack(s.tag, static_cast<std::uint8_t>(answer)));
    });
  }

  int Send(std::uint32_t n = 100) {
    const std::vector<std::uint8_t> data = Pattern(n);
    start = Now();
    const int r = PSocketSendSwathCMD(sock, data.data(), n, 0);
    end = Now();
    return r;
  }

  void ExpectReleased() {
    ASSERT_NE(tag, 0);
    EXPECT_FALSE(S()->TagInUse(tag));
    EXPECT_FALSE(S()->IdInUse(id));
    EXPECT_EQ(S()->LastTag(), tag);
    EXPECT_EQ(S()->LastId(), id);
    EXPECT_EQ(S()->swath_tag, tag);
  }

  // Status per complete transmission, -1 for no answer; the last entry repeats.
  std::deque<int> script;
  std::vector<Frame> noise;  // sent before each answer
  std::vector<platform::Tick> complete;
  std::uint8_t tag = 0;
  std::uint16_t id = 0;
  platform::Tick start = 0, end = 0;
};

TEST_F(SwathTest, TheStatusDecidesTheResult) {
  struct Case {
    int status;
    int want;
  } cases[] = {{0, 1}, {2, -1}, {3, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    script = {c.status};
    complete.clear();
    EXPECT_EQ(Send(), c.want);
    ASSERT_EQ(complete.size(), 1u);
    // The first transmission waits for the 50 ms resend rule.
    EXPECT_GT(complete[0] - start, 50u);
    EXPECT_LT(complete[0] - start, 60u);
    EXPECT_EQ(end, complete[0]);  // answered at once
    ExpectReleased();
  }
}

TEST_F(SwathTest, BusyIsSentAgainAfterAtLeast500msThenAccepted) {
  script = {1, 1, 0};
  EXPECT_EQ(Send(3000), 1);  // three fragments, resent whole each time
  ASSERT_EQ(complete.size(), 3u);
  EXPECT_GE(complete[1] - complete[0], 500u);
  EXPECT_GE(complete[2] - complete[1], 500u);
  EXPECT_LT(complete[2] - complete[0], 1100u);
  std::size_t fragments = 0;
  for (const Frame& f : MessageFrames()) {
    const Sent s = Parse(f);
    ASSERT_EQ(s.p0, kFrameTypeSwathCommand);
    EXPECT_EQ(s.index, fragments % 3);
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.tag, tag);
    EXPECT_EQ(s.id, id);
    ++fragments;
  }
  EXPECT_EQ(fragments, 9u);
  ExpectReleased();
}

// Every acknowledgement is the printer's sign of life, busy ones included: a
// printer that stays busy until the swath command gives up was heard to the end.
TEST_F(SwathTest, EveryAcknowledgementBusyOnesTooIsASignOfLife) {
  script = {1};
  gPrinterHeard = 0;
  EXPECT_EQ(Send(), 0);
  const std::optional<std::uint32_t> since = MsSincePrinterHeard();
  ASSERT_TRUE(since.has_value());
  EXPECT_LE(*since, 600u) << "heard at the last busy answer";
  EXPECT_GT(end - complete[0], 10000u) << "gave up after its time limit all the same";
}

TEST_F(SwathTest, NeverAcknowledgedGivesZeroTenSecondsAfterTheFirstTransmission) {
  script = {-1};
  gPrinterHeard = 0;
  EXPECT_EQ(Send(), 0);
  EXPECT_FALSE(MsSincePrinterHeard().has_value());
  ASSERT_GT(complete.size(), 150u);
  const std::uint32_t after_first = end - complete[0];
  EXPECT_GT(after_first, 10000u);
  EXPECT_LT(after_first, 10100u);
  for (std::size_t i = 1; i < complete.size(); ++i) {
    EXPECT_GT(complete[i] - complete[i - 1], 50u) << i;  // whenever 50 ms passed without an answer
    EXPECT_LT(complete[i] - complete[i - 1], 60u) << i;
  }
  ExpectReleased();
}

TEST_F(SwathTest, AnswersThatAreNotThisAcknowledgementAreIgnored) {
  script = {0};
  noise = {
      Ack(0x55, 0),                // another tag
      ControlReply(0, 0, 0x10),    // tag 0
      [] {                         // a close reply class
        Frame f = Ack(1, 0);
        f[fo::kP7] = 0x11;
        return f;
      }(),
      [] {  // from another printer port
        Frame f = Ack(1, 0);
        f[fo::kP3] = 8;
        return f;
      }(),
  };
  // The first message of the session gets tag 1; all noise carries tag 1 or another.
  EXPECT_EQ(Send(), 1);
  EXPECT_EQ(tag, 1);
  EXPECT_EQ(complete.size(), 1u);
  ExpectReleased();

  // Only noise: never acknowledged.
  script = {-1};
  noise = {Ack(0x55, 0)};
  EXPECT_EQ(Send(), 0);
  ExpectReleased();
}

TEST_F(SwathTest, AnAdapterThatCannotSendGivesUpAfterTenSecondsAndReleases) {
  net.inject_failures = 1 << 30;
  script = {0};
  EXPECT_EQ(Send(), 0);
  EXPECT_TRUE(complete.empty());
  EXPECT_GT(end - start, 10000u);
  EXPECT_LT(end - start, 12200u);
  const std::uint8_t t = S()->swath_tag;
  EXPECT_NE(t, 0);
  EXPECT_FALSE(S()->TagInUse(t));
  EXPECT_EQ(S()->LastTag(), t);
  net.inject_failures = 0;
}

}  // namespace
}  // namespace palvor::link::msgtest
