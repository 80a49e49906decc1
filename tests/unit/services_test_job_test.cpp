// The test-job builder: the pattern table, the colour-of-channel map, and
// Hori2Test against a recording driver (call order, the settings in force at
// StartPrint, the settings put back on every path).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/job_rules.h"
#include "link/notifier.h"
#include "link/printer_para.h"
#include "services/link_owner.h"
#include "services/test_job.h"

namespace palvor::services {
namespace {

namespace off = link::para_off;
using engine::JobProp;

// Each row gives one pattern id and head family with the JobProp, direction and speed PlanTestJob
// must produce. Signature, colours, bits, mode and reserved must come out the same for every row.
TEST(TestJobPlan, PatternTable) {
  struct Case {
    std::uint8_t id, family, index, passes;
    std::uint32_t mech, xdpi, ydpi, width, bpl, height, pass;
    std::uint8_t dir, speed;
  };
  // In every row BytesPerLine is Width / 4, which matches the two bits per pixel checked below:
  // 5696 / 4 = 1424. Rows whose width depends on resolution and length compute it with
  // TestPatternWidth rather than a literal.
  const Case cases[] = {
      {1, 1, 1, 2, 0, 360, 180, 5696, 1424, 720, 1, 10, 7},
      {1, 0, 1, 2, 0, 300, 180, 4736, 1184, 720, 1, 10, 7},
      {4, 1, 1, 4, 0, 360, 720, 2848, 712, 11880, 4, 11, 7},
      {4, 2, 1, 2, 0, 360, 360, 2848, 712, 5940, 2, 11, 7},
      {18, 1, 1, 2, 0, 360, 180, 4544, 1136, 4320, 1, 10, 0x34},
      {19, 3, 1, 2, 0, 360, 180, 4544, 1136, 4320, 1, 10, 0x34},
      {34, 0, 1, 2, 0, 360, 600, 7392, 1848, 720, 1, 10, 5},
      {34, 1, 3, 2, 0, 360, 600, 7392, 1848, 720, 1, 10, 5},
      {2, 1, 2, 2, 0, 540, 180, TestPatternWidth(540, 300), TestPatternWidth(540, 300) / 4, 1440, 1, 11, 0x34},
      {2, 0, 2, 2, 0, 450, 180, TestPatternWidth(450, 300), TestPatternWidth(450, 300) / 4, 1440, 1, 11, 0x34},
      {22, 1, 2, 2, 0, 450, 180, TestPatternWidth(450, 320), TestPatternWidth(450, 320) / 4, 1440, 1, 10, 0x34},
      {24, 0, 3, 2, 0, 600, 180, TestPatternWidth(600, 320), TestPatternWidth(600, 320) / 4, 1440, 1, 10, 0x34},
      {25, 0, 5, 2, 0, 360, 180, TestPatternWidth(360, 150), TestPatternWidth(360, 150) / 4, 1440, 1, 10, 0x34},
      {26, 0, 0, 2, 0, 225, 180, TestPatternWidth(225, 150), TestPatternWidth(225, 150) / 4, 1440, 1, 10, 0x34},
      {7, 0, 5, 2, 0, 300, 180, TestPatternWidth(300, 500), TestPatternWidth(300, 500) / 4, 1440, 1, 10, 7},
      {30, 1, 5, 2, 0, 360, 180, 1728, 432, 1440, 1, 10, 7},
      {33, 1, 2, 2, 100, 540, 180, TestPatternWidth(540, 100), TestPatternWidth(540, 100) / 4, 1440, 1, 11, 0x34},
      {33, 0, 3, 2, 100, 600, 180, TestPatternWidth(600, 100), TestPatternWidth(600, 100) / 4, 1440, 1, 11, 0x34},
      {33, 1, 6, 2, 100, 360, 180, TestPatternWidth(360, 100), TestPatternWidth(360, 100) / 4, 1440, 1, 11, 0x34},
      {22, 1, 9, 2, 0, 300, 180, TestPatternWidth(300, 320), TestPatternWidth(300, 320) / 4, 1440, 1, 10, 0x34},
  };
  for (const auto& c : cases) {
    // The aggregate fills the resolution index, 0x1234, the pass count and the mech value, in that
    // order; 0x1234 is the same in every case.
    const TestInputs in{c.index, 0x1234, c.passes, c.mech};
    const auto plan = PlanTestJob(c.id, in, c.family);
    ASSERT_TRUE(plan) << int(c.id);
    const JobProp& j = plan->job;
    const std::string what = "id " + std::to_string(c.id) + " family " + std::to_string(c.family);
    EXPECT_EQ(j.XDPI, c.xdpi) << what;
    EXPECT_EQ(j.YDPI, c.ydpi) << what;
    EXPECT_EQ(j.Width, c.width) << what;
    EXPECT_EQ(j.PaperWidth, c.width) << what;
    EXPECT_EQ(j.BytesPerLine, c.bpl) << what;
    EXPECT_EQ(j.Height, c.height) << what;
    EXPECT_EQ(j.Pass, c.pass) << what;
    EXPECT_EQ(plan->direction, c.dir) << what;
    EXPECT_EQ(plan->speed, c.speed) << what;
    // Only pattern 4 is planned with rowLoop set.
    EXPECT_EQ(plan->rowLoop, c.id == 4) << what;
    EXPECT_EQ(j.Signature, 0x5555u);
    EXPECT_EQ(j.Colors, 6u);
    EXPECT_EQ(j.Bits, 2u);
    EXPECT_EQ(j.VsdMode, 1u);
    EXPECT_EQ(j.Reserved, 0xABCEu);
  }
  // Ids outside the table, 0 and 255 included, get no plan at all.
  for (const std::uint8_t id : {0, 3, 5, 6, 8, 9, 10, 17, 20, 21, 23, 27, 31, 32, 35, 36, 255})
    EXPECT_FALSE(PlanTestJob(id, TestInputs{}, 1)) << int(id);
}

TEST(TestJobPlan, WidthRule) {
  // The expected widths fit xdpi × length / 25.4, plus 31, cleared down to a multiple of 32: 360 ×
  // 400 / 25.4 ≈ 5669, + 31 ≈ 5700, down to 5696; 360 × 520 gives about 7370 + 31 = 7401, down to
  // 7392.
  EXPECT_EQ(TestPatternWidth(360, 400), 5696u);
  EXPECT_EQ(TestPatternWidth(360, 520), 7392u);
  EXPECT_EQ(TestPatternWidth(0, 400), 0u);   // int(31) & ~31
  EXPECT_EQ(TestPatternWidth(254, 1), 32u);  // exactly 10 + 31 = 41 -> 32
  // With the largest length the exact width is not pinned; the result only has to stay a multiple
  // of 32.
  EXPECT_EQ(TestPatternWidth(2400, 0xFFFFFFFFu) % 32, 0u);
}

// The three bytes at kChannelMap hold the ink sequence. When it is all zero or repeats a code, the
// map stays the identity 0..5; otherwise the six entries are rearranged.
TEST(TestJobColorOfChan, FromTheInkSequence) {
  struct Case {
    std::uint8_t b0, b1, b2;
    std::array<std::uint8_t, 6> want;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00, {0, 1, 2, 3, 4, 5}},
      {0x21, 0x43, 0x11, {0, 1, 2, 3, 4, 5}},  // code 1 twice: not a sequence
      {0x21, 0x43, 0x65, {3, 2, 1, 0, 4, 5}},
      {0x65, 0x43, 0x21, {4, 5, 1, 0, 3, 2}},
  };
  for (const auto& c : cases) {
    link::PrinterParaBlock p{};
    p[off::kChannelMap] = c.b0;
    p[off::kChannelMap + 1] = c.b1;
    p[off::kChannelMap + 2] = c.b2;
    // Prefilling with 9, which is outside 0..5, makes any entry BuildColorOfChan leaves unwritten
    // fail the comparison.
    gColorOfChan = {9, 9, 9, 9, 9, 9};
    BuildColorOfChan(p);
    EXPECT_EQ(gColorOfChan, c.want) << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2);
  }
}

// ---- The recording driver ----
struct Recorder {
  // Driver call names in order. Call merges consecutive lines into one "Line" entry, so all of a
  // print's lines show as one.
  std::vector<std::string> calls;
  std::uint32_t initResult = 1, startResult = 1;
  // The default -1 never equals a line index, so no line is refused.
  long failLineAt = -1;  // index of the line answered 0xFFFFFFFF
  bool abort = false;
  long lines = 0;
  JobProp job{};
  // Seen at StartPrint.
  std::uint8_t dir = 0, speed = 0, byte2 = 0, soften = 0, white = 0, top = 0, printing = 0, pattern = 0;
  // Counts of inked lines by line index mod 6, the six lines fed for each row.
  std::array<long, 6> nonBlank{};
  // Row numbers (line index / 6) whose line at index 3 of the row is entirely 0xFF.
  std::vector<long> fullRowsOfColor3;
};
// The driver entries are plain function pointers with no context argument, so they reach the
// fixture's recorder through this global; SetUp sets it and TearDown clears it.
Recorder* gRec = nullptr;

void Call(const char* name) {
  // Only a "Line" right after "Line" is dropped; any other name is appended each time.
  if (gRec->calls.empty() || gRec->calls.back() != name || std::string(name) != "Line") gRec->calls.push_back(name);
}

std::uint32_t RecInit() {
  Call("Init");
  return gRec->initResult;
}
std::uint32_t RecStart(const JobProp* j) {
  Call("Start");
  // Parameters are read at the moment Start is called, so the recorder holds the settings in force
  // for the print, not the ones restored afterwards.
  const auto& p = link::gPrinterPara;
  gRec->job = *j;
  gRec->dir = p[0x32];
  gRec->speed = p[0x31];
  gRec->byte2 = p[0x02];
  gRec->soften = engine::Kest_GetSoftenIntence(p);
  gRec->white = engine::Kest_GetWhiteColorOrder(p);
  // Only bits 6-7 of byte 0x43 are kept; SetUp sets them, and a started job is expected to have
  // them clear here.
  gRec->top = p[0x43] & 0xC0;
  gRec->printing = engine::gTestPrinting.load();
  gRec->pattern = engine::gTestPattern.load();
  return gRec->startResult;
}
std::uint32_t RecLine(const std::uint8_t* l, std::uint32_t n) {
  Call("Line");
  const long i = gRec->lines++;
  // Every fed line must be exactly the job's BytesPerLine long.
  EXPECT_EQ(n, gRec->job.BytesPerLine);
  // full starts false for n == 0, so an empty line counts as neither inked nor full.
  bool any = false, full = n > 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    any = any || l[k] != 0;
    full = full && l[k] == 0xFF;
  }
  if (any) ++gRec->nonBlank[static_cast<std::size_t>(i % 6)];
  if (full && i % 6 == 3) gRec->fullRowsOfColor3.push_back(i / 6);
  // Answering 0xFFFFFFFF instead of n at the chosen index simulates a refused line.
  return i == gRec->failLineAt ? 0xFFFFFFFFu : n;
}
std::uint32_t RecEnd() {
  Call("End");
  return 1;
}
std::uint32_t RecClose() {
  Call("Close");
  return 1;
}
bool RecAbort() { return gRec->abort; }
void RecJobEnd() { Call("JobEnd"); }

class Messages final : public link::Notifier {
public:
  // Keeps each message text so a test can count the boxes shown; the caption is ignored.
  void MessageBox(std::string_view text, std::string_view) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

class Hori2TestTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The global block is saved first because SetUp overwrites it and TearDown copies it back,
    // leaving other tests unaffected.
    saved_ = link::gPrinterPara;
    ResetTestJob();
    gRec = &rec_;
    const TestDriver d{RecInit, RecStart, RecLine, RecEnd, RecClose, RecAbort, RecJobEnd};
    SetTestDriver(&d);
    link::SetNotifier(&messages_);
    auto& p = link::gPrinterPara;
    // Zeroing the block and then setting distinct bytes makes any byte Hori2Test changes and fails
    // to restore show up against before_.
    p.fill(0);
    p[0x32] = 0x77;
    p[0x31] = 0x66;
    p[0x02] = 0x55;
    p[0x43] = 0xC0 | 0x01;  // top bits set, soften code 1
    p[off::kWhiteOrder] = 0x02;
    link::bytes_le::put16(p.data(), off::kJobBits, 0x1000);  // the 360 family
    gTestSpeedCode = 0x0206;
    before_ = p;
  }
  void TearDown() override {
    // The notifier is detached before the fixture's Messages member goes away.
    link::SetNotifier(nullptr);
    ResetTestJob();
    gRec = nullptr;
    link::gPrinterPara = saved_;
  }
  // Everything Hori2Test changes is back; bits 6-7 of 0x43 are clear after a
  // job that started and as they were after one that could not start.
  void ExpectPutBack(bool started = true) {
    auto want = before_;
    if (started) want[0x43] &= 0x3F;
    EXPECT_EQ(link::gPrinterPara, want);
    // Pattern 0xFF and printing 0 are the idle values expected once Hori2Test returns.
    EXPECT_EQ(engine::gTestPattern.load(), 0xFF);
    EXPECT_EQ(engine::gTestPrinting.load(), 0);
  }
  using Calls = std::vector<std::string>;
  Recorder rec_;
  Messages messages_;
  link::PrinterParaBlock saved_{}, before_{};
};

// Every pattern runs the full call order, with JobEnd between Start and the first line, and has
// its own direction, speed, soften and resolution in force at Start.
TEST_F(Hori2TestTest, EachPatternRunsWithItsSettings) {
  struct Case {
    std::uint8_t id;
    std::uint8_t dir, speed, soften;
    std::uint32_t xdpi;
  };
  const Case cases[] = {{1, 10, 7, 3, 360},  {2, 11, 6, 3, 540},  {4, 11, 7, 2, 360},  {7, 10, 7, 3, 360},
                        {18, 10, 6, 3, 450}, {19, 10, 6, 3, 450}, {22, 10, 6, 3, 450}, {24, 10, 6, 3, 450},
                        {25, 10, 6, 3, 360}, {26, 10, 6, 3, 450}, {30, 10, 7, 3, 360}, {33, 11, 6, 3, 540},
                        {34, 10, 5, 3, 360}};
  // These globals are set once and apply to every case.
  gTestResIndex = 2;
  gTestPassCount = 2;
  gSoftTypeStep = 2;
  gMechTestLength = 50;
  gMechColorFlags = {1, 1, 1, 1, 1, 1};
  for (const auto& c : cases) {
    // A fresh recorder for each case, so calls and line counts don't accumulate.
    rec_ = Recorder{};
    EXPECT_EQ(Hori2Test(c.id), 1) << int(c.id);
    EXPECT_EQ(rec_.calls, (Calls{"Init", "Start", "JobEnd", "Line", "End", "Close"})) << int(c.id);
    EXPECT_EQ(rec_.dir, c.dir) << int(c.id);
    EXPECT_EQ(rec_.speed, c.speed) << int(c.id);
    // Byte 0x02 was 0x55 and the white order was 2 in SetUp; at Start they must read 1 and 0.
    EXPECT_EQ(rec_.byte2, 1) << int(c.id);
    EXPECT_EQ(rec_.soften, c.soften) << int(c.id);
    EXPECT_EQ(rec_.white, 0) << int(c.id);
    EXPECT_EQ(rec_.top, 0) << int(c.id);
    EXPECT_EQ(rec_.printing, 1) << int(c.id);
    EXPECT_EQ(rec_.pattern, c.id);
    EXPECT_EQ(rec_.job.XDPI, c.xdpi) << int(c.id);
    // Swath patterns feed whole 720-row swaths, so the row count is the height rounded up to a
    // multiple of 720: 720 stays 720, and 721 would become 1440. Pattern 4 feeds exactly Height
    // rows.
    const long rows = c.id == 4 ? static_cast<long>(rec_.job.Height) : (rec_.job.Height + 719) / 720 * 720;
    EXPECT_EQ(rec_.lines, rows * 6) << int(c.id);
    ExpectPutBack();
  }
}

TEST_F(Hori2TestTest, LoopsRefuseALineLongerThanTheirBuffer) {
  // Starts from pattern 1's plan and only widens the line past the buffer.
  JobProp job = PlanTestJob(1, TestInputs{}, 1)->job;
  job.BytesPerLine = kTestLineBufferSize + 1;
  // Both loops reject the job before feeding anything, so no line reaches the driver.
  EXPECT_EQ(TestSwathLoop(1, job), 0);
  EXPECT_EQ(TestRowLoop(1, job), 0);
  EXPECT_EQ(rec_.lines, 0);
}

TEST_F(Hori2TestTest, StepPatternFedRowByRow) {
  // At four passes pattern 4 plans 720 dpi vertically and 11,880 rows, as in the table.
  gTestPassCount = 4;
  ASSERT_EQ(Hori2Test(4), 1);
  EXPECT_EQ(rec_.job.YDPI, 720u);
  EXPECT_EQ(rec_.job.Height, 11880u);
  EXPECT_EQ(rec_.lines, 11880L * 6);
  // Only rows 180 and 11,700 have a colour-3 line that is fully 0xFF; at two passes the same rows
  // are 90 and 5,850.
  EXPECT_EQ(rec_.fullRowsOfColor3, (std::vector<long>{180, 11700}));
}

// With only the first colour flag set, only lines at index mod 6 = 0 may carry ink.
TEST_F(Hori2TestTest, MechTestPrintsOnlyTheCheckedColours) {
  gMechTestLength = 100;
  gMechTestMode = 9;
  gMechColorFlags = {1, 0, 0, 0, 0, 0};
  ASSERT_EQ(Hori2Test(33), 1);
  EXPECT_GT(rec_.nonBlank[0], 0);
  for (std::size_t c = 1; c < 6; ++c) EXPECT_EQ(rec_.nonBlank[c], 0) << c;
}

// Whether Start is refused, a line is refused, the job aborts or it prints, the block and the
// pattern globals end as ExpectPutBack requires. A refused Start skips JobEnd, the lines, End and
// Close.
TEST_F(Hori2TestTest, EveryPathPutsTheSettingsBack) {
  struct Case {
    const char* what;
    std::uint32_t startResult;
    long failAt;
    bool abort;
    int result;
    Calls calls;
  };
  const Case cases[] = {
      {"start refused", 0, -1, false, 0, {"Init", "Start"}},
      {"line refused", 1, 100, false, 0, {"Init", "Start", "JobEnd", "Line", "End", "Close"}},
      {"aborted", 1, 5, true, 0, {"Init", "Start", "JobEnd", "Line", "End", "Close"}},
      {"printed", 1, -1, false, 1, {"Init", "Start", "JobEnd", "Line", "End", "Close"}},
  };
  for (const auto& c : cases) {
    rec_ = Recorder{};
    rec_.startResult = c.startResult;
    rec_.failLineAt = c.failAt;
    rec_.abort = c.abort;
    EXPECT_EQ(Hori2Test(1), c.result) << c.what;
    EXPECT_EQ(rec_.calls, c.calls) << c.what;
    // The line at failAt is the last one fed: failAt 100 means 101 lines.
    if (c.failAt >= 0) { EXPECT_EQ(rec_.lines, c.failAt + 1) << c.what; }
    // Bits 6-7 of 0x43 are expected clear only when Start was accepted.
    ExpectPutBack(c.startResult != 0);
  }
}

// Byte 0x43 keeps its value if Init or Start is refused. When both succeed, only bits 6-7 are
// cleared: 0x7F becomes 0x3F and 0x81 becomes 0x01.
TEST_F(Hori2TestTest, ARefusedStartLeavesByte43AsItWas) {
  struct Case {
    std::uint8_t before;
    std::uint32_t init, start;
    std::uint8_t after;
  };
  const Case cases[] = {
      {0xC1, 1, 0, 0xC1}, {0x41, 1, 0, 0x41}, {0x81, 0, 1, 0x81}, {0xFF, 0, 0, 0xFF}, {0x01, 1, 0, 0x01},
      {0xC1, 1, 1, 0x01}, {0x7F, 1, 1, 0x3F}, {0x81, 1, 1, 0x01},
  };
  for (const auto& c : cases) {
    rec_ = Recorder{};
    rec_.initResult = c.init;
    rec_.startResult = c.start;
    auto& p = link::gPrinterPara;
    p[0x43] = c.before;
    // before_ is refreshed to this case's byte so that ExpectPutBack compares against it.
    before_ = p;
    Hori2Test(34);
    EXPECT_EQ(p[0x43], c.after) << std::hex << int(c.before) << " init " << c.init << " start " << c.start;
    ExpectPutBack(c.init != 0 && c.start != 0);
  }
}

TEST_F(Hori2TestTest, NothingHappensForNoPatternAHeldLinkOrATooWideLine) {
  // Ids with no pattern return 1 without calling the driver.
  for (const std::uint8_t id : {0, 3, 9, 35, 99}) EXPECT_EQ(Hori2Test(id), 1) << int(id);
  EXPECT_TRUE(rec_.calls.empty());
  {
    // The lease holds the link until the end of this block; meanwhile Hori2Test returns 0 and
    // calls nothing.
    auto lease = gLinkOwner().TryTake();
    ASSERT_TRUE(lease);
    EXPECT_EQ(Hori2Test(1), 0);
  }
  EXPECT_TRUE(rec_.calls.empty());
  // 2,000 mm at 720 dpi: 14,160 bytes per line, past the 8,503-byte line buffer.
  gMechTestLength = 2000;
  gTestResIndex = 3;
  // The line too long for the buffer makes Hori2Test return 0 before Init and show one message,
  // leaving the parameters and the link as they were.
  EXPECT_EQ(Hori2Test(33), 0);
  EXPECT_TRUE(rec_.calls.empty());
  EXPECT_EQ(messages_.texts.size(), 1u);
  EXPECT_EQ(link::gPrinterPara, before_);
  EXPECT_FALSE(gLinkOwner().Held());
}

}  // namespace
}  // namespace palvor::services
