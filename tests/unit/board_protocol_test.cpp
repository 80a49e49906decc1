// The board's protocol on crafted frames: acknowledgements (bytes written out by
// hand, scripted statuses, resends counted once), replies (identity, echo, hook),
// frames of sessions the board does not hold, silence, and bulk blocks announced
// by swath commands.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "board/board_protocol.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr Mac kHostMac = 0x0100'0000'0002ull;   // 02:00:00:00:00:01
constexpr Mac kBoardMac = 0x0200'0000'0002ull;  // 02:00:00:00:00:02
constexpr Ipv4 kHostIp = 0xC0A801BC;
constexpr Ipv4 kBoardIp = 0xC0A80119;
constexpr std::uint8_t kHostPort = 3;
const FrameAddress kToBoard{kBoardMac, kHostMac, kHostIp, kBoardIp};

// Acknowledgement of tag 9 with status 2 to host port 3 from printer port 0x21.
const Bytes kAckTag9Status2 = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00,
    0x45, 0x00, 0x00, 0x2E, 0x00, 0x00, 0xC0, 0x00, 0x80, 0xE9, 0xF5, 0xC0,
    0xC0, 0xA8, 0x01, 0x19, 0xC0, 0xA8, 0x01, 0xBC,
    0x04, 0x03, 0x09, 0x21, 0x02, 0x01, 0x00, 0x10,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Sent {
  Outcome o;
  std::vector<OutFrame> out;
};

class BoardProtocolTest : public ::testing::Test {
protected:
  BoardProtocol p{kBoardMac, kBoardIp, BoardProtocol::Limits{}};
  std::uint8_t port = 0;  // the board's port for the session
  std::chrono::milliseconds later{0};  // added to the time of every frame fed

  void SetUp() override {
    Bytes open(kControlFrameLen);
    build_control_frame(open, kToBoard, SessionHeader::control(kTypeControl, 0, 0, kHostPort, kFlagOpenRequest));
    const Sent s = feed(open);
    ASSERT_EQ(s.o.answer, Answer::kOpenReply);
    port = s.out.at(0).bytes.at(37);
    ASSERT_EQ(port, Handshake::kDefaultFirstPrinterPort);
  }

  Sent feed(const Bytes& frame, const Faults& f = {}) {
    Sent s;
    s.o = p.handle(frame, f, Clock::now() + later, s.out);
    return s;
  }

  // All fragments of a host message; the last padded as the host does.
  std::vector<Bytes> message(std::uint8_t type, std::uint8_t tag, std::uint16_t id, const Bytes& m,
                             std::uint8_t printer_port = 0) const {
    const FragmentLayout l = fragment_layout(m.size());
    std::vector<Bytes> frames;
    for (std::uint32_t i = 0; i < l.count; ++i) {
      const bool last = i + 1 == l.count;
      const std::size_t at = std::size_t{i} * kFragmentBytes;
      const std::span<const std::uint8_t> d(m.data() + at, last ? l.last_data : kFragmentBytes);
      Bytes f(kMaxFrameLen);
      const SessionHeader h{type, printer_port != 0 ? printer_port : port, tag, kHostPort,
                            static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(l.count), id};
      f.resize(build_fragment(f, kToBoard, h, d, last));
      frames.push_back(f);
    }
    return frames;
  }

  Sent send(std::uint8_t type, std::uint8_t tag, std::uint16_t id, const Bytes& m, const Faults& f = {}) {
    Sent last;
    for (const Bytes& fr : message(type, tag, id, m)) last = feed(fr, f);
    return last;
  }

  Sent bulk(std::uint8_t tag, std::uint64_t offset, const Bytes& data, bool last) {
    const auto off = static_cast<std::uint32_t>(offset / 2);
    const SessionHeader h{kTypeBulk, port, tag, kHostPort, static_cast<std::uint8_t>(off),
                          static_cast<std::uint8_t>(off >> 8), static_cast<std::uint16_t>(off >> 16)};
    Bytes f(kMaxFrameLen);
    f.resize(build_fragment(f, kToBoard, h, data, last));
    return feed(f);
  }
};

Bytes swath_header(std::uint32_t size) {
  Bytes h(1408, 0);
  h[0] = 0x09;
  h[1] = 0x47;
  for (int i = 0; i < 4; ++i) h[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  return h;
}

TEST_F(BoardProtocolTest, SwathCommandsAreAcknowledgedByScriptAndCountedOnce) {
  p.set_ack_script({2, 1}, 0);
  const Sent first = send(kTypeSwathCommand, 9, 300, swath_header(0));
  EXPECT_EQ(first.o.kind, FrameKind::kSwathCommand);
  EXPECT_EQ(first.o.note, Note::kMessageComplete);
  EXPECT_EQ(first.o.answer, Answer::kAck);
  ASSERT_EQ(first.out.size(), 1u);
  EXPECT_EQ(first.out[0].bytes, kAckTag9Status2);
  EXPECT_FALSE(first.out[0].paced);

  // The host's resend after a pause: same tag and id. Acknowledged again (next
  // status), not counted.
  later += std::chrono::milliseconds(600);
  const Sent resend = send(kTypeSwathCommand, 9, 300, swath_header(0));
  EXPECT_EQ(resend.o.note, Note::kMessageRepeat);
  ASSERT_EQ(resend.out.size(), 1u);
  EXPECT_EQ(resend.out[0].bytes[38], 1);  // p4: busy
  later += std::chrono::milliseconds(600);
  const Sent after = send(kTypeSwathCommand, 9, 300, swath_header(0));
  EXPECT_EQ(after.out.at(0).bytes[38], 0);  // script used up: then 0

  const auto msgs = p.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].copies, 3u);
  EXPECT_EQ(msgs[0].statuses, (std::vector<std::uint8_t>{2, 1, 0}));
  EXPECT_EQ(p.counts().swath_commands, 1u);
  EXPECT_EQ(p.counts().repeats, 2u);
  EXPECT_EQ(p.counts().acks[0], 1u);
  EXPECT_EQ(p.counts().acks[2], 1u);

  // A new id on the tag is a new swath.
  send(kTypeSwathCommand, 9, 301, swath_header(0));
  EXPECT_EQ(p.counts().swath_commands, 2u);
  // A multi-fragment swath command is acknowledged once per whole copy, not per fragment.
  const auto frames = message(kTypeSwathCommand, 10, 302, Bytes(4000, 7));
  std::size_t acks = 0;
  for (int copy = 0; copy < 2; ++copy)
    for (const Bytes& f : frames) acks += feed(f).out.size();
  EXPECT_EQ(acks, 2u);
}

// The host resends a swath command every 50 ms until it is acknowledged, so a
// copy of the previous command may arrive after a new script was set: it gets
// its own command's last status again and leaves the script to the next command.
TEST_F(BoardProtocolTest, ALateCopyOfAnEarlierSwathCommandLeavesTheScriptAlone) {
  p.set_ack_script({2}, 0);
  EXPECT_EQ(send(kTypeSwathCommand, 9, 300, swath_header(0)).out.at(0).bytes[38], 2);
  p.set_ack_script({3, 1}, 0);
  const Sent late = send(kTypeSwathCommand, 9, 300, swath_header(0));
  EXPECT_EQ(late.o.note, Note::kMessageRepeat);
  EXPECT_EQ(late.out.at(0).bytes[38], 2);  // as that command was answered
  EXPECT_EQ(send(kTypeSwathCommand, 10, 301, swath_header(0)).out.at(0).bytes[38], 3);
  // A resend that crossed the acknowledgement gets the same answer.
  EXPECT_EQ(send(kTypeSwathCommand, 10, 301, swath_header(0)).out.at(0).bytes[38], 3);
  later += std::chrono::milliseconds(600);
  EXPECT_EQ(send(kTypeSwathCommand, 9, 300, swath_header(0)).out.at(0).bytes[38], 2);   // still late
  EXPECT_EQ(send(kTypeSwathCommand, 10, 301, swath_header(0)).out.at(0).bytes[38], 1);  // asked again: next status

  const auto msgs = p.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].statuses, (std::vector<std::uint8_t>{2, 2, 2}));
  EXPECT_EQ(msgs[1].statuses, (std::vector<std::uint8_t>{3, 3, 1}));
}

TEST_F(BoardProtocolTest, CommandsGetTheIdentityEchoOrHookReply) {
  // The identity command: reply bytes 16-17 carry the identity word, high byte first.
  p.behaviour().identity = 0xBEEF;
  Bytes id(64, 0);
  const std::array<std::uint8_t, 7> head = {0x07, 0x00, 0x07, 0x00, 0xED, 0xAB, 0x09};
  std::copy(head.begin(), head.end(), id.begin());
  Sent s = send(kTypeCommand, 20, 1, id);
  EXPECT_EQ(s.o.answer, Answer::kReply);
  ASSERT_EQ(s.out.size(), 1u);
  EXPECT_TRUE(s.out[0].paced);
  FrameView v;
  ASSERT_EQ(parse_frame(s.out[0].bytes, &v), ParseError::kNone);
  EXPECT_EQ(v.dst_mac, kHostMac);
  EXPECT_EQ(v.session.frame_type & 0xC7, 1);
  EXPECT_EQ(v.session.printer_port, kHostPort);  // p1: the host's port
  EXPECT_EQ(v.session.host_port, port);          // p3: the board's port
  EXPECT_EQ(v.session.frag_count, 1);
  EXPECT_NE(v.session.message_id, 0);
  ASSERT_EQ(v.payload.size(), 64u);
  EXPECT_EQ(v.payload[16], 0xBE);
  EXPECT_EQ(v.payload[17], 0xEF);
  EXPECT_TRUE(p.messages().back().identity);
  // A short identity reply is sent as asked (padded to 18 bytes at least).
  p.behaviour().identity_reply_length = 10;
  s = send(kTypeCommand, 21, 2, id);
  ASSERT_EQ(parse_frame(s.out.at(0).bytes, &v), ParseError::kNone);
  EXPECT_EQ(v.payload.size(), 18u);

  // No mode: no reply. Echo: the command's bytes (as carried) in fresh tag and id.
  EXPECT_TRUE(send(kTypeCommand, 22, 3, Bytes(100, 1)).out.empty());
  p.behaviour().echo = true;
  const Bytes m(3000, 0x5C);
  s = send(kTypeCommand, 23, 4, m);
  ASSERT_EQ(s.out.size(), 3u);
  std::uint8_t tag = 0;
  for (std::size_t i = 0; i < s.out.size(); ++i) {
    ASSERT_EQ(parse_frame(s.out[i].bytes, &v), ParseError::kNone);
    EXPECT_EQ(v.session.frag_index, i);
    EXPECT_EQ(v.session.frag_count, 3);
    if (i == 0) tag = v.session.tag;
    EXPECT_EQ(v.session.tag, tag);
  }
  EXPECT_EQ(p.messages().back().reply_length, 3000u);

  // The hook goes before echo; a reply beyond 255 fragments is not sent.
  p.behaviour().reply_hook = [](const MessageRecord& r) -> std::optional<Bytes> {
    if (r.bytes[0] == 1) return Bytes(kMaxMessageBytes + 1);
    return Bytes{r.bytes[0], 0x42};
  };
  s = send(kTypeCommand, 24, 5, Bytes(30, 9));
  ASSERT_EQ(parse_frame(s.out.at(0).bytes, &v), ParseError::kNone);
  EXPECT_EQ(v.payload[1], 0x42);
  EXPECT_NE(v.session.tag, tag);
  EXPECT_TRUE(send(kTypeCommand, 25, 6, Bytes(30, 1)).out.empty());
  EXPECT_EQ(p.counts().reply_too_long, 1u);
  // Swath commands are acknowledged, never answered by the hook.
  s = send(kTypeSwathCommand, 26, 7, Bytes(30, 9));
  EXPECT_EQ(s.o.answer, Answer::kAck);
  EXPECT_EQ(s.out.size(), 1u);
}

TEST_F(BoardProtocolTest, FramesTheBoardDoesNotAnswer) {
  p.behaviour().echo = true;
  // Another printer port than the session's, or a host port without a session: ignored.
  Bytes wrong_port = message(kTypeSwathCommand, 9, 1, Bytes(20, 1), static_cast<std::uint8_t>(port + 1)).at(0);
  Bytes no_session = message(kTypeCommand, 9, 1, Bytes(20, 1)).at(0);
  no_session[37] = kHostPort + 1;  // p3
  for (const Bytes& f : {wrong_port, no_session}) {
    const Sent s = feed(f);
    EXPECT_EQ(s.o.note, Note::kNoSession);
    EXPECT_TRUE(s.out.empty());
  }
  // Silent: the message is taken, nothing is sent.
  Faults silent;
  silent.silent = true;
  EXPECT_TRUE(send(kTypeSwathCommand, 9, 2, Bytes(20, 1), silent).out.empty());
  EXPECT_TRUE(send(kTypeCommand, 10, 3, Bytes(20, 1), silent).out.empty());
  EXPECT_EQ(p.counts().swath_commands, 1u);
  EXPECT_EQ(p.counts().commands, 1u);
  // A fragment that breaks the rules.
  Bytes odd = message(kTypeCommand, 11, 4, Bytes(20, 1)).at(0);
  odd[39] = 0;  // FragCount 0
  const Sent bad = feed(odd);
  EXPECT_EQ(bad.o.note, Note::kBadFragment);
  EXPECT_EQ(bad.o.fragment_fault, FragmentFault::kZeroCount);
  EXPECT_EQ(p.counts().no_session, 2u);
  EXPECT_EQ(p.messages().size(), 2u);
}

TEST_F(BoardProtocolTest, SwathCommandsAnnounceTheirBlocks) {
  send(kTypeSwathCommand, 12, 40, swath_header(2000));
  const Bytes data(2000, 0x33);
  Sent s = bulk(12, 0, Bytes(data.begin(), data.begin() + 1472), false);
  EXPECT_EQ(s.o.kind, FrameKind::kBulkData);
  EXPECT_FALSE(s.o.keep_bytes);
  EXPECT_EQ(s.o.note, Note::kBulkTaken);
  s = bulk(12, 1472, Bytes(data.begin() + 1472, data.end()), true);
  ASSERT_EQ(p.bulk().closed(), 1u);
  const BlockRecord r = p.bulk().records().at(0);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.size_source, SizeSource::kSwathHeader);
  EXPECT_EQ(r.command_id, 40);
  EXPECT_EQ(r.hash, block_hash(data));

  // A dropped frame is charged to its block; closing the session ends the block.
  send(kTypeSwathCommand, 13, 41, swath_header(2000));
  bulk(13, 0, Bytes(data.begin(), data.begin() + 1472), false);
  const auto off = 1472u / 2;
  Bytes lost(kMaxFrameLen);
  lost.resize(build_fragment(lost, kToBoard,
                             SessionHeader{kTypeBulk, port, 13, kHostPort, static_cast<std::uint8_t>(off),
                                           static_cast<std::uint8_t>(off >> 8), 0},
                             Bytes(528, 0x33), true));
  const Outcome d = p.note_dropped(lost, Clock::now());
  EXPECT_EQ(d.kind, FrameKind::kBulkData);
  EXPECT_EQ(d.note, Note::kDroppedByFault);
  Bytes close(kControlFrameLen);
  build_control_frame(close, kToBoard, SessionHeader::control(kTypeControl, port, kCloseTag, kHostPort, kFlagCloseRequest));
  EXPECT_TRUE(feed(close).o.session_removed);
  ASSERT_EQ(p.bulk().closed(), 2u);
  const BlockRecord e = p.bulk().records().at(1);
  EXPECT_FALSE(e.complete);
  EXPECT_EQ(e.end, BlockEnd::kSessionEnd);
  EXPECT_EQ(e.dropped_frames, 1u);
  // Without the session, data is no longer taken.
  EXPECT_EQ(bulk(13, 0, Bytes(1472, 1), false).o.note, Note::kNoSession);
}

TEST_F(BoardProtocolTest, HooksChooseAcknowledgementsAndAnswerClosedBlocks) {
  std::vector<bool> repeats;
  p.behaviour().ack_hook = [&](const MessageRecord& m, bool repeat) -> std::optional<std::uint8_t> {
    repeats.push_back(repeat);
    if (m.copies == 1) return std::nullopt;  // the script (0) for the first copy
    return std::uint8_t{3};
  };
  std::vector<BlockRecord> closed;
  p.behaviour().block_hook = [&](const BlockRecord& b) -> std::optional<Bytes> {
    closed.push_back(b);
    return Bytes{static_cast<std::uint8_t>(b.complete ? 1 : 0), static_cast<std::uint8_t>(b.bytes >> 8)};
  };
  EXPECT_EQ(send(kTypeSwathCommand, 30, 60, swath_header(3000)).out.at(0).bytes[38], 0);
  // A copy right behind the acknowledgement crossed it: answered alike, unasked.
  EXPECT_EQ(send(kTypeSwathCommand, 30, 60, swath_header(3000)).out.at(0).bytes[38], 0);
  later += std::chrono::milliseconds(600);
  EXPECT_EQ(send(kTypeSwathCommand, 30, 60, swath_header(3000)).out.at(0).bytes[38], 3);
  EXPECT_EQ(repeats, (std::vector<bool>{false, true}));

  // The block's last frame brings the hook's message to the block's session.
  const Bytes data(3000, 0x44);
  EXPECT_TRUE(bulk(30, 0, Bytes(data.begin(), data.begin() + 1472), false).out.empty());
  bulk(30, 1472, Bytes(data.begin() + 1472, data.begin() + 2944), false);
  const Sent last = bulk(30, 2944, Bytes(data.begin() + 2944, data.end()), true);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].complete);
  ASSERT_EQ(last.out.size(), 1u);
  EXPECT_TRUE(last.out[0].paced);
  FrameView v;
  ASSERT_EQ(parse_frame(last.out[0].bytes, &v), ParseError::kNone);
  EXPECT_EQ(v.dst_mac, kHostMac);
  EXPECT_EQ(v.dst_ip, kHostIp);
  EXPECT_EQ(v.session.frame_type, kTypeMessage);
  EXPECT_EQ(v.session.printer_port, kHostPort);
  EXPECT_EQ(v.session.host_port, port);
  EXPECT_EQ(v.payload[0], 1);

  // A block that stops short is answered when the idle limit closes it.
  send(kTypeSwathCommand, 31, 61, swath_header(3000));
  bulk(31, 0, Bytes(data.begin(), data.begin() + 1472), false);
  std::vector<OutFrame> out;
  p.tick(Clock::now() + later + kBlockIdleLimit + std::chrono::milliseconds(1), out);
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_FALSE(closed[1].complete);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(parse_frame(out[0].bytes, &v), ParseError::kNone);
  EXPECT_EQ(v.payload[0], 0);
  EXPECT_EQ(v.payload[1], 1472 >> 8);
  EXPECT_EQ(p.counts().block_replies, 2u);
}

TEST_F(BoardProtocolTest, SwathReplyHookAnswersANewSwathCommandOnceAfterItsAcknowledgement) {
  int asked = 0;
  p.behaviour().swath_reply_hook = [&](const MessageRecord& m) -> std::optional<Bytes> {
    ++asked;
    if (m.bytes.at(0) == 0xEE) return std::nullopt;  // nothing to say
    return Bytes{0xC6, 0, 0, 0, 1, 2, 3, 4};
  };
  p.behaviour().ack_hook = [](const MessageRecord& m, bool) -> std::optional<std::uint8_t> {
    return static_cast<std::uint8_t>(m.bytes.at(0) == 0xBB ? 2 : 0);
  };
  Bytes request(1408, 0);
  request[0] = 0xC6;
  const Sent first = send(kTypeSwathCommand, 40, 70, request);
  ASSERT_EQ(first.out.size(), 2u) << "the acknowledgement, then the reply";
  EXPECT_FALSE(first.out[0].paced);
  EXPECT_EQ(first.out[0].bytes[38], 0);
  EXPECT_TRUE(first.out[1].paced);
  FrameView v;
  ASSERT_EQ(parse_frame(first.out[1].bytes, &v), ParseError::kNone);
  EXPECT_EQ(v.session.frame_type, kTypeMessage);
  EXPECT_EQ(v.payload[0], 0xC6);
  EXPECT_EQ(p.counts().swath_replies, 1u);

  later += std::chrono::milliseconds(600);
  const Sent copy = send(kTypeSwathCommand, 40, 70, request);
  EXPECT_EQ(copy.out.size(), 1u) << "a copy is acknowledged again, not answered again";
  EXPECT_EQ(asked, 1);

  Bytes refused(1408, 0);
  refused[0] = 0xBB;
  const Sent r = send(kTypeSwathCommand, 41, 71, refused);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(r.out[0].bytes[38], 2);
  EXPECT_EQ(asked, 1) << "a refused command is not asked about";

  Bytes quiet(1408, 0);
  quiet[0] = 0xEE;
  EXPECT_EQ(send(kTypeSwathCommand, 42, 72, quiet).out.size(), 1u);
  Faults silent;
  silent.silent = true;
  EXPECT_TRUE(send(kTypeSwathCommand, 43, 73, request, silent).out.empty());
  EXPECT_EQ(p.counts().swath_replies, 1u);
}

}  // namespace
}  // namespace palvor::board
