// Reassembly of printer messages on the fake clock: the frames of each case are in
// the receive ring before PSocketReceive starts, so the outcome depends only on
// their order and content. Also the identity check, whose reply the scripted
// printer sends when it sees the identity command.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "link/fragment_plan.h"
#include "link/net_link.h"
#include "link/printer_socket_lib.h"
#include "link/tx_thread.h"
#include "link/tx_transport.h"
#include "link_message_fixture.h"

namespace palvor::link::msgtest {
namespace {

// Payload bytes in a full fragment. Fragment i of a message starts at i * 1472, so a 3000-byte
// message splits into 1472, 1472 and 56 bytes.
constexpr std::uint32_t kFull = 1472;

// Fragment i of a message made of `message`, with count fragments of 1,472 bytes
// (the last one shorter).
Frame Fragment(const std::vector<std::uint8_t>& message, std::uint8_t index, std::uint8_t count,
               std::uint8_t tag = 5, std::uint16_t id = 300) {
  // Where this fragment's slice begins in the message. Index 2 gives offset 2944.
  const std::size_t from = static_cast<std::size_t>(index) * kFull;
  // Clamps the slice end to the message end, so the last fragment of a 3000-byte message covers
  // 2944..3000, which is 56 bytes.
  const std::size_t to = std::min(message.size(), from + kFull);
  // Wraps the slice in a printer frame with the given tag, index, count and id. The defaults (tag
  // 5, id 300) make the fragments of one case belong to the same message unless a case overrides
  // them.
  return PrinterFrame(0x01, tag, index, count, id,
                      std::vector<std::uint8_t>(message.begin() + static_cast<std::ptrdiff_t>(from),
                                                message.begin() + static_cast<std::ptrdiff_t>(to)));
}

// Gives each receive test a helper that receives into the whole buffer and measures how long the
// receive took on the fake clock.
class ReceiveTest : public MessageTest {
protected:
  std::uint32_t Receive(std::vector<std::uint8_t>& buf, std::uint32_t timeout = 500) {
    // Presets the flag to a value the receive never leaves behind in these tests. Every test then
    // expects 0, which shows the receive wrote it.
    flag = 0xEE;
    start = Now();
    const std::uint32_t n = PSocketReceive(sock, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                           &flag, timeout);
    // Elapsed fake milliseconds. A result of 0 means the receive finished from frames already in
    // the ring, without waiting.
    took = Now() - start;
    return n;
  }
  std::uint8_t flag = 0;
  platform::Tick start = 0;
  std::uint32_t took = 0;
};

// For each case, pushes the frames, receives into a 4000-byte buffer of 0xCC, and checks the
// returned length and the content. A result of 0 means the message was not completed.
TEST_F(ReceiveTest, ReassemblyTable) {
  const std::vector<std::uint8_t> a = Pattern(3000, 1);  // three fragments: 1472, 1472, 56
  const std::vector<std::uint8_t> b = Pattern(3000, 2);
  // Builds fragment 1 of b with a forged total length and, optionally, a truncated frame. For
  // example, bad_length(1500, 1513) claims a full fragment but is one byte short of a 1514-byte
  // frame.
  auto bad_length = [&](std::uint16_t total, std::size_t cut = 0) {
    Frame f = Fragment(b, 1, 3);
    PutU16BE(&f[fo::kTotalLength], total);
    // Recomputes the IP header checksum after the length change, so the header stays consistent
    // and only the length is wrong.
    PutU16BE(&f[fo::kChecksum], Ipv4HeaderChecksum(&f[fo::kIpStart]));
    if (cut != 0) f.resize(cut);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::uint32_t want;                // returned length
    const std::vector<std::uint8_t>* content;  // expected in the buffer, or null
  } cases[] = {
      {"in order", {Fragment(a, 0, 3), Fragment(a, 1, 3), Fragment(a, 2, 3)}, 3000, &a},
      {"0, 2, 1, 2: complete with the second copy of 2",
       {Fragment(a, 0, 3), Fragment(a, 2, 3), Fragment(a, 1, 3), Fragment(a, 2, 3)}, 3000, &a},
      {"0, 2, 1: the early 2 is dropped", {Fragment(a, 0, 3), Fragment(a, 2, 3), Fragment(a, 1, 3)},
       0, nullptr},
      {"a duplicate is counted once",
       {Fragment(a, 0, 3), Fragment(a, 0, 3), Fragment(a, 1, 3), Fragment(a, 1, 3),
        Fragment(a, 2, 3)},
       3000, &a},
      {"another tag is ignored",
       {Fragment(a, 0, 3), Fragment(b, 1, 3, 6), Fragment(a, 1, 3), Fragment(b, 2, 3, 6),
        Fragment(a, 2, 3)},
       3000, &a},
      {"the first fragment fixes the id as well",
       {Fragment(a, 0, 3), Fragment(b, 1, 3, 5, 301), Fragment(a, 1, 3), Fragment(b, 2, 3, 5, 301),
        Fragment(a, 2, 3)},
       3000, &a},
      {"a fragment with another count is not taken",
       {Fragment(a, 0, 3), Fragment(b, 1, 4), Fragment(a, 1, 3), Fragment(a, 2, 3)}, 3000, &a},
      {"id 0 ends the receive", {Fragment(a, 0, 3, 5, 0), Fragment(a, 1, 3), Fragment(a, 2, 3)}, 0,
       nullptr},
      {"count 0 ends the receive", {Fragment(a, 0, 0)}, 0, nullptr},
      {"id 0 after the start ends it too", {Fragment(a, 0, 3), Fragment(a, 1, 3, 5, 0)}, 0, nullptr},
      {"bad total lengths are ignored",
       {Fragment(a, 0, 3), bad_length(28), bad_length(1501), bad_length(1500, 1000),
        bad_length(1500, 1513), Fragment(a, 1, 3), Fragment(a, 2, 3)},
       3000, &a},
      {"tag 0 and 255 are not fragments",
       {Fragment(b, 0, 1, 0), Fragment(b, 0, 1, 255), Fragment(a, 0, 3), Fragment(a, 1, 3),
        Fragment(a, 2, 3)},
       3000, &a},
  };
  // The cases share one fixture, so each case has to leave the ring empty for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The largest case has seven frames. Anything over nine would not all fit in the ring, and the
    // case would then test overflow instead of reassembly.
    ASSERT_LE(c.frames.size(), 9u);  // what the ring keeps for a reader
    for (const Frame& f : c.frames) Push(f);
    // The buffer is larger than the 3000-byte message, so byte 3000 shows whether anything was
    // written past the message.
    std::vector<std::uint8_t> buf(4000, 0xCC);
    EXPECT_EQ(Receive(buf), c.want);
    EXPECT_EQ(flag, 0);
    if (c.content != nullptr) {
      EXPECT_TRUE(std::equal(c.content->begin(), c.content->end(), buf.begin()));
    }
    // A completed message is taken without waiting and leaves the byte after it untouched.
    if (c.want != 0) {
      EXPECT_EQ(took, 0u);  // complete without waiting
      EXPECT_EQ(buf[3000], 0xCC);
    }
    // Throws away leftovers such as the second copy of fragment 2 or frames of another tag.
    // Without this, they would feed the next case.
    S()->Receiver().Drain(ReaderId::Data);
  }
}

// With an empty ring, the receive waits out its full 700 ms and returns 0. A zero-id fragment ends
// it at once.
TEST_F(ReceiveTest, EndsWithZeroAtTheTimeLimitOrAtOnceForAZeroId) {
  std::vector<std::uint8_t> buf(100);
  EXPECT_EQ(Receive(buf, 700), 0u);
  EXPECT_GT(took, 700u);
  EXPECT_LT(took, 710u);

  Push(Fragment(Pattern(10), 0, 1, 5, 0));
  EXPECT_EQ(Receive(buf, 700), 0u);
  EXPECT_EQ(took, 0u);
}

// Only fragments that fit whole are copied, yet the full 3000 is returned. With 2943 bytes,
// fragment 0 fits (0..1472) but fragment 1 would end at 2944, so only 1472 bytes arrive. 18 bytes
// is accepted but fits nothing.
TEST_F(ReceiveTest, ASmallBufferGetsOnlyWholeFragmentsButLearnsTheFullLength) {
  const std::vector<std::uint8_t> m = Pattern(3000, 3);
  struct Case {
    std::uint32_t size;
    std::uint32_t copied;  // bytes of m in the buffer
  } cases[] = {{18, 0}, {1471, 0}, {1472, 1472}, {2943, 1472}, {2944, 2944}, {2999, 2944},
               {3000, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The frames are pushed again for each case because the previous receive consumed them.
    for (std::uint8_t i = 0; i < 3; ++i) Push(Fragment(m, i, 3));
    // Exactly the given size, so that a write past its end is caught by the sanitizer.
    std::vector<std::uint8_t> buf(c.size, 0xCC);
    EXPECT_EQ(Receive(buf), 3000u);
    EXPECT_TRUE(std::equal(m.begin(), m.begin() + c.copied, buf.begin()));
    for (std::uint32_t i = c.copied; i < c.size; ++i) ASSERT_EQ(buf[i], 0xCC) << i;
  }
}

// The 15 zero pad bytes of a single 18-byte fragment are returned as data, and byte 18 of the
// buffer stays untouched.
TEST_F(ReceiveTest, PadBytesCountAsData) {
  // A 3-byte message comes padded to 18: the receiver cannot tell and counts 18.
  std::vector<std::uint8_t> padded = {9, 8, 7};
  padded.resize(18, 0);
  Push(PrinterFrame(0x01, 5, 0, 1, 300, padded));
  std::vector<std::uint8_t> buf(64, 0xCC);
  EXPECT_EQ(Receive(buf), 18u);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(buf[17], 0);
  EXPECT_EQ(buf[18], 0xCC);
}

// A buffer below 18 bytes, a null buffer and a null socket all return 0. A null socket still
// writes 0 to the flag.
TEST_F(ReceiveTest, Refusals) {
  Push(Fragment(Pattern(10), 0, 1));
  std::vector<std::uint8_t> buf(17);
  EXPECT_EQ(Receive(buf), 0u);  // below 18 bytes
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(PSocketReceive(sock, nullptr, 100, &flag, 10), 0u);
  flag = 0xEE;
  EXPECT_EQ(PSocketReceive(nullptr, buf.data(), 100, &flag, 10), 0u);
  EXPECT_EQ(flag, 0);
  // A null flag pointer is allowed.
  std::vector<std::uint8_t> ok(100);
  // Returns 10 because the fragment pushed at the start is still waiting. None of the refused
  // calls above consumed it.
  EXPECT_EQ(PSocketReceive(sock, ok.data(), 100, nullptr, 10), 10u);

  // After close, the receive returns 0 at once instead of waiting out its time limit.
  PSocketClose(sock);
  EXPECT_EQ(Receive(ok), 0u);
  EXPECT_EQ(took, 0u);
}

// ReceiveProgress carries the state of one message across ReceivePart calls. After fragment 0, the
// message is fixed and the next expected index is 1. Only the call that sees the last fragment
// returns the length.
TEST_F(ReceiveTest, APartedReceiveTakesAMessageWhoseFragmentsStraddleItsParts) {
  const std::vector<std::uint8_t> m = Pattern(3000, 4);
  std::vector<std::uint8_t> buf(3000, 0xCC);
  ReceiveProgress p;
  Push(Fragment(m, 0, 3));
  EXPECT_EQ(S()->ReceivePart(buf.data(), 3000, 100, p), 0u);
  EXPECT_TRUE(p.fixed);
  EXPECT_EQ(p.expected, 1u);
  EXPECT_EQ(S()->ReceivePart(buf.data(), 3000, 100, p), 0u) << "a part with nothing new";
  Push(Fragment(m, 1, 3));
  EXPECT_EQ(S()->ReceivePart(buf.data(), 3000, 100, p), 0u);
  // Another message's fragments in between are ignored, as within one receive.
  Push(Fragment(Pattern(100, 9), 0, 1, 6));
  Push(Fragment(m, 2, 3));
  EXPECT_EQ(S()->ReceivePart(buf.data(), 3000, 100, p), 3000u);
  EXPECT_EQ(buf, m);

  // The same frames to receives that each start afresh: the message is lost.
  Push(Fragment(m, 0, 3));
  // Each plain receive starts afresh. The first sees only fragment 0 and times out; the second
  // sees 1 and 2 without 0, so the message is never completed.
  EXPECT_EQ(Receive(buf, 100), 0u);
  Push(Fragment(m, 1, 3));
  Push(Fragment(m, 2, 3));
  EXPECT_EQ(Receive(buf, 100), 0u);
}

// Once a zero-id fragment has set p.ended, every later part with the same progress returns 0 at
// once. This holds even when a valid message is waiting in the ring.
TEST_F(ReceiveTest, AZeroIdEndsAPartedReceiveForAllItsLaterParts) {
  const std::vector<std::uint8_t> m = Pattern(100, 5);
  std::vector<std::uint8_t> buf(200, 0);
  ReceiveProgress p;
  Push(Fragment(m, 0, 1, 5, 0));
  EXPECT_EQ(S()->ReceivePart(buf.data(), 200, 100, p), 0u);
  EXPECT_TRUE(p.ended);
  Push(Fragment(m, 0, 1));
  const platform::Tick t0 = Now();
  EXPECT_EQ(S()->ReceivePart(buf.data(), 200, 100, p), 0u);
  EXPECT_EQ(Now() - t0, 0u) << "at once";
}

// The facade's layer over the fixture's socket; after the first part of a
// receive that ends empty it lets the printer send the rest of its reply.
class StraddlingLayer final : public PSocketLayer {
public:
  // A facade layer whose receives pass through to the native layer, while its other calls are
  // stubs that report success. After the first ReceivePart comes back empty, it runs rest_ once to
  // deliver the second fragment.
  StraddlingLayer(void* sock, std::function<void()> rest) : sock_(sock), rest_(std::move(rest)) {}
  int parts = 0;
  void* Create() override { return sock_; }
  void Delete(void*) override {}
  int Open(void*, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override { return 1; }
  void Close(void*) override {}
  bool IsOpen(void*) override { return true; }
  int SendCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathData(void*, const void*, std::uint32_t) override { return 1; }
  std::uint32_t Receive(void* s, void* b, std::uint32_t n, std::uint8_t* f, std::uint32_t t) override {
    return NativePSocketLayer().Receive(s, b, n, f, t);
  }
  std::uint32_t ReceivePart(void* s, void* b, std::uint32_t n, std::uint32_t t, ReceiveProgress& p) override {
    const std::uint32_t r = NativePSocketLayer().ReceivePart(s, b, n, t, p);
    // The counter is pre-incremented, so rest_ runs only after the very first part, and only if
    // that part returned nothing.
    if (++parts == 1 && r == 0) rest_();
    return r;
  }
  PrinterRecord* SearchPrinterList(std::uint16_t, std::uint32_t) override { return nullptr; }
  void ReleasePrinterList(PrinterRecord*) override {}

private:
  void* sock_;
  std::function<void()> rest_;
};

TEST_F(ReceiveTest, TheTransmitThreadsSlicedReceiveTakesAReplyStraddlingASlice) {
  // A reply of two fragments: the first arrives in the first 100 ms slice, the
  // second only after that slice has ended.
  const std::vector<std::uint8_t> m = Pattern(1492, 6);  // fits the 1,500-byte reply buffer
  // The second fragment is held back until the first slice has ended empty.
  StraddlingLayer layer(sock, [&] { Push(Fragment(m, 1, 2)); });
  gPrinterSocketLib().Reset(&layer);
  gPrinterSocketLib().SetOpenParams("fake0", kHostMac, kPrinterMac, kHostIp, kPrinterIp);
  ASSERT_EQ(gPrinterSocketLib().Open(), 1);
  SetTxTransport(nullptr);
  ClearNetLinkWords(*pLink);
  pLink->TxEnable = 1;
  // Fragment 0 is already in the ring when the sliced receive starts.
  Push(Fragment(m, 0, 2));
  NetReplyBuffer& buf = Hr_TxReplyBuffer();
  const platform::Tick t0 = Now();
  const std::uint32_t n = Hr_TxReceive(pLink, buf.data(), static_cast<std::uint32_t>(buf.size()), kCommandReplyWait);
  const std::uint32_t took_ms = Now() - t0;
  // The facade and link words are restored before any check, because the ASSERT below can leave
  // the test early. The facade would otherwise keep pointing at this stack-local layer.
  const int parts = layer.parts;
  gPrinterSocketLib().Reset(&NativePSocketLayer());
  ClearNetLinkWords(*pLink);
  // 1492 = 1472 + 20, which takes two parts: one empty slice, then the slice that completes the
  // message.
  EXPECT_EQ(n, 1492u);
  EXPECT_EQ(parts, 2);
  EXPECT_LT(took_ms, 1000u) << "not the whole 5 s";
  EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin()));
  for (std::size_t i = m.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
}

// Records every command-type frame the link sends. When a reply is set, it answers with a
// single-fragment printer message (tag 9, id 77) carrying those bytes.
class CheckIdTest : public MessageTest {
protected:
  void SetUp() override {
    MessageTest::SetUp();
    OnFrame([this](const Frame& f) {
      if (Parse(f).p0 != kFrameTypeCommand) return;
      commands.push_back(f);
      if (!reply.empty()) Push(PrinterFrame(0x01, 9, 0, 1, 77, reply));
    });
  }
  std::vector<Frame> commands;
  std::vector<std::uint8_t> reply;
};

// Reply bytes 16 and 17 carry the identity word high byte first. Id 0x1234 matches, while 0x3412
// does not. A 28-byte reply is accepted, a 20-byte one is not, and no reply at all fails after
// just over 3 s.
TEST_F(CheckIdTest, ComparesTheIdentityWordHighByteFirst) {
  std::vector<std::uint8_t> r(64, 0);
  r[16] = 0x12;
  r[17] = 0x34;
  struct Case {
    std::size_t reply_bytes;  // 0: no reply
    std::uint16_t id;
    int want;
  } cases[] = {{64, 0x1234, 1}, {64, 0x3412, 0}, {28, 0x1234, 1}, {20, 0x1234, 0}, {0, 0x1234, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply_bytes);
    reply.assign(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(c.reply_bytes));
    commands.clear();
    const platform::Tick t0 = Now();
    EXPECT_EQ(PSocketCheckID(sock, c.id), c.want);
    if (c.reply_bytes == 0) {
      EXPECT_GT(Now() - t0, 3000u);
      EXPECT_LT(Now() - t0, 3100u);
    }
    ASSERT_EQ(commands.size(), 1u);
    const Frame& f = commands[0];
    // Whatever the reply, one command frame is sent: 42 header bytes plus 64 payload bytes, with
    // an IP total length of 92.
    EXPECT_EQ(f.size(), 42u + 64u);
    EXPECT_EQ(Parse(f).total_length, 28 + 64);
    // The first seven payload bytes are fixed, and the rest of the frame is zero.
    const std::uint8_t head[] = {0x07, 0x00, 0x07, 0x00, 0xED, 0xAB, 0x09};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), f.begin() + fo::kPayload));
    for (std::size_t i = fo::kPayload + 7; i < f.size(); ++i) ASSERT_EQ(f[i], 0);
  }
  EXPECT_EQ(PSocketCheckID(nullptr, 1), 0);
}

// Every send attempt fails, so no command reaches the hook and the check returns 0 even though a
// reply is ready.
TEST_F(CheckIdTest, FailsWhenTheCommandCannotBeSent) {
  reply.assign(64, 0);
  net.inject_failures = 1 << 30;
  EXPECT_EQ(PSocketCheckID(sock, 0), 0);
  net.inject_failures = 0;
  EXPECT_TRUE(commands.empty());
}

}  // namespace
}  // namespace palvor::link::msgtest
