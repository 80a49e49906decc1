// The pass splitter: for every colour plane, picks the raster rows that the
// nozzles print in one pass out of the colour's source buffer, ANDs on the
// pass's soften mask and, in the modes that halve the horizontal resolution,
// picks this pass's pixel columns; writes the nozzle rows into the colour's
// pass buffer, tests for an empty pass and sets the feed after the pass.
//
// Everything here is pure over the buffers it is given (SplitBuffers,
// SplitEnv): no I/O, no globals except in the overloads that name them.
// Every read and write is bounds-checked against the spans: a source row that
// lies outside its buffer, and a FIFO entry at or past the FIFO's count, read
// as a blank row; a pass row outside its buffer is not written.
//
// The table of members: one dispatcher (Kest_PassProcess) and fifteen
// splitters, each a small description (row start, colour range, line length,
// zero rows, mask, pick, empty test, feed) run by one common row loop.
// The 2-in-1 pass tables of one-bit jobs are not built: every job is stored
// with two bits per pixel.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "engine/job_buffers.h"
#include "engine/pass_info.h"

namespace palvor::engine {

// ---- The row FIFO ----
// Row number that reads as a blank row (an entry at or past the count).
inline constexpr std::uint32_t kBlankFifoRow = 0xFFFFFFFFu;
// Entry i, oldest first; kBlankFifoRow when i is at or past the count.
std::uint32_t Kest_GetFifoRow(const RowFifo& fifo, std::uint32_t i);
std::uint32_t Kest_GetFifoRow(std::uint32_t i);  // gRowFifo
// Drops the n oldest entries (all of them when n is at least the count).
void Kest_DropFifoRows(RowFifo& fifo, std::uint32_t n);
void Kest_DropFifoRows(std::uint32_t n);  // gRowFifo
// Appends a row number; false (nothing changed) when the FIFO is full.
bool Kest_PushFifoRow(RowFifo& fifo, std::uint32_t row);

// ---- Inputs ----
// The soften table: BaseDpi rows of Width bytes, and its soft row count s.
struct SoftenTable {
  std::span<const std::uint8_t> Rows;
  std::uint32_t Width = 0;
  std::uint32_t SoftRows = 0;
};

// Source buffers by set (0 the first set, 1 the second, 2 the third) and
// colour (0 Y, 1 M, 2 C, 3 K, 4.. the further colours), and the pass buffer
// of every colour. Row m of a source buffer starts at m x L, row j of a pass
// buffer at j x bytesperline.
struct SplitBuffers {
  std::array<std::array<std::span<const std::uint8_t>, kPlaneCount>, kRingSets> Src{};
  std::array<std::span<std::uint8_t>, kPlaneCount> Pass{};
  // Optional, one byte per pass-buffer row: the splitter sets it to 1 when it
  // clears the row and to 0 when it writes the row from the source, so a 1
  // always means the row holds zeros (the formatter skips such rows).
  std::array<std::span<std::uint8_t>, kPlaneCount> Blank{};
};

struct SplitEnv {
  const RowFifo* Fifo = nullptr;
  SoftenTable Soften;
  const std::array<std::uint8_t, 65536>* HalfEven = nullptr;  // a | b << 8 -> a0 a2 b0 b2
  const std::array<std::uint8_t, 65536>* HalfOdd = nullptr;   // a | b << 8 -> a1 a3 b1 b3
  std::uint8_t Layout = 4;  // head layout code (Kest_GetHeadType)
  std::uint8_t Order = 0;   // white/colour order, byte 0x49 bits 0-1
  // Rows by which each plane lags in pass-buffer row groups 0, 1 and 2 (the
  // delay of ring group 2, 1 and 0), for the layouts whose row groups take
  // their row phases from it (row_groups.h).
  std::array<std::array<std::int64_t, 3>, kPlaneCount> RowGroupLag{};
};

// ---- The dispatcher ----
// Splits one layer round of a pass: runs the splitter of info's PrintMode,
// layout and order, sets info.FeedLines and info.EmptyPass, and advances
// passSeq after the last splitter call of the last layer round.
void Kest_PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t& passSeq);
// The same over the job: gJobBuffers, gRowFifo, the soften table, the half
// tables, gPrinterPara, gPassInfo and gPassSeq.
void Kest_PassProcess();
// The buffers and environment of the running job (what the overload above uses).
SplitBuffers Kest_JobSplitBuffers();
SplitEnv Kest_JobSplitEnv();
// The running job's blank-row marks of colour c's pass buffer (see
// SplitBuffers::Blank), one byte per row of the pass buffer; empty when the
// job has no such buffer.
std::span<const std::uint8_t> Kest_JobPassBlankRows(std::uint32_t c);
// The running job's SplitEnv::RowGroupLag for the grouped layouts in modes 6 and 7.
std::array<std::array<std::int64_t, 3>, kPlaneCount> Kest_JobRowGroupLag();

// ---- The splitters ----
// n is the job's pass counter (gPassSeq) for this pass.
void KestTrue1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info, std::uint32_t n);
void Kest_HighResolutionTrue1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                         std::uint32_t n);
void Kest_HighResolutionTrue1PassProcessReverse(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                std::uint32_t n);
void Kest_HighResolutionTruePass2Process(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                         std::uint32_t n);
void Kest_HighSpeedTrue1PassProcess_BJ(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                       std::uint32_t n);
void Kest_HighSpeedTrue1PassProcess_BJReverse(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                              std::uint32_t n);
void Kest_HighSpeedTrue1PassProcess_BJ_Suz(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                           std::uint32_t n);
void Kest_HighYDPIResolutionTrue1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                             std::uint32_t n);
void Kest_HighYDPIResolutionTrue1PassProcess_OneHead(const SplitBuffers& bufs, const SplitEnv& env,
                                                     PassInfo& info, std::uint32_t n);
void Kest_HighYDPIResolutionTrue1PassProcess_White(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                   std::uint32_t n);
void Kest_HighYDPIResolutionTrue1PassProcess_CWC(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                 std::uint32_t n);
void Kest_HighXDPIResolution1PassProcess(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                         std::uint32_t n);
void Kest_HighXDPIResolution1PassProcess_OneHead(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                                 std::uint32_t n);
void Kest_HighXDPIResolution1PassProcess_White(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                               std::uint32_t n);
void Kest_HighXDPIResolution1PassProcess_CWC(const SplitBuffers& bufs, const SplitEnv& env, PassInfo& info,
                                             std::uint32_t n);

// ---- Horizontal picks (pure, tested by tables) ----
// a0 a2 b0 b2 and a1 a3 b1 b3 of two consecutive source bytes.
std::uint8_t Kest_EvenPixels(std::uint8_t a, std::uint8_t b);
std::uint8_t Kest_OddPixels(std::uint8_t a, std::uint8_t b);
// The four-way split of the four-phase mode-1 splitter, phase n mod 4,
// including its AND with 0x33 or 0xCC.
std::uint8_t Kest_QuarterPixels(std::uint8_t a, std::uint8_t b, std::uint32_t phase);

}  // namespace palvor::engine
