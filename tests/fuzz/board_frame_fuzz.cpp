// The board's frame decoder: any bytes, any length, as one captured frame.
#include <cstddef>
#include <cstdint>
#include <span>

#include "board/board_discovery.h"
#include "board/board_frames.h"

using namespace palvor::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  FrameView v;
  if (parse_frame(frame, &v) == ParseError::kNone) {
    volatile std::uint8_t sum = 0;
    for (std::uint8_t b : v.payload) sum = static_cast<std::uint8_t>(sum + b);  // the payload lies within the frame
  }
  (void)peek_dst_mac(frame);
  (void)is_arp_frame(frame);
  (void)session_header_text(frame);
  return 0;
}
