// The board reads every record the host's builder makes and agrees on its
// fields (its own offsets and CRC); damaged records are refused with their
// reason; the parameter store's replies decode on the host into the store's
// block, and command 7 writes land in the store where the host's block had them.
#include "command_test_util.h"

#include <array>
#include <vector>

#include "board/command_decoder.h"
#include "board/para_store.h"

namespace {

using namespace command_test;
using palvor::board::CommandDecoder;
using palvor::board::CommandError;
using palvor::board::DebugForm;
using palvor::board::DecodedCommand;
using palvor::board::ParaGeneration;
using palvor::board::ParaStore;

// Each Send runs the host's whole cycle for one record: build it from the current globals, encode
// it into a kNetCommandSize array, mark the host's command done, then let the board decode the
// same bytes.
class BoardCommand : public CommandFixture {
protected:
  // Builds code, encodes it for sending and lets the board read it.
  DecodedCommand Send(std::uint8_t code) {
    EXPECT_EQ(Hr_BuildNetCommand(pLink, code), 1) << int(code);
    std::array<std::uint8_t, kNetCommandSize> wire{};
    Hr_EncodeNetCommand(wire);
    gNetCommand.CmdState = NET_COMMAND_DONE;
    return board.receive(wire);
  }
  // One decoder serves the whole case, and its count() grows with each record it receives;
  // JobCommandsAgree ends at 4 after four sends.
  CommandDecoder board;
};

TEST_F(BoardCommand, JobCommandsAgree) {
  // The values set here come back in the decoded fields below: 6 passes, y index 5, x class 2, VSD
  // word 0x8641, step factor 4800 and feed steps 0x00012345.
  gValues = JobCommandValues{6, 5, 2, 0x8641, 6, 4800, 0x00012345, 0, true};
  gPrinterPara[73] = 1;
  DecodedCommand d = Send(NET_CMD_JOB_CREATE);
  EXPECT_EQ(d.error, CommandError::None);
  EXPECT_TRUE(d.constants_ok);
  EXPECT_EQ(d.code, 2);
  EXPECT_EQ(d.state, 1u);
  EXPECT_EQ(d.job_id, kLocalJobId);
  EXPECT_EQ(d.pass_count, 6);
  EXPECT_EQ(d.yres_index, 5);
  EXPECT_EQ(d.xres_class, 2);
  EXPECT_EQ(d.vsd_word, 0x8641);
  EXPECT_FALSE(d.high_res);
  EXPECT_EQ(d.letter, 'f');

  // The print-start record is checked against the same gValues, plus the direction and test flags
  // and the letter 'h'.
  d = Send(NET_CMD_PRINT_START);
  EXPECT_EQ(d.error, CommandError::None);
  EXPECT_TRUE(d.constants_ok);
  EXPECT_EQ(d.job_id, kLocalJobId);
  EXPECT_EQ(d.feed_steps, 0x00012345u);
  EXPECT_TRUE(d.dir_flag);
  EXPECT_TRUE(d.test_flag);
  EXPECT_EQ(d.colors, 6);
  EXPECT_EQ(d.step_factor, 4800);
  EXPECT_EQ(d.letter, 'h');

  d = Send(NET_CMD_PRINT_END);
  EXPECT_TRUE(d.constants_ok);
  EXPECT_EQ(d.job_id, kLocalJobId);
  EXPECT_EQ(d.letter, 'e');

  UpdateLocalIPAddr("10.1.2.3");
  gValues.HighResFlag = 1;
  d = Send(NET_CMD_JOB_CREATE_UTC);
  EXPECT_EQ(d.error, CommandError::None);
  EXPECT_TRUE(d.constants_ok);
  EXPECT_EQ(d.job_id, kUtcJobId);
  EXPECT_EQ(d.host_addr, 0x0A010203u);
  EXPECT_EQ(d.letter, 'e');
  EXPECT_EQ(board.count(), 4u);
}

// The four debug codes must carry pLink's job id, 0x0777. The stream command carries the word set
// just before it is built. Both parameter reads must carry the fixed tag 0xB9ED.
TEST_F(BoardCommand, SmallCommandsAgree) {
  pLink->JobId = 0x0777;
  for (std::uint8_t code : {NET_DEBUG_PAUSE, NET_DEBUG_CONTINUE, NET_DEBUG_CANCEL, NET_DEBUG_SYNCY}) {
    const DecodedCommand d = Send(code);
    EXPECT_EQ(d.error, CommandError::None);
    EXPECT_EQ(d.debug_form, DebugForm::Code);
    EXPECT_EQ(d.debug_code, code);
    EXPECT_EQ(d.job_id, 0x0777);
  }
  SetDebugStreamCmdWord(17);
  DecodedCommand d = Send(NET_DEBUG_STEAM_DATA_CMD);
  EXPECT_EQ(d.error, CommandError::None);
  EXPECT_EQ(d.debug_form, DebugForm::Stream);
  EXPECT_TRUE(d.constants_ok);
  EXPECT_EQ(d.stream_word, 17);

  for (std::uint8_t code : {NET_CMD_GET_PARA, NET_CMD_GET_PARA_EX}) {
    d = Send(code);
    EXPECT_EQ(d.error, CommandError::None);
    EXPECT_EQ(d.tag, 0xB9ED);
    EXPECT_TRUE(d.constants_ok);
  }
  for (std::uint8_t code : {NET_CMD_GET_WAVEINFO, NET_CMD_SWATH_CREATE, NET_CMD_CODE_224}) {
    d = Send(code);
    EXPECT_EQ(d.error, CommandError::None);
    EXPECT_TRUE(d.constants_ok);
    EXPECT_EQ(d.code, code);
  }
  d = Send(NET_CMD_CODE_19);
  EXPECT_EQ(d.debug_form, DebugForm::Form19);
  EXPECT_TRUE(d.constants_ok);
}

// The option length is 4, plus 8 and the data size when an entry is sent. Id 150 gives no entry
// and length 4; id 201 with 4 bytes gives 16; with 512 bytes it gives 524.
TEST_F(BoardCommand, OptionsAgree) {
  const struct {
    std::uint32_t id;
    std::vector<std::uint8_t> data;
    std::size_t entries;
  } cases[] = {{150, {}, 0}, {101, {}, 1}, {202, {}, 1}, {201, {0x11, 0x22, 0x33, 0x44}, 1},
               {201, std::vector<std::uint8_t>(512, 0x5A), 1}};
  for (const auto& c : cases) {
    Hr_SetOptionCmd(c.id, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
    const DecodedCommand d = Send(NET_OPTION_CMD);
    EXPECT_EQ(d.error, CommandError::None) << c.id;
    ASSERT_EQ(d.options.size(), c.entries) << c.id;
    EXPECT_EQ(d.option_length, 4u + (c.entries ? 8u + c.data.size() : 0u));
    if (c.entries) {
      EXPECT_EQ(d.options[0].id, c.id);
      EXPECT_EQ(d.options[0].data, c.data);
    }
  }
}

// Every update kind: each block byte the board reads from the record equals
// the host's block byte (kind 0 sends byte 73 with bit 7 set and the voltage
// type in place of block bytes 34..35).
TEST_F(BoardCommand, UpdateKindsAgree) {
  // The write count is set for each kind. Kinds 2, 13, 14 and 21 decode with no block writes. The
  // others must match the host's block byte for byte, with byte 73 compared without bit 7 for kind
  // 0.
  gVoltType = 'U';
  const struct {
    std::uint8_t kind;
    std::size_t writes;
  } cases[] = {{0, 56}, {1, 58}, {2, 0}, {3, 59}, {4, 32}, {5, 32}, {6, 50}, {7, 50}, {13, 0}, {14, 0}, {20, 32}, {21, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind));
    gUpdateKind = c.kind;
    // The multi-head selector is set to 1 so that kind 20 reports mulhead_half 1.
    SetMulHeadParaSel(1);
    const DecodedCommand d = Send(NET_CMD_UPDATE_PARA);
    EXPECT_EQ(d.error, CommandError::None);
    EXPECT_TRUE(d.constants_ok);
    EXPECT_EQ(d.update_kind, c.kind);
    EXPECT_EQ(d.writes.size(), c.writes);
    for (const auto& w : d.writes) {
      std::uint8_t want = gPrinterPara[w.offset];
      if (c.kind == 0 && w.offset == 73) want &= 0x7F;
      EXPECT_EQ(int(w.value), int(want)) << "block offset " << w.offset;
    }
    if (c.kind == 0) {
      EXPECT_EQ(d.volt_type, 'U');
    }
    if (c.kind == 20) {
      EXPECT_EQ(d.mulhead_half, 1);
    }
  }
}

// The reference record is an option record with four data bytes. Each lambda changes a copy of it
// in one way, and the decoder must give the matching reason.
TEST_F(BoardCommand, DamagedRecordsAreRefused) {
  Hr_SetOptionCmd(201, reinterpret_cast<const std::uint8_t*>("abcd"), 4);
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_OPTION_CMD), 1);
  std::array<std::uint8_t, kNetCommandSize> good{};
  Hr_EncodeNetCommand(good);
  gNetCommand.CmdState = NET_COMMAND_DONE;
  ASSERT_EQ(palvor::board::decode_command(good).error, CommandError::None);

  auto damaged = [&](auto change) {
    auto w = good;
    change(w);
    return palvor::board::decode_command(w).error;
  };
  EXPECT_EQ(damaged([](auto& w) { w[1] = 0x00; }), CommandError::BadMarker);
  EXPECT_EQ(damaged([](auto& w) { w[1404] = 3; }), CommandError::BadState);
  // Changing a header byte or a data byte (offset 22) breaks the CRC in both cases, since the
  // marker, state and length checks still pass.
  EXPECT_EQ(damaged([](auto& w) { w[6] ^= 1; }), CommandError::BadCrc);
  EXPECT_EQ(damaged([](auto& w) { w[22] ^= 0x80; }), CommandError::BadCrc);   // a data byte
  // A length of 0xFFFF in bytes 2..3 cannot fit in a record, so the decoder refuses it as
  // BadLength.
  EXPECT_EQ(damaged([](auto& w) { w[2] = 0xFF; w[3] = 0xFF; }), CommandError::BadLength);
  EXPECT_EQ(damaged([](auto& w) { w[0] = 42; }), CommandError::UnknownCode);
  // A span of 1400 bytes is shorter than a full record and is refused by size before any field is
  // read.
  EXPECT_EQ(palvor::board::decode_command(std::span<const std::uint8_t>(good.data(), 1400)).error,
            CommandError::BadSize);

  SetDebugStreamCmdWord(16);
  ASSERT_EQ(Hr_BuildNetCommand(pLink, NET_DEBUG_STEAM_DATA_CMD), 1);
  std::array<std::uint8_t, kNetCommandSize> stream{};
  Hr_EncodeNetCommand(stream);
  stream[10] = 17;  // the word changed after the CRC was computed
  EXPECT_EQ(palvor::board::decode_command(stream).error, CommandError::BadCrc);
}

// These are the standard CRC-16/MODBUS check values: "123456789" gives 0x4B37, and empty input
// leaves the initial value 0xFFFF.
TEST(BoardCrc, StandardValue) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(palvor::board::board_crc16_modbus(digits), 0x4B37);
  EXPECT_EQ(palvor::board::board_crc16_modbus({}), 0xFFFF);
}

// ---- The parameter store ----

// A block the host decoded from a reply is consistent: the store encodes it
// and the host decodes the same block again, for either generation.
TEST(BoardParaStore, RepliesDecodeIntoTheStoredBlock) {
  // The cases cover both generations and versions on either side of the rev2 values 159 and 160.
  const struct {
    ParaGeneration gen;
    std::uint16_t version;
    std::uint8_t rev2;
  } cases[] = {{ParaGeneration::First, 300, 0},    {ParaGeneration::First, 332, 0},
               {ParaGeneration::Second, 300, 0},   {ParaGeneration::Second, 333, 159},
               {ParaGeneration::Second, 341, 160}, {ParaGeneration::Second, 342, 160},
               {ParaGeneration::Second, 500, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << " rev2 " << int(c.rev2));
    const bool second = c.gen == ParaGeneration::Second;
    // A source reply with a value at every offset.
    std::array<std::uint8_t, kNetReplySize> src{};
    // Every byte from offset 4 on lies in 1..253 and is never zero, so a byte the round trip drops
    // shows up. For example, i = 4 gives (116 + 5) % 253 + 1 = 122.
    for (std::size_t i = 4; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 29 + 5) % 253 + 1);
    // Bytes 1 and 3 mark the generation, 1 for the second. That choice alone sets the reply
    // length: 572 bytes for the second generation, 172 for the first.
    src[1] = src[3] = second ? 1 : 0;
    src[84] = c.version & 0xFF;
    src[85] = c.version >> 8;
    src[158] = c.rev2;
    PrinterParaBlock first{};
    Hr_DecodeParaReply(first, src);
    // The first decode also sets gVoltType and gParaPrint. They are kept here so the check after
    // the second decode can show the round trip left them as they were.
    const std::uint8_t volt = gVoltType;
    const std::uint8_t pp = gParaPrint;

    ParaStore store;
    store.block = first;
    store.generation = c.gen;
    store.firmware_version = c.version;
    store.rev2 = c.rev2;
    store.para_print = pp;
    std::array<std::uint8_t, kNetReplySize> reply{};
    const std::size_t len = store.encode_reply(3, reply);
    ASSERT_EQ(len, second ? 572u : 172u);
    EXPECT_EQ(reply[0], 3);
    EXPECT_EQ(reply[2], 0);

    PrinterParaBlock again{};
    // The decode returns true only for a second-generation reply, and the decoded block must equal
    // the first one at every offset.
    EXPECT_EQ(Hr_DecodeParaReply(again, std::span<const std::uint8_t>(reply.data(), len)), second);
    for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(int(again[i]), int(first[i])) << "block offset " << i;
    EXPECT_EQ(gVoltType, volt);
    EXPECT_EQ(gParaPrint, pp);
  }
  std::array<std::uint8_t, 100> small{};
  // A 100-byte buffer is too small for either reply, so nothing is encoded and the length is 0.
  EXPECT_EQ(ParaStore{}.encode_reply(3, small), 0u);
}

// The version in reply bytes 84..85 lands in block bytes 134..135, and rev2 in reply byte 158
// lands in block byte 232. Below rev2 160, block byte 234 keeps the value the host already had.
TEST(BoardParaStore, ChosenVersionAndRev2) {
  ParaStore store;
  store.generation = ParaGeneration::Second;
  store.firmware_version = 500;
  store.rev2 = 159;
  store.block[234] = 0x77;  // alignment group 1 is not sent below rev2 160
  std::array<std::uint8_t, kNetReplySize> reply{};
  ASSERT_EQ(store.encode_reply(16, reply), 572u);
  EXPECT_EQ(reply[0], 16);
  EXPECT_EQ(reply[84], 500 & 0xFF);
  EXPECT_EQ(reply[85], 500 >> 8);
  EXPECT_EQ(reply[158], 159);
  EXPECT_EQ(reply[16], 0);
  PrinterParaBlock b{};
  b[234] = 0x11;
  Hr_DecodeParaReply(b, reply);
  EXPECT_EQ(b[134] | (b[135] << 8), 500);
  EXPECT_EQ(b[232], 159);
  EXPECT_EQ(b[234], 0x11);  // left as it was
}

// The kinds are applied one after another to a zeroed store. Each listed offset must then equal
// the host's byte. Offset 398 is written by none of these kinds, and 452 belongs to the multi-head
// half not chosen (selector 0).
TEST_F(BoardCommand, StoreAppliesUpdateWrites) {
  ParaStore store;
  store.block.fill(0);
  for (std::uint8_t kind : {1, 3, 4, 5, 6, 7}) {
    gUpdateKind = kind;
    store.apply(Send(NET_CMD_UPDATE_PARA));
  }
  SetMulHeadParaSel(0);
  gUpdateKind = 20;
  store.apply(Send(NET_CMD_UPDATE_PARA));
  for (std::size_t i : {154u, 201u, 202u, 76u, 46u, 128u, 233u, 234u, 265u, 266u, 297u, 298u, 397u, 420u, 451u})
    EXPECT_EQ(store.block[i], gPrinterPara[i]) << i;
  EXPECT_EQ(store.block[398], 0);  // no kind writes it
  EXPECT_EQ(store.block[452], 0);  // the other multi-head half

  // Kind 0 makes the same 56 writes seen in UpdateKindsAgree. It puts the voltage type into block
  // byte 35 and the store's volt_type, and leaves byte 34 at 0.
  gVoltType = 7;
  gUpdateKind = 0;
  const std::size_t n = store.apply(Send(NET_CMD_UPDATE_PARA));
  EXPECT_EQ(n, 56u);
  EXPECT_EQ(store.volt_type, 7);
  EXPECT_EQ(store.block[35], 7);
  EXPECT_EQ(store.block[34], 0);
  // Other commands change nothing.
  EXPECT_EQ(store.apply(Send(NET_CMD_GET_PARA)), 0u);
}

}  // namespace
