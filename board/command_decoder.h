// The board's reading of the 1,408-byte command records the host sends.
//
// Written from the record layouts alone, sharing no code with the host's
// builder: its own offsets, its own CRC-16/MODBUS (bitwise), its own map of
// every update kind onto block offsets. decode() is pure; CommandDecoder keeps
// every record it was given (with the verdict) so tests can assert on what
// reached the board.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace palvor::board {

inline constexpr std::size_t kCommandRecordSize = 1408;

enum class CommandError {
  None,
  BadSize,      // not 1,408 bytes
  BadMarker,    // byte 1 is not 0x47
  BadState,     // the state word does not read 1 (pending)
  BadLength,    // an option list whose length or entries do not fit
  BadCrc,       // a CRC that does not match the bytes it covers
  UnknownCode,  // a command byte the board does not know
};
std::string_view to_string(CommandError e);

// One byte of the parameter block that a command 7 writes.
struct ParaWrite {
  std::uint16_t offset = 0;
  std::uint8_t value = 0;
};

struct OptionEntry {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
};

// Kinds of command 1.
enum class DebugForm { None, Code, Stream, Form19 };

struct DecodedCommand {
  CommandError error = CommandError::None;
  std::uint8_t code = 0;       // byte 0
  std::uint32_t state = 0;     // the state word, bytes 1404..1407
  bool constants_ok = true;    // the fixed bytes of the layout hold their values

  // Commands 2, 8, 18, 228.
  std::uint16_t job_id = 0;
  std::uint8_t pass_count = 0;
  std::uint8_t yres_index = 0;
  std::uint8_t xres_class = 0;
  std::uint16_t vsd_word = 0;
  bool high_res = false;       // word at 8 reads 0
  char letter = 0;             // byte 30
  std::uint32_t feed_steps = 0;  // command 8, bits 0..29
  bool dir_flag = false;       // command 8, bit 31
  bool test_flag = false;      // command 8, bit 30
  std::uint8_t colors = 0;
  std::uint16_t step_factor = 0;
  std::uint32_t host_addr = 0;  // command 228

  // Commands 3 and 16.
  std::uint16_t tag = 0;

  // Command 1.
  DebugForm debug_form = DebugForm::None;
  std::uint16_t debug_code = 0;
  std::uint16_t stream_word = 0;

  // Command 7: the update kind (-1 when the record carries no known tag) and
  // the block bytes it writes, in record order.
  int update_kind = -1;
  std::vector<ParaWrite> writes;
  std::uint8_t volt_type = 0;        // kind 0
  std::uint8_t mulhead_half = 0;     // kinds 20 and 21

  // Command 161.
  std::uint32_t option_length = 0;
  std::vector<OptionEntry> options;

  std::array<std::uint8_t, kCommandRecordSize> raw{};
};

// The standard CRC-16/MODBUS (initial 0xFFFF, reflected 0xA001, no final XOR).
std::uint16_t board_crc16_modbus(std::span<const std::uint8_t> data);

// Reads one record.
DecodedCommand decode_command(std::span<const std::uint8_t> record);

class CommandDecoder {
public:
  // Decodes the record, keeps it, and returns the verdict.
  DecodedCommand receive(std::span<const std::uint8_t> record);
  std::vector<DecodedCommand> log() const;
  std::size_t count() const;
  void clear();

private:
  mutable std::mutex mu_;
  std::vector<DecodedCommand> log_;
};

}  // namespace palvor::board
