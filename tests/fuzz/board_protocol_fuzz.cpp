// The board's protocol as a whole, with the controller's command table behind it:
// a sequence of frames addressed to the board (open, messages, swath commands,
// bulk data) and idle ticks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/board_controller.h"
#include "board/board_protocol.h"
#include "tests/fuzz/board_fuzz_frames.h"

using namespace palvor::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  BoardProtocol::Limits limits;
  limits.max_block_bytes = 1 << 20;
  limits.message_records = 16;
  limits.block_records = 16;
  BoardProtocol p(palvor::fuzz::kFuzzBoardMac, palvor::fuzz::kFuzzBoardIp, limits);
  BoardController controller;
  if ((in.u8() & 1) != 0) p.behaviour() = controller_behaviour(controller);
  std::vector<OutFrame> out;
  auto now = BoardProtocol::Clock::time_point{};
  while (!in.empty()) {
    const auto f = palvor::fuzz::board_frame(in);
    out.clear();
    if (p.addressed_to_us(f)) (void)p.handle(f, Faults{}, now, out);
    if (!f.empty() && (f.back() & 0x80) != 0) {
      now += std::chrono::milliseconds(400);
      p.tick(now, out);
    }
  }
  return 0;
}
