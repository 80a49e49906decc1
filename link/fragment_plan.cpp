// The fragment arithmetic of fragment_plan.h. Counts are computed in 64 bits so a
// block close to 4 GiB cannot overflow.
#include "link/fragment_plan.h"

#include "link/frame_format.h"

namespace palvor::link {

// Turns a byte length into a FragmentPlan and reads plans back by index; the assert keeps this
// file's full-fragment size equal to the frame format's payload size.
static_assert(kFragmentDataBytes == kFragmentBytes);

std::uint32_t PaddedFragmentLength(std::uint32_t data_bytes) {
  // Example: a 5-byte tail pads to 18 and a 19-byte tail to 20.
  if (data_bytes < kMinFragmentDataBytes) return kMinFragmentDataBytes;
  return data_bytes + (data_bytes & 1u);
}

FragmentPlan PlanFragments(std::uint32_t n) {
  FragmentPlan p;
  const std::uint64_t count =
      n == 0 ? 1 : (static_cast<std::uint64_t>(n) + kFragmentDataBytes - 1) / kFragmentDataBytes;
  p.count = static_cast<std::uint32_t>(count);
  // Example: n = 3000 gives count = 4471 / 1472 = 3 and last_data = 3000 - 2 * 1472 = 56; n = 0
  // gives one fragment of 0 bytes, padded to 18.
  p.last_data = static_cast<std::uint32_t>(n - (count - 1) * kFragmentDataBytes);
  p.last_padded = PaddedFragmentLength(p.last_data);
  p.last_total_length = static_cast<std::uint16_t>(p.last_padded + kIpOverhead);
  p.last_frame_bytes = static_cast<std::uint32_t>(p.last_padded + kFrameHeaderBytes);
  return p;
}

std::uint32_t FragmentDataLength(const FragmentPlan& plan, std::uint32_t i) {
  if (i + 1 < plan.count) return kFragmentDataBytes;
  return i + 1 == plan.count ? plan.last_data : 0;
}

}  // namespace palvor::link
