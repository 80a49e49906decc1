// The two formatter cores over a slot list.
//
// Literal: for every slot, byte column x, nozzle n and set bit of the source
// byte, one bit is set in the output, as the rule reads.
//
// Fast: for every slot and byte column x the four output columns the byte
// column touches form one 1,440-byte region (two 180-byte halves per column),
// which is written in place once. Nozzles are taken eight at a time: their
// eight source bytes form a 64-bit word; a word of zeros is skipped; otherwise
// each of the eight bit planes of the word, masked to bit 0 of every byte
// (one byte per nozzle), is shifted to the slot's channel bit and ORed onto
// the eight nozzles' bytes of its column half with one 64-bit access. A tail
// of fewer than eight nozzles is one more word (its missing rows read 0),
// written byte by byte.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/xp600_format.h"

namespace palvor::engine {

namespace {

constexpr std::uint32_t kColumn = 360;
constexpr std::uint32_t kHalf = 180;

struct Run {
  std::uint8_t* Out = nullptr;
  std::int64_t Columns = 0;  // whole columns inside the buffer
  std::uint32_t Stride = 0;
  bool Reverse = false;
  std::uint32_t MinX = 0xFFFFFFFFu;
  std::uint32_t MaxX = 0;
  bool Any = false;
};

Run Begin(std::span<std::uint8_t> out, const FmtInfo& fmt, std::uint32_t& first, std::uint32_t& last) {
  const std::size_t size = std::min<std::size_t>(out.size(), fmt.OutSize);
  std::memset(out.data(), 0, size);
  first = kNoFirstColumn;
  last = 0;
  Run r;
  r.Out = out.data();
  r.Columns = static_cast<std::int64_t>(size / kColumn);
  r.Stride = fmt.LineStride;
  r.Reverse = fmt.SwathDir == 1;
  return r;
}

void Finish(const Run& r, const FmtInfo& fmt, std::uint32_t& first, std::uint32_t& last) {
  if (!r.Any) return;
  // A reverse swath's extents come from the reverse offsets: the forward ones
  // would leave the window short of the columns the right edge was written to.
  first = static_cast<std::uint32_t>(static_cast<std::int64_t>(4) * r.MinX +
                                     (r.Reverse ? fmt.m_MinOffsetRev : fmt.m_MinOffset));
  last = 4 * r.MaxX + (r.Reverse ? fmt.m_MaxOffsetRev : fmt.m_MaxOffset);
}

void Note(Run& r, std::uint32_t x) {
  r.Any = true;
  r.MinX = std::min(r.MinX, x);
  r.MaxX = std::max(r.MaxX, x);
}

// Column of pixel t of byte column x for a slot at offset o.
std::int64_t ColumnOf(const Run& r, std::int64_t o, std::uint32_t x, std::uint32_t t) {
  const std::int64_t d = 4 * static_cast<std::int64_t>(x) + t;
  return r.Reverse ? o - d : o + d;
}

// The slot's channel bit; 0 for a channel map entry outside a byte.
std::uint8_t ChannelBit(const FmtInfo& fmt, std::uint32_t slot) {
  const std::uint8_t pos = fmt.ChannelMap[slot % 8];
  return pos < 8 ? static_cast<std::uint8_t>(1u << pos) : 0;
}

// Row pointers of nozzles a..e-1 (nullptr where the row lies outside the plane
// or is marked blank, and past nozzle 179, so that a tail group reads 0 there).
using RowTable = std::array<const std::uint8_t*, 180 + 7>;  // a tail group ends at most 7 past e
// False when every row is null.
bool RowPointers(const FmtSlot& s, std::uint32_t stride, RowTable& rows) {
  rows.fill(nullptr);
  if (stride == 0) return false;
  bool any = false;
  for (std::uint32_t n = s.NozzleFirst; n < std::min<std::uint32_t>(s.NozzleEnd, 180); ++n) {
    const std::uint64_t row = std::uint64_t{s.RowOffset} + n - s.NozzleFirst;
    if (row < s.Blank.size() && s.Blank[row] != 0) continue;
    const std::uint64_t at = row * stride;
    if (at + stride <= s.Plane.size()) {
      rows[n] = s.Plane.data() + at;
      any = true;
    }
  }
  return any;
}

// The nozzle words of byte columns x..x+7 for the eight rows at `rows`
// (null rows read 0): byte k of w[j] is rows[k][x + j]. Eight 64-bit loads,
// one per row, then an 8 x 8 byte transpose in three swap stages.
void Transpose8(const std::uint8_t* const* rows, std::uint32_t x, std::array<std::uint64_t, 8>& w) {
  for (std::uint32_t k = 0; k < 8; ++k) {
    w[k] = 0;
    if (rows[k]) std::memcpy(&w[k], rows[k] + x, 8);
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (auto& v : w) v = __builtin_bswap64(v);
  }
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint64_t t = ((w[k] >> 32) ^ w[k + 4]) & 0x00000000FFFFFFFFull;
    w[k] ^= t << 32;
    w[k + 4] ^= t;
  }
  for (std::uint32_t k : {0u, 1u, 4u, 5u}) {
    const std::uint64_t t = ((w[k] >> 16) ^ w[k + 2]) & 0x0000FFFF0000FFFFull;
    w[k] ^= t << 16;
    w[k + 2] ^= t;
  }
  for (std::uint32_t k = 0; k < 8; k += 2) {
    const std::uint64_t t = ((w[k] >> 8) ^ w[k + 1]) & 0x00FF00FF00FF00FFull;
    w[k] ^= t << 8;
    w[k + 1] ^= t;
  }
}

}  // namespace

void Kest_FormatRunLiteral(const FmtJob& job, std::span<std::uint8_t> out, const FmtInfo& fmt,
                           const FormatEnv& env, std::uint32_t& first, std::uint32_t& last) {
  Run r = Begin(out, fmt, first, last);
  if (!job.Run) return;
  for (std::uint32_t i = 0; i < job.Count; ++i) {
    const FmtSlot& s = job.Slots[i];
    const std::uint8_t bit = ChannelBit(fmt, s.Slot);
    const std::int64_t o = env.SlotOffset[s.Slot % 32];
    for (std::uint32_t x = 0; x < r.Stride; ++x) {
      for (std::uint32_t n = s.NozzleFirst; n < std::min<std::uint32_t>(s.NozzleEnd, 180); ++n) {
        const std::uint64_t at = (std::uint64_t{s.RowOffset} + n - s.NozzleFirst) * r.Stride + x;
        const std::uint8_t v = at < s.Plane.size() ? s.Plane[at] : 0;
        if (v == 0) continue;
        Note(r, x);
        for (std::uint32_t m = 0; m < 8; ++m) {
          if (!(v >> (7 - m) & 1)) continue;
          const std::int64_t c = ColumnOf(r, o, x, m / 2);
          if (c < 0 || c >= r.Columns) continue;
          r.Out[c * kColumn + (m % 2) * kHalf + n] |= bit;
        }
      }
    }
  }
  Finish(r, fmt, first, last);
}

void Kest_FormatRun(const FmtJob& job, std::span<std::uint8_t> out, const FmtInfo& fmt, const FormatEnv& env,
                    std::uint32_t& first, std::uint32_t& last) {
  Run r = Begin(out, fmt, first, last);
  if (!job.Run) return;
  constexpr std::uint32_t kMaxGroups = (180 + 7) / 8;
  RowTable rows{};
  // Nozzle words of a block of eight byte columns: block[j][g] is group g's
  // word at byte column x + j.
  std::array<std::array<std::uint64_t, kMaxGroups>, 8> block{};
  std::array<std::uint64_t, kMaxGroups> gathered{};
  std::array<std::uint64_t, 8> w8{};
  for (std::uint32_t i = 0; i < job.Count; ++i) {
    const FmtSlot& s = job.Slots[i];
    const std::uint8_t bit = ChannelBit(fmt, s.Slot);
    const unsigned shift = bit ? static_cast<unsigned>(__builtin_ctz(bit)) : 0;
    const std::int64_t o = env.SlotOffset[s.Slot % 32];
    const std::uint32_t a = s.NozzleFirst;
    const std::uint32_t e = std::min<std::uint32_t>(s.NozzleEnd, 180);
    if (a >= e) continue;
    // A slot whose rows are all blank (marked so, or outside its plane) adds nothing.
    if (!RowPointers(s, r.Stride, rows)) continue;
    const std::uint32_t full = (e - a) / 8;      // whole groups of eight nozzles
    const std::uint32_t tail = (e - a) % 8;      // nozzles of the last, partial group
    const std::uint32_t groups = full + (tail != 0 ? 1 : 0);
    for (std::uint32_t x = 0; x < r.Stride; ++x) {
      // The 180 rows are too many streams for the hardware prefetcher: each
      // row's next cache line is asked for while this one is being read.
      if ((x & 63) == 0 && x + 64 < r.Stride)
        for (std::uint32_t n = a; n < e; ++n)
          if (rows[n]) __builtin_prefetch(rows[n] + x + 64, 0, 3);
      const bool inBlock = (x & ~7u) + 8 <= r.Stride;
      if ((x & 7) == 0 && inBlock)
        for (std::uint32_t g = 0; g < groups; ++g) {
          Transpose8(rows.data() + a + 8 * g, x, w8);
          for (std::uint32_t j = 0; j < 8; ++j) block[j][g] = w8[j];
        }
      const std::uint64_t* words = gathered.data();
      if (inBlock) {
        words = block[x & 7].data();
      } else {
        for (std::uint32_t g = 0; g < groups; ++g) {
          std::uint64_t w = 0;
          for (std::uint32_t k = 0; k < 8; ++k)
            if (const std::uint8_t* row = rows[a + 8 * g + k]) w |= std::uint64_t{row[x]} << (8 * k);
          gathered[g] = w;
        }
      }
      std::uint64_t inked = 0;
      for (std::uint32_t g = 0; g < groups; ++g) inked |= words[g];
      if (inked == 0) continue;
      Note(r, x);
      if (!bit) continue;
      for (std::uint32_t t = 0; t < 4; ++t) {
        const std::int64_t c = ColumnOf(r, o, x, t);
        if (c < 0 || c >= r.Columns) continue;
        // Bit plane m of every group's word lands on its eight nozzles' bytes
        // of half m % 2 of pixel t's column: one run of 64-bit ORs per half.
        for (std::uint32_t h = 0; h < 2; ++h) {
          const std::uint32_t m = 2 * t + h;
          std::uint8_t* d = r.Out + c * kColumn + h * kHalf + a;
          for (std::uint32_t g = 0; g < full; ++g) {
            std::uint64_t cur;
            std::memcpy(&cur, d + 8 * g, 8);
            cur |= ((words[g] >> (7 - m)) & 0x0101010101010101ull) << shift;
            std::memcpy(d + 8 * g, &cur, 8);
          }
          if (tail == 0) continue;
          const std::uint64_t v = ((words[full] >> (7 - m)) & 0x0101010101010101ull) << shift;
          std::uint8_t* dt = d + 8 * full;
          if (std::endian::native == std::endian::little && tail == 4) {
            std::uint32_t cur;
            std::memcpy(&cur, dt, 4);
            cur |= static_cast<std::uint32_t>(v);
            std::memcpy(dt, &cur, 4);
          } else {
            for (std::uint32_t k = 0; k < tail; ++k) dt[k] |= static_cast<std::uint8_t>(v >> (8 * k));
          }
        }
      }
    }
  }
  Finish(r, fmt, first, last);
}

}  // namespace palvor::engine
