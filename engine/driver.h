// The printer-driver interface: the job-state words and the API_ bodies behind
// the exported functions (InitPrinter, StartPrint, PrintALine, EndPrint,
// ClosePrint, AbortPrint, PausePrint, ContinuePrint, PopupOptUI).
//
// One job is open at a time; every function runs on its caller's thread and
// the calling order is fixed (InitPrinter, StartPrint, PrintALine per colour
// line, EndPrint, ClosePrint). The abort and pause requests may be written from
// any thread and are polled by the transmit thread through pLink, so they are
// atomics; the other words belong to the caller's thread but are atomics too
// where another thread may look at them (gJobOpen). Nothing here throws: the
// exported C functions (driver_api.cpp) catch at the boundary all the same.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

#include <optional>

#include "engine/driver_texts.h"
#include "engine/job_rules.h"
#include "link/swath_header.h"

namespace palvor::engine {

// ---- Job-state words ----
extern std::atomic<std::uint32_t> gJobOpen;       // 1 while a job is open
extern std::atomic<std::uint32_t> gAbortRequest;  // 1 after AbortPrint (pLink->StopReq)
extern std::atomic<std::uint32_t> gPauseRequest;  // 1 after PausePrint (pLink->PauseReq)
extern std::atomic<std::uint32_t> gSystemLcid;    // read at InitPrinter; 2052 selects Chinese texts
extern std::uint8_t gFirstLineState;              // 1 after InitPrinter, 2 once leading rows are fed
extern std::uint8_t gColorIndex;                  // colour of the next line in the raster row
extern std::uint32_t gTotalLines;                 // raster rows taken in
extern std::uint8_t gHalfWidth;                   // the print mode halves XDPI and Width
extern std::uint8_t gExtentState;                 // 0 job start, 1 extents hold a swath, 2 after EndPrint
extern std::uint32_t gExtentFirst;                // first non-empty column of the job (0xFFFFFFFF: none)
extern std::uint32_t gExtentLast;                 // last non-empty column
extern std::uint8_t gOneBitInput;                 // lines carry 1 bit per pixel
extern std::uint32_t gLineStride;                 // bytes of one staged colour line

// Values cached from StartPrint's argument as given (before the engine's changes).
struct StartValues {
  std::uint16_t XDPI = 0;
  std::uint32_t YDPI = 0;
  std::uint32_t Pass = 0;
  std::uint32_t Width = 0;
  std::uint32_t PadLineBytes = 0;  // length of the blank lines EndPrint feeds
};
extern StartValues gStartValues;
// Set by a fatal swath error: the job takes no more lines, EndPrint feeds nothing.
extern std::uint8_t gJobFatal;
// InitPrinter found a job open: the next StartPrint ends that job first.
extern std::uint8_t gInitWithJobOpen;
// The print mode the job runs in (Kest_SetPrintResoution at the job's opening).
extern std::uint8_t gJobMode;

inline constexpr std::uint32_t kLcidChinese = 2052;
inline constexpr std::uint32_t kLcidEnglish = 1033;
inline constexpr std::uint32_t kLineFatal = 0xFFFFFFFFu;

// ---- The API bodies ----
std::uint32_t API_InitPrinter();
std::uint32_t API_StartPrint(const JobProp* job);
std::uint32_t API_PrintALine(const std::uint8_t* line, std::uint32_t size);
std::uint32_t API_EndPrint();
std::uint32_t API_ClosePrint();
std::uint32_t API_AbortPrint();
std::uint32_t API_PausePrint();
std::uint32_t API_ContinuePrint();
void API_PopupOptUI();

// ---- Operations used elsewhere ----
// The abort request is 1 or the link's PrintStopFlag is set.
bool Kest_IsAbortOrStop();
// Area and length that the swath header carries for swath n of the open job
// (soft lines of the pass record, Width of the job, XDPI as given).
std::uint32_t Kest_CalcSwathArea(std::uint32_t n);
std::uint32_t Kest_CalcSwathLength(std::uint32_t n);
link::SwathMetrics Kest_SwathMetrics(std::uint32_t n);

// The link state a job starts from: channel order bytes, command record and
// queue, link flags, both request pointers, the requests cleared, the transmit
// thread's state words.
void Kest_ResetOutputState();
// The printer job: connect, transmit thread, commands 2 and 8; applies the
// print mode to gJobProp between the two. A process that holds no parameter
// block reads it first (command 3) and checks the job's rules against it. On
// failure everything it started is stopped again and the connection closed.
enum class OpenResult { kOpened, kConnectFail, kRefused };
OpenResult Kest_OpenPrinterJob(DriverText* refusal);
// The job's rules that depend on the parameter block: colour count for the
// head layout (not for test prints), a pass count of 1..255 after the print
// mode, soft lines above 0. The refusal text, or nothing when the job passes.
std::optional<DriverText> Kest_CheckBlockRules(const JobProp& job);
// The refusal the last StartPrint showed, or nothing when it showed none (it
// opened the job, or found one open). kConnectFail says the printer could not
// take the job (no answer, busy); every other text refuses the job itself.
std::optional<DriverText> Kest_LastStartRefusal();
// Releases the held swath, drains the queue, sends command 18 (skipped after a
// printer-side stop), stops the thread, closes the connection. Always 1.
int Kest_EndPrinterJob();

// The channel order bytes the job reset writes.
extern std::uint8_t gChannelOrder[8];

// ---- Locale ----
// The locale identifier from the first set of LC_ALL, LC_MESSAGES, LANG
// (zh_CN gives 2052; anything else, or nothing set, 1033).
std::uint32_t LcidFromLocaleNames(const char* lcAll, const char* lcMessages, const char* lang);
std::uint32_t Kest_ReadSystemLcid();

// ---- Line intake ----
// What the line intake did with one colour line.
enum class IntakeResult { kTaken, kSwathFailed };
// The line intake and pass loop behind PrintALine (staging, delay rings,
// passes, swaths). PrintALine calls it for every line of an open job once the
// abort and stop checks have passed, always with a whole line of the job's
// BytesPerLine (a shorter line arrives padded with zeros; size stays the
// caller's). The intake module installs its own; the default one stages
// nothing and only counts colours and raster rows.
using LineIntake = IntakeResult (*)(const std::uint8_t* line, std::uint32_t size);
void SetLineIntake(LineIntake intake);  // nullptr restores the default
LineIntake CurrentLineIntake();         // nullptr: the default
IntakeResult DefaultLineIntake(const std::uint8_t* line, std::uint32_t size);

// Rows EndPrint feeds after the last pass: layout 6 (T1 + 390) x YDPI / 180,
// others (T2 + 675) x YDPI / 180; never negative.
std::uint32_t Kest_GetTrailingLines(std::uint8_t headType, std::int16_t t1, std::int16_t t2, std::uint32_t ydpi);

// Clears every job-state word and request, forgets the cached values (tests).
void ResetDriverState();

// The engine's one reset entry point: the driver's job state, the job rules'
// values, the pass and format records and the head geometry (tests, tools).
void ResetEngine();

}  // namespace palvor::engine
