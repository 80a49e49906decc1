// The XP600 head formatter: turns the nozzle rows of the pass buffers by a
// right angle into the column-ordered data of one print head. Column c of an
// output buffer is 360 bytes: the high bits of the 180 nozzles' 2-bit pixels,
// then the low bits; in each byte, channel r is bit ChannelMap[r]. Each slot's
// columns start at the slot's offset and run right to left in reverse passes.
//
// Seven variants serve the head layouts; each is a list of slots, each slot a
// plane, a source row offset and a nozzle range, run by one core. The fast
// core turns eight nozzles' bytes at once (an 8 x 8 bit transpose), skips zero
// bytes and writes each 4-column (1,440-byte) region of a byte column once per
// slot; the literal core sets bit by bit as the rule is stated and is kept
// for the tests and the benchmark to compare against. Both check every row
// against its plane and every column against the output buffer: rows outside
// a plane read 0, columns outside the buffer are not written.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "engine/pass_info.h"

namespace palvor::engine {

inline constexpr std::uint32_t kNoFirstColumn = 0xFFFFFFFFu;

// What the formatter reads besides the planes and gFmtInfo.
struct FormatEnv {
  std::uint32_t XDPI = 0;
  std::uint8_t RawLayout = 0;    // byte 0xE6 bits 0-3
  std::uint8_t LayoutCode = 4;   // head layout code (Kest_GetHeadType)
  std::uint8_t NozzleShare = 0;  // byte 0xE4 bits 4-5
  bool TestPrint = false;
  // Column offset of every slot for the swath direction (Kest_GetSlotOffset).
  std::array<std::int64_t, 32> SlotOffset{};
};
// The environment of the running job for direction dir.
FormatEnv Kest_JobFormatEnv(std::uint32_t dir);

// A plane: rows of fmt.LineStride bytes; rows past its end read 0.
using FmtPlane = std::span<const std::uint8_t>;
// K, C, M, Y, colour 4, colour 5 (the pass buffers of colours 3, 2, 1, 0, 4, 5).
using SixPlanes = std::array<FmtPlane, 6>;
// The running job's pass buffer of a colour (0 Y, 1 M, 2 C, 3 K, 4..), empty
// when the job has none; and its six colour planes in the order above.
FmtPlane Kest_JobPassPlane(std::uint32_t colour);
SixPlanes Kest_JobSixPlanes();

void Kest_FormatProcessXP600_Normal(const SixPlanes& planes, std::span<std::uint8_t> out, const FmtInfo& fmt,
                                    const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                    std::uint32_t head);
void Kest_FormatProcess_XP600_OneHead_Three(const SixPlanes& planes, std::span<std::uint8_t> out,
                                            const FmtInfo& fmt, const FormatEnv& env, std::uint32_t& first,
                                            std::uint32_t& last, std::uint32_t head);
void Kest_FormatProcessXP600_color(const SixPlanes& planes, std::span<std::uint8_t> out, const FmtInfo& fmt,
                                   const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                   std::uint32_t head);
void Kest_FormatProcessXP600_White(FmtPlane a, FmtPlane b, std::span<std::uint8_t> out, const FmtInfo& fmt,
                                   const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                   std::uint32_t head);
void Kest_FormatProcessXP600_V(FmtPlane a, FmtPlane b, std::span<std::uint8_t> out, const FmtInfo& fmt,
                               const FormatEnv& env, std::uint32_t& first, std::uint32_t& last, std::uint32_t head);
void Kest_FormatProcess_XP600_OneHead_White_CWC(const SixPlanes& planes, FmtPlane c6, FmtPlane c7,
                                                std::span<std::uint8_t> out, const FmtInfo& fmt,
                                                const FormatEnv& env, std::uint32_t& first, std::uint32_t& last);
void Kest_FormatProcess_XP600_OneHead_White_DualW(const SixPlanes& planes, FmtPlane c6, FmtPlane c7,
                                                  std::span<std::uint8_t> out, const FmtInfo& fmt,
                                                  const FormatEnv& env, std::uint32_t& first, std::uint32_t& last,
                                                  std::uint32_t head);

// ---- The variants' slot lists (shared by both cores) ----
struct FmtSlot {
  std::uint32_t Slot = 0;
  FmtPlane Plane;
  std::uint32_t RowOffset = 0;
  std::uint32_t NozzleFirst = 0;  // a
  std::uint32_t NozzleEnd = 180;  // e
  // Optional, one byte per row of Plane: 1 where the row is known to hold
  // only zeros (the splitter's marks); the fast core does not read such rows.
  std::span<const std::uint8_t> Blank;
};
struct FmtJob {
  bool Run = false;  // the variant's requirement held
  std::array<FmtSlot, 12> Slots{};
  std::uint32_t Count = 0;
};
enum class FmtVariant : std::uint8_t { Normal, OneHeadThree, Color, White, V, Cwc, DualW };
// The slots a variant formats for the given arguments (six planes, then
// planes A/B or colours 6/7 as the variant reads them).
FmtJob Kest_FormatSlots(FmtVariant v, const SixPlanes& planes, FmtPlane a, FmtPlane b, const FmtInfo& fmt,
                        const FormatEnv& env, std::uint32_t head);

// The formatter calls of one layer round for a head layout: which variant
// with which head argument writes which head buffer (Out) and reports into
// which extents pair (Pair), the colours it reads as planes A and B, the white
// modes it runs in (bit L of WhiteModes) and the layer rounds it runs in. The
// pass loop makes these calls; the job start takes its written slots from them.
struct FormatCall {
  enum class Rounds : std::uint8_t { Every, First, White, Varnish };
  FmtVariant Variant = FmtVariant::Normal;
  std::uint32_t Head = 0;
  std::uint8_t Out = 0;
  std::uint8_t Pair = 0;
  std::uint32_t A = 0, B = 0;
  std::uint8_t WhiteModes = 0xFF;
  Rounds InRounds = Rounds::Every;
};
struct FormatCalls {
  std::array<FormatCall, 4> Calls{};
  std::uint32_t Count = 0;
};
FormatCalls Kest_LayoutFormatCalls(std::uint8_t layout);

// Runs a slot list into out (cleared first), with the fast or the literal core.
void Kest_FormatRun(const FmtJob& job, std::span<std::uint8_t> out, const FmtInfo& fmt, const FormatEnv& env,
                    std::uint32_t& first, std::uint32_t& last);
void Kest_FormatRunLiteral(const FmtJob& job, std::span<std::uint8_t> out, const FmtInfo& fmt,
                           const FormatEnv& env, std::uint32_t& first, std::uint32_t& last);

}  // namespace palvor::engine
