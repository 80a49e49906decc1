// The three parameter copies: the field map written out by hand, a sweep of
// single-byte edits against every change test, the fill after a read, and the
// applies, snapshots and step-table routines on the link's scripted transport.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "services/link_owner.h"
#include "tests/unit/services_fixture.h"

namespace palvor::services {
namespace {

using test::ServicesTest;
using link::gPrinterPara;

// W offset, width, P offset (kFromVoltType for voltType), as the field table has them.
struct HandField {
  // w is the offset in PcAlignPara, width is its byte count, and p is the offset in gPrinterPara
  // it is filled from. Test 88 shows the kFromVoltType row taking link::gVoltType instead.
  std::size_t w, width, p;
};
// Rows run in ascending W order and are compared by position, so a new row must go at its sorted
// place. Gaps at 0x1B, 0x25 and 0x27–0x37 are bytes with no P source.
const HandField kHandMap[] = {
    {0x00, 1, 0xA4}, {0x01, 1, 0xA5}, {0x02, 1, 0xA3}, {0x03, 1, 0xA1}, {0x04, 2, 0xCE},
    {0x06, 1, 0xB0}, {0x07, 1, 0xB1}, {0x08, 1, 0xAF}, {0x09, 1, 0xAD}, {0x0A, 2, 0xD0},
    {0x0C, 1, 0x32}, {0x0D, 1, 0x31}, {0x0E, 1, 0x02}, {0x0F, 1, 0x5A}, {0x10, 1, 0x69},
    {0x11, 1, 0x40}, {0x12, 1, 0x68}, {0x13, 1, 0x43}, {0x14, 1, 0x44}, {0x15, 3, 0x45},
    {0x18, 1, 0x48}, {0x19, 1, 0x49}, {0x1A, 1, 0x4A}, {0x1C, 2, 0xCC}, {0x1E, 2, 0x74},
    {0x20, 2, 0x7E}, {0x22, 1, kFromVoltType}, {0x23, 1, 0xE6}, {0x24, 1, 0xE7}, {0x26, 1, 0xE9},
    {0x38, 32, 0xEA}, {0x58, 32, 0x10A}, {0x78, 1, 0x04}, {0x79, 1, 0x08},
    {0x7A, 2, 0x2E}, {0x7C, 2, 0x28}, {0x7E, 2, 0x2A}, {0x80, 2, 0x2C}, {0x82, 2, 0x24}, {0x84, 2, 0x26},
    {0x86, 2, 0x64}, {0x88, 2, 0x66}, {0x8A, 8, 0xDE}, {0x92, 100, 0x12A}, {0xF6, 10, 0x18E},
    {0x100, 64, 0x1A4}, {0x140, 42, 0x1E4},
};

// Checks ParaFieldMap() row by row against the hand table. The size ASSERT stops the test first on
// a mismatch, so the loop never indexes past the end of either array.
TEST(ParaFieldMap, EveryFieldAtItsOffsetWithItsSource) {
  const auto map = ParaFieldMap();
  ASSERT_EQ(map.size(), std::size(kHandMap));
  for (std::size_t i = 0; i < map.size(); ++i) {
    // A failing field check then names the row index, so a wrong row can be found directly in
    // kHandMap.
    SCOPED_TRACE(i);
    EXPECT_EQ(map[i].w, kHandMap[i].w);
    EXPECT_EQ(map[i].width, kHandMap[i].width);
    EXPECT_EQ(map[i].p, kHandMap[i].p);
  }
}

// The tests that must report a change when W byte o alone was edited, from the
// group table of the parameter copies (cross-group ones included).
std::set<std::string> Expected(std::size_t o) {
  // Both ends are inclusive. The ifs below are tried top-down and the first match returns, so a
  // byte in two ranges takes the earlier answer.
  auto in = [o](std::size_t a, std::size_t b) { return o >= a && o <= b; };
  if (in(0x00, 0x0B)) return {"align"};
  // 0x19 sits between the para bytes 0x15–0x18 and 0x1A, which is why it is tested as a single
  // value here.
  if (in(0x0C, 0x14) || o == 0x19) return {"mode"};
  if (in(0x15, 0x18)) return {"para"};
  if (o == 0x1A) return {"mode", "para"};
  // The three 2-byte fields at 0x1C, 0x1E and 0x20 are watched by both the voltage test and the
  // print-parameter test.
  if (in(0x1C, 0x21)) return {"volt", "para"};
  if (o == 0x22 || o == 0x24) return {"para"};
  if (o == 0x23) return {"para", "round"};
  // Each 32-byte group has its own test, plus the combined groups test, so one edited byte reports
  // two names.
  if (in(0x38, 0x57)) return {"groupA", "groups"};
  if (in(0x58, 0x77)) return {"groupB", "groups"};
  // The eight 2-byte fields at 0x7A–0x89 belong to step only. 0x78 and 0x79 are mapped fields that
  // no test watches, so they fall through to the empty set.
  if (in(0x7A, 0x89)) return {"step"};
  if (o == 0x8A) return {"para", "align"};
  if (in(0x8B, 0x91)) return {"para"};
  // The 100-byte table holds set 0 at t 0–47 and set 1 at t 50–97, as four 12-byte levels each.
  // For example, o = 0xCE gives t = 60 and the answer {table, set1}. t 48, 49, 98 and 99 only
  // touch the table test.
  if (in(0x92, 0xF5)) {
    const std::size_t t = o - 0x92;
    if (t <= 47) return {"table", "set0"};
    if (t >= 50 && t <= 97) return {"table", "set1"};
    return {"table"};
  }
  // Bytes past 0x13F, and every gap, reach the final return and expect no test to fire.
  if (in(0x100, 0x13F)) return {"mulhead", "align"};
  return {};
}

// Calls each change test once and keeps the names of those returning exactly 1. The names match
// the strings Expected() uses, so the two sets can be compared directly.
std::set<std::string> Reported() {
  std::set<std::string> s;
  const std::pair<const char*, int (*)()> tests[] = {
      {"mode", IsPrintModeChanged},     {"align", IsAlignParaChanged},   {"volt", IsVoltageChanged},
      {"para", IsPrintParaChanged},     {"step", IsStepOffsetChanged},   {"groupA", IsAlignGroupAChanged},
      {"groupB", IsAlignGroupBChanged}, {"groups", IsAlignGroupsChanged}, {"table", IsMulParasChanged},
      {"set0", IsStepSet0Changed},      {"set1", IsStepSet1Changed},     {"round", IsRoundModeChange},
      {"mulhead", IsMulHeadParaChanged}};
  for (const auto& [name, f] : tests)
    if (f() == 1) s.insert(name);
  return s;
}

// After Synced(), nothing reports a change and B equals P. The sweep below then proves that each W
// byte is watched by exactly the tests Expected() names.
TEST_F(ServicesTest, AfterAGoodReadNothingIsChangedAndEachEditedByteShowsInItsTests) {
  Synced();
  EXPECT_EQ(Reported(), std::set<std::string>{});
  EXPECT_EQ(gPrinterParaSync, gPrinterPara);
  // W was filled from P through the map: a few fields by hand.
  EXPECT_EQ(PcAlignPara[0x00], gPrinterPara[0xA4]);
  EXPECT_EQ(PcAlignPara[0x03], gPrinterPara[0xA1]);
  EXPECT_EQ(PcAlignPara[0x78], gPrinterPara[0x04]);
  // The voltage-type byte in W comes from link::gVoltType, not from any byte of P.
  EXPECT_EQ(PcAlignPara[0x22], link::gVoltType.load());
  EXPECT_EQ(std::memcmp(&PcAlignPara[0x92], &gPrinterPara[0x12A], 100), 0);

  // XOR with 0xFF changes every bit, so the byte always differs from its synced value. Flipping it
  // back before the next step keeps exactly one byte edited at a time.
  for (std::size_t o = 0; o < kPcAlignParaSize; ++o) {
    PcAlignPara[o] ^= 0xFF;
    EXPECT_EQ(Reported(), Expected(o)) << "W byte 0x" << std::hex << o;
    PcAlignPara[o] ^= 0xFF;
  }
  // The change tests only compare copies, so the sweep must leave the scripted transport empty.
  EXPECT_TRUE(fx.transport.commands().empty()) << "tests send nothing";
}

// With every open failing, the read gives up but still fills W from the current P. B keeps its
// synced value, so the altered byte shows as a change.
TEST_F(ServicesTest, AFailedReadStillFillsWAndLeavesB) {
  Synced();
  const auto b_before = gPrinterParaSync;
  gPrinterPara[0xA4] ^= 0x5A;  // what the block holds when the read fails
  // An open result of 0 makes each open attempt fail; the read retries eight times before it
  // returns 0.
  layer.open_result = 0;
  const int opens_before = layer.opens();
  EXPECT_EQ(GetPrinterPara(), 0);
  EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusLinkNotReady);
  EXPECT_EQ(layer.opens() - opens_before, 8) << "eight opens, then it gives up";
  EXPECT_EQ(PcAlignPara[0x00], gPrinterPara[0xA4]);
  EXPECT_EQ(gPrinterParaSync, b_before);
  EXPECT_EQ(IsAlignParaChanged(), 1);
}

// Applying writes W into P and sends one general update. The mode test keeps reporting 1 until
// SavePrintModeSnapshot copies the values into B.
TEST_F(ServicesTest, AnAppliedGroupIsSentOnceAndStaysChangedUntilItsSnapshot) {
  Synced();
  // XOR with 0x03 guarantees the speed byte differs from its synced value whatever it held.
  PcAlignPara[align_off::kSpeed] ^= 0x03;
  ASSERT_EQ(IsPrintModeChanged(), 1);
  EXPECT_EQ(ApplyPrintSettings(), 1);
  EXPECT_EQ(Kinds(), std::vector<std::uint8_t>{link::kUpdateGeneral});
  EXPECT_EQ(gPrinterPara[0x31], PcAlignPara[align_off::kSpeed]);
  EXPECT_EQ(IsPrintModeChanged(), 1) << "P = W, but B still holds the old value";
  SavePrintModeSnapshot();
  EXPECT_EQ(IsPrintModeChanged(), 0);

  // A failed send leaves P changed and B as it was: the next Save sends again.
  PcAlignPara[align_off::kDirection] = 20;
  // The failed send still copies W into P, as the next two checks show, but no snapshot is taken.
  layer.open_result = 0;
  EXPECT_EQ(ApplyPrintSettings(), 0);
  EXPECT_EQ(gPrinterPara[0x32], 20);
  EXPECT_NE(gPrinterParaSync[0x32], 20);
  EXPECT_EQ(IsPrintModeChanged(), 1);
}

// Only the align2 update kind goes out, because only group B was edited. The groups snapshot then
// clears the combined test.
TEST_F(ServicesTest, AlignGroupsSendOnlyTheChangedGroup) {
  Synced();
  PcAlignPara[align_off::kAlignGroupB + 5] ^= 1;
  EXPECT_EQ(ApplyAlignParas(), 1);
  EXPECT_EQ(Kinds(), std::vector<std::uint8_t>{link::kUpdateAlign2});
  SaveAlignGroupsSnapshot();
  EXPECT_EQ(IsAlignGroupsChanged(), 0);
}

// With the round bit set in P, level 2 lands in set 1 at t = 50 + 2 × 12 = 74 through 85. The rest
// of the table is unchanged and P mirrors W.
TEST_F(ServicesTest, StepEntriesGoToTheSetOfTheRoundBitAndLevelsAboveThreeAreRefused) {
  for (std::size_t i = 0; i < 12; ++i) PcAlignPara[align_off::kStepOffset + i] = static_cast<std::uint8_t>(0xA0 + i);
  gPrinterPara[0xE6] |= kRoundModeBit;
  const auto before = PcAlignPara;
  EXPECT_EQ(SaveCurrentStepParas(2), 1);
  for (std::size_t t = 0; t < 100; ++t) {
    const std::uint8_t want = (t >= 74 && t <= 85) ? static_cast<std::uint8_t>(0xA0 + t - 74)
                                                   : before[align_off::kMulParas + t];
    EXPECT_EQ(PcAlignPara[align_off::kMulParas + t], want) << t;
  }
  EXPECT_EQ(std::memcmp(&gPrinterPara[0x12A], &PcAlignPara[align_off::kMulParas], 100), 0);

  const auto after = PcAlignPara;
  // Level 4, step table -1 and entry 7 are each refused or report nothing. W stays byte-for-byte
  // as it was and nothing is sent.
  EXPECT_EQ(SaveCurrentStepParas(4), 0);
  EXPECT_EQ(SaveAndSendStepTable(-1), 0);
  JudgeStoreStepParas(4, 1);
  EXPECT_EQ(IsMulParasEntryChanged(&PcAlignPara[align_off::kStepOffset], 7), 0);
  EXPECT_EQ(PcAlignPara, after);
  EXPECT_TRUE(fx.transport.commands().empty());
}

// Each case starts from reset copies, an empty transport and cleared kinds, so no state from the
// previous case leaks in.
TEST_F(ServicesTest, RoundModeSaveSequence) {
  enum class Case { kNoRoundChange, kEntryDiffers, kEntrySame, kSendFails };
  for (Case c : {Case::kNoRoundChange, Case::kEntryDiffers, Case::kEntrySame, Case::kSendFails}) {
    SCOPED_TRACE(static_cast<int>(c));
    link::ResetPrinterPara();
    ResetParaCopies();
    fx.transport.Clear();
    Answer();
    kinds.clear();
    layer.open_result = c == Case::kSendFails ? 0 : 1;
    // Soften code 1 (Mid) is level index 2; the round bit is off in P and B.
    gPrinterPara[0x43] = 0x01;
    PcAlignPara[align_off::kOutputMode] = 0x01;
    // Level 2 is t 24–35 in set 0 and t 74–85 in set 1. The step bytes match the set 0 entry only
    // in kEntrySame.
    for (std::size_t i = 0; i < 12; ++i) {
      PcAlignPara[align_off::kMulParas + 24 + i] = static_cast<std::uint8_t>(0x10 + i);  // set 0, level 2
      PcAlignPara[align_off::kMulParas + 74 + i] = static_cast<std::uint8_t>(0x30 + i);  // set 1, level 2
      PcAlignPara[align_off::kStepOffset + i] = static_cast<std::uint8_t>(
          c == Case::kEntrySame ? 0x10 + i : 0x50 + i);
    }
    // P and B both get the table W holds, so at the start the only possible change is the round
    // bit set below.
    std::memcpy(&gPrinterPara[0x12A], &PcAlignPara[align_off::kMulParas], 100);
    std::memcpy(&gPrinterParaSync[0x12A], &PcAlignPara[align_off::kMulParas], 100);
    // The round bit is set in W only. That makes W differ from P and B, which is what
    // SaveRoundModeStepParas reacts to.
    if (c != Case::kNoRoundChange) PcAlignPara[align_off::kLayoutFlags] |= kRoundModeBit;
    const auto step_before = std::vector<std::uint8_t>(&PcAlignPara[align_off::kStepOffset],
                                                       &PcAlignPara[align_off::kStepOffset] + 12);

    const int r = SaveRoundModeStepParas();
    const std::vector<std::uint8_t> step(&PcAlignPara[align_off::kStepOffset],
                                         &PcAlignPara[align_off::kStepOffset] + 12);
    std::vector<std::uint8_t> set1_entry(12);
    for (std::size_t i = 0; i < 12; ++i) set1_entry[i] = static_cast<std::uint8_t>(0x30 + i);
    // In kEntryDiffers and kEntrySame the step bytes are reloaded from the set 1 entry. Only a
    // differing entry is sent. A failed send returns 0 and leaves the step bytes as they were.
    switch (c) {
      case Case::kNoRoundChange:
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(Kinds().empty());
        EXPECT_EQ(step, step_before);
        break;
      case Case::kEntryDiffers:
        EXPECT_EQ(r, 1);
        EXPECT_EQ(Kinds(), std::vector<std::uint8_t>{link::kUpdateSteps1});
        EXPECT_EQ(IsMulParasChanged(), 0) << "snapshot after the send";
        EXPECT_EQ(step, set1_entry);
        break;
      case Case::kEntrySame:
        EXPECT_EQ(r, 1);
        EXPECT_TRUE(Kinds().empty());
        EXPECT_EQ(step, set1_entry);
        break;
      case Case::kSendFails:
        EXPECT_EQ(r, 0);
        // The set 0 test still reports 1, so the step entry was written into set 0 in W before the
        // send failed.
        EXPECT_EQ(IsStepSet0Changed(), 1) << "no snapshot hides the unsent change";
        EXPECT_EQ(step, step_before);
        break;
    }
  }
}

// The keypad packet layout depends on para_print and the version word at P 0x86. Only para_print 1
// with version 342 carries all three voltage fields under command 236. Version 341, or para_print
// 0, sends command 6 with 1, the setup word and 0.
TEST_F(ServicesTest, VoltageTravelsInItsKeypadPacketByFirmware) {
  const struct {
    std::uint8_t para_print;
    std::uint16_t version;
    std::uint16_t command, a1, a2, a3;
  } cases[] = {
      {1, 342, 236, 0x1234, 0x4705, 0x0BCD},
      {1, 341, 6, 1, 0x4705, 0},
      {0, 400, 6, 1, 0x4705, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Synced();
    link::gParaPrint = c.para_print;
    link::bytes_le::put16(gPrinterPara.data(), 0x86, c.version);
    const std::size_t frames_before = layer.frames().size();
    link::bytes_le::put16(PcAlignPara.data(), align_off::kVoltageBaseDiv, 0x1234);
    link::bytes_le::put16(PcAlignPara.data(), align_off::kVoltageSetup, 0x4705);
    link::bytes_le::put16(PcAlignPara.data(), align_off::kVoWave3Div, 0x0BCD);
    EXPECT_EQ(ApplyVoltageSettings(), 1);
    const auto frames = layer.frames();
    ASSERT_EQ(frames.size(), frames_before + 1);
    const auto& f = frames.back();
    // Each keypad packet is one 64-byte frame. The command word sits at byte 0 and the three
    // argument words at bytes 22, 38 and 18, all little-endian.
    ASSERT_EQ(f.size(), 64u);
    EXPECT_EQ(link::bytes_le::get16(f.data(), 0), c.command | 0x4700);
    EXPECT_EQ(link::bytes_le::get16(f.data(), 22), c.a1);
    EXPECT_EQ(link::bytes_le::get16(f.data(), 38), c.a2);
    EXPECT_EQ(link::bytes_le::get16(f.data(), 18), c.a3);
    EXPECT_EQ(Kinds(), std::vector<std::uint8_t>{link::kUpdateGeneral});
    EXPECT_EQ(gVoltLetter, 'G');
  }
  // A keypad packet that does not go out fails the apply; nothing else is sent.
  Synced();
  link::bytes_le::put16(PcAlignPara.data(), align_off::kVoltageSetup, 0x4509);
  // A send result of 0 makes the keypad frame fail. The apply then returns 0 before any general
  // update is queued.
  layer.send_result = 0;
  EXPECT_EQ(ApplyVoltageSettings(), 0);
  EXPECT_TRUE(Kinds().empty());
}

TEST_F(ServicesTest, MultiHeadHalvesAreSentAndSynchronisedOneByOne) {
  Synced();
  // Byte 40 lies in one half of the 64-byte block, so the sync sends only that half.
  PcAlignPara[align_off::kMulHeadPara + 40] = 9;  // m_vPara only
  EXPECT_EQ(IsMulHeadParaChanged(), 1);
  EXPECT_EQ(SyncMulHeadPara(), 1);
  EXPECT_EQ(Kinds(), std::vector<std::uint8_t>{link::kUpdateMulHeadWrite});
  // The selector reads 1 after the half holding byte 40 was sent.
  EXPECT_EQ(link::GetMulHeadParaSel(), 1);
  EXPECT_EQ(IsMulHeadParaChanged(), 0);

  // Both halves changed, the first send fails: B keeps both old halves.
  PcAlignPara[align_off::kMulHeadPara + 1] = 7;
  PcAlignPara[align_off::kMulHeadPara + 41] = 7;
  // The first send fails, so no half is copied into B. Byte 40 keeps the 9 that the earlier sync
  // stored, and bytes 1 and 41 stay 0.
  layer.open_result = 0;
  EXPECT_EQ(SyncMulHeadPara(), 0);
  EXPECT_EQ(gPrinterParaSync[0x1A4 + 1], 0);
  EXPECT_EQ(gPrinterParaSync[0x1A4 + 40], 9);
  EXPECT_EQ(gPrinterParaSync[0x1A4 + 41], 0);
  EXPECT_EQ(IsMulHeadParaChanged(), 1);
}

// The result is a × b ÷ 4064, truncated and clamped to 0xFFFF. For example, 16000 × 16000 =
// 256,000,000, and ÷ 4064 gives 62992 with remainder 512. 0xFFFFFFFF squared only fits in 64 bits.
TEST(MulDiv4064, SixtyFourBitProductClampedToSixteenBits) {
  const struct {
    std::uint32_t a, b, want;
  } cases[] = {
      {0, 12345, 0},          {4063, 1, 0},         {4064, 1, 1},          {1000, 4064, 1000},
      {16000, 16000, 62992},  {65535, 9999, 0xFFFF}, {100000, 99990, 0xFFFF}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(MulDiv4064(c.a, c.b), c.want) << c.a << " x " << c.b;
}

}  // namespace
}  // namespace palvor::services
