// The board's reading of data requests (the host's short side-channel requests
// that travel as swath commands: C6, command byte, magic 01 9C AE 1A, sub-id,
// length, data, CRC of bytes 2 .. 9 + n high byte first) and the reply it builds
// (magic at 4, sub-id at 8, taken at 10, state at 12). Its own offsets and its
// own CRC; free of I/O. Every length is checked before a byte is read.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace palvor::board {

inline constexpr std::uint8_t kDataRequestLead = 0xC6;
inline constexpr std::array<std::uint8_t, 4> kDataRequestMagic = {0x01, 0x9C, 0xAE, 0x1A};
inline constexpr std::size_t kDataRequestMaxData = 1024;
inline constexpr std::size_t kDataRequestHeadBytes = 10;  // up to the data
inline constexpr std::size_t kDataReplyBytes = 16;

enum class DataRequestError {
  None,
  TooShort,   // shorter than its header, or its data and CRC run past the end
  BadMagic,
  BadLength,  // more than 1,024 data bytes
  BadCrc,
};
std::string_view to_string(DataRequestError e);

struct DataRequest {
  std::uint8_t command_byte = 0;
  std::uint16_t sub_id = 0;
  std::vector<std::uint8_t> data;
};

struct DataRequestDecode {
  std::optional<DataRequest> request;
  DataRequestError error = DataRequestError::None;
};

// Whether a swath command is a data request at all (its lead byte); a swath
// header starts otherwise.
bool is_data_request(std::span<const std::uint8_t> message);

// Reads one request (the host pads it to 1,408 bytes; the padding is not checked).
DataRequestDecode decode_data_request(std::span<const std::uint8_t> message);

// The reply to a request: magic (or another), the sub-id, taken and state words.
std::vector<std::uint8_t> encode_data_reply(std::uint16_t sub_id, std::uint16_t taken, std::uint16_t state,
                                            bool wrong_magic = false);

// How the board answers data requests; switches for tests and the program.
struct DataRequestSettings {
  bool silent = false;             // acknowledge, answer nothing
  bool wrong_magic = false;        // the reply carries another magic
  bool other_sub_id = false;       // the reply echoes sub-id + 1
  bool not_taken = false;          // taken word 0 (nothing moves)
  std::uint16_t state = 1;         // the state word of a taken request
  std::chrono::milliseconds reply_delay{0};  // every reply waits this long
};

}  // namespace palvor::board
