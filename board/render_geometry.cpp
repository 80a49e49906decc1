// The carriage tables of the renderer. Every value is read from the parameter
// block at the moment of the call; nothing is cached, so a test may change the
// store between jobs.
#include "board/render_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace palvor::board::render {
namespace {

// Every block read goes through u8, which yields 0 past the end of the block, so a short or empty
// block reads as zeros rather than out of range.
std::uint8_t u8(Block b, std::size_t off) { return off < b.size() ? b[off] : 0; }
std::int8_t s8(Block b, std::size_t off) { return static_cast<std::int8_t>(u8(b, off)); }
// Little-endian: 0x34 at off and 0x12 at off + 1 give 0x1234.
std::uint16_t u16(Block b, std::size_t off) {
  return static_cast<std::uint16_t>(u8(b, off) | (u8(b, off + 1) << 8));
}
// The same bits reinterpreted, so 0xFFFE reads as -2.
std::int16_t s16(Block b, std::size_t off) { return static_cast<std::int16_t>(u16(b, off)); }

// Class k's six bytes start at 154 + 6k; bytes 0 and 2 feed stagger, and bytes 1, 3, 4 and 5 give
// the reverse width chosen by vsd in slot_offset.
inline constexpr std::size_t kCalibration = 154;  // six bytes per resolution class
inline constexpr std::size_t kHeadWordLow = 206;  // slots 0-15
inline constexpr std::size_t kHeadWordHigh = 208; // slots 16-31
inline constexpr std::size_t kRowFwd360 = 234, kRowRev360 = 242, kRowFwd = 250, kRowRev = 258;
inline constexpr std::size_t kRowMap = 0x45;
inline constexpr std::size_t kOrder = 0x49;
inline constexpr std::size_t kRowTypeA = 0xDE, kRowTypeB = 0xDF;
inline constexpr std::size_t kShare = 0xE4;
inline constexpr std::size_t kSoften = 0x43;
inline constexpr std::size_t kLayout = 0xE6;
inline constexpr std::size_t kT1 = 0x1C4, kT2 = 0x1C6;

struct XClass {
  int k;
  std::int64_t base;
};
// Each pair of x dpi shares a class whose base is 15/4 of the higher dpi, truncated: 270 gives
// 1012 and 720 gives 2700. An unlisted x falls back to the 600/720 class.
XClass x_class(std::uint32_t x) {
  switch (x) {
    case 225: case 270: return {0, 1012};
    case 300: case 360: return {1, 1350};
    case 450: case 540: return {2, 2025};
    case 600: case 720: return {3, 2700};
    case 900: case 1080: return {4, 4050};
    case 1200: case 1440: return {5, 5400};
    case 1800: case 2160: return {6, 8100};
    case 2400: case 2880: return {7, 10800};
    default: return {3, 2700};
  }
}

// Slot position r within a group of eight picks a combination of the two calibration bytes; with a
// = 2 and b = 3, r = 0 gives 18 and r = 7 gives 0.
std::int64_t stagger(int r, std::int64_t a, std::int64_t b) {
  switch (r) {
    case 0: return 3 * a + 4 * b;
    case 1: return 3 * (a + b);
    case 2: return 3 * b + 2 * a;
    case 3: return 2 * (a + b);
    case 4: return a + 2 * b;
    case 5: return a + b;
    case 6: return b;
    default: return 0;
  }
}

bool order_one(Block blk) { return (u8(blk, kOrder) & 3) == 1; }

}  // namespace

bool known_layout(int layout) {
  switch (layout) {
    case 0: case 4: case 6: case 8: case 9: case 10: case 11: case 12: return true;
    default: return false;
  }
}

int layout_of_nibble(int n) {
  switch (n & 15) {
    case 4: case 6: case 8: case 9: case 10: case 11: case 12: return n & 15;
    default: return 4;
  }
}

// Slots 0-15 use the low head word and slots 16-31 the high one. At 300/360 dpi the word is
// signed; otherwise it is unsigned and doubled. Trace for x = 720, slot 3, dir 0, a = 2, b = 3,
// low word 5: stagger 10, plus head 10, minus a + b gives 15, plus base 2700 gives 2715.
std::int64_t slot_offset(int slot, std::uint32_t x, int dir, Block blk, int vsd, std::int64_t slices) {
  const XClass c = x_class(x);
  const std::size_t g = kCalibration + 6 * static_cast<std::size_t>(c.k);
  const std::int64_t a = u8(blk, g + 2), b = u8(blk, g + 0);
  const int r = slot % 8;
  const bool near = x == 300 || x == 360;
  const bool low = slot < 16;
  std::int64_t o = stagger(r, a, b);
  if (low) {
    const std::int64_t h = near ? s16(blk, kHeadWordLow) : 2 * static_cast<std::int64_t>(u16(blk, kHeadWordLow));
    if (slot < 8) o += h;
  } else {
    const std::int64_t h = near ? s16(blk, kHeadWordHigh) : 2 * static_cast<std::int64_t>(u16(blk, kHeadWordHigh));
    if (slot <= 22) o += h;
  }
  // Only r 6 and 7 keep the full stagger unreduced.
  if (r <= 5) o -= a + b;
  const bool row_bytes = low && slot >= 8;
  // Any dir other than 1 takes the forward branch. The reverse branch instead mirrors the offset
  // over slices, so it grows as o shrinks.
  if (dir != 1) {
    if (row_bytes) o -= near ? s8(blk, kRowFwd360 + r) : s8(blk, kRowFwd + r);
    return o + c.base;
  }
  o += c.base;
  std::int64_t w;
  // vsd 2, 3 and 4 pick calibration bytes 5, 3 and 1 of the class, and any other value picks byte
  // 4.
  switch (vsd) {
    case 2: w = u8(blk, g + 5); break;
    case 3: w = u8(blk, g + 3); break;
    case 4: w = u8(blk, g + 1); break;
    default: w = u8(blk, g + 4); break;
  }
  std::int64_t corr;
  // At 300 dpi the correction depends on which half of the slots is printed; every other x uses a
  // single constant.
  if (x == 300) corr = low ? 7 : 27;
  else if (x == 360) corr = 47;
  else if (x == 600 || x == 720) corr = -6;
  else corr = 20;
  std::int64_t res = (slices - o) + w - corr;
  if (row_bytes) res += near ? u8(blk, kRowRev360 + r) : u8(blk, kRowRev + r);
  return res;
}

// 225/270 gives 3, 450/540 gives 6, 600/720 gives 8, and every other x, including 300/360, gives
// 4.
std::uint32_t position_columns_x2(std::uint32_t x) {
  switch (x) {
    case 225: case 270: return 3;
    case 450: case 540: return 6;
    case 600: case 720: return 8;
    default: return 4;
  }
}

// Below 600 x dpi the split is at y 720; otherwise y up to 360 gives 2, y 2160 gives 4, and the
// rest give 1.
int vsd_index(std::uint32_t x, std::uint32_t y) {
  if (x < 600) return y <= 720 ? 2 : 1;
  if (y <= 360) return 2;
  return y == 2160 ? 4 : 1;
}

// Layout 0 is fixed at 720, and a test print or layouts 6 and 8-11 give 180. Layout 4, layout 12
// and any other layout take the value from bits 4-5 of the share byte: 0 gives 180, 1 gives 90, 2
// gives 45, 3 gives 60.
std::uint32_t base_dpi(int layout, bool test_print, Block blk) {
  if (layout == 0) return 720;
  if (test_print) return 180;  // the four-head pattern of layout 4
  switch (layout) {
    case 6: case 8: case 9: case 10: case 11: return 180;
    default: break;
  }
  static constexpr std::uint32_t kByShare[4] = {180, 90, 45, 60};
  return kByShare[(u8(blk, kShare) >> 4) & 3];
}

// One pass uses the whole base; more passes remove a seam and split the rest. Trace: base 180,
// soften 0, pass 4 gives seam 84 and rows (180 - 84) / 4 = 24, which at ydpi 720 gives 24 * 720 /
// 180 = 96. A result above 0xFFFF is returned as 0.
std::uint32_t lines_per_pass(int layout, bool test_print, Block blk, std::uint32_t pass, std::uint32_t ydpi) {
  const std::uint32_t base = base_dpi(layout, test_print, blk);
  if (pass == 0) return 0;
  std::uint32_t rows = base;
  if (pass > 1) {
    // Seam rows by base dpi and soften level (byte 0x43 bits 0-1; 3 feathers nothing).
    const int level = u8(blk, kSoften) & 3;
    std::uint32_t seam = 0;
    if (level != 3) {
      if (base == 90) seam = level == 2 ? 16 : level == 1 ? 32 : 40;
      else if (base == 45 || base == 60) seam = 16;
      else if (level == 2) seam = 54;
      else if (level == 1) seam = 72;
      else seam = (pass == 4 || pass == 8 || pass == 12 || pass == 16) ? 84 : 90;
    }
    // Keeps the unsigned base - seam from wrapping.
    if (seam >= base) return 0;
    rows = (base - seam) / pass;
  }
  const std::uint64_t lines = std::uint64_t{rows} * ydpi / 180;
  return lines > 0xFFFF ? 0 : static_cast<std::uint32_t>(lines);
}

// Reads the same bits 4-5 that base_dpi reads, so a share of 1 pairs 90 dpi with the second entry
// of the stream tables' share arrays.
int nozzle_share(bool test_print, Block blk) { return test_print ? 0 : (u8(blk, kShare) >> 4) & 3; }

// Six nibbles come from bytes 0x45-0x47, low nibble first. They must be a permutation of 1-6;
// otherwise the identity map is returned. Nibbles 1 to 6 in order give the reversed map 5, 4, 3,
// 2, 1, 0.
std::array<std::uint8_t, 6> row_map(Block blk) {
  std::array<int, 6> nib{};
  for (int i = 0; i < 6; ++i) nib[i] = (u8(blk, kRowMap + i / 2) >> ((i % 2) * 4)) & 15;
  std::array<int, 7> seen{};
  bool ok = true;
  for (int v : nib) {
    if (v < 1 || v > 6) ok = false;
    else ++seen[v];
  }
  for (int c = 1; c <= 6 && ok; ++c) ok = seen[c] == 1;
  std::array<std::uint8_t, 6> map{0, 1, 2, 3, 4, 5};
  if (!ok) return map;
  for (int i = 0; i < 6; ++i) map[nib[i] - 1] = static_cast<std::uint8_t>(5 - i);
  return map;
}

// The result is F * m plus half a unit for some odd rows, where F = ydpi / 180 and m is a multiple
// of the base dpi plus the signed words T1 or T2. Trace for layout 6, group 1, B 180, T1 4, ydpi
// 720, odd row: 4 * 184 + 2 = 738.
std::int64_t vertical_offset(int code, std::uint32_t ydpi, int group, int layout, bool test_print, Block blk) {
  if (layout == 0) return 0;
  const std::int64_t F = ydpi / 180, half = F / 2;
  const std::int64_t B = base_dpi(layout, test_print, blk);
  const std::int64_t T1 = s16(blk, kT1), T2 = s16(blk, kT2);
  // A code outside 0-5 is treated as row 0, an even row.
  const int row = (code >= 0 && code <= 5) ? row_map(blk)[code] : 0;
  const bool odd = (row & 1) != 0;
  const bool order1 = order_one(blk);
  std::int64_t m = 0;
  bool add_half = false;
  switch (layout) {
    case 4:
    case 12: {
      // Layout 4 has colour codes 0-5 and layout 12 has codes 0-3; the codes that carry a head
      // offset differ between them and with the order bits.
      const int colour_last = layout == 4 ? 5 : 3;
      if (!order1) {
        if (code >= 0 && code <= colour_last) {
          m = B + T1;
          add_half = odd;
        } else if (layout == 4 ? (code == 8 || code == 9) : (code == 6 || code == 7)) {
          m = 2 * B + T2;
        }
      } else {
        if (code >= 0 && code <= colour_last) add_half = !odd;
        else if (layout == 4 ? (code == 6 || code == 7) : (code == 4 || code == 5)) m = B + T1;
      }
      break;
    }
    case 6:
    case 8:
      if (group == 0) add_half = odd;
      else if (group == 1) { m = B + T1; add_half = odd; }
      else m = 2 * B + T2;
      break;
    case 9:
      if (!order1) {
        if (group == 1) { m = B + T1; add_half = odd; }
        else if (group == 2) { m = 2 * B + T2; add_half = odd; }
      } else {
        if (group == 0) m = 2 * B + T2;
        else if (group == 1) { m = B + T2 - T1; add_half = !odd; }
        else add_half = !odd;
      }
      break;
    case 10:
      if (group == 1) m = B + T1;
      else if (group == 2) { m = 2 * B + T2; add_half = odd; }
      break;
    case 11:
      if (group == 0) add_half = odd;
      else if (group == 1) m = B + T1;
      else { m = 2 * B + T2; add_half = odd; }
      break;
    default:
      break;
  }
  return F * m + (add_half ? half : 0);
}

// The layout nibble comes from byte 0xE6. Layout 8 needs y to be a multiple of 540, layouts 6 and
// 9 a multiple of 360, and layouts 10 and 11 count as high at every y. Trace: layout 6, x 720, y
// 1080 gives 6. Any x other than 360 or 720 returns its own low byte.
int print_mode(std::uint32_t x, std::uint32_t y, Block blk) {
  const int n = u8(blk, kLayout) & 15;
  std::uint32_t multiple = 0;  // 0: the plain rule
  bool always = false;
  if (n == 8) multiple = 540;
  else if (n == 6 || n == 9) multiple = 360;
  else if (n == 10 || n == 11) always = true;
  if (!always && multiple == 0) return x == 720 ? 1 : 0;
  const bool high = always || (y % multiple == 0);
  if (x == 360) return high ? 7 : 0;
  if (x == 720) return high ? 6 : 1;
  return static_cast<int>(x & 0xFF);
}

// Rows are reversed only when the order bits are 1, the mode is neither 6 nor 7, and a pass has
// exactly one layer round.
bool rows_reversed(int mode, std::uint32_t pass, std::uint32_t ydpi, Block blk) {
  if (!order_one(blk) || mode == 6 || mode == 7) return false;
  if ((mode == 0 || mode == 2) && pass == 1) return false;  // the plain one-pass splitter
  // Layer rounds of a pass: 1 for one pass, else Pass / (YDPI / 180) as a
  // byte, halved in mode 1.
  std::uint8_t rounds = 1;
  if (pass != 1) {
    const std::uint32_t f = ydpi / 180;
    // Pass 4 at ydpi 720 gives f 4 and one round. A ydpi below 180 makes f 0, so rounds equals
    // pass. The byte cast truncates, so pass 256 at f 1 gives 0.
    rounds = static_cast<std::uint8_t>(f == 0 ? pass : pass / f);
    if (mode == 1) rounds = static_cast<std::uint8_t>(rounds >> 1);
  }
  return rounds == 1;
}

// Mode 7 halves s, rounding down, so s = 1 gives 0.
std::uint32_t pass_for_mode(int mode, std::uint32_t s) {
  switch (mode) {
    case 1: return 2 * s;
    case 7: return s / 2;
    default: return s;
  }
}

// Entries that no case sets stay unused; entry 2 is set only by layout 0. Lookup entries resolve
// planes through the row map in stream_plane, while fixed entries give one plane per row.
std::array<StreamSpec, kStreams> stream_table(int layout, bool test_print, Block blk) {
  std::array<StreamSpec, kStreams> t{};
  auto lookup = [](int first, int offset) {
    StreamSpec s;
    s.used = true;
    s.first_slot = first;
    s.row_offset = offset;
    return s;
  };
  auto fixed = [](int first, int offset, std::array<std::int8_t, kChannels> planes) {
    StreamSpec s;
    s.used = true;
    s.first_slot = first;
    s.row_offset = offset;
    s.rule = PlaneRule::Fixed;
    s.fixed = planes;
    return s;
  };
  const int share = nozzle_share(test_print, blk);
  switch (layout) {
    case 0:
      t[0] = lookup(8, 360);
      t[1] = lookup(16, 540);
      t[2] = lookup(24, 0);
      t[3] = lookup(0, 180);
      break;
    case 4:
    case 12: {
      // Indexed by the two-bit share, so 0-3 is always in range. The colour stream starts at
      // nozzle kColourFrom, and the white stream ends at kWhiteTo, or at kNozzles for a test
      // print.
      static constexpr int kColourFrom[4] = {0, 90, 135, 120};
      static constexpr int kWhiteTo[4] = {180, 90, 45, 60};
      t[0] = lookup(8, 0);
      t[0].nozzle_lo = kColourFrom[share];
      t[0].lookup_args = layout == 12 ? 4 : 6;
      const std::int8_t wa = layout == 12 ? 4 : 6, wb = layout == 12 ? 5 : 7;
      t[1] = fixed(16, 0, {wb, wb, wb, wa, wa, wa});
      t[1].nozzle_hi = test_print ? kNozzles : kWhiteTo[share];
      t[1].skip = SkipRule::RowTypeA;
      const std::int8_t va = layout == 12 ? 6 : 8, vb = layout == 12 ? 7 : 9;
      t[3] = fixed(0, 0, {vb, vb, vb, va, va, va});
      t[3].skip = SkipRule::RowTypeB;
      break;
    }
    case 6:
      t[0] = lookup(8, 0);
      t[1] = lookup(16, 180);
      break;
    case 8:
      t[0] = lookup(8, 180);
      t[1] = lookup(16, 360);
      t[3] = lookup(0, 0);
      break;
    case 9:
      t[1] = fixed(16, 360, {7, 7, 7, 6, 6, 6});
      t[1].skip = SkipRule::RowTypeA;
      t[0] = lookup(16, 360);
      t[3] = lookup(0, 0);
      break;
    case 10:
      t[0] = fixed(16, 360, {6, 6, 6, 6, 6, 6});
      t[1] = fixed(8, 180, {7, 7, 7, 7, 7, 7});
      t[3] = lookup(0, 0);
      break;
    case 11:
      t[1] = lookup(16, 360);
      t[0] = fixed(8, 180, {7, 7, 7, 6, 6, 6});
      t[3] = lookup(0, 0);
      break;
    default:
      break;
  }
  return t;
}

// Returns -1 for an unused stream, for a row outside 0..kChannels-1, or for a row whose skip bit
// is set; row r is bit 5 - r of byte 0xDE or 0xDF. A lookup returns the plane of the first code
// among the first min(colors, 6, lookup_args) codes whose mapped row is r.
int stream_plane(const StreamSpec& s, int r, const std::array<std::uint8_t, 6>& map, int colors, Block blk) {
  if (!s.used || r < 0 || r >= kChannels) return -1;
  if (s.skip == SkipRule::RowTypeA && ((u8(blk, kRowTypeA) >> (5 - r)) & 1)) return -1;
  if (s.skip == SkipRule::RowTypeB && ((u8(blk, kRowTypeB) >> (5 - r)) & 1)) return -1;
  if (s.rule == PlaneRule::Fixed) return s.fixed[r];
  const int limit = std::min({colors, 6, s.lookup_args});
  for (int i = 0; i < limit; ++i)
    if (map[i] == r) return plane_of_code(i);
  return -1;
}

// Layouts not placed by head and slots 16 and up give 0, slots 8-15 give 1, and slots 0-7 give 2.
int head_group(int layout, int first_slot) {
  if (!placed_by_head(layout)) return 0;
  if (first_slot >= 16) return 0;
  return first_slot >= 8 ? 1 : 2;
}

bool placed_by_head(int layout) { return layout == 6 || (layout >= 8 && layout <= 11); }

// Only mode 6 with layout 6 has a parity: slots 16 and up give 0, lower slots give 1, and every
// other case gives -1.
int head_parity(int mode, int layout, int first_slot) {
  if (mode != 6 || layout != 6) return -1;
  return first_slot >= 16 ? 0 : 1;
}

namespace {

// Bit g set when a head of group g prints plane p (looked up through the row
// map or fixed), for a job of `colors` planes.
int plane_heads(int layout, int plane, int colors, Block blk) {
  // The table is built as a non-test print, and its skip rules are cleared below, so the row-type
  // bytes cannot hide a head from a plane.
  const auto table = stream_table(layout, false, blk);
  const auto map = row_map(blk);
  int heads = 0;
  for (StreamSpec st : table) {
    if (!st.used) continue;
    st.skip = SkipRule::None;
    for (int r = 0; r < kChannels; ++r)
      if (plane < colors && stream_plane(st, r, map, colors, blk) == plane)
        heads |= 1 << head_group(layout, st.first_slot);
  }
  return heads;
}

// Whether every plane's heads reach every row phase when a cycle of passes
// feeds the media through `parts` row phases: a head reaches the phases the
// feeds put under its nozzles, less its own vertical offset.
bool reaches_every_row(int layout, int colors, std::uint32_t s, std::uint32_t parts, std::uint32_t ydpi, Block blk) {
  const auto n = static_cast<std::int64_t>(s);
  for (int p = 0; p < std::min(colors, kPlanes); ++p) {
    const int heads = plane_heads(layout, p, colors, blk);
    if (heads == 0) continue;
    for (std::int64_t phase = 0; phase < n; ++phase) {
      bool reached = false;
      for (int g = 0; g < 3 && !reached; ++g) {
        if ((heads >> g & 1) == 0) continue;
        const std::int64_t off = vertical_offset(colour_code(p), ydpi, g, layout, false, blk);
        // The double modulo keeps the phase non-negative for a negative offset: phase 1, offset
        // -6, n 4 gives -5 % 4 = -1, then 3.
        reached = (((phase + off) % n) + n) % n < static_cast<std::int64_t>(parts);
      }
      if (!reached) return false;
    }
  }
  return true;
}

}  // namespace

// For grouped jobs, the search returns the smallest pass for which every plane reaches every row
// phase, taking ydpi as 180 * s. Mode 6 tries even passes from s rounded up to even, below 2s,
// with pass / 2 parts; s = 3 tries only pass 4 and otherwise returns 6. Mode 7 tries passes from
// max(s / 2, 1) up to s - 1 and otherwise returns s.
std::uint32_t pass_for_job(int mode, std::uint32_t s, int layout, int colors, Block blk) {
  const bool grouped = (mode == 7 && placed_by_head(layout)) || (mode == 6 && layout >= 8 && layout <= 11);
  if (!grouped) return pass_for_mode(mode, s);
  const std::uint32_t ydpi = 180 * s;
  if (mode == 6) {
    for (std::uint32_t pass = s + (s & 1); pass < 2 * s; pass += 2)
      if (reaches_every_row(layout, colors, s, pass / 2, ydpi, blk)) return pass;
    return 2 * s;
  }
  for (std::uint32_t pass = std::max<std::uint32_t>(s / 2, 1); pass < s; ++pass)
    if (reaches_every_row(layout, colors, s, pass, ydpi, blk)) return pass;
  return s;
}

// Packs a, b and c into bits 8-11, 4-7 and 0-3 and sets bit 15. The default 6, 4, 1 gives 0x8641,
// and vsd 2 at 360 dpi gives 0x8731.
std::uint16_t vsd_word(std::uint32_t xdpi, std::uint32_t ydpi) {
  const bool near = xdpi == 300 || xdpi == 360;
  int a = 6, b = 4, c = 1;
  switch (vsd_index(xdpi, ydpi)) {
    case 2: a = 7; b = near ? 3 : 4; break;
    case 3: a = 4; b = 2; break;
    case 4: a = 2; b = 4; break;
    default: break;
  }
  return static_cast<std::uint16_t>(((a * 16 + b) * 16 + c) | 0x8000);
}

}  // namespace palvor::board::render
