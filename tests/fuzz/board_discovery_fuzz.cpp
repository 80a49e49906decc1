// The board's side of the printer search: probes and ARP frames, and the
// search's identity command as a message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "board/board_discovery.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const auto frame = in.rest();
  Probe probe;
  (void)check_probe(frame, &probe);
  (void)check_identity_command(frame);
  Discovery d;
  DiscoveryConfig c = d.config();
  c.plain_arp = (mode & 1) != 0;
  d.set_config(c);
  std::vector<std::vector<std::uint8_t>> out;
  (void)d.on_arp(frame, 0x190000000002ull, 0xC0A80119, (mode & 2) != 0, out);
  std::optional<std::vector<std::uint8_t>> reply;
  (void)d.on_command(frame, reply);
  return 0;
}
