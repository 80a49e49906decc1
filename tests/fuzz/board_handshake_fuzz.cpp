// The board's handshake over a sequence of frames: open and close requests in any
// state, with fault switches from the input.
#include <array>
#include <cstddef>
#include <cstdint>

#include "board/board_session.h"
#include "tests/fuzz/board_fuzz_frames.h"

using namespace palvor::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  Handshake h(palvor::fuzz::kFuzzBoardMac, palvor::fuzz::kFuzzBoardIp, in.u8());
  std::array<std::uint8_t, kMaxFrameLen> reply{};
  while (!in.empty()) {
    const std::uint8_t s = in.u8();
    Faults faults;
    faults.ignore_first_open = s & 1;
    faults.silent = s & 2;
    faults.p3_zero = s & 4;
    faults.wrong_src_mac = s & 8;
    faults.wrong_dst_mac = s & 16;
    faults.wrong_p1 = s & 32;
    faults.no_close_reply = s & 64;
    const auto f = palvor::fuzz::board_frame(in);
    (void)h.addressed_to_us(f);
    (void)h.handle(f, faults, reply);
  }
  (void)h.sessions();
  return 0;
}
