// The exported driver functions: each forwards to its API_ body inside a catch
// of everything, so no exception crosses the C boundary. The second names are
// aliases of the same functions, not copies.
#include "engine/driver_api.h"

#include <cstddef>

#include "engine/driver.h"

using palvor::engine::JobProp;

// These asserts tie the C record to the engine's JobProp in size and at three field offsets, so a
// layout change on either side breaks the build.
static_assert(sizeof(PalvorJobProp) == sizeof(JobProp));
static_assert(offsetof(PalvorJobProp, XDPI) == offsetof(JobProp, XDPI));
static_assert(offsetof(PalvorJobProp, Colors) == offsetof(JobProp, Colors));
static_assert(offsetof(PalvorJobProp, Reserved) == offsetof(JobProp, Reserved));

extern "C" int InitPrinter(void) {
  try {
    return static_cast<int>(palvor::engine::API_InitPrinter());
  } catch (...) {
    // A caught exception gives 1, the result driver_api.h lists for this function.
    return 1;
  }
}

extern "C" int StartPrint(const PalvorJobProp* job) {
  // A null record is refused with 0 before any engine state is touched.
  if (job == nullptr) return 0;
  try {
    // Brace initialisation fills JobProp in member order, so its members must keep the C record's
    // field order.
    const JobProp j{job->Signature, job->XDPI,   job->YDPI, job->BytesPerLine, job->Height,  job->Width,
                    job->PaperWidth, job->Colors, job->Bits, job->Pass,         job->VsdMode, job->Reserved};
    return static_cast<int>(palvor::engine::API_StartPrint(&j));
  } catch (...) {
    // 0 is the refusal result.
    return 0;
  }
}

extern "C" uint32_t PrintALine(const void* line, uint32_t size) {
  try {
    return palvor::engine::API_PrintALine(static_cast<const std::uint8_t*>(line), size);
  } catch (...) {
    // kLineFatal is the value callers already treat as a job that takes no more lines.
    return palvor::engine::kLineFatal;
  }
}

extern "C" int EndPrint(void) {
  try {
    return static_cast<int>(palvor::engine::API_EndPrint());
  } catch (...) {
    return 1;
  }
}

extern "C" int ClosePrint(void) {
  try {
    return static_cast<int>(palvor::engine::API_ClosePrint());
  } catch (...) {
    return 1;
  }
}

extern "C" int AbortPrint(void) {
  try {
    return static_cast<int>(palvor::engine::API_AbortPrint());
  } catch (...) {
    return 1;
  }
}

extern "C" int PausePrint(void) {
  try {
    return static_cast<int>(palvor::engine::API_PausePrint());
  } catch (...) {
    return 1;
  }
}

extern "C" int ContinuePrint(void) {
  try {
    return static_cast<int>(palvor::engine::API_ContinuePrint());
  } catch (...) {
    return 1;
  }
}

// There is no result to report, so an exception is simply dropped.
extern "C" void PopupOptUI(void) {
  try {
    palvor::engine::API_PopupOptUI();
  } catch (...) {
  }
}

// GCC's alias attribute gives a second name to the same function, and the target must be defined
// in this translation unit.
extern "C" uint32_t WriteRipData(const void* line, uint32_t size) __attribute__((alias("PrintALine")));
extern "C" int EndRipData(void) __attribute__((alias("EndPrint")));
extern "C" int ExitPrinter(void) __attribute__((alias("ClosePrint")));
