// Soft-dot (feathering) masks: the choice of mask pair for a job's base dpi,
// pass count and soften level (Kest_GetPassSoftDots), and the job's soften
// table (BuildSoftenTable360), whose row j the pass splitters AND onto nozzle
// row j of every pass.
//
// Mask bytes hold four 2-bit pixel masks (0 drop, 3 keep); the pairs A and B
// are byte-wise complements. The 90, 45 and 60 dpi pairs are used in place;
// the 180-dpi pairs are copied into two static work buffers of 1 MiB, where
// levels 1 and 0 gain a duplicate of every table row rotated by a quarter of
// the row. The soft row count comes from Kest_PassSoftDotCount, the same count
// the soft-line rule uses.
#pragma once
#include <cstdint>
#include <span>

#include "engine/pass_info.h"

namespace palvor::engine {

inline constexpr std::uint32_t kSoftWorkBytes = 1u << 20;

// State left by the last Kest_GetPassSoftDots call.
extern std::uint32_t gSoftMaskWidth;      // W, bytes of one mask row (900 or 512)
extern const std::uint8_t* gSoftMaskA;    // rising mask rows
extern const std::uint8_t* gSoftMaskB;    // falling mask rows
extern std::uint16_t gSoftRows;           // s', the job's soft row count, even

// The two work buffers (the 180-dpi masks as prepared for the job).
std::span<const std::uint8_t> SoftWorkBufferA();
std::span<const std::uint8_t> SoftWorkBufferB();

// Soft row count s for base dpi, pass count and level; sets W and the A and B
// pointers.
std::uint32_t Kest_GetPassSoftDots(std::uint16_t baseDpi, std::uint32_t pass, std::uint8_t level);
// The same with the base dpi of gPrinterPara and the test-print flags.
std::uint32_t Kest_GetPassSoftDots(std::uint32_t pass, std::uint8_t level);

// Builds the soften table for info (BaseDpi rows of W bytes) and stores s'.
// false, with nothing written, when the table cannot hold BaseDpi x W bytes.
bool BuildSoftenTable360(std::span<std::uint8_t> table, const PassInfo& info);

// Restores the initial state (tests).
void ResetSoftDots();

}  // namespace palvor::engine
