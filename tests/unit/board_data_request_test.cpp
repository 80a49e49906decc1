// The board's side of data requests and maintenance: its decoder on crafted
// bytes, its reply, the carriage and media model with its log, the switches
// seen through the host's own request functions (a fake socket layer hands each
// request to the board's controller and its reply back), and the maintenance
// options, debug-stream words and lamp block through the host's dispatcher.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board/board_controller.h"
#include "board/data_requests.h"
#include "board/motion_model.h"
#include "link/data_request.h"
#include "link/net_command.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sub-id 14 without data, padded to 1,408 bytes as the host sends it.
Bytes Request14() {
  // The cases below alter these positions. Byte 1 is the command byte, byte 5 lies in the magic,
  // byte 6 is the sub-id, bytes 8 and 9 are the data length low byte first, and bytes 10 and 11
  // are the CRC. Zeros pad the rest up to 1,408 bytes.
  Bytes b{0xC6, 0x47, 0x01, 0x9C, 0xAE, 0x1A, 0x0E, 0x00, 0x00, 0x00, 0x6A, 0x9F};
  b.resize(1408, 0);
  return b;
}

TEST(BoardDataRequest, DecoderOnCraftedBytes) {
  struct Case {
    const char* name;
    Bytes bytes;
    board::DataRequestError error;
  };
  // Each case changes one field of the same request and lists the error it must give. A request is
  // returned only when the error is None.
  const Bytes good = Request14();
  Bytes bad_crc = Request14();
  bad_crc[11] ^= 1;
  Bytes bad_magic = Request14();
  bad_magic[5] = 0x1B;
  Bytes too_long = Request14();
  // 0x0401 is 1,025, one past the largest length, 1,024, that the next test accepts.
  too_long[8] = 0x01;  // 1,025 bytes
  too_long[9] = 0x04;
  Bytes past_end = Request14();
  past_end.resize(40);
  // With 100 data bytes the request needs 10 header bytes, the data and 2 CRC bytes, 112 in all,
  // but only 40 are present.
  past_end[8] = 100;  // data and CRC would run to 112
  Bytes changed_sub = Request14();
  // Only the sub-id changes, so the CRC failure shows that the CRC covers it.
  changed_sub[6] = 13;  // the CRC still covers sub-id 14
  const Case cases[] = {
      {"good", Request14(), board::DataRequestError::None},
      {"good, unpadded", Bytes(good.begin(), good.begin() + 12), board::DataRequestError::None},
      {"CRC off by one bit", bad_crc, board::DataRequestError::BadCrc},
      {"sub-id changed under the CRC", changed_sub, board::DataRequestError::BadCrc},
      {"wrong magic", bad_magic, board::DataRequestError::BadMagic},
      {"length 1,025", too_long, board::DataRequestError::BadLength},
      {"length past the end", past_end, board::DataRequestError::TooShort},
      {"header only", Bytes(good.begin(), good.begin() + 11), board::DataRequestError::TooShort},
      {"empty", Bytes{}, board::DataRequestError::TooShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const board::DataRequestDecode d = board::decode_data_request(c.bytes);
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(d.request.has_value(), c.error == board::DataRequestError::None);
  }
  // The good bytes decode to sub-id 14, command byte 0x47 and no data. The padding beyond the CRC
  // is not taken as data.
  const auto d = board::decode_data_request(good);
  ASSERT_TRUE(d.request);
  EXPECT_EQ(d.request->sub_id, 14);
  EXPECT_EQ(d.request->command_byte, 0x47);
  EXPECT_TRUE(d.request->data.empty());
}

TEST(BoardDataRequest, HostRequestsOfEveryLengthDecodeToTheirData) {
  // The lengths sit at the edges: empty, one and two bytes, the middle, and the two largest.
  for (std::uint16_t n : {0, 1, 2, 511, 1023, 1024}) {
    SCOPED_TRACE(n);
    Bytes data(n);
    // The pattern depends on both the index and the length, so a shifted or cut copy does not
    // match.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 13 + n);
    std::array<std::uint8_t, link::kDataRequestBytes> wire{};
    // The sub-id 0xA000 + n also uses its high byte, so both bytes of the sub-id must come
    // through. The wire array is the host's full fixed size, padding included.
    ASSERT_TRUE(link::EncodeDataRequest(wire, 0x47, static_cast<std::uint16_t>(0xA000 + n), data.data(), n));
    const auto d = board::decode_data_request(wire);
    ASSERT_TRUE(d.request) << board::to_string(d.error);
    EXPECT_EQ(d.request->sub_id, 0xA000 + n);
    EXPECT_EQ(d.request->data, data);
  }
}

TEST(BoardDataRequest, EveryPrefixShortOfTheCrcIsRefused) {
  Bytes data(100, 0x5A);
  std::array<std::uint8_t, link::kDataRequestBytes> wire{};
  ASSERT_TRUE(link::EncodeDataRequest(wire, 0x47, 50, data.data(), 100));
  // With 100 data bytes the request ends at 112. Every shorter prefix is TooShort, and prefixes of
  // 112 to 120 bytes decode, the extra bytes being padding.
  for (std::size_t n = 0; n <= 120; ++n) {
    const auto d = board::decode_data_request(std::span<const std::uint8_t>(wire.data(), n));
    EXPECT_EQ(d.request.has_value(), n >= 112) << n;
    if (n < 112) {
      EXPECT_EQ(d.error, board::DataRequestError::TooShort) << n;
    }
  }
}

TEST(BoardDataRequest, ReplyBytes) {
  // The reply is 16 bytes. Bytes 8 and 9 hold the sub-id low byte first, byte 10 the second
  // argument and byte 12 the third.
  EXPECT_EQ(board::encode_data_reply(14, 1, 3),
            (Bytes{0xC6, 0, 0, 0, 0x01, 0x9C, 0xAE, 0x1A, 0x0E, 0, 0x01, 0, 0x03, 0, 0, 0}));
  // Setting the fourth argument to true moves bytes 4 to 7 away from the values the normal reply
  // carries there. The sub-id and the third argument stay in place.
  const Bytes wrong = board::encode_data_reply(0x1234, 0, 7, true);
  EXPECT_NE(Bytes(wrong.begin() + 4, wrong.begin() + 8), (Bytes{0x01, 0x9C, 0xAE, 0x1A}));
  EXPECT_EQ(wrong[8], 0x34);
  EXPECT_EQ(wrong[9], 0x12);
  EXPECT_EQ(wrong[12], 7);
}

// Builds a keypad command from its code and three arguments, each zero unless given.
board::KeypadCommand Keypad(std::uint8_t cmd, std::uint16_t a1 = 0, std::uint16_t a2 = 0, std::uint16_t a3 = 0) {
  return board::KeypadCommand{cmd, a1, a2, a3};
}

TEST(BoardMotion, StartsRepeatsAndStopsAreLoggedInOrder) {
  using board::Axis;
  using board::Motion;
  using board::MotionEvent;
  using board::MotionSource;
  board::MotionModel m;
  // The clock starts one second after the epoch and each step advances it 400 ms, so each logged
  // event is 400 ms after the one before.
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::seconds(1);
  auto step = [&] { return t += std::chrono::milliseconds(400); };
  EXPECT_TRUE(m.on_request(14, step()));
  EXPECT_TRUE(m.on_request(14, step()));
  EXPECT_EQ(m.carriage(), Motion::Right);
  // Traced: 14 starts the carriage right, and a second 14 is logged as a repeat. 13 reverses it,
  // which is a new start to the left, and 50 starts the media feeding. Keypad 13 then stops the
  // carriage while it moves left.
  EXPECT_TRUE(m.on_request(13, step()));   // reversing is a new start
  EXPECT_TRUE(m.on_request(50, step()));
  m.on_keypad(Keypad(13), step());          // the keypad stops the carriage
  // 15 finds the carriage already idle and is still logged as a stop, with Idle as its motion. 51
  // starts the media back and 52 stops it. Keypad 15 then stops the media, which is already idle.
  EXPECT_TRUE(m.on_request(15, step()));   // a stop at rest is logged too
  EXPECT_TRUE(m.on_request(51, step()));
  EXPECT_TRUE(m.on_request(52, step()));
  m.on_keypad(Keypad(15), step());
  // A lamp keypad command is logged with its selector and value. The same command with selector
  // 0x1234, a keypad 6 and request 99 leave no entry, and on_request returns false for 99.
  m.on_keypad(Keypad(11, 512, 0x6000, 120), step());
  m.on_keypad(Keypad(11, 512, 0x1234, 120), step());  // no lamp selector: ignored
  m.on_keypad(Keypad(6, 0, 5, 0), step());            // voltage: not the model's
  EXPECT_FALSE(m.on_request(99, step()));

  struct Want {
    MotionSource source;
    MotionEvent event;
    Axis axis;
    Motion motion;
    std::uint16_t code;
  };
  const Want want[] = {
      {MotionSource::Request, MotionEvent::Start, Axis::Carriage, Motion::Right, 14},
      {MotionSource::Request, MotionEvent::Repeat, Axis::Carriage, Motion::Right, 14},
      {MotionSource::Request, MotionEvent::Start, Axis::Carriage, Motion::Left, 13},
      {MotionSource::Request, MotionEvent::Start, Axis::Media, Motion::Feed, 50},
      {MotionSource::Keypad, MotionEvent::Stop, Axis::Carriage, Motion::Left, 13},
      {MotionSource::Request, MotionEvent::Stop, Axis::Carriage, Motion::Idle, 15},
      {MotionSource::Request, MotionEvent::Start, Axis::Media, Motion::Back, 51},
      {MotionSource::Request, MotionEvent::Stop, Axis::Media, Motion::Back, 52},
      {MotionSource::Keypad, MotionEvent::Stop, Axis::Media, Motion::Idle, 15},
      {MotionSource::Keypad, MotionEvent::Lamp, Axis::Carriage, Motion::Idle, 11},
  };
  const auto& log = m.log();
  // There are ten entries in all. The ignored commands come last, so the 400 ms spacing holds
  // between all the logged ones.
  ASSERT_EQ(log.size(), std::size(want));
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].source, want[i].source);
    EXPECT_EQ(log[i].event, want[i].event);
    EXPECT_EQ(log[i].axis, want[i].axis);
    EXPECT_EQ(log[i].motion, want[i].motion);
    EXPECT_EQ(log[i].code, want[i].code);
    if (i > 0) {
      EXPECT_EQ(log[i].time - log[i - 1].time, std::chrono::milliseconds(400));
    }
  }
  // The last entry is the lamp one, with selector 0x6000 and value 120, and both axes end idle.
  EXPECT_EQ(log.back().lamp_selector, 0x6000);
  EXPECT_EQ(log.back().lamp_value, 120);
  EXPECT_EQ(m.carriage(), Motion::Idle);
  EXPECT_EQ(m.media(), Motion::Idle);
}

// A socket layer whose swath commands go to the board's controller and whose
// receive hands back the controller's reply (silence: nothing).
class BoardLayer final : public link::PSocketLayer {
public:
  // The layer holds the controller by reference, so the controller must outlive it.
  explicit BoardLayer(board::BoardController& c) : ctl(c) {}
  board::BoardController& ctl;
  // The reply waiting for the next Receive. It is empty when the controller stays silent or
  // nothing has been sent.
  std::optional<board::ControllerReply> pending;
  int token = 0;
  bool open = false;

  // The handle is the address of token, which is never null.
  void* Create() override { return &token; }
  void Delete(void*) override {}
  int Open(void*, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {
    open = true;
    return 1;
  }
  void Close(void*) override { open = false; }
  bool IsOpen(void*) override { return open; }
  int SendCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 1; }
  // A request that the controller's status check refuses returns -1 and never reaches
  // on_data_request. Otherwise the controller's reply, or its silence, is kept for Receive.
  int SendSwathCMD(void*, const void* d, std::uint32_t n, std::uint8_t) override {
    std::span<const std::uint8_t> m(static_cast<const std::uint8_t*>(d), n);
    const std::uint8_t status = ctl.data_request_status(m);
    if (status != 0) return -1;  // refused
    pending = ctl.on_data_request(m, std::chrono::steady_clock::now());
    return 1;
  }
  int SendSwathData(void*, const void*, std::uint32_t) override { return 1; }
  // Hands back the pending reply once. The flag is set to 0 and nothing pending gives 0. Otherwise
  // the reply is moved out and cleared before at most size bytes are copied into buf.
  std::uint32_t Receive(void*, void* buf, std::uint32_t size, std::uint8_t* flag, std::uint32_t) override {
    if (flag) *flag = 0;
    if (!pending) return 0;
    const Bytes r = std::move(pending->bytes);
    pending.reset();
    std::memcpy(buf, r.data(), std::min<std::size_t>(r.size(), size));
    return static_cast<std::uint32_t>(r.size());
  }
  // This layer lists no printers.
  link::PrinterRecord* SearchPrinterList(std::uint16_t, std::uint32_t) override { return nullptr; }
  void ReleasePrinterList(link::PrinterRecord*) override {}
};

class BoardRequests : public ::testing::Test {
protected:
  // ctl is declared before layer, so it is constructed first and destroyed after the layer that
  // refers to it.
  board::BoardController ctl;
  BoardLayer layer{ctl};
  void SetUp() override {
    // The global socket library is pointed at this layer and opened, so the host's API calls below
    // reach the controller.
    link::gPrinterSocketLib().Reset(&layer);
    link::gPrinterSocketLib().SetOpenParams("lab0", 1, 2, 3, 4);
    ASSERT_EQ(link::gPrinterSocketLib().Open(), 1);
  }
  // The native layer is restored so later tests do not use a layer whose controller is gone.
  void TearDown() override { link::gPrinterSocketLib().Reset(&link::NativePSocketLayer()); }
};

TEST_F(BoardRequests, SwitchesGiveTheHostsResults) {
  struct Case {
    const char* name;
    board::DataRequestSettings s;
    int send_result;  // API_NetSendData for sub-id 14
    int jog_result;   // API_NetCarriageRight
    board::Motion carriage_after;
  };
  // Starts from default settings and lets the case change one field.
  auto with = [](auto f) {
    board::DataRequestSettings s;
    f(s);
    return s;
  };
  // Traced from the table: state 3 makes a jog return 3 and state 7 makes it return 2. not_taken
  // makes it return 0 and leaves the carriage idle. A wrong magic or silence makes the send and
  // the jog return 0 though the carriage still moves right. Another sub-id in the reply makes the
  // send return -2.
  const Case cases[] = {
      {"default", {}, 1, 1, board::Motion::Right},
      {"state 3", with([](auto& s) { s.state = 3; }), 1, 3, board::Motion::Right},
      {"state 7", with([](auto& s) { s.state = 7; }), 1, 2, board::Motion::Right},
      {"not taken", with([](auto& s) { s.not_taken = true; }), 1, 0, board::Motion::Idle},
      {"wrong magic", with([](auto& s) { s.wrong_magic = true; }), 0, 0, board::Motion::Right},
      {"other sub-id", with([](auto& s) { s.other_sub_id = true; }), -2, 0, board::Motion::Right},
      {"silence", with([](auto& s) { s.silent = true; }), 0, 0, board::Motion::Right},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The defaults are restored and the carriage stopped first, so each case begins at rest
    // whatever the case before left.
    ctl.set_data_requests({});
    ASSERT_EQ(link::API_NetCarriageStop(), 1);  // the carriage at rest
    ctl.set_data_requests(c.s);
    // The logs are cleared after that stop, so the three entries checked below are this case's
    // stop, send and jog.
    ctl.clear_logs();
    EXPECT_EQ(link::API_NetCarriageStop(), c.jog_result) << "a stop reads like a start";
    std::array<std::uint8_t, 64> reply{};
    std::uint16_t got = 0;
    const std::uint8_t data[2] = {0xAB, 0xCD};
    EXPECT_EQ(link::API_NetSendData(nullptr, 14, data, 2, reply.data(), reply.size(), &got), c.send_result);
    EXPECT_EQ(link::API_NetCarriageRight(), c.jog_result);
    EXPECT_EQ(ctl.carriage(), c.carriage_after);
    const auto log = ctl.data_request_log();
    // The send entry keeps sub-id 14 and its two data bytes. Only a silent board leaves the jog
    // entry unanswered.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].sub_id, 14);
    EXPECT_EQ(log[1].data, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(log[2].answered, !c.s.silent);
  }
}

TEST_F(BoardRequests, BadRequestsAreLoggedAndRefused) {
  Bytes bad = Request14();
  // Flipping byte 10 breaks the CRC, so the status check gives 2. on_data_request logs the request
  // with BadCrc but returns no reply.
  bad[10] ^= 0xFF;
  EXPECT_EQ(ctl.data_request_status(bad), 2);
  EXPECT_FALSE(ctl.on_data_request(bad, std::chrono::steady_clock::now()).has_value());
  const auto log = ctl.data_request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].error, board::DataRequestError::BadCrc);
  EXPECT_TRUE(ctl.motion_log().empty()) << "a refused request moves nothing";

  board::DataRequestSettings s;
  // reply_delay shows up as the delay on the reply, 300 ms here.
  s.reply_delay = std::chrono::milliseconds(300);
  ctl.set_data_requests(s);
  const auto r = ctl.on_data_request(Request14(), std::chrono::steady_clock::now());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->delay, std::chrono::milliseconds(300));
}

// Maintenance options, debug-stream words and the lamp block, read by the host's dispatcher.
class BoardMaintenance : public ::testing::Test {
protected:
  void SetUp() override { link::ResetPrinterPara(); }
  // Same steps as the controller test's HostRecord: the state is set to idle, then the record is
  // built and encoded.
  Bytes HostRecord(std::uint8_t code) {
    link::gNetCommand.CmdState = link::NET_COMMAND_IDLE;
    EXPECT_EQ(link::Hr_BuildNetCommand(link::pLink, code), 1) << int(code);
    std::array<std::uint8_t, link::kNetCommandSize> wire{};
    link::Hr_EncodeNetCommand(wire);
    return {wire.begin(), wire.end()};
  }
  // Sends the record to the controller and requires a reply. It then runs the reply through the
  // host's dispatcher, awaiting the record's first byte.
  void Dispatch(std::uint8_t code) {
    const Bytes rec = HostRecord(code);
    const auto r = ctl.on_command(rec);
    ASSERT_TRUE(r);
    link::pLink->AwaitedCmd = rec[0];
    link::pLink->CmdReplyFlag = 0;
    link::Hr_ResolveReply(r->bytes.data(), link::pLink, static_cast<std::uint32_t>(r->bytes.size()));
  }
  // Sets the option id and data, sends the option command and returns what the host reports for
  // that id's stored reply.
  int Option(std::uint32_t id, const std::uint8_t* data = nullptr, std::uint32_t n = 0) {
    link::Hr_SetOptionCmd(id, data, n);
    Dispatch(link::NET_OPTION_CMD);
    std::array<std::uint8_t, 16> buf{};
    std::uint32_t len = 0;
    return link::Hr_GetOptionReply(id, buf.data(), buf.size(), &len);
  }
  test::TxFixtureState fx;
  board::BoardController ctl;
};

TEST_F(BoardMaintenance, ReadyWordHeadCountAndActionsAreLogged) {
  // Option 202 reads the ready word: 1 by default, and 0 once ready_word is set to 0.
  EXPECT_EQ(Option(202), 1) << "ready by default";
  board::MaintenanceSettings m;
  m.ready_word = 0;
  m.head_count = 6;
  m.head_extra = Bytes(10, 0x77);
  ctl.set_maintenance(m);
  EXPECT_EQ(Option(202), 0);

  link::Hr_SetOptionCmd(101, nullptr, 0);
  Dispatch(link::NET_OPTION_CMD);
  std::array<std::uint8_t, 32> buf{};
  std::uint32_t len = 0;
  EXPECT_EQ(link::Hr_GetOptionReply(101, buf.data(), buf.size(), &len), 1);
  // Twelve bytes: the head count 6 as two bytes low first, then the ten extra bytes of 0x77.
  EXPECT_EQ(len, 12u) << "the head count and the extra bytes";
  EXPECT_EQ(buf[0] | (buf[1] << 8), 6);
  EXPECT_EQ(buf[2], 0x77);

  // A four-byte head mask is sent with option 201, and its data must appear unchanged in the
  // option log.
  const std::uint8_t mask[4] = {0x05, 0, 0, 0};
  Option(201, mask, 4);
  // Each of these options is answered with 1 when sent without data.
  for (std::uint32_t id : {203u, 204u, 208u, 209u, 211u, 205u, 210u}) EXPECT_EQ(Option(id), 1) << id;

  const auto log = ctl.option_log();
  std::vector<std::uint32_t> ids;
  for (const auto& e : log) ids.push_back(e.id);
  // Every option sent is logged in order, including both 202 reads and the 101.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{202, 202, 101, 201, 203, 204, 208, 209, 211, 205, 210}));
  EXPECT_EQ(log[3].data, (Bytes{0x05, 0, 0, 0})) << "the head mask";
  EXPECT_TRUE(log[4].data.empty());

  // Stream words 16 and 17 are sent with the debug-stream command. They are kept in their own log,
  // not among the debug codes.
  for (std::uint16_t w : {16, 17}) {
    link::SetDebugStreamCmdWord(w);
    Dispatch(link::NET_DEBUG_STEAM_DATA_CMD);
  }
  const auto streams = ctl.stream_log();
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].word, 16);
  EXPECT_EQ(streams[1].word, 17);
  EXPECT_TRUE(ctl.debug_codes().empty()) << "stream words are no debug codes";
}

TEST_F(BoardMaintenance, LampBlockTaggedOrUntagged) {
  std::array<std::uint8_t, board::kLampBlockBytes> block{};
  // Each byte is distinct, so every lamp byte is checked at its own host offset from 484.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x30 + i);
  ctl.set_lamp_block(block);
  link::gUpdateKind = link::kUpdateReadLamp;
  Dispatch(link::NET_CMD_UPDATE_PARA);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(link::gPrinterPara[484 + i], block[i]) << i;

  // The host block is reset, so any nonzero byte afterwards could only come from the untagged
  // reply. With lamp_untagged the host does not take the block, and all its bytes stay zero.
  link::ResetPrinterPara();
  board::MaintenanceSettings m;
  m.lamp_untagged = true;
  ctl.set_maintenance(m);
  Dispatch(link::NET_CMD_UPDATE_PARA);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(link::gPrinterPara[484 + i], 0) << "untagged: not taken";
}

TEST(BoardKeypadMotion, KeypadStopsAndLampsReachTheModel) {
  board::BoardController ctl;
  // The packet is laid out as these tests build it. Byte 0 is the keypad code and byte 1 is 0x47.
  // The three 16-bit arguments sit at bytes 22, 38 and 18, low byte first.
  auto packet = [](std::uint8_t cmd, std::uint16_t a1, std::uint16_t a2, std::uint16_t a3) {
    Bytes p(64, 0);
    p[0] = cmd;
    p[1] = 0x47;
    p[22] = static_cast<std::uint8_t>(a1);
    p[23] = static_cast<std::uint8_t>(a1 >> 8);
    p[38] = static_cast<std::uint8_t>(a2);
    p[39] = static_cast<std::uint8_t>(a2 >> 8);
    p[18] = static_cast<std::uint8_t>(a3);
    p[19] = static_cast<std::uint8_t>(a3 >> 8);
    return p;
  };
  // Keypad 11 becomes a lamp entry, with the second argument as selector and the third as value.
  // 13 and 15 are logged as stops of the carriage and the media, even on a fresh controller at
  // rest.
  ctl.on_command(packet(11, 512, 0xA000, 70));
  ctl.on_command(packet(13, 0, 0, 0));
  ctl.on_command(packet(15, 0, 0, 0));
  const auto log = ctl.motion_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].event, board::MotionEvent::Lamp);
  EXPECT_EQ(log[0].lamp_selector, 0xA000);
  EXPECT_EQ(log[0].lamp_value, 70);
  EXPECT_EQ(log[1].axis, board::Axis::Carriage);
  EXPECT_EQ(log[2].axis, board::Axis::Media);
  EXPECT_EQ(log[2].event, board::MotionEvent::Stop);
}

}  // namespace
}  // namespace palvor
