// Test prints: Hori2Test builds a job record for a calibration or check
// pattern, changes a few printer settings for the print, runs an ordinary job
// through the printer-driver functions with every colour line generated in
// memory (test_patterns.*), and puts the settings back on every return.
//
// The pattern table (PlanTestJob) and the colour-of-channel map are pure; the
// driver functions are reached through TestDriver so a test can record the
// calls. Hori2Test runs on the operator's thread, holds LinkOwner for the whole
// print and gives up at once when the link is held.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "engine/job_rules.h"
#include "link/printer_para.h"

namespace palvor::services {

// ---- Inputs the callers write before Hori2Test ----
extern std::uint8_t gTestResIndex;
extern std::uint16_t gTestSpeedCode;    // low byte: the speed of the patterns that keep it
extern std::uint8_t gTestPassCount;     // pattern 4
extern std::uint8_t gSoftTypeStep;      // pattern 4's soften code
extern std::uint32_t gMechTestLength;   // pattern 33, millimetres
extern std::array<std::uint8_t, 6> gMechColorFlags;  // pattern 33
extern std::int32_t gMechTestPattern;   // pattern 33's pattern combo
extern std::int32_t gMechTestMode;      // pattern 33's mode combo
extern std::int32_t gMakeupChannel;     // pattern 34's nozzle row, 0..11
// Colour of channel, patterns 18 and 19.
extern std::array<std::uint8_t, 6> gColorOfChan;

inline constexpr std::size_t kTestLineBufferSize = 8503;

// Width of a pattern of mm millimetres: int(xdpi x mm / 25.4 + 31) rounded
// down to a multiple of 32.
std::uint32_t TestPatternWidth(std::uint32_t xdpi, std::uint32_t mm);
// XDPI of the resolution index; family is Kest_GetJobBits12 (non-zero: 360 class).
std::uint32_t TestXdpiForIndex(std::uint8_t id, std::uint8_t index, std::uint8_t family);

struct TestInputs {
  std::uint8_t resIndex = 1;
  std::uint16_t speedCode = 0;
  std::uint8_t passCount = 1;
  std::uint32_t mechLength = 0;
};

struct TestJobPlan {
  engine::JobProp job;
  std::uint8_t direction = 0;  // printer byte 0x32 during the print
  std::uint8_t speed = 0;      // printer byte 0x31 during the print
  bool rowLoop = false;        // fed by TestRowLoop
};

// The job of pattern id; nothing for ids that are no pattern with a caller.
std::optional<TestJobPlan> PlanTestJob(std::uint8_t id, const TestInputs& in, std::uint8_t family);

// Builds gColorOfChan from the colour ink sequence of p.
void BuildColorOfChan(link::ConstParaSpan p);

// The driver functions a test print calls.
struct TestDriver {
  std::uint32_t (*InitPrinter)();
  std::uint32_t (*StartPrint)(const engine::JobProp* job);
  std::uint32_t (*PrintALine)(const std::uint8_t* line, std::uint32_t size);
  std::uint32_t (*EndPrint)();
  std::uint32_t (*ClosePrint)();
  bool (*IsAbortOrStop)();
  void (*SetSwathJobEnd)();
};
// The engine's functions.
TestDriver EngineTestDriver();
// Installs d (copied); nullptr restores the engine's.
void SetTestDriver(const TestDriver* d);

// The two feeding loops: 1 when every line was taken, 0 when one was refused.
int TestSwathLoop(std::uint8_t id, const engine::JobProp& job);
int TestRowLoop(std::uint8_t id, const engine::JobProp& job);

// 1 when the pattern was printed to the end (or id is no pattern), 0 when the
// job could not be started, a line was refused or the link is held.
int Hori2Test(std::uint8_t id);

// Resets the inputs and the driver to their start values (tests).
void ResetTestJob();

}  // namespace palvor::services
