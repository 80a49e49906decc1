// The board's command decoder and the controller behind it: any command record
// or message, and swath headers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "board/board_controller.h"
#include "board/command_decoder.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  BoardController controller;
  CommandDecoder decoder;
  while (!in.empty()) {
    const std::uint8_t op = in.u8();
    const auto m = in.record(65536);
    (void)decode_command(m);
    (void)decoder.receive(m);
    if ((op & 1) != 0) {
      (void)controller.on_swath_header(m);
    } else {
      (void)controller.on_command(m);
    }
  }
  return 0;
}
