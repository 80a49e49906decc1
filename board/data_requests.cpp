// Data requests on the board's side: a bounds-checked reader and the reply
// encoder, both byte by byte at fixed offsets. The CRC is the board's own.
#include "board/data_requests.h"

#include <algorithm>

#include "board/command_decoder.h"

namespace palvor::board {
namespace {

// Little-endian, as the sub-id and length fields are laid out.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
void put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::string_view to_string(DataRequestError e) {
  switch (e) {
    case DataRequestError::None: return "none";
    case DataRequestError::TooShort: return "too short";
    case DataRequestError::BadMagic: return "bad magic";
    case DataRequestError::BadLength: return "bad length";
    case DataRequestError::BadCrc: return "bad crc";
  }
  return "?";
}

bool is_data_request(std::span<const std::uint8_t> message) {
  return !message.empty() && message[0] == kDataRequestLead;
}

DataRequestDecode decode_data_request(std::span<const std::uint8_t> message) {
  DataRequestDecode d;
  // At least twelve bytes: the ten-byte header plus the CRC of a request with no data.
  if (message.size() < kDataRequestHeadBytes + 2 || message[0] != kDataRequestLead) {
    d.error = DataRequestError::TooShort;
    return d;
  }
  // The magic sits at 2..5, after the lead and command bytes.
  if (!std::equal(kDataRequestMagic.begin(), kDataRequestMagic.end(), message.begin() + 2)) {
    d.error = DataRequestError::BadMagic;
    return d;
  }
  const std::size_t n = get16(message, 8);
  if (n > kDataRequestMaxData) {
    d.error = DataRequestError::BadLength;
    return d;
  }
  // With n data bytes the CRC sits at 10+n and 11+n, so n = 4 needs 16 bytes.
  if (message.size() < kDataRequestHeadBytes + n + 2) {
    d.error = DataRequestError::TooShort;
    return d;
  }
  // The CRC covers magic, sub-id, length and data: n + 8 bytes from offset 2.
  const std::uint16_t crc = board_crc16_modbus(message.subspan(2, n + 8));
  // High byte first.
  if (message[10 + n] != (crc >> 8) || message[11 + n] != (crc & 0xFF)) {
    d.error = DataRequestError::BadCrc;
    return d;
  }
  DataRequest r;
  r.command_byte = message[1];
  r.sub_id = get16(message, 6);
  r.data.assign(message.begin() + 10, message.begin() + 10 + static_cast<std::ptrdiff_t>(n));
  d.request = std::move(r);
  return d;
}

std::vector<std::uint8_t> encode_data_reply(std::uint16_t sub_id, std::uint16_t taken, std::uint16_t state,
                                            bool wrong_magic) {
  // Bytes 1..3 and 14..15 stay zero.
  std::vector<std::uint8_t> r(kDataReplyBytes, 0);
  r[0] = kDataRequestLead;
  std::copy(kDataRequestMagic.begin(), kDataRequestMagic.end(), r.begin() + 4);
  // Flipping the last magic byte gives a different magic while every other field stays in place.
  if (wrong_magic) r[7] ^= 0xFF;
  put16(r, 8, sub_id);
  put16(r, 10, taken);
  put16(r, 12, state);
  return r;
}

}  // namespace palvor::board
