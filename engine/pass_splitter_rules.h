// The splitters' common description of one colour's share of a call, and the
// row loop that runs it (pass_splitter.cpp). Internal to the splitter.
#pragma once
#include <cstdint>
#include <limits>
#include <span>

#include "engine/pass_splitter.h"

namespace palvor::engine::split {

inline constexpr std::uint32_t kGroupRows = 180;  // rows of one row group of a pass buffer

enum class Pick : std::uint8_t { None, Even, Odd, HalfEven, HalfOdd, Quarter };

struct ColourRule {
  std::span<const std::uint8_t> Src;  // the colour's source buffer of the call's set
  std::span<std::uint8_t> Dst;        // its pass buffer
  std::span<std::uint8_t> Blank;      // its pass buffer's blank-row marks (SplitBuffers::Blank)
  std::uint32_t GroupRow = 0;         // first pass row written
  std::uint32_t Q = 0;                // row start in the FIFO
  std::int64_t ZeroRows = 0;          // pass rows j < ZeroRows are cleared
  std::int64_t ZeroFrom = std::numeric_limits<std::int64_t>::max();  // and rows j >= ZeroFrom
  bool Masked = false;
  bool Rotated = false;
  bool Reverse = false;  // pass row j from nozzle row R-1-j
  Pick PickKind = Pick::None;
  std::uint32_t Phase = 0;  // the four-way split's phase
};

std::uint32_t SourceRowIndex(const PassInfo& info, std::uint32_t q, std::uint32_t k);
std::span<const std::uint8_t> SourceRow(const SplitEnv& env, std::span<const std::uint8_t> src, std::uint32_t L,
                                        std::uint32_t i);
// Writes the R rows of one colour.
void RunColour(const ColourRule& c, const SplitEnv& env, const PassInfo& info, std::uint32_t p);
// True when every source row the rule reads is blank.
bool RowsBlank(const ColourRule& c, const SplitEnv& env, const PassInfo& info);

}  // namespace palvor::engine::split
