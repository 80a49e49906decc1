// The job lifecycle of the driver interface on the link's fake transport: every
// refusal (its text in both locales, nothing left open, the next job works),
// a whole job with commands 2, 8 and 18 carrying this job's values, a second
// StartPrint, the calls without a job, abort, a fatal swath error, a
// printer-side stop, and InitPrinter with a job left open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/driver.h"
#include "engine/driver_jobparts.h"
#include "engine/driver_texts.h"
#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/pass_info.h"
#include "platform/clock.h"
#include "platform/mapped_buffer.h"
#include "link/net_link.h"
#include "link/net_reply.h"
#include "link/swath_queue.h"
#include "tests/unit/engine_driver_fixture.h"
#include "tests/unit/eventually.h"

namespace palvor::engine {
namespace {

using test::DriverTest;
using test::GoodJob;

// Refusals caught before the driver reaches the printer leave the transport's record empty. A
// function rather than a constant gives each row its own empty vector.
std::vector<std::uint16_t> kNone() { return {}; }
// Create, start and end: what a job that opens and closes leaves on the wire. Refusals found after
// the printer job is created show these three, because the driver ends that job before giving up.
const std::vector<std::uint16_t> kOpenAndClose = {2, 8, 18};

// One job the driver must refuse. It carries the low nibble written into parameter byte 0xE6
// before the job, the text the notifier must show, and the command codes the printer must have
// received by the time StartPrint returns 0.
struct RefusalRow {
  const char* name;
  std::uint8_t layout;  // parameter byte 0xE6 bits 0-3
  JobProp job;
  DriverText text;
  std::vector<std::uint16_t> commands;  // what reached the printer
  // Left at 0 by most rows; the row that sets it gets it written into the parameter block before
  // InitPrinter. The next-job check always restores it to 0.
  std::uint8_t byteE4 = 0;              // parameter byte 0xE4 (bits 4-5: base dpi)
};

// Takes the job by value, so every row edits its own copy of GoodJob and no edit leaks into
// another row. The lambdas in the table capture nothing, which is why they convert to this plain
// function pointer.
JobProp With(JobProp j, void (*edit)(JobProp&)) {
  edit(j);
  return j;
}

// Builds a fresh table on each call, so the locale loop below replays identical jobs in both
// languages. Rows with kNone are refused on the job's own values alone. Rows with kOpenAndClose
// pass those checks and are refused only after the printer job exists.
std::vector<RefusalRow> RefusalRows() {
  return {
      {"width below 8", 4, With(GoodJob(), [](JobProp& j) { j.Width = 7; }), DriverText::kWidthTooSmall, kNone()},
      {"xdpi 0", 4, With(GoodJob(), [](JobProp& j) { j.XDPI = 0; }), DriverText::kXdpiZero, kNone()},
      {"no colours", 4, With(GoodJob(), [](JobProp& j) { j.Colors = 0; }), DriverText::kColorsOutOfRange, kNone()},
      {"eleven colours", 4, With(GoodJob(), [](JobProp& j) { j.Colors = 11; }), DriverText::kColorsOutOfRange,
       kNone()},
      {"layout 4, four colours", 4, With(GoodJob(), [](JobProp& j) { j.Colors = 4; }), DriverText::kColors6To10,
       kNone()},
      {"layout 12, nine colours", 12, With(GoodJob(), [](JobProp& j) { j.Colors = 9; }), DriverText::kColors4To8,
       kNone()},
      {"layout 8, seven colours", 8, With(GoodJob(), [](JobProp& j) { j.Colors = 7; }),
       DriverText::kColorsExactly6, kNone()},
      {"ydpi below 180", 4, With(GoodJob(), [](JobProp& j) { j.YDPI = 90; }), DriverText::kPassCountInvalid,
       kNone()},
      {"ydpi 46080", 4, With(GoodJob(), [](JobProp& j) { j.YDPI = 46080; }), DriverText::kPassCountInvalid,
       kNone()},
      {"no soft lines: 30 passes at base dpi 45", 4, With(GoodJob(), [](JobProp& j) { j.YDPI = 5400; }),
       DriverText::kSoftLinesZero, kNone(), 0x20},
      {"line longer than a ring row", 4, With(GoodJob(), [](JobProp& j) { j.BytesPerLine = 561; }),
       DriverText::kLineTooLong, kNone()},
      {"xdpi 1440", 4, With(GoodJob(), [](JobProp& j) { j.XDPI = 1440; j.Width = 1600; j.BytesPerLine = 400; }),
       DriverText::kXdpiAbove720, kOpenAndClose},
      {"slice count at the limit", 4, With(GoodJob(), [](JobProp& j) { j.Width = 116000; j.BytesPerLine = 1000; }),
       DriverText::kSwathTooWide, kOpenAndClose},
      {"layout 8, ydpi 720", 8, GoodJob(), DriverText::kLayout8Ydpi, kOpenAndClose},
      {"layout 9, ydpi 540", 9, With(GoodJob(), [](JobProp& j) { j.YDPI = 540; }), DriverText::kLayout9Ydpi,
       kOpenAndClose},
      // Layouts whose mode follows the resolution would take it from the XDPI's low byte.
      {"layout 6, xdpi 540", 6, With(GoodJob(), [](JobProp& j) { j.XDPI = 540; }), DriverText::kLayoutXdpi,
       kOpenAndClose},
      {"layout 8, xdpi 180", 8, With(GoodJob(), [](JobProp& j) { j.XDPI = 180; j.YDPI = 1080; }),
       DriverText::kLayoutXdpi, kOpenAndClose},
      {"layout 10, xdpi 600", 10, With(GoodJob(), [](JobProp& j) { j.XDPI = 600; }), DriverText::kLayoutXdpi,
       kOpenAndClose},
      {"layout 11, xdpi 300", 11, With(GoodJob(), [](JobProp& j) { j.XDPI = 300; }), DriverText::kLayoutXdpi,
       kOpenAndClose},
      // The high horizontal resolution with an odd pass count.
  };
}

// Groups the refusal cases under one name; all setup and teardown comes from DriverTest.
class DriverRefusal : public DriverTest {};

// Runs every row twice, once per locale, and follows each refusal with a good job on the same
// fixture. A refusal that left a session, a transmit thread or the open flag behind would make
// that good job fail or send extra commands.
TEST_F(DriverRefusal, EachRefusalShowsItsTextLeavesNothingOpenAndTheNextJobWorks) {
  for (const char* locale : {"C", "zh_CN.UTF-8"}) {
    // Only "C" maps to the English texts; the other locale in the list maps to the Chinese ones.
    const std::uint32_t lcid = std::string(locale) == "C" ? kLcidEnglish : kLcidChinese;
    for (const RefusalRow& row : RefusalRows()) {
      SCOPED_TRACE(std::string(row.name) + " in " + locale);
      ::setenv("LANG", locale, 1);
      // SetLayout changes only bits 0-3 of byte 0xE6. Bits set by earlier rows or by the fixture
      // in the upper nibble are kept.
      SetLayout(row.layout);
      link::gPrinterPara[0xE4] = row.byteE4;
      // Clears the recorded commands so Codes() shows only this row's traffic. The answering
      // printer is then installed again on the cleared transport.
      fx.transport.Clear();
      test::GoodPrinter(fx.transport);
      messages.clear();
      API_InitPrinter();
      EXPECT_EQ(API_StartPrint(&row.job), 0u);
      // The recorder stores each message as text, a bar, then caption. A refusal must produce
      // exactly one such entry with the caption "Error Tip".
      const std::string expected = std::string(DriverMessage(row.text, lcid)) + "|" + "Error Tip";
      EXPECT_EQ(messages.shown(), std::vector<std::string>{expected});
      EXPECT_EQ(Codes(), row.commands);
      EXPECT_EQ(gJobOpen.load(), 0u);
      // A null TxThread shows the transmit thread was stopped, as well as the open flag being
      // cleared.
      EXPECT_EQ(link::pLink->TxThread, nullptr);

      // The next job works.
      SetLayout(4);
      // Restores the defaults the good job needs. Row 0x20 in byte 0xE4 would otherwise leave a
      // different base resolution behind.
      link::gPrinterPara[0xE4] = 0;
      fx.transport.Clear();
      test::GoodPrinter(fx.transport);
      messages.clear();
      const JobProp good = GoodJob();
      API_InitPrinter();
      // ASSERT rather than EXPECT: if the good job fails to start, the ClosePrint and command
      // checks after it would mean nothing.
      ASSERT_EQ(API_StartPrint(&good), 1u);
      EXPECT_EQ(API_ClosePrint(), 1u);
      EXPECT_EQ(Codes(), kOpenAndClose);
      EXPECT_TRUE(messages.shown().empty());
    }
  }
}

// Some texts differ between locales only by letter case. The memory failure uses the caption
// "Error", unlike the "Error Tip" of the job refusals.
TEST_F(DriverRefusal, TextsDifferByLocaleWhereTheyShould) {
  EXPECT_EQ(DriverMessage(DriverText::kConnectFail, kLcidEnglish), "Connect fail !");
  EXPECT_EQ(DriverMessage(DriverText::kConnectFail, kLcidChinese), "connect fail !");
  EXPECT_EQ(DriverMessage(DriverText::kMemoryFail, kLcidEnglish), "Memory Fail");
  EXPECT_EQ(DriverMessage(DriverText::kMemoryFail, kLcidChinese), "Memory fail");
  EXPECT_EQ(DriverCaption(DriverText::kMemoryFail), "Error");
  EXPECT_EQ(DriverMessage(DriverText::kColorsExactly6, kLcidChinese), "颜色通道数目必须为6!");
  EXPECT_EQ(DriverMessage(DriverText::kLayout8Ydpi, kLcidEnglish), "unsupport resolution !");
}

// With open_result at 0, the fake layer's Open fails and IsOpen reports false. The job is refused
// with the connect text before any command is recorded.
TEST_F(DriverRefusal, ConnectionFailureShowsConnectFailAndLeavesNothingRunning) {
  layer.open_result = 0;
  const JobProp job = GoodJob();
  API_InitPrinter();
  EXPECT_EQ(API_StartPrint(&job), 0u);
  EXPECT_EQ(messages.shown(), std::vector<std::string>{"Connect fail !|Error Tip"});
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(gJobOpen.load(), 0u);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
  // Restoring the open result alone must be enough for the next job to start. So the failed
  // attempt may leave no state that blocks a retry.
  layer.open_result = 1;
  API_InitPrinter();
  EXPECT_EQ(API_StartPrint(&job), 1u);
}

// The create command gets a reply with print status 1, which the driver treats as a cancel. Every
// other command gets a plain reply. The driver must report this as a connection failure and stop
// its transmit thread.
TEST_F(DriverRefusal, AJobThePrinterCancelsAtCreateIsAConnectFailureWithNothingLeftRunning) {
  // The printer answers command 2 with a cancel (print status 1): the job stops.
  fx.transport.on_command = [](const test::Bytes& r) {
    if (r[0] == link::NET_CMD_JOB_CREATE) return std::vector<test::Bytes>{test::Reply(1, 0, 1)};
    return std::vector<test::Bytes>{test::Reply(r[0], 0)};
  };
  const JobProp job = GoodJob();
  API_InitPrinter();
  EXPECT_EQ(API_StartPrint(&job), 0u);
  EXPECT_EQ(messages.shown(), std::vector<std::string>{"Connect fail !|Error Tip"});
  EXPECT_EQ(gJobOpen.load(), 0u);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
}

// Memory is refused in two ways: an available-memory figure of 1 MiB, below the job's buffer plan,
// or the map-failure hook set to 3. Both come after create and start, so the printer job is ended
// with command 18.
TEST_F(DriverRefusal, AMemoryRefusalEndsThePrinterJobAndReleasesEverything) {
  const JobProp job = GoodJob();
  for (const bool lowFigure : {true, false}) {
    SCOPED_TRACE(lowFigure ? "available memory below the plan" : "a mapping fails");
    fx.transport.Clear();
    test::GoodPrinter(fx.transport);
    messages.clear();
    if (lowFigure)
      platform::SetAvailableMemoryForTests(std::uint64_t{1} << 20);
    else
      platform::SetMapFailureForTests(3);
    API_InitPrinter();
    EXPECT_EQ(API_StartPrint(&job), 0u);
    // The hooks are cleared before any check. A failing expectation then cannot leave them set for
    // the retry below or for the next test.
    platform::SetAvailableMemoryForTests(std::nullopt);
    platform::SetMapFailureForTests(std::nullopt);
    EXPECT_EQ(messages.shown(), std::vector<std::string>{"Memory Fail|Error"});
    EXPECT_EQ(Codes(), kOpenAndClose);
    EXPECT_EQ(gJobOpen.load(), 0u);
    EXPECT_EQ(link::pLink->TxThread, nullptr);
    // Both the flag and the swath buffer pointer must be reset. The allocated/released pair that
    // follows proves the buffers go with the job, not the process.
    EXPECT_FALSE(gJobBuffers.Allocated);
    EXPECT_EQ(gJobBuffers.SwathBuf, nullptr);
    API_InitPrinter();
    EXPECT_EQ(API_StartPrint(&job), 1u);
    EXPECT_TRUE(gJobBuffers.Allocated);
    EXPECT_EQ(API_ClosePrint(), 1u);
    EXPECT_FALSE(gJobBuffers.Allocated);
  }
}

class DriverJob : public DriverTest {};

// An eight-colour job checked while open and after it closes. While it is open only create (2) and
// start (8) have been sent. The end command follows only EndPrint/ClosePrint.
TEST_F(DriverJob, AJobSendsCreateStartAndEndWithItsOwnValues) {
  JobProp job = GoodJob();
  job.Colors = 8;
  link::gPrinterPara[0xE6] |= 0x40;  // no leading blank rows
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_EQ(gJobOpen.load(), 1u);
  EXPECT_EQ(Codes(), (std::vector<std::uint16_t>{2, 8}));
  const test::Bytes* start = LastCommand(link::NET_CMD_PRINT_START);
  ASSERT_NE(start, nullptr);
  // Byte 31 of the start command carries the job's colour count, here 8 rather than GoodJob's 6.
  EXPECT_EQ((*start)[31], 8);  // this job's colours
  // Bytes 16-19 are read as a little-endian 32-bit word. Only the low 30 bits are required to be
  // non-zero; the top two bits are left out of the check.
  const std::uint32_t steps = (*start)[16] | (*start)[17] << 8 | (*start)[18] << 16 | (*start)[19] << 24;
  EXPECT_NE(steps & 0x3FFFFFFF, 0u);
  // The swath header's metrics are this job's.
  EXPECT_EQ(link::CurrentSwathMetrics(1000).length, Kest_CalcSwathLength(1000));
  EXPECT_NE(link::CurrentSwathMetrics(1000).length, 0u);
  // The job holds its buffers and tables: the queue slots point into the swath buffer.
  EXPECT_TRUE(gJobBuffers.Allocated);
  // Every queue slot gets a buffer at StartPrint. The loop at the end of the test checks that
  // ClosePrint sets each one back to null.
  for (const auto& slot : link::gSwathQueue.Slots) EXPECT_NE(slot.Buffer, nullptr);
  EXPECT_NE(gPrintSliceNum, 0u);
  EXPECT_EQ(gFmtInfo.OutSize, MaxSwathSize);
  EXPECT_NE(gPassInfo.LinesPerPass, 0u);

  // Lines arrive one colour plane at a time: 8 colours x 3 = 24 calls make 3 whole rows, so
  // gTotalLines counts rows, not calls.
  std::vector<std::uint8_t> line(job.BytesPerLine, 0x55);
  for (std::uint32_t i = 0; i < job.Colors * 3; ++i) {
    EXPECT_EQ(API_PrintALine(line.data(), job.BytesPerLine), job.BytesPerLine);
  }
  EXPECT_EQ(gTotalLines, 3u);
  EXPECT_EQ(API_EndPrint(), 1u);
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(Codes(), kOpenAndClose);
  EXPECT_EQ(gJobOpen.load(), 0u);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
  EXPECT_TRUE(messages.shown().empty());
  EXPECT_FALSE(gJobBuffers.Allocated);
  for (const auto& slot : link::gSwathQueue.Slots) EXPECT_EQ(slot.Buffer, nullptr);
}

// Zeroing the block clears its decoded flag, so StartPrint first sends command 3, read in before
// the job. The flag then stays 1, and the second job sends only 2, 8 and 18.
TEST_F(DriverJob, AProcessWithoutAParameterBlockReadsItBeforeTheJob) {
  link::gPrinterPara.fill(0);
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_EQ(link::gPrinterPara[link::para_off::kDecoded], 1u);
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(Codes(), (std::vector<std::uint16_t>{3, 2, 8, 18}));
  // Held from now on: the next job reads nothing.
  fx.transport.Clear();
  test::GoodPrinter(fx.transport);
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(Codes(), kOpenAndClose);
}

TEST_F(DriverJob, OnlyTheHeadsAJobPrintsSizeItsSwath) {
  // Layout 4 with its white head 131,070 columns (word 208 at 0xFFFF, doubled
  // at 600 dpi, which formats at full width) from the colour head: a
  // six-colour job prints no white and starts with the colour head's slices;
  // an eight-colour job's white columns pass the slice limit and it is refused.
  SetLayout(4);
  // Writes 0xFFFF little-endian at offset 208 of the parameter block. This is the white head's
  // distance the comment above describes.
  link::bytes_le::put16(link::gPrinterPara.data(), 208, 0xFFFF);
  link::gPrinterPara[link::para_off::kPrintDir] = 10;
  JobProp job = GoodJob();
  job.XDPI = 600;
  job.Width = 1600;
  job.BytesPerLine = 400;
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_EQ(gJobProp.XDPI, 600u);
  // An upper bound on slices: the shown offset of 2700 plus the job's 1600 columns plus 128. A
  // swath sized for the idle white head would exceed it.
  EXPECT_LT(gPrintSliceNum, 2700u + 1600 + 128);
  // Neither the buffers nor the swaths' extents reach for the idle head.
  EXPECT_EQ(gMaxoffset, 2700u);
  EXPECT_EQ(gFmtInfo.m_MaxOffset, 2700u);
  // The slot size must stay under 32 MiB. The trailing note gives the 264 MiB that counting the
  // idle head would need.
  EXPECT_LT(gJobBuffers.Plan.SwathSlotBytes, std::uint64_t{32} << 20);  // 264 MiB with the idle head
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_TRUE(messages.shown().empty());

  job.Colors = 8;
  fx.transport.Clear();
  test::GoodPrinter(fx.transport);
  API_InitPrinter();
  // The same head placement with eight colours brings the white head into the job. Its distance
  // then exceeds the slice limit, so the job is refused with the swath-too-wide text in the
  // current system language.
  EXPECT_EQ(API_StartPrint(&job), 0u);
  EXPECT_EQ(messages.shown(),
            std::vector<std::string>{std::string(DriverMessage(DriverText::kSwathTooWide, gSystemLcid.load())) + "|Error Tip"});
  EXPECT_EQ(gJobOpen.load(), 0u);

  // A white head a real head's width away (1,000 units) prints.
  link::bytes_le::put16(link::gPrinterPara.data(), 208, 1000);
  link::gPrinterPara[link::para_off::kPrintDir] = 11;
  messages.clear();
  fx.transport.Clear();
  test::GoodPrinter(fx.transport);
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_GE(gPrintSliceNum, 2700u + 2000 + 1600);
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_TRUE(messages.shown().empty());
}

// A second StartPrint while a job is open returns success but starts nothing. Line stride, padded
// line length and XDPI keep the first job's values, and no second create or start is sent.
TEST_F(DriverJob, StartPrintWithAJobOpenOpensNothingAndKeepsTheOpenJobsValues) {
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  const StartValues before = gStartValues;
  const std::uint32_t stride = gLineStride;
  JobProp other = job;
  other.XDPI = 720;
  other.BytesPerLine = 5000;
  other.Width = 20000;
  EXPECT_EQ(API_StartPrint(&other), 1u);
  EXPECT_EQ(gStartValues.PadLineBytes, before.PadLineBytes);
  EXPECT_EQ(gStartValues.XDPI, before.XDPI);
  EXPECT_EQ(gLineStride, stride);
  EXPECT_EQ(Codes(), (std::vector<std::uint16_t>{2, 8}));
}

// Without an open job, close, end and line calls all report success. PrintALine echoes the size it
// was given, and nothing reaches the printer or the notifier.
TEST_F(DriverJob, CallsWithoutAJobDoNothingAndSucceed) {
  std::uint8_t line[16] = {};
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(API_EndPrint(), 1u);
  EXPECT_EQ(API_PrintALine(line, sizeof line), sizeof line);
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_TRUE(Codes().empty());
  EXPECT_TRUE(messages.shown().empty());
}

// After AbortPrint the next line is refused with kLineFatal. gColorIndex stays 0, showing the line
// was not counted into a colour plane.
TEST_F(DriverJob, AbortedJobTakesNoLineAndClosesCleanly) {
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  std::vector<std::uint8_t> line(job.BytesPerLine, 0);
  EXPECT_EQ(API_AbortPrint(), 1u);
  EXPECT_TRUE(Kest_IsAbortOrStop());
  EXPECT_EQ(API_PrintALine(line.data(), job.BytesPerLine), kLineFatal);
  EXPECT_EQ(gColorIndex, 0u);
  EXPECT_EQ(API_EndPrint(), 1u);
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(gJobOpen.load(), 0u);
  EXPECT_EQ(link::pLink->TxThread, nullptr);
  // The next job starts with the abort request cleared.
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_EQ(API_PrintALine(line.data(), job.BytesPerLine), job.BytesPerLine);
}

// After an abort ClosePrint sends no print end: the printer that takes the
// cancel ends the job at once, and one that answers nothing holds ClosePrint
// only for the cancel's time limit, not for the link's long reply waits.
TEST_F(DriverJob, AnAbortedJobClosesAfterTheCancelOrItsTimeLimit) {
  // The silent case swaps in a handler that answers nothing after the job has started. The cancel
  // then gets no reply, and ClosePrint must still return within 4000 ms of clock time.
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent printer" : "printer takes the cancel");
    fx.transport.Clear();
    GoodPrinter(fx.transport);
    const JobProp job = GoodJob();
    API_InitPrinter();
    ASSERT_EQ(API_StartPrint(&job), 1u);
    if (silent) fx.transport.SetOnCommand([](const test::Bytes&) { return std::vector<test::Bytes>{}; });
    API_AbortPrint();
    const platform::Tick start = platform::tick_now();
    EXPECT_EQ(API_ClosePrint(), 1u);
    // Measured on the fixture's paced fake clock, as the driver's own waits are.
    const std::uint32_t took = platform::elapsed_ms(start);
    EXPECT_LT(took, 4000u);
    EXPECT_EQ(link::pLink->TxThread, nullptr);
    EXPECT_EQ(gJobOpen.load(), 0u);
    const std::vector<std::uint16_t> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), std::uint16_t{18}), 0);
    EXPECT_NE(std::find(codes.begin(), codes.end(), std::uint16_t{link::NET_DEBUG_CANCEL}), codes.end());
    // Only the silent printer leaves the command-failed status. A printer that accepts the cancel
    // leaves the status OK although the job was aborted.
    EXPECT_EQ(link::pLink->ErrorCode.load(), silent ? link::kJobStatusCommandFailed : link::kJobStatusOk);
  }
}

// The operator stops the job just after the printer has acknowledged its print
// end: the job ended normally, its session is left open, and nothing follows.
TEST_F(DriverJob, AJobWhosePrintEndThePrinterTookEndsNormallyWhateverTheOperatorPressesAfter) {
  // Wraps the answering printer: when the print end arrives it first calls API_AbortPrint, then
  // gives the usual reply. The stop lands just as the end is acknowledged.
  fx.transport.on_command = [printer = fx.transport.on_command](const test::Bytes& c) {
    if (c[0] == link::NET_CMD_PRINT_END) API_AbortPrint();
    return printer(c);
  };
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_EQ(API_EndPrint(), 1u);
  // Taken after EndPrint, so the comparison covers only what ClosePrint does to the session.
  const int closes = layer.closes.load();
  EXPECT_EQ(API_ClosePrint(), 1u);
  // The abort request is still recorded, yet no cancel is sent and the status stays OK: the
  // acknowledged end takes precedence.
  EXPECT_EQ(gAbortRequest.load(), 1u);
  EXPECT_EQ(Codes(), kOpenAndClose);
  EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusOk);
  EXPECT_EQ(layer.closes.load(), closes) << "the session is not closed as after a failed cancel";
}

// A paused job is ended on another thread, whose EndPrint/ClosePrint block until the operator
// acts. The test then waits until 100 s of fake clock have passed before the operator continues or
// stops.
TEST_F(DriverJob, AJobClosedDuringALongPauseEndsNormallyWhenContinuedOrCancelsWhenStopped) {
  // The job is closed while paused; the operator continues, or stops, after
  // 100 s: longer than the print end's own limit.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "continued");
    // Resets the whole transmit fixture between the two passes, not only the command record, since
    // the pause leaves state in it.
    fx.Reset();
    test::GoodPrinter(fx.transport);
    const JobProp job = GoodJob();
    API_InitPrinter();
    ASSERT_EQ(API_StartPrint(&job), 1u);
    std::vector<std::uint8_t> line(job.BytesPerLine, 0x55);
    // Three rows of all six colours, so the job has printed data before it is paused.
    for (std::uint32_t i = 0; i < job.Colors * 3; ++i) {
      ASSERT_EQ(API_PrintALine(line.data(), job.BytesPerLine), job.BytesPerLine);
    }
    EXPECT_EQ(API_PausePrint(), 1u);
    // PausePrint only requests the pause. The test waits for the transmit state to reach
    // TX_ALL_PAUSE before starting the closer thread.
    ASSERT_TRUE(test::Eventually([&] { return link::gTxState.load() == link::TX_ALL_PAUSE; }));
    const platform::Tick t0 = clock.now();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      API_EndPrint();
      API_ClosePrint();
      closed = true;
    });
    // 100000 clock units stand for the 100 s in the comment. At most 60 s of real time is allowed
    // for the paced clock to get there.
    ASSERT_TRUE(test::Eventually([&] { return clock.now() - t0 >= 100000; }, std::chrono::seconds(60)));
    EXPECT_FALSE(closed.load()) << "the close waits for the operator";
    if (stop) {
      EXPECT_EQ(API_AbortPrint(), 1u);
    } else {
      EXPECT_EQ(API_ContinuePrint(), 1u);
    }
    closer.join();
    const auto codes = Codes();
    if (stop) {
      // A stop during the pause must send exactly one cancel and no print end.
      EXPECT_EQ(std::count(codes.begin(), codes.end(), link::NET_DEBUG_CANCEL), 1) << ::testing::PrintToString(codes);
      EXPECT_EQ(std::count(codes.begin(), codes.end(), link::NET_CMD_PRINT_END), 0);
    } else {
      // A continue sends one continue command, and the print end is the last thing sent.
      ASSERT_FALSE(codes.empty());
      EXPECT_EQ(codes.back(), link::NET_CMD_PRINT_END);
      EXPECT_EQ(std::count(codes.begin(), codes.end(), link::NET_DEBUG_CONTINUE), 1);
    }
    if (stop) {
      // Only ruled out: the stopped job must not finish with the command-failed status. No
      // particular status is required.
      EXPECT_NE(link::pLink->ErrorCode.load(), link::kJobStatusCommandFailed);
    } else {
      EXPECT_EQ(link::pLink->ErrorCode.load(), link::kJobStatusOk) << "the job ended normally";
    }
    EXPECT_EQ(gJobOpen.load(), 0u);
    EXPECT_EQ(link::pLink->TxThread, nullptr);
  }
}

// Setting PrintStopFlag directly stands for a stop reported by the printer. The next line is
// fatal, and ClosePrint sends no end, so only create and start are recorded.
TEST_F(DriverJob, PrinterSideStopSkipsDrainAndPrintEnd) {
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  link::pLink->PrintStopFlag = 1;
  std::uint8_t line[200] = {};
  EXPECT_EQ(API_PrintALine(line, sizeof line), kLineFatal);
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(Codes(), (std::vector<std::uint16_t>{2, 8}));
  EXPECT_EQ(link::pLink->TxThread, nullptr);
}

// A swath held back by the driver must be sent by ClosePrint with its NextStart rewritten to 0 and
// the hold cleared. The sending happens before the print end that closes the command list.
TEST_F(DriverJob, ClosePrintSendsTheHeldSwathWithNextStartZeroBeforePrintEnd) {
  fx.transport.on_swath_data = [](const test::Bytes&, std::uint32_t) {
    return std::vector<test::Bytes>{test::Reply(9, 0, 0, link::SWATH_CREAT_OK)};
  };
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  // Static, so the swath's data pointer stays valid until the transmit thread has sent it.
  static const std::uint8_t data[64] = {1, 2, 3};
  link::SwathRecord* held = link::Hr_GetEmptySwath();
  ASSERT_NE(held, nullptr);
  held->DataSize = sizeof data;
  held->Data = data;
  held->NextStart = 77;
  gSwathHold.Held = held;
  // No EndPrint: ClosePrint alone ends the job.
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(fx.transport.headers().size(), 1u);
  EXPECT_EQ(held->NextStart, 0u);
  EXPECT_EQ(gSwathHold.Held, nullptr);
  EXPECT_EQ(Codes(), kOpenAndClose);
}

// After a stop ClosePrint drops the held swath instead of sending it. The next job, refused for
// memory, must not send it either, so the transport records no swath header at any point.
TEST_F(DriverJob, AStoppedJobsHeldSwathIsDroppedNotSentLater) {
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  gSwathHold.Held = link::Hr_GetEmptySwath();
  link::pLink->PrintStopFlag = 1;
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(gSwathHold.Held, nullptr);
  EXPECT_TRUE(fx.transport.headers().empty());
  // The next job refused for memory ends its printer job without that swath.
  platform::SetAvailableMemoryForTests(std::uint64_t{1} << 20);
  API_InitPrinter();
  EXPECT_EQ(API_StartPrint(&job), 0u);
  platform::SetAvailableMemoryForTests(std::nullopt);
  EXPECT_TRUE(fx.transport.headers().empty());
}

// gTestPrinting lets layout 8 take seven colours at 720 dpi. Outside test printing the refusal
// table rejects both: seven colours as kColorsExactly6 and 720 dpi as kLayout8Ydpi.
TEST_F(DriverJob, TestPrintOfLayout8WithSevenColoursIsAccepted) {
  SetLayout(8);
  gTestPrinting = 1;
  JobProp job = GoodJob();
  job.Colors = 7;
  job.YDPI = 720;
  API_InitPrinter();
  EXPECT_EQ(API_StartPrint(&job), 1u);
  EXPECT_TRUE(messages.shown().empty());
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(Codes(), kOpenAndClose);
}

// InitPrinter alone does not close the open job, and the open flag stays 1. The next StartPrint
// sends that job's end (18) before its own create and start.
TEST_F(DriverJob, InitPrinterWithAJobOpenEndsThatJobAtTheNextStart) {
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  API_InitPrinter();
  EXPECT_EQ(gJobOpen.load(), 1u);
  ASSERT_EQ(API_StartPrint(&job), 1u);
  EXPECT_EQ(Codes(), (std::vector<std::uint16_t>{2, 8, 18, 2, 8}));
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(Codes(), (std::vector<std::uint16_t>{2, 8, 18, 2, 8, 18}));
}

// An intake that counts the lines it gets and fails on request.
struct CountingIntake {
  // Static and shared by every test that installs this intake, so each one clears it and sets fail
  // before use.
  static inline std::vector<std::uint32_t> sizes;
  static inline bool fail = false;
  // Records each size before deciding, so the count also shows calls that failed. With fail off,
  // it passes the line on to the driver's default intake.
  static IntakeResult Take(const std::uint8_t* line, std::uint32_t size) {
    sizes.push_back(size);
    if (fail) return IntakeResult::kSwathFailed;
    return DefaultLineIntake(line, size);
  }
};

// The first line goes through. The second makes the intake fail, so PrintALine returns kLineFatal.
// The third is refused without reaching the intake at all: two sizes recorded.
TEST_F(DriverJob, FatalSwathErrorStopsIntakeKeepsBuffersUntilClose) {
  CountingIntake::sizes.clear();
  CountingIntake::fail = false;
  SetLineIntake(&CountingIntake::Take);
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  std::vector<std::uint8_t> line(job.BytesPerLine, 0);
  EXPECT_EQ(API_PrintALine(line.data(), job.BytesPerLine), job.BytesPerLine);
  CountingIntake::fail = true;
  EXPECT_EQ(API_PrintALine(line.data(), job.BytesPerLine), kLineFatal);
  EXPECT_EQ(API_PrintALine(line.data(), job.BytesPerLine), kLineFatal);
  EXPECT_EQ(CountingIntake::sizes.size(), 2u);  // nothing taken after the error
  EXPECT_EQ(API_EndPrint(), 1u);
  // Ending a failed job feeds no padding or trailing lines. The buffers are kept until ClosePrint,
  // which still sends the end command.
  EXPECT_EQ(CountingIntake::sizes.size(), 2u);  // EndPrint feeds nothing
  EXPECT_EQ(API_ClosePrint(), 1u);
  EXPECT_EQ(Codes(), kOpenAndClose);
  EXPECT_EQ(gJobOpen.load(), 0u);
}

// An intake that keeps a copy of every line as the job's line length.
struct CopyingIntake {
  static inline std::vector<std::vector<std::uint8_t>> lines;
  static IntakeResult Take(const std::uint8_t* line, std::uint32_t size) {
    // Copies PadLineBytes bytes from the line it receives, the job's full line length. For a short
    // input this shows what the driver built, not the caller's bytes.
    lines.emplace_back(line, line + gStartValues.PadLineBytes);
    return DefaultLineIntake(line, size);
  }
};

// A 10-byte line yields a 200-byte line: the first 10 bytes are 0xAB and the other 190 are zero. A
// null line of size 0 yields 200 zeros, and PrintALine returns the size it was given.
TEST_F(DriverJob, AShortLineIsTakenPaddedWithZerosNeverReadPastItsEnd) {
  CopyingIntake::lines.clear();
  SetLineIntake(&CopyingIntake::Take);
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  const std::vector<std::uint8_t> shortLine(10, 0xAB);  // ASan catches any read past it
  EXPECT_EQ(API_PrintALine(shortLine.data(), 10), 10u);
  EXPECT_EQ(API_PrintALine(nullptr, 0), 0u);
  ASSERT_EQ(CopyingIntake::lines.size(), 2u);
  std::vector<std::uint8_t> expected(job.BytesPerLine, 0);
  std::fill_n(expected.begin(), 10, 0xAB);
  EXPECT_EQ(CopyingIntake::lines[0], expected);
  EXPECT_EQ(CopyingIntake::lines[1], std::vector<std::uint8_t>(job.BytesPerLine, 0));
}

TEST_F(DriverJob, SwathFailureAfterAbortStillReturnsTheSize) {
  CountingIntake::sizes.clear();
  CountingIntake::fail = true;
  // The abort is raised inside the intake, just before it reports a swath failure.
  SetLineIntake([](const std::uint8_t* l, std::uint32_t s) {
    gAbortRequest = 1;  // the abort arrives while the pass is built
    return CountingIntake::Take(l, s);
  });
  const JobProp job = GoodJob();
  API_InitPrinter();
  ASSERT_EQ(API_StartPrint(&job), 1u);
  std::vector<std::uint8_t> line(job.BytesPerLine, 0);
  // Because the abort came first, the failure is not treated as fatal. The call still returns the
  // line size and gJobFatal stays 0.
  EXPECT_EQ(API_PrintALine(line.data(), job.BytesPerLine), job.BytesPerLine);
  EXPECT_EQ(gJobFatal, 0u);
}

TEST_F(DriverJob, EndPrintPadsOnlyAPartialPassWithLinesOfTheJobsOwnLength) {
  // Blank lines are as long as the job's own lines.
  JobProp job = GoodJob();
  job.XDPI = 720;
  job.Width = 8000;
  job.BytesPerLine = 2000;
  job.Colors = 6;
  job.YDPI = 360;
  // T2 = -674: one trailing row per 180 dpi.
  link::bytes_le::put16(link::gPrinterPara.data(), 0x1C6, static_cast<std::uint16_t>(-674));
  for (const bool partial : {true, false}) {
    SCOPED_TRACE(partial ? "partial pass" : "complete pass");
    CountingIntake::sizes.clear();
    CountingIntake::fail = false;
    SetLineIntake(&CountingIntake::Take);
    API_InitPrinter();
    ASSERT_EQ(API_StartPrint(&job), 1u);
    // Read after StartPrint, since the rows per pass depend on this job's values.
    const PassRows rows = Kest_CurrentPassRows();
    ASSERT_GT(rows.LinesPerPass, 2u);
    // The partial case feeds 2 of the pass's rows, so EndPrint must add LinesPerPass - 2 blank
    // rows. The complete case feeds a whole pass and needs none.
    const std::uint32_t fed = partial ? 2 : rows.LinesPerPass;
    std::vector<std::uint8_t> line(job.BytesPerLine, 0);
    for (std::uint32_t i = 0; i < fed * job.Colors; ++i) API_PrintALine(line.data(), job.BytesPerLine);
    // Clears the counts so only the lines EndPrint itself feeds are counted.
    CountingIntake::sizes.clear();
    EXPECT_EQ(API_EndPrint(), 1u);
    // (T2 + 675) x 360 / 180 gives 2 rows, fewer than the colour planes'
    // delay (B + T1 at 360 dpi) and the strip hold back: those are fed.
    const std::uint32_t flush = Kest_JobFlushRows();
    // The flush is 360 + 1 + gLinesPerStrip + LinesPerPass rows, the delay and hold-back the
    // comment above names. It exceeds the 2 rows the trailing setting gives, so it decides the
    // count.
    EXPECT_EQ(flush, 360u + 1 + gLinesPerStrip + rows.LinesPerPass);
    const std::uint32_t trailing = flush;
    const std::uint32_t padding = partial ? rows.LinesPerPass - 2 : 0;
    // Padding and flush rows are both fed once per colour. With LinesPerPass L the partial case
    // gives (L - 2 + flush) x 6 lines, and every one is as long as the job's 2000-byte lines.
    EXPECT_EQ(CountingIntake::sizes.size(), (padding + trailing) * job.Colors);
    for (std::uint32_t s : CountingIntake::sizes) ASSERT_EQ(s, job.BytesPerLine);
    EXPECT_EQ(gExtentState, 2u);
    EXPECT_EQ(API_ClosePrint(), 1u);
  }
}

}  // namespace
}  // namespace palvor::engine
