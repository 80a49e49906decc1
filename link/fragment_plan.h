// How a message of n bytes is cut into frames: full fragments of 1,472 data bytes
// and a last fragment that carries the rest, padded to 18 bytes when shorter and
// otherwise made even by one pad byte. A pure calculation, shared by every sender
// of the link; the board computes the same independently.
#pragma once
#include <cstdint>

namespace palvor::link {

inline constexpr std::uint32_t kFragmentDataBytes = 1472;
inline constexpr std::uint32_t kMinFragmentDataBytes = 18;
inline constexpr std::uint32_t kMaxMessageFragments = 255;
// Command and swath-command messages: 1 to 255 full fragments' worth of bytes.
inline constexpr std::uint32_t kMaxMessageBytes = kMaxMessageFragments * kFragmentDataBytes;
static_assert(kMaxMessageBytes == 375360);

struct FragmentPlan {
  std::uint32_t count = 0;             // fragments (1 for a block of 0 bytes)
  std::uint32_t last_data = 0;         // data bytes of the last fragment
  std::uint32_t last_padded = 0;       // the same with its pad bytes
  std::uint16_t last_total_length = 0; // IPv4 total length of the last fragment
  std::uint32_t last_frame_bytes = 0;  // length of the last frame on the wire
};

// The data length of a last fragment once padded.
std::uint32_t PaddedFragmentLength(std::uint32_t data_bytes);

// The plan for a message or block of n bytes (any 32-bit length).
FragmentPlan PlanFragments(std::uint32_t n);

// Data bytes carried by fragment i of a message of n bytes (0 past the end).
std::uint32_t FragmentDataLength(const FragmentPlan& plan, std::uint32_t i);

// DataOffset of bulk fragment i: its byte offset within the block divided by 2.
inline std::uint32_t BulkDataOffset(std::uint32_t i) { return i * (kFragmentDataBytes / 2); }

}  // namespace palvor::link
