// Small helpers of PrinterRecord: zeroing, the adapter name with its terminator,
// and MAC words (first octet in the least significant byte) to octets and back.
#include "link/printer_record.h"

#include <cstring>

namespace palvor::link {

PrinterRecord EmptyPrinterRecord() {
  PrinterRecord r;
  std::memset(&r, 0, sizeof r);
  return r;
}

bool SetAdapterName(PrinterRecord& rec, const char* name) {
  std::memset(rec.AdapterName, 0, sizeof rec.AdapterName);
  if (name == nullptr) return true;
  const std::size_t n = ::strnlen(name, sizeof rec.AdapterName);
  const std::size_t keep = n < sizeof rec.AdapterName ? n : sizeof rec.AdapterName - 1;
  std::memcpy(rec.AdapterName, name, keep);
  return keep == n;
}

std::uint64_t MacWord(std::span<const std::uint8_t, 6> octets) {
  std::uint64_t m = 0;
  for (int i = 5; i >= 0; --i) m = (m << 8) | octets[static_cast<std::size_t>(i)];
  return m;
}

void MacOctets(std::uint64_t mac, std::span<std::uint8_t, 6> out) {
  for (std::size_t i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(mac >> (8 * i));
}

}  // namespace palvor::link
