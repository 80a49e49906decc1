// The board's bulk blocks: frames at any offset with any length, sizes from the
// test, a header or the frames, with commands, idle ticks and session ends in
// between. A block reported complete must hash to the bytes kept for it, and
// the open blocks must stay within their budget.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "board/board_bulk.h"
#include "board/board_fragments.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::board;

namespace {
constexpr std::uint64_t kMaxBlock = 1 << 20;
constexpr std::uint64_t kMaxOpen = 3 << 19;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  BulkTracker t(kMaxBlock, 64, 8, kMaxOpen);
  auto now = BulkTracker::Clock::time_point{};
  while (!in.empty()) {
    const std::uint8_t op = in.u8();
    const std::uint8_t tag = op & 3;
    switch ((op >> 2) & 7) {
      case 0: {
        BlockExpectation e;
        if ((op & 0x20) != 0) e.size = std::uint64_t{in.u16()} * ((op & 0x40) != 0 ? 64u : 1u);
        e.command_id = tag;
        t.expect(1, 1, tag, e, now);
        break;
      }
      case 1:
        now += std::chrono::milliseconds(700);
        t.tick(now);
        break;
      case 2:
        t.set_block_size((op & 0x20) != 0 ? std::optional<std::uint64_t>(in.u16()) : std::nullopt);
        break;
      case 3:
        t.end_session(1, 1, now);
        break;
      default: {
        const std::uint64_t offset = std::uint64_t{in.u16()} * 2 * ((op & 0x20) != 0 ? 16 : 1);
        const auto d = in.record(kFragmentBytes);
        t.add(1, 1, tag, offset, d, d.size() == kFragmentBytes, now);
        break;
      }
    }
    if (t.open_bytes() > kMaxOpen) __builtin_trap();
  }
  t.flush(now);
  for (const BlockRecord& r : t.records()) {
    if (!r.complete) continue;
    if (r.overrun || r.conflict || r.too_large) __builtin_trap();
    if (const auto bytes = t.data(r.seq)) {
      if (bytes->size() != r.size || block_hash(*bytes) != r.hash) __builtin_trap();
    }
  }
  return 0;
}
