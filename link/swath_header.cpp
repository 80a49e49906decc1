// Swath header encoder: explicit little-endian writes at fixed offsets into a
// zeroed span. Hold windows: window i starts at HoldStart[2 * i].
#include "link/swath_header.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "link/printer_para.h"

namespace palvor::link {
namespace {

using bytes_le::put16;
using bytes_le::put32;

// Null until the print engine installs a provider; while it is null, CurrentSwathMetrics returns
// zero area and length.
std::atomic<SwathMetricsSource> gMetricsSource{nullptr};

// HoldStart holds (start, start + 32) pairs, so only the even entries are read here. For example,
// window 3 reads HoldStart[6].
std::uint16_t WindowStart(const SwathRecord& rec, std::size_t i) { return rec.HoldStart[2 * i]; }

}  // namespace

// The release store pairs with the acquire load in CurrentSwathMetrics, so a provider installed on
// one thread is seen whole by the transmit thread. Passing nullptr brings back the zero metrics.
void SetSwathMetricsSource(SwathMetricsSource source) {
  gMetricsSource.store(source, std::memory_order_release);
}

SwathMetrics CurrentSwathMetrics(std::uint32_t serial) {
  SwathMetricsSource s = gMetricsSource.load(std::memory_order_acquire);
  return s != nullptr ? s(serial) : SwathMetrics{};
}

HoldValues SwathHoldValues(const SwathRecord& rec, std::uint16_t firmware) {
  HoldValues v;
  // On firmware 669 and later, the mask has one bit per non-zero window start. The word packs the
  // smallest start with the gap to the next larger one. For example, starts 100 and 300 give mask
  // 3 and word 200 * 65536 + 100 = 13107300.
  if (firmware >= kFirmwareHoldNew) {
    unsigned k = 0;
    std::uint32_t m1 = 0xFFFF;
    for (std::size_t i = 0; i < kHoldWindows; ++i) {
      const std::uint16_t s = WindowStart(rec, i);
      if (s != 0) {
        ++k;
        m1 = std::min<std::uint32_t>(m1, s);
      }
    }
    // With only one distinct start, m2 stays 0xFFFF, so the gap is 0xFFFF - m1. With no starts at
    // all, m1 = m2 = 0xFFFF and the word is 0xFFFF.
    std::uint32_t m2 = 0xFFFF;
    for (std::size_t i = 0; i < kHoldWindows; ++i) {
      const std::uint16_t s = WindowStart(rec, i);
      if (s != 0 && s > m1) m2 = std::min<std::uint32_t>(m2, s);
    }
    // k is at most kHoldWindows (8), so the mask is at most 0xFF and fits the byte.
    v.mask = static_cast<std::uint8_t>((1u << k) - 1u);
    const std::uint32_t diff = m2 > m1 ? m2 - m1 : m1 - m2;
    v.word = diff * 65536u + m1;
  } else {
    // On older firmware the windows are copied raw. Window 2's high byte becomes the mask, and its
    // low byte goes to byte 31 in the encoder.
    v.mask = static_cast<std::uint8_t>(WindowStart(rec, 2) >> 8);
    v.word = static_cast<std::uint32_t>(WindowStart(rec, 1)) * 65536u + WindowStart(rec, 0);
  }
  return v;
}

void Hr_EncodeSwathHeader(std::span<std::uint8_t, kSwathHeaderSize> out, const SwathRecord& rec,
                          const SwathHeaderInput& in) {
  std::uint8_t* h = out.data();
  // Clearing the span first keeps any earlier header's bytes out of the fields that this record
  // leaves unwritten.
  std::memset(h, 0, kSwathHeaderSize);
  const bool hold = (rec.Mode & kSwathModeHold) != 0;
  const unsigned base_mode = rec.Mode & 7u;
  const bool fw_new = in.firmware >= kFirmwareHoldNew;
  const HoldValues hv = SwathHoldValues(rec, in.firmware);

  put16(h, 0, kSwathHeaderWord);
  put32(h, 4, rec.DataSize);
  put32(h, 8, in.metrics.area);
  put32(h, 12, in.metrics.length & 0xFFFFu);
  // The lamp word is shifted up one byte. For example, 0x0123 becomes 0x012300.
  put32(h, 24, static_cast<std::uint32_t>(rec.LampWord) * 256u);
  // A hold record writes a 16-bit mode word at 28. Otherwise only byte 29 is set, from the table,
  // and modes 4 to 7 leave it 0.
  if (hold) {
    put16(h, 28, fw_new ? kHoldModeWordNew : kHoldModeWordOld);
  } else {
    static constexpr std::uint8_t kModeByte[4] = {0x01, 0xBB, 0xBD, 0xBF};
    h[29] = base_mode < 4 ? kModeByte[base_mode] : 0;
  }
  h[30] = rec.Dir == 0 ? 0 : 1;
  if (!fw_new && hold) h[31] = static_cast<std::uint8_t>(WindowStart(rec, 2));
  put32(h, 32, rec.Feed);
  put16(h, 36, static_cast<std::uint32_t>(in.carriage_speed) * 600u);
  put16(h, 38, rec.Pstart);
  put16(h, 40, rec.PEnd);
  // Bit 0 marks direction 0, and a hold record adds HoldCount * 2 above it. For example, HoldCount
  // 4 with Dir 0 gives 9.
  h[42] = static_cast<std::uint8_t>((hold ? rec.HoldCount * 2u : 0u) | (rec.Dir == 0 ? 1u : 0u));
  h[43] = hv.mask;
  put16(h, 44, rec.NextStart);
  std::uint16_t delay = 0;
  if (base_mode == 2) {
    delay = 0x0605;
  } else if (base_mode == 1 || base_mode == 3 || (base_mode == 0 && hold)) {
    delay = 5;
  }
  put16(h, 46, delay);
  // Feed units are written for firmware 365 to 368 and for 670 on.
  if ((in.firmware >= kFirmwareFeedUnitsOldFirst && in.firmware <= kFirmwareFeedUnitsOldLast) ||
      in.firmware >= kFirmwareFeedUnits) {
    put16(h, 48, rec.FeedUnits);
  }
  // This line must follow the feed-units write. On firmware 365 to 368 with hold windows, window
  // 3's start replaces FeedUnits in bytes 48 and 49.
  if (!fw_new && hold) put16(h, 48, WindowStart(rec, 3));
  put32(h, 52, in.serial);
  put32(h, 56, base_mode == 0 ? hv.word : 0u);
}

}  // namespace palvor::link
