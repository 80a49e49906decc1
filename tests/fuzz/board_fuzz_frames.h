// Frames for the board's harnesses: a record from the fuzzer made into a frame
// addressed to the board, with a valid IPv4 checksum unless the record's first
// byte asks to keep its bytes as they are, so that the fuzzer gets past the
// checks into the logic behind them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "board/board_frames.h"
#include "tests/fuzz/fuzz_input.h"

namespace palvor::fuzz {

inline constexpr board::Mac kFuzzBoardMac = 0x190000000002ull;
inline constexpr board::Ipv4 kFuzzBoardIp = 0xC0A80119;  // 192.168.1.25

inline std::vector<std::uint8_t> board_frame(Input& in) {
  const std::uint8_t mode = in.u8();
  const auto r = in.record();
  std::vector<std::uint8_t> f(r.begin(), r.end());
  if ((mode & 1) != 0 || f.size() < board::kOffSession) return f;
  board::put_mac(std::span<std::uint8_t, 6>(f.data(), 6), kFuzzBoardMac);
  f[board::kOffEtherType] = 0x08;
  f[board::kOffEtherType + 1] = 0x00;
  f[board::kOffIp] = board::kIpVersionIhl;
  f[board::kOffIpProtocol] = board::kProtocol;
  if ((mode & 2) == 0) {  // a total length that fits the frame
    const std::size_t total = std::min<std::size_t>(f.size() - board::kEthHeaderLen, 1500);
    f[board::kOffIpTotalLen] = static_cast<std::uint8_t>(total >> 8);
    f[board::kOffIpTotalLen + 1] = static_cast<std::uint8_t>(total);
  }
  for (int i = 0; i < 4; ++i) f[board::kOffDstIp + i] = static_cast<std::uint8_t>(kFuzzBoardIp >> (24 - 8 * i));
  f[board::kOffIpChecksum] = f[board::kOffIpChecksum + 1] = 0;
  const std::uint16_t sum =
      board::ipv4_header_sum(std::span<const std::uint8_t, board::kIpHeaderLen>(f.data() + board::kOffIp, board::kIpHeaderLen));
  f[board::kOffIpChecksum] = static_cast<std::uint8_t>(sum >> 8);
  f[board::kOffIpChecksum + 1] = static_cast<std::uint8_t>(sum);
  return f;
}

}  // namespace palvor::fuzz
