// The board's keypad decoder on packets written byte by byte, and the state the
// decoded packets drive through the controller.
#include <gtest/gtest.h>

#include <vector>

#include "board/board_controller.h"
#include "board/keypad.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the fields the decoder expects: command at byte 0, the marker 0x47 at byte 1, and each
// argument little-endian at its own offset (argument 3 at 18-19, argument 1 at 22-23, argument 2
// at 38-39). For example, argument 1 = 512 gives byte 22 = 0x00 and byte 23 = 0x02.
Bytes Packet(std::uint8_t cmd, std::uint16_t a1, std::uint16_t a2, std::uint16_t a3) {
  Bytes p(64, 0);
  p[0] = cmd;
  p[1] = 0x47;
  p[22] = static_cast<std::uint8_t>(a1);
  p[23] = static_cast<std::uint8_t>(a1 >> 8);
  p[38] = static_cast<std::uint8_t>(a2);
  p[39] = static_cast<std::uint8_t>(a2 >> 8);
  p[18] = static_cast<std::uint8_t>(a3);
  p[19] = static_cast<std::uint8_t>(a3 >> 8);
  return p;
}

TEST(BoardKeypad, DecodesTheFieldsAndRefusesAnythingElse) {
  const auto good = Packet(11, 512, 0x6000, 0x1234);
  Bytes padded = good;
  padded.resize(66, 0);
  Bytes no_marker = good;
  no_marker[1] = 0;
  Bytes stray = good;
  // Only bytes outside the three argument words are touched, so a nonzero byte here must fail on
  // its own.
  stray[20] = 1;  // between argument 3 and argument 1
  Bytes shifted = Packet(11, 0, 0x6000, 0x1234);
  // Argument 1 is left at 0 and its 0x02 is written two bytes later, so the decoder must check the
  // exact offsets, not just find the value.
  shifted[24] = 0x02;  // argument 1 one word late
  Bytes dirty_pad = good;
  dirty_pad.resize(66, 0);
  dirty_pad[65] = 1;

  const struct {
    const char* name;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"good", good, true},          {"zero pad after", padded, true}, {"short", Bytes(good.begin(), good.begin() + 40), false},
      {"no marker", no_marker, false}, {"stray byte", stray, false},  {"shifted argument", shifted, false},
      {"pad not zero", dirty_pad, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeypadDecode d = decode_keypad(c.bytes);
    // The decoder's error text is streamed so that a failing case shows why it was refused.
    EXPECT_EQ(d.command.has_value(), c.ok) << d.error;
    if (c.ok) {
      EXPECT_EQ(d.command->command, 11);
      EXPECT_EQ(d.command->argument1, 512);
      EXPECT_EQ(d.command->argument2, 0x6000);
      EXPECT_EQ(d.command->argument3, 0x1234);
    } else {
      EXPECT_FALSE(d.error.empty());
    }
  }
}

// The voltage fields expected below are those of the 236 packet. The expectations tie selector
// 0x2000 to lamp 0 and 0xA000 to lamp 4. The 0x3000 packet counts as unknown, and the all-zero
// packet, having no marker, counts as refused.
TEST(BoardKeypad, PacketsDriveVoltageLampsAndStops) {
  BoardController c;
  const Bytes packets[] = {
      Packet(6, 1, 0x4705, 0),        Packet(236, 0x0102, 0x4706, 0x0304), Packet(11, 512, 0x2000, 10),
      Packet(11, 512, 0xA000, 50),    Packet(11, 512, 0x3000, 99),          Packet(13, 1, 0, 0),
      Packet(15, 0, 0, 0),            Packet(13, 1, 0, 0),                  Bytes(64, 0),
  };
  for (const auto& p : packets) EXPECT_FALSE(c.on_command(p).has_value()) << "no reply to a keypad packet";
  const KeypadState s = c.keypad_state();
  EXPECT_EQ(s.voltage_command, 236);
  EXPECT_EQ(s.voltage_base, 0x0102);
  EXPECT_EQ(s.voltage_setup, 0x4706);
  EXPECT_EQ(s.voltage_wave3, 0x0304);
  EXPECT_EQ(s.lamps[0], 10);
  EXPECT_EQ(s.lamps[4], 50);
  EXPECT_EQ(s.lamp_set, (std::array<bool, 5>{true, false, false, false, true}));
  EXPECT_EQ(s.unknown, 1u) << "selector 0x3000 is no lamp";
  EXPECT_EQ(s.carriage_stops, 2u);
  EXPECT_EQ(s.media_stops, 1u);
  EXPECT_EQ(s.refused, 1u);
  // The 8 decoded commands are counted here; the 9 packets below include the refused one.
  EXPECT_EQ(c.keypad_commands().size(), 8u);
  EXPECT_EQ(c.keypad_packets().size(), 9u);
}

}  // namespace
}  // namespace palvor::board
