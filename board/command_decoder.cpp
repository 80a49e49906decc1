// Reads command records: checks the marker byte, the state word and the CRCs,
// then pulls out the fields of each layout. Update kinds are mapped onto block
// offsets with the board's own tables (record offset -> block offset).
#include "board/command_decoder.h"

#include <algorithm>
#include <cstring>

namespace palvor::board {

namespace {

// Little-endian: the byte at at is the low half, so bytes 34 12 read 0x1234.
std::uint16_t rd16(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}
// Two little-endian words, low word first: bytes 01 00 02 00 read 0x00020001.
std::uint32_t rd32(const std::uint8_t* p, std::size_t at) {
  return static_cast<std::uint32_t>(rd16(p, at)) | (static_cast<std::uint32_t>(rd16(p, at + 2)) << 16);
}

// A CRC stored as the standard value high byte first.
bool crc_matches(const std::uint8_t* rec, std::size_t at, std::span<const std::uint8_t> covered) {
  // The CRC covers only the given span, which need not include the two CRC bytes at at.
  const std::uint16_t crc = board_crc16_modbus(covered);
  return rec[at] == (crc >> 8) && rec[at + 1] == (crc & 0xFF);
}

// Appends n writes, record byte from+i to block offset to_block+i, so writes keep record order and
// a later write to the same offset stays after an earlier one.
void add_range(DecodedCommand& d, std::size_t from, std::size_t to_block, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    d.writes.push_back(ParaWrite{static_cast<std::uint16_t>(to_block + i), d.raw[from + i]});
}
void add_one(DecodedCommand& d, std::size_t from, std::size_t to_block) { add_range(d, from, to_block, 1); }

// Codes 2, 8, 18 and 228 share the job id and letter; code 18 then stops, 228 takes its own tail,
// and 2 and 8 share the rest, with 8 adding the feed fields.
void decode_job(DecodedCommand& d) {
  const std::uint8_t* r = d.raw.data();
  d.job_id = rd16(r, 4);
  d.letter = static_cast<char>(r[30]);
  if (d.code == 18) {
    d.constants_ok = r[6] == 3 && r[7] == 15;
    return;
  }
  // The resolution word holds the pass count in its high byte and two nibbles below it: 0x0213
  // gives pass 2, y index 1, x class 3.
  const std::uint16_t res = rd16(r, 12);
  d.pass_count = static_cast<std::uint8_t>(res >> 8);
  d.yres_index = (res >> 4) & 15;
  d.xres_class = res & 15;
  d.high_res = rd16(r, 8) == 0;
  bool ok = r[6] == 3 && rd16(r, 10) == 0x2B3C && rd16(r, 28) == 110 && rd16(r, 38) == 0;
  if (d.code == 228) {
    // The host address is split, low word at 14 and high word at 26, so code 228 has no vsd word
    // and also wants word 8 zero.
    d.host_addr = rd16(r, 14) | (static_cast<std::uint32_t>(rd16(r, 26)) << 16);
    d.constants_ok = ok && rd16(r, 8) == 0;
    return;
  }
  d.vsd_word = rd16(r, 14);
  // Codes 2 and 8 also want byte 7 at 15, word 26 zero and word 8 at 0 or 128; high_res already
  // records which of the two.
  ok = ok && r[7] == 15 && rd16(r, 26) == 0 && (rd16(r, 8) == 0 || rd16(r, 8) == 128);
  if (d.code == 8) {
    // Bits 0..29 are the steps, bit 30 the test flag, bit 31 the direction: 0x80000064 gives 100
    // steps, direction 1, test 0.
    const std::uint32_t feed = rd32(r, 16);
    d.feed_steps = feed & 0x3FFFFFFF;
    d.dir_flag = (feed >> 31) & 1;
    d.test_flag = (feed >> 30) & 1;
    d.colors = r[31];
    d.step_factor = rd16(r, 36);
    ok = ok && rd32(r, 20) == 35860 && r[32] == 15 && r[33] == 0x30;
  }
  d.constants_ok = ok;
}

void decode_debug(DecodedCommand& d) {
  const std::uint8_t* r = d.raw.data();
  static constexpr std::uint8_t kStreamHead[] = {0x64, 0x00, 0x01, 0x9C, 0xAE, 0x1A};
  // Four bytes choose the stream form but all six must match for constants_ok, so a record
  // matching only the first four is a stream with constants_ok false.
  if (std::memcmp(r + 4, kStreamHead, 4) == 0) {
    d.debug_form = DebugForm::Stream;
    d.stream_word = rd16(r, 10);
    d.constants_ok = std::memcmp(r + 4, kStreamHead, sizeof kStreamHead) == 0 && rd32(r, 12) == 4;
    // The CRC at 18..19 covers bytes 6..17.
    if (!crc_matches(r, 18, std::span<const std::uint8_t>(r + 6, 12))) d.error = CommandError::BadCrc;
    return;
  }
  if (rd32(r, 4) == 0x00140000) {
    d.debug_form = DebugForm::Form19;
    d.constants_ok = rd32(r, 52) == 1;
    return;
  }
  d.debug_form = DebugForm::Code;
  d.debug_code = rd16(r, 4);
  d.job_id = rd16(r, 6);
  // Any other debug record is a numbered code; only the range 20..23 is checked, and the job id is
  // read either way.
  d.constants_ok = d.debug_code >= 20 && d.debug_code <= 23;
}

// The option list starts at 14 and may run up to 1404, where the state word begins; its length is
// at 2 and its CRC at 6.
void decode_option(DecodedCommand& d) {
  const std::uint8_t* r = d.raw.data();
  constexpr std::size_t kAt = 14;
  constexpr std::size_t kEnd = 1404;
  const std::uint32_t len = rd32(r, 2);
  d.option_length = len;
  // Fewer than four bytes cannot hold the end marker, and more than 1390 would reach the state
  // word.
  if (len < 4 || len > kEnd - kAt) {
    d.error = CommandError::BadLength;
    return;
  }
  if (!crc_matches(r, 6, std::span<const std::uint8_t>(r + kAt, len))) {
    d.error = CommandError::BadCrc;
    return;
  }
  std::size_t pos = kAt;
  const std::size_t end = kAt + len;
  // Each entry is an id, a byte count n of at most 512 and n data bytes; the id 0xFFFFFFFF must
  // end exactly at the length. One 2-byte entry plus the marker is length 14: the entry at 14..23,
  // the marker at 24..27, end 28.
  while (pos + 4 <= end) {
    const std::uint32_t id = rd32(r, pos);
    if (id == 0xFFFFFFFF) {
      if (pos + 4 != end) d.error = CommandError::BadLength;
      return;
    }
    // A truncated entry, an oversize n or data past the end leaves the loop for the BadLength
    // below; entries already read stay in options.
    if (pos + 8 > end) break;
    const std::uint32_t n = rd32(r, pos + 4);
    if (n > 512 || pos + 8 + n > end) break;
    d.options.push_back(OptionEntry{id, std::vector<std::uint8_t>(r + pos + 8, r + pos + 8 + n)});
    pos += 8 + n;
  }
  d.error = CommandError::BadLength;  // no end marker where the length says
}

// ---- Command 7 ----

void update_main(DecodedCommand& d) {
  add_one(d, 6, 2);
  add_one(d, 7, 105);
  add_range(d, 8, 4, 22);   // block 4..25 as eleven words
  add_one(d, 30, 70);       // word at 30: byte 68 high, byte 70 low
  add_one(d, 31, 68);
  add_range(d, 32, 28, 2);
  add_one(d, 34, 71);       // word at 34: byte 72 high, byte 71 low
  add_one(d, 35, 72);
  add_range(d, 36, 32, 2);
  // Word at 38: the voltage type high, the order byte low with bit 7 set.
  d.volt_type = d.raw[39];
  // Block 73 gets the order byte without bit 7, and blocks 34 and 35 get zero and the voltage
  // type; bit 7 itself is only checked below.
  d.writes.push_back(ParaWrite{73, static_cast<std::uint8_t>(d.raw[38] & 0x7F)});
  d.writes.push_back(ParaWrite{34, 0});
  d.writes.push_back(ParaWrite{35, d.raw[39]});
  add_range(d, 40, 36, 12);
  add_one(d, 52, 48);
  add_one(d, 53, 49);
  add_one(d, 54, 50);
  add_one(d, 55, 67);
  add_one(d, 56, 69);
  add_one(d, 58, 102);
  add_range(d, 60, 100, 2);
  add_one(d, 62, 88);
  // Bytes 57, 59 and 63 and bit 7 of byte 38 are never written; they are the fixed values of this
  // kind.
  d.constants_ok = d.raw[57] == 0xFF && (d.raw[38] & 0x80) && d.raw[59] == 0 && d.raw[63] == 0;
}

void update_general(DecodedCommand& d) {
  struct Span {
    std::uint8_t from, to, n;
  };
  // Each entry copies n bytes from record offset from to block offset to; the entries at 18 and 20
  // both reach 100..101, so the pair from 20 comes later in writes.
  static constexpr Span kMap[] = {
      {6, 46, 2},   {8, 40, 6},   {14, 36, 4},  {18, 100, 2}, {20, 100, 2}, {22, 128, 1}, {24, 222, 8},
      {32, 32, 1},  {33, 28, 1},  {34, 4, 1},   {35, 8, 1},   {36, 164, 2}, {38, 163, 1}, {39, 161, 1},
      {40, 176, 2}, {42, 175, 1}, {43, 173, 1}, {44, 206, 4}, {48, 67, 8},  {56, 50, 1},  {57, 49, 1},
      {58, 90, 1},  {59, 105, 1}, {60, 64, 1},  {61, 104, 1}, {62, 230, 4}};
  for (const Span& s : kMap) add_range(d, s.from, s.to, s.n);
}

// The middle two of the four 8-byte groups cross: with base 234, record 6 goes to 234, 14 to 250,
// 22 to 242 and 30 to 258.
void update_align(DecodedCommand& d, std::size_t base) {
  add_range(d, 6, base, 8);
  add_range(d, 14, base + 16, 8);
  add_range(d, 22, base + 8, 8);
  add_range(d, 30, base + 24, 8);
}

// The tag word at 4 picks the kind; an unknown tag or sub-form leaves kind -1 and no writes.
void decode_update(DecodedCommand& d) {
  const std::uint8_t* r = d.raw.data();
  switch (rd16(r, 4)) {
    case 0xB9ED: d.update_kind = 0; update_main(d); break;
    case 0xABAD:
      d.update_kind = 1;
      add_range(d, 6, 154, 48);
      add_range(d, 54, 202, 2);
      add_range(d, 56, 76, 8);
      break;
    // Kind 2 is known but writes nothing.
    case 0xCBCD: d.update_kind = 2; break;
    case 0xFECD: d.update_kind = 3; update_general(d); break;
    case 0xEBCD: d.update_kind = 4; update_align(d, 234); break;
    case 0xFBCD: d.update_kind = 5; update_align(d, 266); break;
    case 0xABDD:
      // Byte 6 picks the target: 0 writes 50 bytes at 298, any other value writes them at 348, and
      // constants_ok is false above 1.
      d.update_kind = r[6] == 0 ? 6 : 7;
      add_range(d, 7, r[6] == 0 ? 298 : 348, 50);
      d.constants_ok = r[6] <= 1;
      break;
    case 0xABED:
      // The word at 6 picks kind 13 or 14; neither writes block bytes.
      d.update_kind = rd16(r, 6) == 0x000B ? 13 : rd16(r, 6) == 0x0003 ? 14 : -1;
      break;
    case 0xACDD:
      if (r[6] == 1) {
        d.update_kind = 20;
        d.mulhead_half = r[7];
        d.constants_ok = r[7] <= 1;
        // Half 0 writes 32 bytes at 420 and half 1 at 452; any larger half writes nothing.
        if (r[7] <= 1) add_range(d, 8, 420 + 32u * r[7], 32);
      } else if (r[6] == 0 && r[7] == 1) {
        d.update_kind = 21;
      }
      break;
    default: d.update_kind = -1; break;
  }
}

}  // namespace

std::string_view to_string(CommandError e) {
  switch (e) {
    case CommandError::None: return "ok";
    case CommandError::BadSize: return "bad size";
    case CommandError::BadMarker: return "bad marker";
    case CommandError::BadState: return "bad state";
    case CommandError::BadLength: return "bad length";
    case CommandError::BadCrc: return "bad crc";
    case CommandError::UnknownCode: return "unknown code";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

std::uint16_t board_crc16_modbus(std::span<const std::uint8_t> data) {
  // Bitwise reflected form: each byte is XORed into the low end and shifted out over eight steps,
  // XORing 0xA001 whenever a 1 bit falls off.
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

DecodedCommand decode_command(std::span<const std::uint8_t> record) {
  DecodedCommand d;
  // A record of the wrong size still has up to 1408 of its bytes kept in raw for the log; no field
  // is read from it.
  if (record.size() != kCommandRecordSize) {
    d.error = CommandError::BadSize;
    std::memcpy(d.raw.data(), record.data(), std::min(record.size(), d.raw.size()));
    return d;
  }
  std::memcpy(d.raw.data(), record.data(), kCommandRecordSize);
  const std::uint8_t* r = d.raw.data();
  d.code = r[0];
  // The state word is read before the marker check, so a refused record still shows it.
  d.state = rd32(r, 1404);
  if (r[1] != 0x47) {
    d.error = CommandError::BadMarker;
    return d;
  }
  if (d.state != 1) {
    d.error = CommandError::BadState;
    return d;
  }
  switch (d.code) {
    case 2: case 8: case 18: case 228: decode_job(d); break;
    case 3: case 16:
      d.tag = rd16(r, 4);
      d.letter = static_cast<char>(r[30]);
      d.constants_ok = d.tag == 0xB9ED;
      break;
    case 1: decode_debug(d); break;
    case 7: decode_update(d); break;
    case 161: decode_option(d); break;
    case 9: d.constants_ok = rd32(r, 4) == 0 && rd16(r, 46) == 0x83E8; break;
    // Accepted with no fields read and nothing checked.
    case 205: case 224: break;
    default: d.error = CommandError::UnknownCode; break;
  }
  return d;
}

DecodedCommand CommandDecoder::receive(std::span<const std::uint8_t> record) {
  // Only the append is under the lock; decoding needs no shared state.
  DecodedCommand d = decode_command(record);
  std::lock_guard<std::mutex> g(mu_);
  log_.push_back(d);
  return d;
}

std::vector<DecodedCommand> CommandDecoder::log() const {
  // Returns a copy, so the caller can read it while records keep arriving.
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

std::size_t CommandDecoder::count() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_.size();
}

void CommandDecoder::clear() {
  std::lock_guard<std::mutex> g(mu_);
  log_.clear();
}

}  // namespace palvor::board
