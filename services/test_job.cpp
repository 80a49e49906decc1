// Hori2Test in its ten steps. Every setting it changes (printer bytes 0x32,
// 0x02, 0x31, the soften code, the white/colour order) and the two test-print
// flags are put back by one scope guard, so no return path can leave them
// changed; bits 6-7 of byte 0x43 stay cleared after a print that started, and
// are put back when the job could not be started. The job-end
// flag of the swath queue is set after StartPrint: the queue is reset when the
// job starts, and without the flag each swath would wait for the next one.
#include "services/test_job.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/driver.h"
#include "link/notifier.h"
#include "link/swath_queue.h"
#include "platform/trace.h"
#include "services/glyph_font.h"
#include "services/link_owner.h"
#include "services/test_patterns.h"

namespace palvor::services {

namespace off = link::para_off;

std::uint8_t gTestResIndex = 1;
std::uint16_t gTestSpeedCode = 0;
std::uint8_t gTestPassCount = 2;
std::uint8_t gSoftTypeStep = 3;
std::uint32_t gMechTestLength = 0;
std::array<std::uint8_t, 6> gMechColorFlags{};
std::int32_t gMechTestPattern = 0;
std::int32_t gMechTestMode = 0;
std::int32_t gMakeupChannel = 0;
std::array<std::uint8_t, 6> gColorOfChan = {3, 2, 1, 0, 4, 5};

namespace {

constexpr std::size_t kOffDecoded = 0x02;
constexpr std::size_t kOffSpeed = 0x31;
constexpr std::size_t kOffDirection = 0x32;
constexpr std::uint8_t kSoftenClose = 3;
constexpr std::uint32_t kPatternRowsPerSwath = 180;  // pattern 4

constexpr std::string_view kTooWideText =
    "The test pattern is too wide for the line buffer at this resolution; choose a lower resolution or a shorter "
    "length.";
constexpr std::string_view kTipCaption = "Tip";

// Row maps and channel list of the running test print (step 7).
std::array<std::uint8_t, 12> gTestRowMaps{};
std::array<std::uint8_t, 8> gTestChanList{};

std::uint32_t EngInit() { return engine::API_InitPrinter(); }
std::uint32_t EngStart(const engine::JobProp* j) { return engine::API_StartPrint(j); }
std::uint32_t EngLine(const std::uint8_t* l, std::uint32_t n) { return engine::API_PrintALine(l, n); }
std::uint32_t EngEnd() { return engine::API_EndPrint(); }
std::uint32_t EngClose() { return engine::API_ClosePrint(); }
bool EngAbort() { return engine::Kest_IsAbortOrStop(); }
void EngJobEnd() { link::Hr_SetSwathJobEnd(); }

TestDriver& Driver() {
  static TestDriver d = EngineTestDriver();
  return d;
}

// One 2R-style height: rows per swath times n.
constexpr std::uint32_t Swaths(std::uint32_t n) { return kTestRowsPerSwath * n; }

TestLineArgs LineArgs(const engine::JobProp& job) {
  TestLineArgs a;
  a.XDPI = job.XDPI;
  a.YDPI = job.YDPI;
  a.vsdMode = job.VsdMode;
  a.rowMaps = gTestRowMaps;
  a.colorOfChan = gColorOfChan;
  a.mechTestPattern = gMechTestPattern;
  a.mechTestMode = gMechTestMode;
  a.makeupChannel = gMakeupChannel;
  return a;
}

// Clears, generates and sends one colour line; false when it was refused.
bool FeedLine(std::uint8_t id, std::vector<std::uint8_t>& buf, std::uint32_t bytes, TestLineArgs& a) {
  std::fill(buf.begin(), buf.end(), std::uint8_t{0});
  const bool silent = id == 33 && a.color < gMechColorFlags.size() && gMechColorFlags[a.color] == 0;
  if (!silent) GenerateTestLine(std::span<std::uint8_t>(buf.data(), bytes), id, a);
  return Driver().PrintALine(buf.data(), bytes) != engine::kLineFatal;
}

// Puts back what Hori2Test changed, whatever way it returns.
class SettingsGuard {
public:
  explicit SettingsGuard(link::ParaSpan p)
      : p_(p),
        direction_(p[kOffDirection]),
        decoded_(p[kOffDecoded]),
        speed_(p[kOffSpeed]),
        soften_(engine::Kest_GetSoftenIntence(p)),
        whiteOrder_(engine::Kest_GetWhiteColorOrder(p)),
        outputMode_(p[off::kOutputMode]) {}
  // Once the job has started, bits 6-7 of byte 0x43 stay cleared after it; a
  // job that never started leaves the byte as it was.
  void JobStarted() { started_ = true; }
  ~SettingsGuard() {
    if (!started_)
      p_[off::kOutputMode] = static_cast<std::uint8_t>((p_[off::kOutputMode] & 0x3F) | (outputMode_ & 0xC0));
    engine::gTestPattern.store(0xFF, std::memory_order_release);
    engine::gTestPrinting.store(0, std::memory_order_release);
    p_[kOffDirection] = direction_;
    p_[kOffDecoded] = decoded_;
    p_[kOffSpeed] = speed_;
    engine::Kest_SetSoftenIntence(p_, soften_);
    engine::Kest_SetWhiteColorOrder(p_, whiteOrder_);
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

private:
  link::ParaSpan p_;
  std::uint8_t direction_, decoded_, speed_, soften_, whiteOrder_, outputMode_;
  bool started_ = false;
};

}  // namespace

std::uint32_t TestPatternWidth(std::uint32_t xdpi, std::uint32_t mm) {
  // xdpi x mm / 25.4 + 31 in whole numbers: (xdpi x mm x 10 + 31 x 254) / 254.
  const std::uint64_t w = (std::uint64_t{xdpi} * mm * 10 + 31 * 254) / 254;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(w, 0xFFFFFFFFu) & ~std::uint64_t{31});
}

std::uint32_t TestXdpiForIndex(std::uint8_t id, std::uint8_t index, std::uint8_t family) {
  const bool f360 = family != 0;
  if (id == 33) {
    if (index == 2) return 540;
    if (index == 3) return f360 ? 720 : 600;
    return f360 ? 360 : 300;
  }
  switch (index) {
    case 0: return 225;
    case 1: return f360 ? 360 : 300;
    case 2: return id == 2 ? (f360 ? 540 : 450) : 450;
    case 3: return f360 ? 720 : 600;
    case 4: return 900;
    case 5: return 1200;
    case 6: return 1800;
    case 7: return 2400;
    default: return 300;
  }
}

std::optional<TestJobPlan> PlanTestJob(std::uint8_t id, const TestInputs& in, std::uint8_t family) {
  const std::uint32_t famX = family != 0 ? 360 : 300;
  const std::uint32_t byIndex = TestXdpiForIndex(id, in.resIndex, family);
  const auto inForce = static_cast<std::uint8_t>(in.speedCode & 0xFF);
  TestJobPlan plan;
  engine::JobProp& j = plan.job;
  std::uint32_t mm = 0;
  j.YDPI = 180;
  j.Pass = 1;
  switch (id) {
    case 1: j.XDPI = famX; j.Height = Swaths(1); mm = 400; plan.direction = 10; plan.speed = 7; break;
    case 2: j.XDPI = byIndex; j.Height = Swaths(2); mm = 300; plan.direction = 11; plan.speed = inForce; break;
    case 4: {
      j.XDPI = famX;
      j.Pass = in.passCount;
      j.YDPI = 180u * in.passCount;
      j.Height = j.YDPI * 4064 / 254 + j.YDPI * 127 / 254;
      mm = 200;
      plan.direction = 11;
      plan.speed = 7;
      plan.rowLoop = true;
      break;
    }
    case 7: j.XDPI = famX; j.Height = Swaths(2); mm = 500; plan.direction = 10; plan.speed = 7; break;
    case 18: case 19: j.XDPI = byIndex; j.Height = Swaths(6); mm = 320; plan.direction = 10; plan.speed = inForce; break;
    case 22: case 24: j.XDPI = byIndex; j.Height = Swaths(2); mm = 320; plan.direction = 10; plan.speed = inForce; break;
    case 25: j.XDPI = 360; j.Height = Swaths(2); mm = 150; plan.direction = 10; plan.speed = inForce; break;
    case 26: j.XDPI = byIndex; j.Height = Swaths(2); mm = 150; plan.direction = 10; plan.speed = inForce; break;
    case 30: j.XDPI = famX; j.Height = Swaths(2); mm = 120; plan.direction = 10; plan.speed = 7; break;
    case 33: j.XDPI = byIndex; j.Height = Swaths(2); mm = in.mechLength; plan.direction = 11; plan.speed = inForce; break;
    case 34: j.XDPI = 360; j.YDPI = 600; j.Height = Swaths(1); mm = 520; plan.direction = 10; plan.speed = 5; break;
    default: return std::nullopt;
  }
  j.Signature = engine::kJobSignature;
  j.Colors = 6;
  j.Bits = 2;
  j.VsdMode = 1;
  j.Reserved = engine::kTestJobMarkA;
  j.Width = TestPatternWidth(j.XDPI, mm);
  j.PaperWidth = j.Width;
  j.BytesPerLine = j.Width / 4;
  return plan;
}

void BuildColorOfChan(link::ConstParaSpan p) {
  const std::array<std::uint8_t, 6> seq = {p[off::kChannelMap], p[off::kChannelMap + 1], p[off::kChannelMap + 2],
                                           p[off::kWhiteMask2], p[off::kWhiteMask2 + 1], p[off::kWhiteMask2 + 2]};
  const std::span<const std::uint8_t, 3> map(seq.data(), 3);
  std::array<std::uint8_t, 6> out = {3, 2, 1, 0, 4, 5};
  if (engine::Kest_CheckChannelMap(map)) {
    std::array<std::uint8_t, 6> first{}, second{};
    engine::Kest_ParseChannelSlots(map, first, second);
    for (std::uint8_t i = 0; i < 6; ++i)
      if (first[i] <= 5) out[5 - first[i]] = i;
  }
  for (auto& v : out)
    if (v <= 3) v = static_cast<std::uint8_t>(3 - v);
  gColorOfChan = out;
}

TestDriver EngineTestDriver() { return {EngInit, EngStart, EngLine, EngEnd, EngClose, EngAbort, EngJobEnd}; }

void SetTestDriver(const TestDriver* d) { Driver() = d ? *d : EngineTestDriver(); }

int TestSwathLoop(std::uint8_t id, const engine::JobProp& job) {
  if (job.BytesPerLine > kTestLineBufferSize) return 0;  // never sent past the line buffer
  const std::uint32_t bytes = job.BytesPerLine;
  std::vector<std::uint8_t> buf(kTestLineBufferSize);
  TestLineArgs a = LineArgs(job);
  const std::uint32_t swaths = (job.Height + kTestRowsPerSwath - 1) / kTestRowsPerSwath;
  for (std::uint32_t s = 0; s < swaths; ++s)
    for (std::uint32_t r = 0; r < kTestRowsPerSwath; ++r)
      for (std::uint32_t c = 0; c < job.Colors; ++c) {
        a.swath = s;
        a.row = r;
        a.color = c;
        if (!FeedLine(id, buf, bytes, a)) return 0;
      }
  return 1;
}

int TestRowLoop(std::uint8_t id, const engine::JobProp& job) {
  if (job.BytesPerLine > kTestLineBufferSize) return 0;  // never sent past the line buffer
  const std::uint32_t bytes = job.BytesPerLine;
  std::vector<std::uint8_t> buf(kTestLineBufferSize);
  TestLineArgs a = LineArgs(job);
  for (std::uint32_t r = 0; r < job.Height; ++r)
    for (std::uint32_t c = 0; c < job.Colors; ++c) {
      a.swath = 0;
      a.row = r;
      a.color = c;
      if (!FeedLine(id, buf, bytes, a)) return 0;
    }
  return 1;
}

int Hori2Test(std::uint8_t id) {
  link::ParaSpan p(link::gPrinterPara);
  // Step 1: the head family; the pattern's job.
  const std::uint8_t family = engine::Kest_GetJobBits12(p);
  const TestInputs in{gTestResIndex, gTestSpeedCode, gTestPassCount, gMechTestLength};
  const auto plan = PlanTestJob(id, in, family);
  if (!plan) return 1;
  if (plan->job.BytesPerLine > kTestLineBufferSize) {
    platform::TraceOut("test pattern %d: %u bytes per line exceed the line buffer\n", id, plan->job.BytesPerLine);
    link::ShowMessage(kTooWideText, kTipCaption);
    return 0;
  }
  auto lease = gLinkOwner().TryTake();
  if (!lease) return 0;
  SettingsGuard guard(p);  // step 10 on every return

  // Step 2.
  engine::gTestPrinting.store(1, std::memory_order_release);
  engine::gTestPattern.store(id, std::memory_order_release);
  const engine::JobProp job = plan->job;
  // Step 3.
  p[off::kOutputMode] = static_cast<std::uint8_t>(p[off::kOutputMode] & 0x3F);
  engine::Kest_SetSoftenIntence(p, kSoftenClose);
  engine::Kest_SetWhiteColorOrder(p, 0);
  // Step 4.
  p[kOffDirection] = plan->direction;
  p[kOffSpeed] = plan->speed;
  p[kOffDecoded] = 1;
  if (id == 4) engine::Kest_SetSoftenIntence(p, gSoftTypeStep);
  if (id == 18 || id == 19) BuildColorOfChan(p);
  // Step 5.
  ScaleGlyphFont(job.XDPI, job.YDPI);
  // Step 6.
  const TestDriver d = Driver();
  if (d.InitPrinter() == 0 || d.StartPrint(&job) == 0) return 0;
  guard.JobStarted();
  d.SetSwathJobEnd();
  // Step 7.
  engine::Kest_UnpackChanlist(std::span<const std::uint8_t, 4>(p.data() + off::kChannelMap, 4), gTestChanList);
  const auto rowMap = engine::Kest_BuildRowMap(std::span<const std::uint8_t, 3>(p.data() + off::kChannelMap, 3));
  std::copy(rowMap.begin(), rowMap.end(), gTestRowMaps.begin());
  std::copy(rowMap.begin(), rowMap.end(), gTestRowMaps.begin() + 6);
  // Step 8.
  const int fed = plan->rowLoop ? TestRowLoop(id, job) : TestSwathLoop(id, job);
  // Step 9: the job is ended on every path, so no open job swallows the next StartPrint.
  if (fed == 0 && !d.IsAbortOrStop()) platform::TraceOut("test pattern %d: a line was refused\n", id);
  d.EndPrint();
  d.ClosePrint();
  return fed;
}

void ResetTestJob() {
  gTestResIndex = 1;
  gTestSpeedCode = 0;
  gTestPassCount = 2;
  gSoftTypeStep = 3;
  gMechTestLength = 0;
  gMechColorFlags = {};
  gMechTestPattern = 0;
  gMechTestMode = 0;
  gMakeupChannel = 0;
  gColorOfChan = {3, 2, 1, 0, 4, 5};
  gTestRowMaps = {};
  gTestChanList = {};
  SetTestDriver(nullptr);
}

}  // namespace palvor::services
