// The board's parameter store: the printer's parameters in the block layout,
// with the firmware version, rev2 and generation the board pretends to have.
// It answers a parameter read by encoding the block as a first- or
// second-generation reply (the board's own table of block offset -> reply
// offset), and applies the writes of a decoded command 7. Where two block
// fields come from the same reply byte, the later field of the table wins, as
// on the host; a store filled from a decoded reply is consistent and comes back
// unchanged. Not thread-safe: the board's session owns it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "board/command_decoder.h"

namespace palvor::board {

inline constexpr std::size_t kParaBlockSize = 528;
inline constexpr std::size_t kParaReplyFirstLen = 172;   // covers reply byte 169
inline constexpr std::size_t kParaReplySecondLen = 572;  // covers reply byte 571

enum class ParaGeneration { First, Second };

class ParaStore {
public:
  std::array<std::uint8_t, kParaBlockSize> block{};
  ParaGeneration generation = ParaGeneration::Second;
  std::uint16_t firmware_version = 342;  // 14 bits are carried
  std::uint8_t rev2 = 160;
  std::uint8_t para_print = 1;           // reply byte 93, low nibble
  std::uint8_t volt_type = 0;            // last written by command 7 kind 0

  // Length of the reply encode_reply writes.
  std::size_t reply_length() const;
  // Writes the reply to a parameter read (command 3 or 16) into out: zeroes
  // reply_length() bytes and fills them. Returns the length, 0 when out is too small.
  std::size_t encode_reply(std::uint8_t command, std::span<std::uint8_t> out) const;
  // Applies the block writes of a decoded command 7; other records change nothing.
  // Returns the number of bytes written.
  std::size_t apply(const DecodedCommand& cmd);
};

}  // namespace palvor::board
