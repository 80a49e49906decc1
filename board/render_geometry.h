// The board's own reading of the carriage: where each nozzle-row slot sits
// across the carriage, how far each colour plane lags vertically, which plane
// each nozzle row of each head stream prints, and the job's print mode. Pure
// functions over the parameter block, written from the head arrangement alone
// and sharing nothing with the host's engine, so that the renderer built on it
// catches a misreading on either side.
//
// Planes are numbered in the job's line order: 0 Y, 1 M, 2 C, 3 K, 4 LC, 5 LM,
// 6 W, 7 V, 8 LK, 9 LLK, 10 O, 11 B. The colour code of a plane is 3 - p for
// the first four (K 0, C 1, M 2, Y 3) and p for the others.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace palvor::board::render {

inline constexpr int kPlanes = 12;
inline constexpr int kChannels = 6;          // inked nozzle rows of a head
inline constexpr int kNozzles = 180;         // nozzles of a row
inline constexpr std::size_t kColumnBytes = 360;  // one column: 180 high bits, 180 low bits
inline constexpr int kStreams = 4;           // head streams of a swath

using Block = std::span<const std::uint8_t>;  // the 528-byte parameter block

// Bit of a nozzle byte that carries channel r.
inline constexpr std::array<std::uint8_t, kChannels> kChannelBits = {5, 1, 0, 4, 3, 2};

inline constexpr int colour_code(int plane) { return plane < 4 ? 3 - plane : plane; }
inline constexpr int plane_of_code(int code) { return code < 4 ? 3 - code : code; }

// Layout codes the renderer knows: 0 (test prints of four heads), 4, 6, 8, 9,
// 10, 11, 12.
bool known_layout(int layout);
// The layout code of the parameter block's head layout nibble (byte 0xE6 bits 0-3).
int layout_of_nibble(int nibble);

// Slot offset in columns (slots 0..31); direction 1 is counted from a slice
// count of `slices`. `vsd` is the dot factor (1, 2, 3 or 4).
std::int64_t slot_offset(int slot, std::uint32_t xdpi, int dir, Block blk, int vsd, std::int64_t slices);
// Columns of one 1/180-inch position for the data offsets, times two (3 for 1.5).
std::uint32_t position_columns_x2(std::uint32_t xdpi);
// Dot factor of the job as given (before the print mode halves XDPI).
int vsd_index(std::uint32_t xdpi, std::uint32_t ydpi);

// Base dpi (nozzle rows of one pass per plane) and nozzle share of a layout.
std::uint32_t base_dpi(int layout, bool test_print, Block blk);
int nozzle_share(bool test_print, Block blk);

// Row map: the channel of each of the six colour arguments (K C M Y 4 5), from
// bytes 0x45-0x47 when they name each colour code 1..6 once, else 0..5.
std::array<std::uint8_t, 6> row_map(Block blk);

// Raster rows by which a plane's rows lag the first head (the delay the host
// puts on a plane of colour code `code` read through ring group `group`).
std::int64_t vertical_offset(int code, std::uint32_t ydpi, int group, int layout, bool test_print, Block blk);

// Whether the host filled the passes' nozzle rows last to first: with the
// Color_White order (byte 0x49 bits 0-1 equal 1) the one-layer splitters of
// the modes other than 6 and 7 give pass row j the raster row of nozzle row
// R-1-j (R the base dpi), and the head, turned for that order, prints them
// so. Not for one pass in modes 0 and 2, nor with more than one layer round.
bool rows_reversed(int mode, std::uint32_t pass, std::uint32_t ydpi, Block blk);

// Raster rows of one pass: the rows a pass feeds per 180 dpi (the base dpi
// less the feathered seam rows of the block's soften level, shared among the
// passes; the whole base dpi for one pass) times YDPI / 180. 0 when nothing
// is left or pass is 0. The seam row counts are the printer's plain constants.
std::uint32_t lines_per_pass(int layout, bool test_print, Block blk, std::uint32_t pass, std::uint32_t ydpi);

// Print mode of a job of the given resolution on the block's head layout.
int print_mode(std::uint32_t xdpi, std::uint32_t ydpi, Block blk);
// Passes the host runs for a print mode at YDPI / 180 = s.
std::uint32_t pass_for_mode(int mode, std::uint32_t s);

// What one head stream carries: six slots from first_slot, each printing one
// plane (looked up through the row map or fixed), nozzles lo..hi-1 reading pass
// rows from row_offset on.
enum class PlaneRule : std::uint8_t { Lookup, Fixed };
enum class SkipRule : std::uint8_t { None, RowTypeA, RowTypeB };
struct StreamSpec {
  bool used = false;
  int first_slot = 0;
  int row_offset = 0;
  int nozzle_lo = 0;
  int nozzle_hi = kNozzles;
  PlaneRule rule = PlaneRule::Lookup;
  int lookup_args = 6;                 // arguments searched (4: K C M Y only)
  std::array<std::int8_t, kChannels> fixed{-1, -1, -1, -1, -1, -1};
  SkipRule skip = SkipRule::None;
};
std::array<StreamSpec, kStreams> stream_table(int layout, bool test_print, Block blk);

// The plane that channel r of a stream prints, or -1 (no plane, skipped row).
int stream_plane(const StreamSpec& s, int r, const std::array<std::uint8_t, 6>& map, int colors, Block blk);

// The head a stream's slots belong to, as the vertical colour offsets count
// heads: in the layouts whose heads stand at different heights (6 and 8 to
// 11) the head at slots 16-23 is group 0, at 8-15 group 1 and at 0-7 group 2,
// whatever the print mode; the other layouts take their offsets by colour
// alone (group 0).
int head_group(int layout, int first_slot);
// Whether the layout's streams are placed by head_group (nozzle n of a head
// lands n pitches below its first nozzle) rather than by pass rows.
bool placed_by_head(int layout);

// The pixel parity a head prints in the half-width mode 6: layout 6 carries
// its two heads half a column apart (the head at slots 8-15 prints the odd
// columns, the one at 16-23 the even ones); every other head prints the
// parity of the pass (-1).
int head_parity(int mode, int layout, int first_slot);

// Passes the host runs for a print mode at YDPI / 180 = s on a layout with the
// job's colour count (used to tell the job's resolution from the print start).
// In modes 6 and 7 of the layouts whose heads stand at different heights, the
// fewest passes, from the plain count on (s / 2 in mode 7, s in mode 6, even
// in mode 6), at which the heads that print each plane, from where they
// stand, reach every row of the nozzle pitch.
std::uint32_t pass_for_job(int mode, std::uint32_t s, int layout, int colors, Block blk);

// The dot-size word of a job (the print start carries it): the dot factor's
// triple, packed as ((a x 16 + b) x 16 + c) with the top bit set.
std::uint16_t vsd_word(std::uint32_t xdpi, std::uint32_t ydpi);

}  // namespace palvor::board::render
