// The board's reassembly: fragments with any header fields and lengths, in any
// order; a complete message must be as long as its fragments say.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "board/board_fragments.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  Reassembler r(4, std::chrono::milliseconds(1000));
  auto now = Reassembler::Clock::time_point{};
  while (!in.empty()) {
    FragmentIn f;
    const std::uint8_t sel = in.u8();
    f.host_mac = sel & 1;
    f.host_port = (sel >> 1) & 3;
    f.frame_type = (sel & 8) != 0 ? kTypeSwathCommand : kTypeCommand;
    f.tag = in.u8() & 3;
    f.id = in.u8() & 3;
    f.index = in.u8() & 7;
    f.count = in.u8() & 7;
    f.data = in.record(kFragmentBytes);
    const AddResult a = r.add(f, now);
    if (a.status == FragmentStatus::kComplete && !a.repeat && (a.message.empty() || a.message.size() > kMaxMessageBytes))
      __builtin_trap();
    if ((sel & 0x80) != 0) now += std::chrono::milliseconds(600);
    if ((sel & 0x40) != 0) (void)r.expire(now);
  }
  return 0;
}
