// The printer search on the host: classification of any captured frame, and the
// reading of an identity answer.
#include <cstddef>
#include <cstdint>

#include "link/printer_search_frames.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const auto bytes = in.rest();
  PrinterRecord rec{};
  if ((mode & 1) != 0) {
    (void)ReadIdentityAnswer(bytes.data(), bytes.size(), rec);
  } else {
    (void)ClassifySearchFrame(bytes.data(), bytes.size(), 0x0200000000BCull, 0xC0A801BC, rec);
  }
  return 0;
}
