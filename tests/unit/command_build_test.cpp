// One expected record per command code and per update kind of command 7,
// written byte by byte from the record layouts (gPrinterPara holds byte i =
// f(i)); every byte not listed must be 0.
#include "command_test_util.h"

#include <cstring>


namespace {

using namespace command_test;

// Before each test the fixture fills gPrinterPara with f(i), fixes the clock, and routes job
// values through gValues. Bytes an expected record does not name must therefore be 0.
class CommandBuild : public CommandFixture {};

TEST_F(CommandBuild, JobCreate) {
  gValues.PassCount = 4;
  gValues.YResIndex = 0x14;  // only the low four bits are packed
  gValues.XResClass = 0x12;
  gValues.VsdWord = 0x8731;
  ASSERT_EQ(Build(NET_CMD_JOB_CREATE), 1);
  // Byte 12 packs PassCount * 256 + (YResIndex & 0xF) * 16 + (XResClass & 0xF): 4 * 256 + 4 * 16 +
  // 2 = 0x0442. A YResIndex of 0x14 contributes only its 4.
  ExpectRecord(Rec{}
                   .u8(0, 2)
                   .u16(4, kLocalJobId)
                   .u8(6, 3)
                   .u8(7, 15)
                   .u16(8, 128)
                   .u16(10, 0x2B3C)
                   .u16(12, 4 * 256 + 4 * 16 + 2)
                   .u16(14, 0x8731)
                   .u16(28, 110)
                   .u8(30, 'f'));
  // Building the job record also stores its clock-derived id in the link, where later commands
  // such as print start and print end read it.
  EXPECT_EQ(pLink->JobId.load(), kLocalJobId);

  Done();
  // With the high-resolution flag set, the word at 8 that is otherwise 128 is sent as 0.
  gValues.HighResFlag = 1;
  ASSERT_EQ(Build(NET_CMD_JOB_CREATE), 1);
  EXPECT_EQ(gNetCommand.Bytes[8], 0);
  EXPECT_EQ(gNetCommand.Bytes[9], 0);
}

TEST_F(CommandBuild, JobCreateUtcForm) {
  gValues.PassCount = 2;
  gValues.YResIndex = 2;
  gValues.XResClass = 4;
  gValues.VsdWord = 0x8641;  // not carried by this form
  // The UTC form carries the local address instead of VsdWord. Its last two octets go at 14 (1 and
  // 188, giving 0x01BC) and its first two at 26 (0xC0A8), high octet in the upper byte.
  UpdateLocalIPAddr("192.168.1.188");
  ASSERT_EQ(Build(NET_CMD_JOB_CREATE_UTC), 1);
  ExpectRecord(Rec{}
                   .u8(0, 228)
                   .u16(4, kUtcJobId)
                   .u8(6, 3)
                   .u16(10, 0x2B3C)
                   .u16(12, 2 * 256 + 2 * 16 + 4)
                   .u16(14, 0x01BC)
                   .u16(26, 0xC0A8)
                   .u16(28, 110)
                   .u8(30, 'e'));
  EXPECT_EQ(pLink->JobId.load(), kUtcJobId);
}

TEST_F(CommandBuild, PrintStart) {
  pLink->JobId = 0x1234;
  // Clearing bytes 73 and 228 keeps both flag bits out of the word at 16, so that word is the
  // feed-step count alone.
  gPrinterPara[73] = 0;
  gPrinterPara[228] = 0;
  gValues = JobCommandValues{6, 5, 2, 0x8641, 6, 4800, 0x00012345, 0, false};
  ASSERT_EQ(Build(NET_CMD_PRINT_START), 1);
  // The packed byte 12 gives 6 * 256 + 5 * 16 + 2, the first three injected values in order. The
  // 0x8641 lands at 14, 0x00012345 at 16 and 4800 at 36.
  ExpectRecord(Rec{}
                   .u8(0, 8)
                   .u16(4, 0x1234)
                   .u8(6, 3)
                   .u8(7, 15)
                   .u16(8, 128)
                   .u16(10, 0x2B3C)
                   .u16(12, 6 * 256 + 5 * 16 + 2)
                   .u16(14, 0x8641)
                   .u32(16, 0x00012345)
                   .u32(20, 35860)
                   .u16(28, 110)
                   .u8(30, 'h')
                   .u8(31, 6)
                   .u8(32, 15)
                   .u8(33, 0x30)
                   .u16(36, 4800));
}

// Bit 31: byte 73's low two bits equal 1. Bit 30: a test print, or nonzero top
// two bits of byte 228.
TEST_F(CommandBuild, PrintStartFlagBits) {
  // Worked cases: b73 0x05 has low bits 01, so bit 31 is set, and b228 0x3F has top bits 00, so
  // bit 30 is not. With b73 0x03 or 0x02 the low bits are not 01, so bit 31 stays clear. In the
  // last case 0xFD gives bit 31 and both 0xC0 and the test print give bit 30.
  const struct {
    std::uint8_t b73, b228;
    bool test;
    std::uint32_t flags;
  } cases[] = {
      {0x00, 0x00, false, 0},          {0x01, 0x00, false, 0x80000000}, {0x05, 0x3F, false, 0x80000000},
      {0x03, 0x00, false, 0},          {0x02, 0x00, false, 0},          {0x00, 0x40, false, 0x40000000},
      {0x00, 0x80, false, 0x40000000}, {0x00, 0x00, true, 0x40000000},  {0xFD, 0xC0, true, 0xC0000000},
  };
  for (const auto& c : cases) {
    gPrinterPara[73] = c.b73;
    gPrinterPara[228] = c.b228;
    // The feed steps have their top two bits clear, so the expected word is a plain OR with the
    // flags.
    gValues.TotalFeedSteps = 0x0ABCDEF1;
    gValues.TestPrinting = c.test;
    ASSERT_EQ(Build(NET_CMD_PRINT_START), 1);
    const std::uint8_t* r = gNetCommand.Bytes.data();
    // The word at 16 is reassembled low byte first. Byte 19 is widened before the shift so that
    // bit 31 does not go through a signed int.
    const std::uint32_t word = r[16] | (r[17] << 8) | (r[18] << 16) | (static_cast<std::uint32_t>(r[19]) << 24);
    EXPECT_EQ(word, 0x0ABCDEF1u | c.flags) << int(c.b73) << "/" << int(c.b228) << "/" << c.test;
    Done();
  }
}

TEST_F(CommandBuild, PrintEndAndParameterReads) {
  pLink->JobId = 0xBEEF;
  ASSERT_EQ(Build(NET_CMD_PRINT_END), 1);
  // Print end carries the job id from the link, while both parameter reads below carry the fixed
  // 0xB9ED at 4 and ignore it.
  ExpectRecord(Rec{}.u8(0, 18).u16(4, 0xBEEF).u8(6, 3).u8(7, 15).u8(30, 'e'));
  for (std::uint8_t code : {NET_CMD_GET_PARA, NET_CMD_GET_PARA_EX}) {
    Done();
    ASSERT_EQ(Build(code), 1);
    ExpectRecord(Rec{}.u8(0, code).u16(4, 0xB9ED).u8(30, 'e'));
  }
}

TEST_F(CommandBuild, WaveInfoClearsTheWholeRecord) {
  // Every byte is preset to 0xAB, so the all-zero expectation past byte 0 shows the wave-info
  // build clears the full record before writing its code.
  gNetCommand.Bytes.fill(0xAB);
  ASSERT_EQ(Build(NET_CMD_GET_WAVEINFO), 1);
  ExpectRecord(Rec{}.u8(0, 205));
}

TEST_F(CommandBuild, DebugCodes) {
  pLink->JobId = 0x4321;
  for (std::uint8_t code : {NET_DEBUG_PAUSE, NET_DEBUG_CONTINUE, NET_DEBUG_CANCEL, NET_DEBUG_SYNCY}) {
    ASSERT_EQ(Build(code), 1);
    // Each debug code is sent under command byte 1 with the code itself at 4 and the link's job id
    // at 6.
    ExpectRecord(Rec{}.u8(0, 1).u16(4, code).u16(6, 0x4321));
    Done();
  }
}

TEST_F(CommandBuild, DebugStreamWithCrc) {
  // CRC-16/MODBUS over bytes 6..17, standard value high byte first at 18.
  const struct {
    std::uint16_t word, crc;
  } cases[] = {{16, 0x0C8F}, {17, 0xC04E}};
  for (const auto& c : cases) {
    // Bytes 10..11 carry the word set here and read back unchanged. Those bytes fall inside the
    // CRC range, which is why each word has its own CRC at 18..19.
    SetDebugStreamCmdWord(c.word);
    EXPECT_EQ(GetDebugStreamCmdWord(), c.word);
    ASSERT_EQ(Build(NET_DEBUG_STEAM_DATA_CMD), 1);
    ExpectRecord(Rec{}
                     .u8(0, 1)
                     .u8(4, 0x64)
                     .u8(5, 0x00)
                     .u8(6, 0x01)
                     .u8(7, 0x9C)
                     .u8(8, 0xAE)
                     .u8(9, 0x1A)
                     .u16(10, c.word)
                     .u32(12, 4)
                     .u8(18, c.crc >> 8)
                     .u8(19, c.crc & 0xFF));
    Done();
  }
}

TEST_F(CommandBuild, OptionRequests) {
  // Packed at 14; length at 2; CRC of the packed bytes, standard value high byte first.
  Hr_SetOptionCmd(150, nullptr, 0);
  ASSERT_EQ(Build(NET_OPTION_CMD), 1);
  ExpectRecord(Rec{}.u8(0, 161).u32(2, 4).u8(6, 0xB0).u8(7, 0x01).u32(14, 0xFFFFFFFF));
  Done();

  Hr_SetOptionCmd(101, nullptr, 0);
  // Id 101 with no data packs id, a zero length and the terminator: 4 + 4 + 4 = 12 bytes.
  ASSERT_EQ(Build(NET_OPTION_CMD), 1);
  ExpectRecord(Rec{}.u8(0, 161).u32(2, 12).u8(6, 0x1A).u8(7, 0xE9).u32(14, 101).u32(18, 0).u32(22, 0xFFFFFFFF));
  Done();

  const std::uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  // The four mask bytes are packed as given, so read as a little-endian word they are 0x44332211.
  // That makes the length 4 + 4 + 4 + 4 = 16.
  Hr_SetOptionCmd(201, mask, 4);
  ASSERT_EQ(Build(NET_OPTION_CMD), 1);
  ExpectRecord(Rec{}
                   .u8(0, 161)
                   .u32(2, 16)
                   .u8(6, 0xA3)
                   .u8(7, 0xEF)
                   .u32(14, 201)
                   .u32(18, 4)
                   .u32(22, 0x44332211)
                   .u32(26, 0xFFFFFFFF));
}

// These codes have no caller but still build fixed records, and each returns 1.
TEST_F(CommandBuild, CommandsNoCallerSends) {
  ASSERT_EQ(Build(NET_CMD_SWATH_CREATE), 1);
  ExpectRecord(Rec{}.u8(0, 9).u16(46, 0x83E8));
  Done();
  ASSERT_EQ(Build(NET_CMD_CODE_19), 1);
  ExpectRecord(Rec{}.u8(0, 1).u32(4, 0x00140000).u32(52, 1));
  Done();
  ASSERT_EQ(Build(NET_CMD_CODE_224), 1);
  ExpectRecord(Rec{}.u8(0, 224));
}

TEST_F(CommandBuild, UnknownCodesBuildNothing) {
  // The state is set to done beforehand so a build is allowed. A rejected code must leave the
  // state and both marker bytes exactly as they were.
  gNetCommand.CmdState = NET_COMMAND_DONE;
  gNetCommand.Bytes[0] = 0x5A;
  gNetCommand.Bytes[100] = 0x5A;
  for (int code : {0, 1, 4, 5, 6, 10, 17, 24, 99, 101, 160, 162, 204, 206, 223, 227, 229, 255}) {
    EXPECT_EQ(Hr_BuildNetCommand(pLink, static_cast<std::uint8_t>(code)), 0) << code;
    EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_DONE) << code;
    EXPECT_EQ(gNetCommand.Bytes[0], 0x5A) << code;
    EXPECT_EQ(gNetCommand.Bytes[100], 0x5A) << code;
  }
}

// ---- Command 7 ----

class UpdateKinds : public CommandFixture {};

// Builds the expected kind-0 record from f. The caller passes the speed byte for 53 because it can
// differ from block byte 49.
Rec Kind0Expected(std::uint8_t volt, std::uint8_t speedSent) {
  Rec r;
  r.u8(0, 7).u16(4, 0xB9ED).u8(6, f(2)).u8(7, f(105));
  for (std::size_t j = 0; j <= 10; ++j) r.u16(8 + 2 * j, F16(4 + 2 * j));
  r.u16(30, f(68) * 256 + f(70));
  r.u16(32, F16(28));
  r.u16(34, f(72) * 256 + f(71));
  r.u16(36, F16(32));
  // The word at 38 holds the voltage type in its high byte and block byte 73 with bit 7 forced on
  // in its low byte.
  r.u16(38, (volt * 256) | f(73) | 0x80);
  r.para(40, 36, 12);
  // Byte 57 is always 0xFF in kind 0, whatever the block holds.
  r.u8(52, f(48)).u8(53, speedSent).u8(54, f(50)).u8(55, f(67)).u8(56, f(69)).u8(57, 0xFF);
  r.u16(58, f(102)).u16(60, F16(100)).u16(62, f(88));
  return r;
}

TEST_F(UpdateKinds, Kind0MainBlock) {
  // The voltage type is written both to record byte 39 and to block bytes 34..35 as 0, 3.
  gVoltType = 3;
  gUpdateKind = 0;
  ASSERT_EQ(Build(NET_CMD_UPDATE_PARA), 1);
  ExpectRecord(Kind0Expected(3, f(49)));
  // The voltage type also goes into block bytes 34..35; nothing else changes.
  EXPECT_EQ(gPrinterPara[34], 0);
  EXPECT_EQ(gPrinterPara[35], 3);
  for (std::size_t i = 0; i < gPrinterPara.size(); ++i) {
    if (i != 34 && i != 35) {
      EXPECT_EQ(gPrinterPara[i], f(i)) << i;
    }
  }
}

TEST_F(UpdateKinds, Kind0SpeedLimit) {
  const struct {
    std::uint8_t speed, sent;
  } cases[] = {{14, 7}, {15, 7}, {13, 13}, {16, 16}, {7, 7}};
  for (const auto& c : cases) {
    gPrinterPara[49] = c.speed;
    gUpdateKind = 0;
    ASSERT_EQ(Build(NET_CMD_UPDATE_PARA), 1);
    EXPECT_EQ(gNetCommand.Bytes[53], c.sent) << int(c.speed);
    EXPECT_EQ(gPrinterPara[49], c.speed);  // the block keeps its value
    Done();
  }
}

TEST_F(UpdateKinds, Kinds1To21) {
  struct Case {
    std::uint8_t kind;
    Rec want;
  };
  // None of these kinds may change the multi-head selector, which is checked after the loop.
  const std::uint8_t selSaved = GetMulHeadParaSel();
  Case cases[] = {
      {1, Rec{}.u8(0, 7).u16(4, 0xABAD).para(6, 154, 48).para(54, 202, 2).para(56, 76, 8)},
      {2, Rec{}.u8(0, 7).u16(4, 0xCBCD)},
      {4, Rec{}.u8(0, 7).u16(4, 0xEBCD).para(6, 234, 8).para(14, 250, 8).para(22, 242, 8).para(30, 258, 8)},
      {5, Rec{}.u8(0, 7).u16(4, 0xFBCD).para(6, 266, 8).para(14, 282, 8).para(22, 274, 8).para(30, 290, 8)},
      {6, Rec{}.u8(0, 7).u16(4, 0xABDD).u8(6, 0).para(7, 298, 50)},
      {7, Rec{}.u8(0, 7).u16(4, 0xABDD).u8(6, 1).para(7, 348, 50)},
      {13, Rec{}.u8(0, 7).u16(4, 0xABED).u16(6, 0x000B)},
      {14, Rec{}.u8(0, 7).u32(4, 0x0003ABED)},
      {21, Rec{}.u8(0, 7).u16(4, 0xACDD).u8(6, 0).u8(7, 1)},
      {8, Rec{}.u8(0, 7)},    // no such kind: only the id
      {255, Rec{}.u8(0, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind));
    gUpdateKind = c.kind;
    ASSERT_EQ(Build(NET_CMD_UPDATE_PARA), 1);
    ExpectRecord(c.want);
    Done();
  }
  EXPECT_EQ(GetMulHeadParaSel(), selSaved);
}

TEST_F(UpdateKinds, Kind3GeneralSettings) {
  Rec r;
  r.u8(0, 7).u16(4, 0xFECD);
  const std::size_t map[][2] = {
      {6, 46},   {7, 47},   {8, 40},   {9, 41},   {10, 42},  {11, 43},  {12, 44},  {13, 45},  {14, 36},
      {15, 37},  {16, 38},  {17, 39},  {18, 100}, {19, 101}, {20, 100}, {21, 101}, {22, 128}, {24, 222},
      {25, 223}, {26, 224}, {27, 225}, {28, 226}, {29, 227}, {30, 228}, {31, 229}, {32, 32},  {33, 28},
      {34, 4},   {35, 8},   {36, 164}, {37, 165}, {38, 163}, {39, 161}, {40, 176}, {41, 177}, {42, 175},
      {43, 173}, {44, 206}, {45, 207}, {46, 208}, {47, 209}, {48, 67},  {49, 68},  {50, 69},  {51, 70},
      {52, 71},  {53, 72},  {54, 73},  {55, 74},  {56, 50},  {57, 49},  {58, 90},  {59, 105}, {60, 64},
      {61, 104}, {62, 230}, {63, 231}, {64, 232}, {65, 233}};
  // Some record bytes repeat a block byte: 18 and 20 both take 100, and 19 and 21 both take 101.
  // Record byte 23 is not in the map, so it must be 0.
  for (const auto& m : map) r.u8(m[0], f(m[1]));
  // Bytes 6..67 are cleared first, even when an earlier command left them set.
  gUpdateKind = 0;
  // Kind 0 leaves nonzero bytes across 6..63, which kind 3 must then overwrite or clear.
  ASSERT_EQ(Build(NET_CMD_UPDATE_PARA), 1);
  Done();
  gUpdateKind = 3;
  ASSERT_EQ(Build(NET_CMD_UPDATE_PARA), 1);
  ExpectRecord(r);
}

TEST_F(UpdateKinds, Kind20MultiHeadHalves) {
  for (std::uint8_t half : {0, 1}) {
    SetMulHeadParaSel(half);
    gUpdateKind = 20;
    ASSERT_EQ(Build(NET_CMD_UPDATE_PARA), 1);
    // Half 0 sends block bytes 420..451 and half 1 sends 452..483, each behind byte 6 = 1 and the
    // half number at 7.
    ExpectRecord(Rec{}.u8(0, 7).u16(4, 0xACDD).u8(6, 1).u8(7, half).para(8, half ? 452 : 420, 32));
    Done();
    std::uint8_t copy[32] = {};
    // The copy returned for a half must equal the 32 block bytes that were just sent.
    ASSERT_TRUE(GetMulHeadParaHalf(copy, half));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(copy[i], f((half ? 452 : 420) + i));
  }
  // A selector outside 0..1 builds nothing rather than sending a wrong half.
  SetMulHeadParaSel(2);
  // The state is set to idle so that a successful build would have shown as pending. It stays idle
  // because selector 2 builds nothing and returns 0.
  gNetCommand.CmdState = NET_COMMAND_IDLE;
  EXPECT_EQ(Hr_BuildNetCommand(pLink, NET_CMD_UPDATE_PARA), 0);
  EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_IDLE);
  std::uint8_t copy[32] = {};
  EXPECT_FALSE(GetMulHeadParaHalf(copy, 2));
}

}  // namespace
