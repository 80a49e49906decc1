// Parameter block replies of either generation, decoded into a block of our own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/printer_para.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const auto reply = in.rest();
  std::array<std::uint8_t, kPrinterParaSize> block{};
  (void)ParaReplyVersion(reply);
  switch (mode % 3) {
    case 0: (void)Hr_DecodeParaReply(block, reply); break;
    case 1: Hr_DecodeParaOld(block, reply); break;
    default: Hr_DecodeParaNew(block, reply); break;
  }
  return 0;
}
