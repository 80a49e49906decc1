// The services against the virtual board: parameter reads of both reply
// generations fill W as the board's block says; every apply reaches the board's
// block; voltage and lamp values travel as keypad packets the board decodes;
// the small command jobs round-trip; a held link and a missing board give
// status 5.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/board_controller.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "services/engine_para.h"
#include "services/link_jobs.h"
#include "services/link_owner.h"
#include "services/para_copies.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

using services::PcAlignPara;
namespace off = services::align_off;
using Block = std::array<std::uint8_t, board::kParaBlockSize>;

// W offset, width, block offset: the fields a parameter read fills, from the
// field table (the read-only tail and the voltage type left out: the type is
// not part of the block).
struct Field {
  std::size_t w, width, p;
};
const Field kReadFields[] = {
    {0x00, 1, 0xA4}, {0x01, 1, 0xA5}, {0x02, 1, 0xA3}, {0x03, 1, 0xA1}, {0x04, 2, 0xCE}, {0x06, 1, 0xB0},
    {0x07, 1, 0xB1}, {0x08, 1, 0xAF}, {0x09, 1, 0xAD}, {0x0A, 2, 0xD0}, {0x0C, 1, 0x32}, {0x0D, 1, 0x31},
    {0x10, 1, 0x69}, {0x11, 1, 0x40}, {0x12, 1, 0x68}, {0x13, 1, 0x43}, {0x14, 1, 0x44}, {0x15, 3, 0x45},
    {0x18, 1, 0x48}, {0x19, 1, 0x49}, {0x1A, 1, 0x4A}, {0x1C, 2, 0xCC}, {0x1E, 2, 0x74}, {0x20, 2, 0x7E},
    {0x23, 1, 0xE6}, {0x24, 1, 0xE7}, {0x38, 32, 0xEA}, {0x58, 32, 0x10A}, {0x7A, 2, 0x2E}, {0x7C, 2, 0x28},
    {0x7E, 2, 0x2A}, {0x80, 2, 0x2C}, {0x82, 2, 0x24}, {0x84, 2, 0x26}, {0x86, 2, 0x64}, {0x88, 2, 0x66},
    {0x8A, 8, 0xDE}, {0x92, 100, 0x12A},
};

class ServicesWire : public lab::TxLabTest {
protected:
  void SetUp() override {
    lab::TxLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    link::ResetPrinterPara();
    services::ResetParaCopies();
    services::InstallParaReadHook();
  }
  void TearDown() override {
    link::SetParaReadHook(nullptr);
    link::gUpdateKind = link::kUpdateMain;
    lab::TxLabTest::TearDown();
  }

  template <class F>
  auto Host(F f) {
    return lab().in_host(f);
  }
  Block BoardBlock() {
    return controller_.with_params([](board::ParaStore& p) { return p.block; });
  }
  void SetBoard(board::ParaGeneration g, std::uint16_t version) {
    controller_.with_params([&](board::ParaStore& p) {
      p.generation = g;
      p.firmware_version = version;
      for (std::size_t i = 0; i < p.block.size(); ++i) p.block[i] = static_cast<std::uint8_t>(i * 7 + 3);
      p.block[0x31] = 6;  // a speed code the printer reports
      return 0;
    });
  }
  // Keypad packets are not answered: wait until the board's controller took n
  // (a wide limit; a working link takes milliseconds).
  bool KeypadPackets(std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (controller_.keypad_packets().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // W field by field against the board's block, for the fields a read carries.
  void ExpectWFromBoard(const std::vector<Field>& fields) {
    const Block b = BoardBlock();
    for (const Field& f : fields)
      EXPECT_EQ(std::memcmp(&PcAlignPara[f.w], &b[f.p], f.width), 0) << "W 0x" << std::hex << f.w;
  }
};

TEST_F(ServicesWire, AParameterReadOfEitherGenerationFillsWAsTheBoardsBlockSays) {
  for (auto g : {board::ParaGeneration::Second, board::ParaGeneration::First}) {
    SCOPED_TRACE(g == board::ParaGeneration::Second ? "second" : "first");
    SetBoard(g, g == board::ParaGeneration::Second ? 342 : 300);
    services::ResetParaCopies();
    ASSERT_EQ(Host([] { return services::GetPrinterPara(); }), 1);
    EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusOk);
    // Which fields the reply carries is the board's business; what arrived in P
    // must be in W, and P must agree with the board wherever it carries a field.
    std::vector<Field> carried;
    const Block b = BoardBlock();
    for (const Field& f : kReadFields)
      if (std::memcmp(&link::gPrinterPara[f.p], &b[f.p], f.width) == 0) carried.push_back(f);
    // The second generation carries every field but the second alignment group,
    // whose reply bytes the patterned block shares with other fields.
    EXPECT_GE(carried.size(), g == board::ParaGeneration::Second ? std::size(kReadFields) - 1 : 20u);
    ExpectWFromBoard(carried);
    for (const Field& f : kReadFields)
      EXPECT_EQ(std::memcmp(&PcAlignPara[f.w], &link::gPrinterPara[f.p], f.width), 0) << std::hex << f.w;
    EXPECT_EQ(services::IsPrintModeChanged() + services::IsAlignParaChanged() + services::IsPrintParaChanged() +
                  services::IsStepOffsetChanged() + services::IsAlignGroupsChanged() + services::IsMulParasChanged(),
              0);
    EXPECT_EQ(services::gEngineParaCopy.FirmwareVersion, g == board::ParaGeneration::Second ? 342u : 300u);
  }
}

TEST_F(ServicesWire, EachApplyReachesTheBoardsBlock) {
  SetBoard(board::ParaGeneration::Second, 342);
  ASSERT_EQ(Host([] { return services::GetPrinterPara(); }), 1);

  const struct {
    const char* name;
    std::vector<Field> fields;  // what the apply's command 7 carries
    int (*apply)();
  } applies[] = {
      {"print mode",
       {{0x0C, 1, 0x32}, {0x0D, 1, 0x31}, {0x10, 1, 0x69}, {0x11, 1, 0x40}, {0x12, 1, 0x68}, {0x13, 1, 0x43},
        {0x14, 1, 0x44}, {0x19, 1, 0x49}, {0x1A, 1, 0x4A}},
       services::ApplyPrintSettings},
      {"main alignment",
       {{0x00, 1, 0xA4}, {0x01, 1, 0xA5}, {0x02, 1, 0xA3}, {0x03, 1, 0xA1}, {0x04, 2, 0xCE}, {0x06, 1, 0xB0},
        {0x07, 1, 0xB1}, {0x08, 1, 0xAF}, {0x09, 1, 0xAD}, {0x0A, 2, 0xD0}},
       services::ApplyMainAlignSettings},
      {"step values",
       {{0x7A, 2, 0x2E}, {0x7C, 2, 0x28}, {0x7E, 2, 0x2A}, {0x80, 2, 0x2C}, {0x82, 2, 0x24}, {0x84, 2, 0x26},
        {0x86, 2, 0x64}},
       services::ApplyStepParas},
      {"alignment groups", {{0x38, 32, 0xEA}, {0x58, 32, 0x10A}}, services::ApplyAlignParas},
      {"step table", {{0x92, 48, 0x12A}, {0xC4, 48, 0x15C}}, services::ApplyStepTable},
      {"voltage and ink", {{0x15, 4, 0x45}, {0x8A, 8, 0xDE}, {0x23, 1, 0xE6}, {0x24, 1, 0xE7}},
       services::ApplyVoltageSettings},
  };
  for (const auto& a : applies) {
    SCOPED_TRACE(a.name);
    for (const Field& f : a.fields)
      for (std::size_t i = 0; i < f.width; ++i) PcAlignPara[f.w + i] = static_cast<std::uint8_t>(PcAlignPara[f.w + i] + 0x11 + i);
    PcAlignPara[off::kSpeed] = 6;  // a speed the printer takes
    EXPECT_EQ(Host(a.apply), 1);
    EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusOk);
    const Block b = BoardBlock();
    for (const Field& f : a.fields)
      EXPECT_EQ(std::memcmp(&PcAlignPara[f.w], &b[f.p], f.width), 0) << "W 0x" << std::hex << f.w;
  }
  // Kind 3 carries the step word at 100 twice, at record bytes 18-19 and 20-21.
  const auto cmds = controller_.commands();
  const auto kind3 = std::find_if(cmds.rbegin(), cmds.rend(), [](const board::DecodedCommand& c) {
    return c.code == link::NET_CMD_UPDATE_PARA && c.update_kind == link::kUpdateGeneral;
  });
  ASSERT_NE(kind3, cmds.rend());
  EXPECT_EQ(kind3->raw[18], link::gPrinterPara[100]);
  EXPECT_EQ(kind3->raw[19], link::gPrinterPara[101]);
  EXPECT_EQ(kind3->raw[20], link::gPrinterPara[100]);
  EXPECT_EQ(kind3->raw[21], link::gPrinterPara[101]);
}

TEST_F(ServicesWire, VoltageTravelsAsTheKeypadPacketOfTheFirmware) {
  const struct {
    std::uint16_t version;
    std::uint8_t command;
  } cases[] = {{342, 236}, {341, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    SetBoard(board::ParaGeneration::Second, c.version);
    controller_.clear_logs();
    ASSERT_EQ(Host([] { return services::GetPrinterPara(); }), 1);
    link::gParaPrint = 1;
    link::bytes_le::put16(PcAlignPara.data(), off::kVoltageSetup,
                          static_cast<std::uint16_t>(('G' << 8) | (c.version & 0x3F)));
    link::bytes_le::put16(PcAlignPara.data(), off::kVoltageBaseDiv, 0x0A0B);
    link::bytes_le::put16(PcAlignPara.data(), off::kVoWave3Div, 0x0C0D);
    EXPECT_EQ(Host([] { return services::ApplyVoltageSettings(); }), 1);
    ASSERT_TRUE(KeypadPackets(1));
    const auto k = controller_.keypad_commands();
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].command, c.command);
    const auto s = controller_.keypad_state();
    EXPECT_EQ(s.voltage_setup, ('G' << 8) | (c.version & 0x3F));
    if (c.command == 236) {
      EXPECT_EQ(s.voltage_base, 0x0A0B);
      EXPECT_EQ(s.voltage_wave3, 0x0C0D);
    }
  }
}

TEST_F(ServicesWire, LampValuesArriveAsFivePacketsInOrder) {
  const std::size_t offsets[] = {0x164, 0x166, 0x160, 0x162, 0x168};
  for (std::size_t i = 0; i < 5; ++i)
    link::bytes_le::put16(PcAlignPara.data(), offsets[i], static_cast<std::uint32_t>(100 + i));
  EXPECT_EQ(Host([] { return services::SendKeyPadParams(); }), 1);
  ASSERT_TRUE(KeypadPackets(5));
  const auto k = controller_.keypad_commands();
  ASSERT_EQ(k.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(k[i].command, 11);
    EXPECT_EQ(k[i].argument1, 512);
    EXPECT_EQ(k[i].argument2, 0x2000 * (i + 1));
    EXPECT_EQ(k[i].argument3, 100 + i);
  }
  EXPECT_EQ(controller_.keypad_state().lamps, (std::array<std::uint16_t, 5>{100, 101, 102, 103, 104}));
  EXPECT_EQ(controller_.keypad_state().refused, 0u);
}

TEST_F(ServicesWire, SmallCommandJobsRoundTrip) {
  SetBoard(board::ParaGeneration::Second, 342);
  controller_.set_waves({{'A', 1}, {'B', 2}});
  // The lamp block and the multi-head block as the board holds them.
  const Block b = BoardBlock();
  link::gUpdateKind = link::kUpdateReadLamp;
  EXPECT_EQ(Host([] { return services::UpdatePara(); }), 1);
  EXPECT_EQ(std::memcmp(&link::gPrinterPara[0x1E4], &b[0x1E4], 42), 0);

  EXPECT_EQ(Host([] { return services::SaveOrGetMulHeadPara(link::kUpdateMulHeadRead, 0); }), 1);
  EXPECT_EQ(std::memcmp(&PcAlignPara[off::kMulHeadPara], &b[0x1A4], 64), 0);
  PcAlignPara[off::kMulHeadPara + 33] ^= 0xFF;  // m_vPara
  EXPECT_EQ(Host([] { return services::SyncMulHeadPara(); }), 1);
  EXPECT_EQ(BoardBlock()[0x1A4 + 33], PcAlignPara[off::kMulHeadPara + 33]);
  EXPECT_EQ(services::IsMulHeadParaChanged(), 0);

  link::Hr_SetOptionCmd(200, nullptr, 0);
  EXPECT_EQ(Host([] { return services::SendNetCmdJob(link::NET_OPTION_CMD); }), 1);
  link::SetDebugStreamCmdWord(0x0102);
  EXPECT_EQ(Host([] { return services::SendNetCmdJob(link::NET_DEBUG_STEAM_DATA_CMD); }), 1);
  EXPECT_EQ(Host([] { return services::ReadWaveInfo(); }), 1);
  EXPECT_EQ(link::gWaveInfoValid.load(), 1);

  std::vector<int> codes;
  std::uint16_t stream_word = 0;
  for (const auto& c : controller_.commands()) {
    codes.push_back(c.code == 1 ? static_cast<int>(c.debug_form) * 1000 : c.code);
    if (c.debug_form == board::DebugForm::Stream) stream_word = c.stream_word;
  }
  const int stream = static_cast<int>(board::DebugForm::Stream) * 1000;
  EXPECT_EQ(codes, (std::vector<int>{7, 7, 7, 161, stream, 205}));
  EXPECT_EQ(stream_word, 0x0102);
}

TEST_F(ServicesWire, AHeldLinkOrAMissingBoardGiveStatusFive) {
  {
    services::LinkOwner::Lease print = services::gLinkOwner().TryTake();
    ASSERT_TRUE(print);
    EXPECT_EQ(Host([] { return services::GetPrinterPara(); }), 0);
    EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusLinkNotReady);
    EXPECT_EQ(Host([] { return services::DoPCKeyPadCmd(services::kKeypadStopCarriage, 1, 0, 0); }), 0);
  }
  EXPECT_TRUE(controller_.commands().empty());
  EXPECT_TRUE(controller_.keypad_packets().empty());

  board_->switches().silent = true;
  EXPECT_EQ(Host([] { return services::UpdatePara(); }), 0);
  EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusLinkNotReady);
  EXPECT_TRUE(controller_.commands().empty());

  // The board back: the next job works.
  board_->switches().silent = false;
  EXPECT_EQ(Host([] { return services::UpdatePara(); }), 1);
}

}  // namespace
}  // namespace palvor
