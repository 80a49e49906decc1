// The board's reading of PC-keypad packets: its own decoder of the 64-byte
// packet (command word with the 0x47 marker in its high byte, arguments at 22,
// 38 and 18, every other byte zero) and the state the packets drive: head
// voltage (commands 6 and 236), the five UV lamp values by selector (11),
// carriage and media stops (13, 15). Free of I/O.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace palvor::board {

inline constexpr std::size_t kKeypadPacketBytes = 64;
inline constexpr std::uint8_t kKeypadMarker = 0x47;

struct KeypadCommand {
  std::uint8_t command = 0;
  std::uint16_t argument1 = 0;  // at 22
  std::uint16_t argument2 = 0;  // at 38
  std::uint16_t argument3 = 0;  // at 18
};

struct KeypadDecode {
  std::optional<KeypadCommand> command;
  std::string error;  // why the packet was refused
};

// Decodes a reassembled keypad message: exactly 64 bytes (pad bytes a transport
// adds after them must be zero), the marker, zero everywhere but the fields.
KeypadDecode decode_keypad(std::span<const std::uint8_t> message);

struct KeypadState {
  // Voltage: the last 6 (argument 2 = VoltageSetup) or 236 (base, setup, wave3).
  std::uint8_t voltage_command = 0;
  std::uint16_t voltage_setup = 0;
  std::uint16_t voltage_base = 0;
  std::uint16_t voltage_wave3 = 0;
  // Lamp values of selectors 0x2000, 0x4000, 0x6000, 0x8000, 0xA000.
  std::array<std::uint16_t, 5> lamps{};
  std::array<bool, 5> lamp_set{};
  unsigned carriage_stops = 0;
  unsigned media_stops = 0;
  unsigned unknown = 0;   // decoded, but a command the board does not know
  unsigned refused = 0;   // not a keypad packet

  // Applies one decoded packet.
  void apply(const KeypadCommand& c);
};

// Index 0..4 of a lamp selector, or nothing.
std::optional<std::size_t> lamp_index(std::uint16_t selector);

}  // namespace palvor::board
