// The job-state words, the request functions, the swath metrics, the locale and
// the default line intake. Everything here is small and free of I/O except the
// locale read of the environment.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/driver.h"
#include "platform/trace.h"
#include "engine/driver_jobparts.h"
#include "engine/head_geometry.h"
#include "engine/pass_info.h"
#include "link/net_link.h"

namespace palvor::engine {

std::atomic<std::uint32_t> gJobOpen{0};
std::atomic<std::uint32_t> gAbortRequest{0};
std::atomic<std::uint32_t> gPauseRequest{0};
std::atomic<std::uint32_t> gSystemLcid{kLcidEnglish};
std::uint8_t gFirstLineState = 0;
std::uint8_t gColorIndex = 0;
std::uint32_t gTotalLines = 0;
std::uint8_t gHalfWidth = 0;
std::uint8_t gExtentState = 0;
std::uint32_t gExtentFirst = 0xFFFFFFFFu;
std::uint32_t gExtentLast = 0;
std::uint8_t gOneBitInput = 0;
std::uint32_t gLineStride = 0;
StartValues gStartValues{};
std::uint8_t gJobFatal = 0;
std::uint8_t gChannelOrder[8] = {};

namespace {

using platform::TraceOut;

std::atomic<LineIntake> gLineIntake{nullptr};
std::vector<std::uint8_t> gShortLine;  // a short line padded to the job's length

// "zh_CN", "zh_CN.UTF-8", "zh_CN@x", "zh": Simplified Chinese.
bool IsSimplifiedChinese(std::string_view name) {
  auto ends_here = [&](std::size_t at) { return at == name.size() || name[at] == '.' || name[at] == '@'; };
  if (name.substr(0, 2) != "zh") return false;
  if (ends_here(2)) return true;
  return name.substr(2, 3) == "_CN" && ends_here(5);
}

}  // namespace

std::uint32_t LcidFromLocaleNames(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* v : {lcAll, lcMessages, lang}) {
    if (v == nullptr || *v == '\0') continue;
    return IsSimplifiedChinese(v) ? kLcidChinese : kLcidEnglish;
  }
  return kLcidEnglish;
}

std::uint32_t Kest_ReadSystemLcid() {
  return LcidFromLocaleNames(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

std::uint32_t API_InitPrinter() {
  gSystemLcid.store(Kest_ReadSystemLcid(), std::memory_order_release);
  link::pLink->StopReq.store(&gAbortRequest, std::memory_order_release);
  link::pLink->PauseReq.store(&gPauseRequest, std::memory_order_release);
  // A job left open stays open here: the next StartPrint ends it first, so that
  // its transmit thread and buffers are never forgotten.
  if (gJobOpen.load(std::memory_order_acquire) != 0) gInitWithJobOpen = 1;
  gAbortRequest.store(0, std::memory_order_release);
  gPauseRequest.store(0, std::memory_order_release);
  gTotalLines = 0;
  gColorIndex = 0;
  link::pLink->ErrorCode.store(0, std::memory_order_release);
  gExtentFirst = 0xFFFFFFFFu;
  gExtentLast = 0;
  gExtentState = 0;
  gFirstLineState = 1;
  gHalfWidth = 0;
  return 1;
}

std::uint32_t API_AbortPrint() {
  gAbortRequest.store(1, std::memory_order_release);
  TraceOut("API_AbortPrint\n");
  return 1;
}

std::uint32_t API_PausePrint() {
  gPauseRequest.store(1, std::memory_order_release);
  TraceOut("API_PausePrint\n");
  return 1;
}

std::uint32_t API_ContinuePrint() {
  gPauseRequest.store(0, std::memory_order_release);
  TraceOut("API_ContinuePrint\n");
  return 1;
}

bool Kest_IsAbortOrStop() {
  return gAbortRequest.load(std::memory_order_acquire) == 1 ||
         link::pLink->PrintStopFlag.load(std::memory_order_acquire) == 1;
}

std::uint32_t Kest_CalcSwathArea(std::uint32_t n) {
  return Kest_CalcSwathArea(n, gPassInfo.SoftLines, gJobProp.Width, gStartValues.XDPI);
}

std::uint32_t Kest_CalcSwathLength(std::uint32_t n) { return Kest_CalcSwathLength(n, gPassInfo.SoftLines); }

link::SwathMetrics Kest_SwathMetrics(std::uint32_t n) {
  return link::SwathMetrics{Kest_CalcSwathArea(n), Kest_CalcSwathLength(n)};
}

std::uint32_t Kest_GetTrailingLines(std::uint8_t headType, std::int16_t t1, std::int16_t t2, std::uint32_t ydpi) {
  const std::int64_t base = headType == 6 ? std::int64_t{t1} + 390 : std::int64_t{t2} + 675;
  if (base <= 0) return 0;
  const std::uint64_t n = static_cast<std::uint64_t>(base) * ydpi / 180;
  TraceOut("addlines:%d\n", static_cast<int>(n));
  return static_cast<std::uint32_t>(n);
}

void SetLineIntake(LineIntake intake) { gLineIntake.store(intake, std::memory_order_release); }

LineIntake CurrentLineIntake() { return gLineIntake.load(std::memory_order_acquire); }

IntakeResult DefaultLineIntake(const std::uint8_t*, std::uint32_t) {
  if (++gColorIndex < gJobProp.Colors) return IntakeResult::kTaken;
  gColorIndex = 0;
  ++gTotalLines;
  Kest_CountStoredRow();
  return IntakeResult::kTaken;
}

std::uint32_t API_PrintALine(const std::uint8_t* line, std::uint32_t size) {
  if (Kest_IsAbortOrStop()) return kLineFatal;
  if (gJobOpen.load(std::memory_order_acquire) == 0) return size;
  if (gJobFatal != 0) return kLineFatal;
  // The intake reads a whole line of the job; a shorter one (or none) is taken
  // padded with zeros instead of being read past its end.
  const std::uint8_t* whole = line;
  if (line == nullptr || size < gStartValues.PadLineBytes) {
    gShortLine.assign(gStartValues.PadLineBytes, 0);
    if (line != nullptr) std::memcpy(gShortLine.data(), line, size);
    TraceOut("PrintALine: short line of %u bytes, %u expected\n", size, gStartValues.PadLineBytes);
    whole = gShortLine.data();
  }
  LineIntake intake = gLineIntake.load(std::memory_order_acquire);
  const IntakeResult r = intake != nullptr ? intake(whole, size) : DefaultLineIntake(whole, size);
  if (r == IntakeResult::kTaken) return size;
  if (Kest_IsAbortOrStop()) {
    TraceOut("Print Abort !");
    return size;
  }
  // The buffers stay until ClosePrint: the caller still calls EndPrint and
  // ClosePrint, and neither may touch memory that is already gone.
  TraceOut("\n Printer Fatal Error !!!\n");
  gJobFatal = 1;
  return kLineFatal;
}

void ResetDriverState() {
  gJobOpen = 0;
  gAbortRequest = 0;
  gPauseRequest = 0;
  gSystemLcid = kLcidEnglish;
  gFirstLineState = 0;
  gColorIndex = 0;
  gTotalLines = 0;
  gHalfWidth = 0;
  gExtentState = 0;
  gExtentFirst = 0xFFFFFFFFu;
  gExtentLast = 0;
  gOneBitInput = 0;
  gLineStride = 0;
  gStartValues = StartValues{};
  gJobFatal = 0;
  gInitWithJobOpen = 0;
  gJobMode = 0;
  std::memset(gChannelOrder, 0, sizeof gChannelOrder);
  SetLineIntake(nullptr);
}

void ResetEngine() {
  ResetDriverState();
  ResetJobRules();
  ResetPassInfo();
  ResetHeadGeometry();
}

}  // namespace palvor::engine
