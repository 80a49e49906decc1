// The settings a run of the board starts with, as a command line or a test
// gives them: the controller's parameter block (single bytes or a whole
// block) and its firmware number, and what the board tells a printer search
// (status and quad). Parsing is strict and free of I/O: a text either gives
// every value or changes nothing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "board/board_controller.h"
#include "board/board_discovery.h"

namespace palvor::board {

struct ParaByte {
  std::size_t offset = 0;
  std::uint8_t value = 0;
};

struct ControllerSettings {
  std::optional<std::array<std::uint8_t, kParaBlockSize>> block;  // the whole block, first
  std::vector<ParaByte> bytes;                                    // then these, in order
  std::optional<std::uint16_t> firmware;                          // 14 bits are carried
};

struct DiscoverySettings {
  std::optional<std::uint8_t> status;  // 0 unconnectable, 1 connectable, 2 busy, other: error
  std::optional<std::array<std::uint8_t, 4>> quad;
};

// "OFF=VALUE[,OFF=VALUE...]": offsets below the block size, values 0-255, each
// number decimal or 0x-hex. Appends to out only when the whole text is good.
bool parse_para_bytes(std::string_view text, std::vector<ParaByte>* out);
// "A.B.C.D", each part 0-255, decimal or 0x-hex.
bool parse_quad(std::string_view text, std::array<std::uint8_t, 4>* out);
// A whole block: exactly kParaBlockSize bytes.
bool block_from_bytes(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, kParaBlockSize>* out);

void apply_settings(BoardController& controller, const ControllerSettings& s);
// The discovery configuration with the settings laid over it.
DiscoveryConfig apply_settings(DiscoveryConfig config, const DiscoverySettings& s);

}  // namespace palvor::board
