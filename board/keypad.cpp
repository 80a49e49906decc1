// Decoding reads only named offsets and then proves every other byte zero, so a
// host that shifts a field by one shows up as a refused packet, not as a value.
#include "board/keypad.h"

namespace palvor::board {

namespace {

// Each argument is a little-endian word at its offset and the byte after.
constexpr std::size_t kArg1 = 22, kArg2 = 38, kArg3 = 18;

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

// Bytes 0 and 1 and the two bytes of each argument: these eight are the only bytes allowed to be
// non-zero.
bool field_byte(std::size_t i) {
  return i <= 1 || i == kArg1 || i == kArg1 + 1 || i == kArg2 || i == kArg2 + 1 || i == kArg3 || i == kArg3 + 1;
}

}  // namespace

KeypadDecode decode_keypad(std::span<const std::uint8_t> message) {
  KeypadDecode d;
  if (message.size() < kKeypadPacketBytes) {
    d.error = "short: " + std::to_string(message.size()) + " bytes";
    return d;
  }
  // Bytes past 64 are transport padding and must be zero; this runs before the marker check, so an
  // overlong message is reported by its length.
  for (std::size_t i = kKeypadPacketBytes; i < message.size(); ++i)
    if (message[i] != 0) {
      d.error = "long: " + std::to_string(message.size()) + " bytes";
      return d;
    }
  if (message[1] != kKeypadMarker) {
    d.error = "no marker";
    return d;
  }
  for (std::size_t i = 0; i < kKeypadPacketBytes; ++i)
    if (!field_byte(i) && message[i] != 0) {
      d.error = "byte " + std::to_string(i) + " not zero";
      return d;
    }
  d.command = KeypadCommand{message[0], le16(message, kArg1), le16(message, kArg2), le16(message, kArg3)};
  return d;
}

// Only the five multiples of 0x2000 from 0x2000 to 0xA000 pass; 0x6000 gives 0x6000 / 0x2000 - 1 =
// 2.
std::optional<std::size_t> lamp_index(std::uint16_t selector) {
  if (selector == 0 || (selector & 0x1FFF) != 0 || selector > 0xA000) return std::nullopt;
  return static_cast<std::size_t>(selector / 0x2000 - 1);
}

void KeypadState::apply(const KeypadCommand& c) {
  switch (c.command) {
    case 6:
      voltage_command = 6;
      // Command 6 changes only the setup word; base and wave3 keep the values of the last 236.
      voltage_setup = c.argument2;
      break;
    case 236:
      voltage_command = 236;
      voltage_base = c.argument1;
      voltage_setup = c.argument2;
      voltage_wave3 = c.argument3;
      break;
    case 11:
      // A lamp write needs argument 1 at 512 and a valid selector in argument 2; anything else
      // counts as unknown.
      if (const auto i = lamp_index(c.argument2); i && c.argument1 == 512) {
        lamps[*i] = c.argument3;
        lamp_set[*i] = true;
      } else {
        ++unknown;
      }
      break;
    case 13: ++carriage_stops; break;
    case 15: ++media_stops; break;
    default: ++unknown; break;
  }
}

}  // namespace palvor::board
