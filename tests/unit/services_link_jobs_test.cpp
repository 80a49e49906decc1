// Command jobs and keypad packets on the link's scripted transport and a fake
// printer socket: golden keypad bytes, the lamp packets in order, the command
// jobs by code, the link owner's refusal, and the engine values of a read.
#include <gtest/gtest.h>

#include <string>

#include "engine/driver.h"
#include "engine/job_rules.h"
#include "link/net_link.h"
#include "link/printer_heard.h"
#include "link/tx_thread.h"
#include "platform/trace.h"
#include "services/link_owner.h"
#include "tests/unit/services_fixture.h"

namespace palvor::services {
namespace {

using test::Bytes;
using test::ServicesTest;

// Keypad packets are 64-byte frames with 0x47 in byte 1 and each argument little-endian: 512 lands
// as 0x00 0x02 at byte 22, 0x6000 at byte 38 and 0xBEEF at byte 18. Byte 0 differs between the two
// commands.
TEST_F(ServicesTest, KeypadPacketsCarryTheirArgumentsAtTwentyTwoThirtyEightAndEighteen) {
  EXPECT_EQ(DoPCKeyPadCmd(kKeypadStopCarriage, 1, 0, 0), 1);
  EXPECT_EQ(DoPCKeyPadCmd(kKeypadLamp, 512, 0x6000, 0xBEEF), 1);
  const auto frames = layer.frames();
  ASSERT_EQ(frames.size(), 2u);

  Bytes want(64, 0);
  want[0] = 0x0D;
  want[1] = 0x47;
  // Stop carriage's single argument 1 lands in byte 22, and the zero arguments leave their bytes
  // zero.
  want[22] = 1;
  EXPECT_EQ(frames[0], want);

  Bytes lamp(64, 0);
  lamp[0] = 11;
  lamp[1] = 0x47;
  lamp[22] = 0x00;
  lamp[23] = 0x02;
  lamp[38] = 0x00;
  lamp[39] = 0x60;
  lamp[18] = 0xEF;
  lamp[19] = 0xBE;
  EXPECT_EQ(frames[1], lamp);
  EXPECT_TRUE(fx.transport.commands().empty()) << "no transmit thread, no command record";
}

TEST_F(ServicesTest, LampValuesGoOutInSelectorOrder) {
  // Each offset in PcAlignPara gets a distinct value 0x0100 * (i + 1) + i, so the frames prove the
  // send order. For example, the third packet carries selector 0x6000 and the value 0x0302 from
  // offset 0x160.
  const std::size_t offsets[] = {0x164, 0x166, 0x160, 0x162, 0x168};
  for (std::size_t i = 0; i < 5; ++i)
    link::bytes_le::put16(PcAlignPara.data(), offsets[i], static_cast<std::uint32_t>(0x0100 * (i + 1) + i));
  EXPECT_EQ(SendKeyPadParams(), 1);
  const auto frames = layer.frames();
  ASSERT_EQ(frames.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // 0x470B is the bytes 0x0B, 0x47 read little-endian, the same lamp header as in the golden
    // packet.
    EXPECT_EQ(link::bytes_le::get16(frames[i].data(), 0), 0x470B);
    EXPECT_EQ(link::bytes_le::get16(frames[i].data(), 22), 512);
    EXPECT_EQ(link::bytes_le::get16(frames[i].data(), 38), 0x2000 * (i + 1));
    EXPECT_EQ(link::bytes_le::get16(frames[i].data(), 18), 0x0100 * (i + 1) + i);
  }
}

TEST_F(ServicesTest, KeypadFailuresReportZero) {
  // A failed send still reaches the socket and is recorded, which is why one frame exists; a
  // failed open stops before any send.
  layer.send_result = 0;
  EXPECT_EQ(DoPCKeyPadCmd(kKeypadStopMedia, 0, 0, 0), 0);
  layer.send_result = 1;
  layer.open_result = 0;
  EXPECT_EQ(DoPCKeyPadCmd(kKeypadStopMedia, 0, 0, 0), 0);
  EXPECT_EQ(layer.frames().size(), 1u) << "only the first packet reached the socket";
}

TEST_F(ServicesTest, EachCommandJobSendsItsCodeOnceAndTracesItsEnd) {
  const struct {
    const char* name;
    int (*job)();
    std::uint8_t code;
  } jobs[] = {
      {"update", [] { return UpdatePara(); }, link::NET_CMD_UPDATE_PARA},
      {"option", [] { return SendNetCmdJob(link::NET_OPTION_CMD); }, link::NET_OPTION_CMD},
      {"debug stream", [] { return SendNetCmdJob(link::NET_DEBUG_STEAM_DATA_CMD); }, link::NET_DEBUG_STEAM_DATA_CMD},
      {"wave", [] { return ReadWaveInfo(); }, link::NET_CMD_GET_WAVEINFO},
      {"lamp read", [] { link::gUpdateKind = link::kUpdateReadLamp; return UpdatePara(); }, link::NET_CMD_UPDATE_PARA},
      {"multi-head read", [] { return SaveOrGetMulHeadPara(link::kUpdateMulHeadRead, 0); }, link::NET_CMD_UPDATE_PARA},
      {"multi-head write", [] { return SaveOrGetMulHeadPara(link::kUpdateMulHeadWrite, 1); }, link::NET_CMD_UPDATE_PARA},
  };
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.name);
    // Each row starts from an empty transport and a fresh script, so the codes checked belong to
    // that job alone.
    fx.transport.Clear();
    Answer();
    platform::TraceCapture trace;
    EXPECT_EQ(j.job(), 1);
    EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusOk);
    // Exactly one code is allowed: a job that sent twice or added a read would fail here. Lamp and
    // multi-head reads and writes go out as the update command.
    EXPECT_EQ(SentCodes(), std::vector<std::uint16_t>{j.code});
    EXPECT_TRUE(trace.contains("job end"));
    EXPECT_EQ(link::pLink->ThreadEnded.load(), 1u) << "the job's thread is stopped";
  }
}

TEST_F(ServicesTest, WithoutALinkAJobEndsWithStatusFiveAfterEightOpens) {
  layer.open_result = 0;
  platform::TraceCapture trace;
  EXPECT_EQ(UpdatePara(), 0);
  EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusLinkNotReady);
  // With every open refused, the job is expected to try opening the link eight times before giving
  // up with the not-ready status.
  EXPECT_EQ(layer.opens(), 8);
  EXPECT_TRUE(trace.contains("job fail"));
  EXPECT_TRUE(fx.transport.commands().empty());
}

TEST_F(ServicesTest, WhileTheLinkIsHeldJobsAndPacketsSendNothing) {
  // The held lease blocks every other taker, so a second TryTake fails while it lives.
  LinkOwner::Lease print = gLinkOwner().TryTake();
  ASSERT_TRUE(print);
  EXPECT_TRUE(gLinkOwner().Held());
  EXPECT_FALSE(gLinkOwner().TryTake());

  const struct {
    const char* name;
    int (*job)();
  } jobs[] = {
      {"update", [] { return UpdatePara(); }},
      {"read", [] { return GetPrinterPara(); }},
      {"keypad", [] { return DoPCKeyPadCmd(kKeypadStopCarriage, 1, 0, 0); }},
      {"multi-head", [] { return SaveOrGetMulHeadPara(link::kUpdateMulHeadRead, 0); }},
  };
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.name);
    // Each job returns 0 with the not-ready status at once, without waiting for the holder.
    EXPECT_EQ(j.job(), 0);
    EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusLinkNotReady);
  }
  EXPECT_TRUE(fx.transport.commands().empty());
  EXPECT_TRUE(layer.frames().empty());
  // No open is even attempted while the link is held.
  EXPECT_EQ(layer.opens(), 0);

  // Dropping the lease releases the link, and the next job succeeds.
  print.reset();
  EXPECT_FALSE(gLinkOwner().Held());
  EXPECT_EQ(UpdatePara(), 1);
}

// The operator's stop reaches the engine's abort request only while a print
// runs: a test print or a print file from its start, any print once it is open.
TEST_F(ServicesTest, TheOperatorsStopAbortsOnlyAPrint) {
  const struct {
    const char* name;
    std::uint8_t test_printing;
    bool print_file;
    std::uint32_t job_open;
    std::uint32_t abort;
  } rows[] = {
      {"command job", 0, false, 0, 0},
      {"test print before its job is open", 1, false, 0, 1},
      {"print file before its job is open", 0, true, 0, 1},
      {"open print", 0, false, 1, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row clears the abort request first, so a 1 left by an earlier row cannot satisfy a row
    // that expects 0.
    engine::gAbortRequest = 0;
    engine::gTestPrinting = r.test_printing;
    gPrintFileRunning = r.print_file;
    engine::gJobOpen = r.job_open;
    AbortJob();
    EXPECT_EQ(engine::gAbortRequest.load(), r.abort);
  }
  // These globals are shared with other tests, so they are put back here.
  engine::gAbortRequest = 0;
  engine::gTestPrinting = 0;
  gPrintFileRunning = false;
  engine::gJobOpen = 0;
}

// The forced end after a stop: a command job at once; a print only once the
// printer has left an answer unsent for kNotAnsweringMs without a sign of life,
// never while it answers (slowly, or busy).
TEST_F(ServicesTest, TheForcedEndOfAStoppedPrintWaitsForAPrinterThatStoppedAnswering) {
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const struct {
    const char* name;
    std::uint8_t test_printing;
    std::uint32_t job_open;
    std::uint32_t waited_ms;  // how long an answer has been awaited (kNone: none is)
    std::uint32_t heard_ms;   // the printer was last heard this long ago (kNone: not in the wait)
    bool ends;
  } rows[] = {
      {"command job", 0, 0, kNone, kNone, true},
      {"test print, nothing awaited", 1, 0, kNone, kNone, false},
      {"open print, answer awaited 1999 ms", 0, 1, 1999, kNone, false},
      {"open print, answer awaited 2000 ms", 0, 1, 2000, kNone, true},
      {"test print, answer awaited 10 s", 1, 0, 10000, kNone, true},
      {"test print, awaited 10 s, busy 500 ms ago", 1, 0, 10000, 500, false},
      {"test print, awaited 10 s, busy 2000 ms ago", 1, 0, 10000, 2000, true},
  };
  static_assert(kNotAnsweringMs == 2000);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row clears the end flag, the wait start and the last-heard mark, keeping the rows
    // independent.
    link::pLink->PrintEndFlag = 0;
    link::pLink->AwaitingSince = 0;
    link::gPrinterHeard = 0;
    engine::gTestPrinting = r.test_printing;
    engine::gJobOpen = r.job_open;
    // Worked row "busy 500 ms ago": the clock advances 9500 ms, the printer is marked heard, then
    // 500 ms more pass. Silence counts from that sign of life, so 500 ms is below kNotAnsweringMs
    // and nothing ends, while the 2000 ms row reaches it.
    if (r.waited_ms != kNone) {
      link::Hr_NoteRequestSent(link::pLink);
      if (r.heard_ms != kNone) {
        clock.advance(r.waited_ms - r.heard_ms);
        link::NotePrinterHeard();
        clock.advance(r.heard_ms);
      } else {
        clock.advance(r.waited_ms);
      }
      link::Hr_NoteRequestSent(link::pLink);  // a resend keeps the start of the wait
    }
    EndStoppedJob();
    EXPECT_EQ(link::pLink->PrintEndFlag.load(), r.ends ? 1u : 0u);
  }
  // An answer ends the wait, after which the printer counts as silent for 0 ms.
  link::Hr_NoteAnswered(link::pLink);
  EXPECT_EQ(link::Hr_PrinterSilentMs(link::pLink), 0u);
  engine::gTestPrinting = 0;
  engine::gJobOpen = 0;
  link::pLink->PrintEndFlag = 0;
}

TEST(LinkOwner, TakeWaitsForTheHolderUpToItsLimitOrStop) {
  platform::FakeClock clock;
  platform::ScopedClock scoped{clock};
  LinkOwner owner;
  std::atomic<bool> stop{false};
  {
    LinkOwner::Lease held = owner.TryTake();
    // With the lease held, Take waits its full limit on the fake clock and then fails.
    EXPECT_FALSE(owner.Take(stop, std::chrono::milliseconds(1000)));
    EXPECT_GE(clock.now(), 1000u);
    stop = true;
    const auto before = clock.now();
    EXPECT_FALSE(owner.Take(stop, std::chrono::milliseconds(1000)));
    EXPECT_EQ(clock.now(), before) << "a stop ends the wait at once";
  }
  stop = false;
  // A zero limit succeeds when nobody holds the link.
  LinkOwner::Lease l = owner.Take(stop, std::chrono::milliseconds(0));
  EXPECT_TRUE(l);
  LinkOwner::Lease moved = std::move(l);
  // The moved-from lease is empty and the moved-to one keeps the link held; assigning an empty
  // lease to it releases the link.
  EXPECT_FALSE(l);
  EXPECT_TRUE(owner.Held());
  moved = LinkOwner::Lease();
  EXPECT_FALSE(owner.Held());
}

TEST(EngineParaCopy, SpeedCodesAndBoardCodes) {
  // Speeds 0-15 pass through unchanged. Above that, the pairs sit on the band edges: 16-38 give 5,
  // 39-41 give 6, 42-44 give 7, 45-48 give 14, and 49 and up give 15.
  const std::pair<int, int> speeds[] = {{0, 0},   {15, 15}, {16, 5},  {38, 5},  {39, 6},  {41, 6},
                                        {42, 7},  {44, 7},  {45, 14}, {48, 14}, {49, 15}, {255, 15}};
  for (const auto& [s, want] : speeds) EXPECT_EQ(EngineSpeedCode(static_cast<std::uint8_t>(s)), want) << s;

  // Each code is a letter followed by the last three decimal digits of the word, as 12345 gives
  // 345 after its letter.
  EXPECT_STREQ(CodeFromWord88(12345).data(), "Q345");
  EXPECT_STREQ(CodeFromWord60(1007).data(), "O007");
  EXPECT_STREQ(CodeFromWord88(0).data(), "O000");
  EXPECT_STREQ(CodeFromWord60(9999).data(), "G999");
}

TEST(EngineParaCopy, ApplyParaToEngineTakesItsSixSteps) {
  link::ResetPrinterPara();
  auto& p = link::gPrinterPara;
  // A different value in every byte makes each copied field differ from its neighbours, so reading
  // from a wrong offset shows.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // Speed byte 40 falls in the 39-41 band and gives speed code 6.
  p[0x31] = 40;
  // 0xA7 splits into VoltLow 0x07 from the low nibble and VoltHigh 0x0A from the high nibble.
  p[0x7E] = 0xA7;
  p[0x7F] = 'E';
  p[0x5B] = 2;
  link::bytes_le::put16(p.data(), 0x86, 342);
  link::bytes_le::put16(p.data(), 0x88, 12345);
  link::bytes_le::put16(p.data(), 0x60, 1007);
  // Cleared starts non-zero to show that the apply resets it.
  gEngineParaCopy.Cleared = 77;
  ApplyParaToEngine();
  const EngineParaCopy& e = gEngineParaCopy;
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(e.Words04[i], link::bytes_le::get16(p.data(), 4 + 2 * i)) << i;
  const std::size_t steps[] = {0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2E, 0x64, 0x66};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(e.StepWords[i], link::bytes_le::get16(p.data(), steps[i])) << i;
  EXPECT_EQ(e.Word58, link::bytes_le::get16(p.data(), 0x58));
  EXPECT_EQ(e.Direction, p[0x32]);
  EXPECT_EQ(e.Byte02, p[0x02]);
  EXPECT_EQ(e.Byte35, p[0x35]);
  EXPECT_EQ(e.Byte36, p[0x36]);
  EXPECT_EQ(e.Byte5A, p[0x5A]);
  EXPECT_EQ(e.Byte96, p[0x96]);
  EXPECT_EQ(e.Byte97, p[0x97]);
  EXPECT_EQ(e.SpeedCode, 6);
  EXPECT_EQ(e.VoltLow, 0x07);
  EXPECT_EQ(e.VoltHigh, 0x0A);
  EXPECT_EQ(e.VoltLetter, 'E');
  EXPECT_EQ(e.FirmwareVersion, 342u);
  EXPECT_EQ(e.Word5E, link::bytes_le::get16(p.data(), 0x5E));
  EXPECT_EQ(e.Word5C, link::bytes_le::get16(p.data(), 0x5C));
  EXPECT_EQ(e.ModeByte, 2);
  EXPECT_STREQ(e.Code88.data(), "Q345");
  EXPECT_STREQ(e.Code60.data(), "O007");
  EXPECT_EQ(e.Cleared, 0);
  // A mode byte of 3 is copied as 0, unlike 2.
  p[0x5B] = 3;
  ApplyParaToEngine();
  EXPECT_EQ(gEngineParaCopy.ModeByte, 0);
  link::ResetPrinterPara();
}

TEST_F(ServicesTest, AParameterReadRunsTheHookInstalledForIt) {
  std::atomic<int> calls{0};
  // The hook is a plain function pointer, so the captureless lambda reaches the counter through
  // this static.
  static std::atomic<int>* seen = nullptr;
  seen = &calls;
  SetSpeedDirectionHook([](std::uint8_t, std::uint8_t) { seen->fetch_add(1); });
  EXPECT_EQ(GetPrinterPara(), 1);
  SetSpeedDirectionHook(nullptr);
  EXPECT_EQ(calls.load(), 1);
  // After the read, the sync copy equals the block, and the engine copy holds its firmware word
  // from 0x86.
  EXPECT_EQ(gPrinterParaSync, link::gPrinterPara);
  EXPECT_EQ(gEngineParaCopy.FirmwareVersion, link::bytes_le::get16(link::gPrinterPara.data(), 0x86));
}

}  // namespace
}  // namespace palvor::services
