// Planes, screening and print files. The ordered dither uses a 4x4 Bayer
// matrix, so a flat ink amount gives the same share of dots everywhere and a
// full or empty plane stays full or empty.
#include <algorithm>

#include "tools/rip/rip.h"

namespace palvor::rip {

namespace {

// Each threshold 0..15 appears once, so over any 4x4 tile a flat ink level gets the same dot
// share.
constexpr std::uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Little-endian, as with Put16 below.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Level 0..max of an ink amount at (x, y).
std::uint32_t Level(std::uint8_t ink, std::uint32_t max, std::uint32_t x, std::uint32_t y) {
  // ink / 255 x max + (b + 0.5) / 16, floored, in integers.
  const std::uint32_t v = (std::uint32_t{ink} * max * 32 + (2u * kBayer[y & 3][x & 3] + 1) * 255) / (255 * 32);
  // Worked example: ink 128, max 3 gives (12288 + 255) / 8160 = 1 at threshold 0, and (12288 +
  // 7905) / 8160 = 2 at threshold 15. Ink 0 stays 0 and ink 255 stays 3 for every threshold.
  return std::min(v, max);
}

}  // namespace

// Pixel (200, 100, 50) gives c 55, m 155, y 205 and k 55, so Y is 150, M 100, C 0 and K 55. W and
// V are 255 for any pixel that is not pure white. Every other plane is 0.
std::uint8_t InkOf(const Image& img, std::uint32_t x, std::uint32_t y, std::uint32_t plane) {
  const std::uint8_t* p = img.rgb.data() + (std::size_t{y} * img.width + x) * 3;
  const int c = 255 - p[0], m = 255 - p[1], ye = 255 - p[2];
  const int k = std::min({c, m, ye});
  switch (plane) {
    case kY: return static_cast<std::uint8_t>(ye - k);
    case kM: return static_cast<std::uint8_t>(m - k);
    case kC: return static_cast<std::uint8_t>(c - k);
    case kK: return static_cast<std::uint8_t>(k);
    case kW:
    case kV: return (c | m | ye) != 0 ? 255 : 0;
    default: return 0;
  }
}

Raster Screen(const Image& img, const JobSpec& spec) {
  Raster r;
  r.width = img.width;
  r.height = img.height;
  // Colours are clamped to 10. Plane index c follows the Plane enum order.
  r.colors = std::min(spec.colors, kMaxColors);
  const std::uint32_t per_byte = spec.bits == 1 ? 8 : 4;
  const std::uint32_t max = spec.bits == 1 ? 1 : 3;
  // Rounds up: a width of 10 at 2 bits needs 3 bytes, and the unused low bits stay zero because
  // lines is zero-filled before the ORs.
  r.bytes_per_line = (img.width + per_byte - 1) / per_byte;
  r.lines.assign(std::size_t{r.height} * r.colors * r.bytes_per_line, 0);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t c = 0; c < r.colors; ++c) {
      std::uint8_t* line = r.lines.data() + (std::size_t{y} * r.colors + c) * r.bytes_per_line;
      for (std::uint32_t x = 0; x < r.width; ++x) {
        const std::uint32_t v = Level(InkOf(img, x, y, c), max, x, y);
        // At 2 bits, x = 5 lands in byte 1 at shift 4 (bits 5-4).
        const std::uint32_t shift = spec.bits == 1 ? 7 - (x & 7) : 6 - 2 * (x & 3);
        line[x / per_byte] |= static_cast<std::uint8_t>(v << shift);
      }
    }
  return r;
}

Header HeaderOf(const Raster& r, const JobSpec& spec) {
  Header h{};
  // Every format starts from magic 0x5555; EncodeHeader replaces it for fyft, abcd and VURA.
  h.magic = 0x5555;
  h.xdpi = spec.xdpi;
  h.ydpi = spec.ydpi;
  h.bytes_per_line = r.bytes_per_line;
  h.height = r.height;
  h.width = r.width;
  h.paper_width = r.width;
  h.colors = static_cast<std::uint16_t>(r.colors);
  // Encodes 1-bit as 0 and 2-bit as 1. reserved stays 0 from the value-initialisation above.
  h.bits = static_cast<std::uint16_t>(spec.bits == 1 ? 0 : 1);
  h.pass = spec.pass;
  h.vsd_mode = spec.vsd_mode;
  return h;
}

// VURA is 84 bytes with an ASCII tag and stores the depth as bits + 1 (1 or 2). The other three
// share one 48-byte layout and differ only in their first word. Bytes not written stay zero.
std::vector<std::uint8_t> EncodeHeader(const Header& h, Format f) {
  if (f == Format::kVura) {
    std::vector<std::uint8_t> b(84, 0);
    b[0] = 'V', b[1] = 'U', b[2] = 'R', b[3] = 'A';
    Put32(b, 8, h.width);
    Put32(b, 12, h.height);
    Put16(b, 16, h.colors);
    Put16(b, 20, static_cast<std::uint16_t>(h.bits + 1));
    Put32(b, 24, h.xdpi);
    Put32(b, 28, h.ydpi);
    Put32(b, 32, h.paper_width);
    Put32(b, 36, h.bytes_per_line);
    Put32(b, 44, h.pass);
    b[53] = static_cast<std::uint8_t>(h.vsd_mode);
    Put32(b, 56, h.reserved);
    return b;
  }
  std::vector<std::uint8_t> b(48, 0);
  Put32(b, 0, f == Format::kFyft ? 0x74667966u : f == Format::kAbcd ? 0xABCDu : h.magic);
  Put32(b, 4, h.xdpi);
  Put32(b, 8, h.ydpi);
  Put32(b, 12, h.bytes_per_line);
  Put32(b, 16, h.height);
  Put32(b, 20, h.width);
  Put32(b, 24, h.paper_width);
  Put16(b, 28, h.colors);
  Put16(b, 30, h.bits);
  Put32(b, 32, h.pass);
  Put32(b, 36, h.vsd_mode);
  Put32(b, 40, h.reserved);
  return b;
}

// Order matters here. claim_height changes only the header while the raster keeps its real rows.
// bad_magic flips byte 0, which is the 'V' for VURA. Truncation runs last, so it can cut into the
// surplus or even the header: --truncate 20 leaves 20 header bytes.
std::vector<std::uint8_t> BuildPrintFile(const Raster& r, const JobSpec& spec, const Hostile& hostile) {
  Header h = HeaderOf(r, spec);
  if (hostile.claim_height) h.height = *hostile.claim_height;
  std::vector<std::uint8_t> b = EncodeHeader(h, spec.format);
  if (hostile.bad_magic) b[0] ^= 0xA5;
  b.insert(b.end(), r.lines.begin(), r.lines.end());
  b.resize(b.size() + hostile.surplus, 0x5A);
  if (hostile.truncate_at && *hostile.truncate_at < b.size()) b.resize(*hostile.truncate_at);
  return b;
}

}  // namespace palvor::rip
