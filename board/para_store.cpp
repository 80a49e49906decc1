// Encoding of the parameter store as a parameter reply. Both layouts are
// little-endian, so every field is a run of bytes copied from the block to the
// reply: the tables list (block offset, reply offset, bytes) in the order the
// host reads them. The version, the rev2 byte and the word at 150 are written
// from the store's own members.
#include "board/para_store.h"

#include <algorithm>
#include <cstring>

namespace palvor::board {

namespace {

struct Run {
  std::uint16_t block;
  std::uint16_t reply;
  std::uint16_t n;
};

// First-generation layout (also a second-generation reply below version 333).
constexpr Run kFirst[] = {
    {4, 26, 2},    {8, 28, 2},    {28, 125, 2},  {32, 34, 2},  {36, 130, 2},  {38, 132, 2}, {40, 40, 2},
    {42, 36, 2},   {44, 123, 2},  {46, 66, 2},   {49, 13, 1},  {50, 7, 1},    {88, 50, 2},  {90, 17, 1},
    {91, 73, 1},   {92, 90, 2},   {94, 80, 2},   {96, 88, 2},  {100, 134, 2}, {102, 48, 2}, {126, 62, 2},
    {128, 38, 2},  {136, 82, 2},  {53, 169, 1}};

// Second-generation layout, version 333 and later.
constexpr Run kSecond[] = {
    {4, 18, 2},    {6, 24, 2},    {8, 20, 2},    {10, 30, 2},  {12, 22, 2},   {14, 32, 2},   {16, 16, 2},
    {18, 42, 2},   {20, 52, 2},   {22, 60, 2},   {24, 54, 2},  {26, 64, 2},   {28, 56, 2},   {30, 68, 2},
    {32, 46, 2},   {34, 70, 2},   {36, 130, 2},  {38, 132, 2}, {40, 40, 2},   {42, 36, 2},   {44, 123, 2},
    {46, 66, 2},   {49, 13, 1},   {50, 7, 1},    {53, 169, 1}, {60, 118, 2},  {64, 120, 1},  {67, 106, 8},
    {76, 74, 2},   {78, 76, 2},   {80, 78, 2},   {82, 96, 2},  {84, 98, 2},   {86, 100, 2},  {88, 50, 2},
    {90, 17, 1},   {91, 73, 1},   {92, 90, 2},   {94, 80, 2},  {96, 88, 2},   {100, 134, 2}, {102, 48, 2},
    {104, 115, 1}, {105, 114, 1}, {126, 62, 2},  {128, 38, 2}, {136, 82, 2},  {142, 116, 2}, {154, 186, 48},
    {202, 234, 2}, {206, 102, 2}, {208, 104, 2}, {222, 160, 8}, {230, 156, 4}};

// Alignment group 1 (rev2 160 and later).
constexpr Run kAlign[] = {
    {234, 16, 2},  {236, 148, 4}, {240, 22, 2}, {242, 152, 2}, {244, 52, 4}, {248, 154, 2}, {250, 24, 2},
    {252, 30, 4},  {256, 42, 2},  {258, 60, 2}, {260, 64, 2},  {262, 68, 4}};

constexpr Run kAfterAlign[] = {{146, 44, 2}};

// Version 342 and later.
constexpr Run kWave[] = {{110, 338, 12}, {204, 336, 2}, {298, 460, 110}, {408, 458, 2}, {410, 570, 2}};

template <std::size_t N>
void copy_runs(const std::uint8_t* block, std::uint8_t* reply, const Run (&runs)[N]) {
  for (const Run& r : runs) std::memcpy(reply + r.reply, block + r.block, r.n);
}

}  // namespace

std::size_t ParaStore::reply_length() const {
  return generation == ParaGeneration::First ? kParaReplyFirstLen : kParaReplySecondLen;
}

std::size_t ParaStore::encode_reply(std::uint8_t command, std::span<std::uint8_t> out) const {
  const std::size_t len = reply_length();
  if (out.size() < len) return 0;
  std::uint8_t* r = out.data();
  std::memset(r, 0, len);
  const bool second = generation == ParaGeneration::Second;
  r[0] = command;
  r[1] = second ? 1 : 0;
  r[2] = 0;  // status good
  r[3] = second ? 1 : 0;
  const std::uint8_t* b = block.data();
  if (second && firmware_version >= 333) {
    copy_runs(b, r, kSecond);
    r[158] = rev2;
    if (rev2 >= 160) copy_runs(b, r, kAlign);
    copy_runs(b, r, kAfterAlign);
    r[93] = para_print & 15;
    if (firmware_version >= 342) copy_runs(b, r, kWave);
  } else {
    copy_runs(b, r, kFirst);
  }
  r[84] = static_cast<std::uint8_t>(firmware_version & 0xFF);
  r[85] = static_cast<std::uint8_t>((firmware_version >> 8) & 63);
  r[86] = b[151];
  r[92] = b[150];
  return len;
}

std::size_t ParaStore::apply(const DecodedCommand& cmd) {
  if (cmd.error != CommandError::None || cmd.code != 7) return 0;
  std::size_t n = 0;
  for (const ParaWrite& w : cmd.writes) {
    if (w.offset >= block.size()) continue;
    block[w.offset] = w.value;
    ++n;
  }
  if (cmd.update_kind == 0) volt_type = cmd.volt_type;
  return n;
}

}  // namespace palvor::board
