// The intake conversion tables, each built by one small loop, and the white
// masks unpacked once from the committed data.
#include "engine/intake_tables.h"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/mask_table_data.h"

namespace palvor::engine {

std::array<std::uint8_t, 256> gMirrorTable{};
std::array<std::uint16_t, 256> gWidenTable{};
std::array<std::uint8_t, 65536> gHalfTableEven{};
std::array<std::uint8_t, 65536> gHalfTableOdd{};

namespace {

namespace off = link::para_off;

// Pixel i (0 = bits 7-6) of a byte.
unsigned Pixel(unsigned v, unsigned i) { return (v >> (6 - 2 * i)) & 3; }

std::uint8_t Pack(unsigned p0, unsigned p1, unsigned p2, unsigned p3) {
  return static_cast<std::uint8_t>((p0 << 6) | (p1 << 4) | (p2 << 2) | p3);
}

std::vector<std::uint8_t> UnpackWhite(const char* digits) {
  std::vector<std::uint8_t> m(kWhiteMaskBytes, 0xFF);
  if (digits)
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = mask_data::ExpandMaskDigit(digits[i]);
  return m;
}

}  // namespace

void Kest_BuildMirrorTable() {
  for (unsigned v = 0; v < 256; ++v) gMirrorTable[v] = Pack(Pixel(v, 3), Pixel(v, 2), Pixel(v, 1), Pixel(v, 0));
}

namespace {
// Reverses the four 2-bit pixels of every byte of v.
constexpr std::uint64_t MirrorEachByte(std::uint64_t v) {
  v = (v >> 4 & 0x0F0F0F0F0F0F0F0Full) | (v & 0x0F0F0F0F0F0F0F0Full) << 4;
  return (v >> 2 & 0x3333333333333333ull) | (v & 0x3333333333333333ull) << 2;
}
}  // namespace

void Kest_MirrorBytes(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n) {
  // The source is read upwards (a stream the prefetcher follows from
  // memory), the row written downwards from its end.
  std::uint32_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the byte order reversed by dword, word and byte
  // swaps, then the pixels of every byte by nibble and pair swaps.
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  const __m128i pairs = _mm_set1_epi8(0x33);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 4), lowNibbles), _mm_slli_epi16(_mm_and_si128(v, lowNibbles), 4));
    v = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), pairs), _mm_slli_epi16(_mm_and_si128(v, pairs), 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (n - i - 16)), v);
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, src + i, 8);
      v = MirrorEachByte(__builtin_bswap64(v));
      std::memcpy(dst + (n - i - 8), &v, 8);
    }
  }
#endif
  for (; i < n; ++i) dst[n - 1 - i] = static_cast<std::uint8_t>(MirrorEachByte(src[i]));
}

void Kest_BuildWidenTable() {
  for (unsigned v = 0; v < 256; ++v) {
    unsigned w = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
      if (v & (0x80u >> bit)) w |= 2u << (14 - 2 * bit);
    gWidenTable[v] = static_cast<std::uint16_t>(w);
  }
}

void Kest_BuildHalfTables() {
  for (unsigned idx = 0; idx < 65536; ++idx) {
    const unsigned a = idx & 0xFF;
    const unsigned b = idx >> 8;
    gHalfTableEven[idx] = Pack(Pixel(a, 0), Pixel(a, 2), Pixel(b, 0), Pixel(b, 2));
    gHalfTableOdd[idx] = Pack(Pixel(a, 1), Pixel(a, 3), Pixel(b, 1), Pixel(b, 3));
  }
}

const std::uint8_t* Kest_GetWhiteMask(std::uint32_t index) {
  static const std::vector<std::uint8_t> tables[9] = {
      UnpackWhite(nullptr),           UnpackWhite(mask_data::kWhite1), UnpackWhite(mask_data::kWhite2),
      UnpackWhite(mask_data::kWhite3), UnpackWhite(mask_data::kWhite4), UnpackWhite(mask_data::kWhite5),
      UnpackWhite(mask_data::kWhite7), UnpackWhite(mask_data::kWhite8), UnpackWhite(mask_data::kWhite9)};
  // Index to table: 5 and 6 share one.
  static constexpr std::uint8_t kTableOf[kWhiteMaskCount] = {0, 1, 2, 3, 4, 5, 5, 6, 7, 8};
  return tables[index < kWhiteMaskCount ? kTableOf[index] : 0].data();
}

WhiteMaskChoice Kest_ChooseWhiteMasks(ConstParaSpan p, TestPrintFlags t) {
  if (t.Printing) return {Kest_GetWhiteMask(0), Kest_GetWhiteMask(0)};
  return {Kest_GetWhiteMask(p[off::kBaseDpiSel] & 0x0F), Kest_GetWhiteMask(p[off::kWhiteMask2] & 0x0F)};
}

}  // namespace palvor::engine
