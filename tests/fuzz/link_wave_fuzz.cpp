// Wave information from the printer: stored with any length (negative ones
// included), then listed as names and each name parsed back.
#include <array>
#include <cstddef>
#include <cstdint>

#include "link/printer_para.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const auto bytes = in.rest();
  std::int64_t length = static_cast<std::int64_t>(bytes.size());
  if ((mode & 1) != 0) length = -length;
  if ((mode & 2) != 0) length += 4096;  // a length field larger than the bytes would be out of bounds
  if ((mode & 2) != 0 && length > static_cast<std::int64_t>(bytes.size())) length = static_cast<std::int64_t>(bytes.size());
  Hr_StoreWaveInfo(bytes.data(), length);
  std::array<WaveName, 64> names{};
  const int n = GetWaveNameList(names);
  for (int i = 0; i < n; ++i) {
    char letter = 0;
    int number = 0;
    (void)ParseWaveName(names[static_cast<std::size_t>(i)].data(), &letter, &number);
  }
  return 0;
}
