// The board's side of the printer search, free of I/O. A probe is an ARP request
// (60 bytes or more) whose trailer at 42 carries CD 9A 01 08, 00, FF, a random
// word and 8 zero bytes, guarded by CRC-16/MODBUS at 58 (low byte first); the
// board checks it with its own CRC routine. Its answer is an ARP reply to the
// probe's sender with EF B8 01 at 42, the status at 46, the board's quad at 50 and
// its answer word at 54. In plain-ARP mode the board answers a probe with an
// ordinary ARP reply (no marks), and is found only through the identity command:
// a 64-byte command message 0x34 with the same trailer at 8 and its CRC at 24,
// answered by a message with 0x34 at 0, EF B8 01 at 4, the status at 8 and the
// quad at 12.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "board/board_frames.h"

namespace palvor::board {

inline constexpr std::size_t kArpFrameLen = 60;
inline constexpr std::size_t kProbeMinLen = 60;
inline constexpr std::size_t kIdentityCommandLen = 64;
inline constexpr std::size_t kIdentityAnswerLen = 64;
inline constexpr std::uint16_t kEtherTypeArp = 0x0806;
inline constexpr std::uint8_t kIdentityOpcode = 0x34;

// What the board tells a search about itself.
struct DiscoveryIdentity {
  std::uint8_t status = 1;  // 0 unconnectable, 1 connectable, 2 busy, other: error
  std::array<std::uint8_t, 4> quad{1, 0, 0, 0};
  std::array<std::uint8_t, 4> answer_word{};
};

enum class ProbeVerdict : std::uint8_t {
  kValid,
  kTooShort,   // fewer than 60 bytes
  kNotArp,     // not an ARP request for IPv4 over Ethernet
  kNoMarks,    // an ARP request without the probe's trailer
  kBadCrc,     // the trailer's CRC does not match
};
std::string_view to_string(ProbeVerdict v);

struct Probe {
  Mac sender_mac = 0;
  Ipv4 sender_ip = 0;
  Ipv4 target_ip = 0;
  std::uint16_t random = 0;
};

ProbeVerdict check_probe(std::span<const std::uint8_t> frame, Probe* out);

// The answer to a valid probe: 60 bytes into out (0 when out is shorter). plain
// leaves the trailer zero (an ordinary ARP reply).
std::size_t build_probe_answer(std::span<std::uint8_t> out, const Probe& probe, Mac board_mac,
                               Ipv4 board_ip, const DiscoveryIdentity& id, bool plain);

enum class IdentityVerdict : std::uint8_t {
  kValid,
  kNotIdentity,  // another command (or shorter than the identity command)
  kBadCrc,
};
IdentityVerdict check_identity_command(std::span<const std::uint8_t> message);

// The answer message (64 bytes) into out; 0 when out is shorter.
std::size_t build_identity_answer(std::span<std::uint8_t> out, const DiscoveryIdentity& id);

// How the board takes part in a search; settable while it runs.
struct DiscoveryConfig {
  DiscoveryIdentity identity;
  bool answer_probes = true;    // false: probes get no answer at all
  bool plain_arp = false;       // answer probes with an ordinary ARP reply (no marks)
  bool answer_identity = true;  // answer the search's identity command
};

struct DiscoveryCounts {
  std::uint64_t probes = 0;             // valid probes seen
  std::uint64_t bad_probes = 0;         // ARP requests with the marks but a bad CRC
  std::uint64_t probes_answered = 0;
  std::uint64_t identity_commands = 0;  // valid identity commands seen
  std::uint64_t identity_answered = 0;
};

// The board's discovery state: its configuration and counters, and what it
// answers. Not thread-safe: the board calls it under its lock.
class Discovery {
public:
  void set_config(const DiscoveryConfig& c) { config_ = c; }
  const DiscoveryConfig& config() const { return config_; }
  const DiscoveryCounts& counts() const { return counts_; }

  // True when the frame is an ARP frame (the board's discovery handles it, and
  // nothing else should); the answer, if any, is appended to out.
  bool on_arp(std::span<const std::uint8_t> frame, Mac board_mac, Ipv4 board_ip, bool silent,
              std::vector<std::vector<std::uint8_t>>& out);
  // True when the command message is the search's identity command; reply then
  // holds the answer, or nothing when the board is set to keep silent.
  bool on_command(std::span<const std::uint8_t> message,
                  std::optional<std::vector<std::uint8_t>>& reply);

private:
  DiscoveryConfig config_;
  DiscoveryCounts counts_;
};

// True for an Ethernet frame of EtherType ARP.
bool is_arp_frame(std::span<const std::uint8_t> frame);

}  // namespace palvor::board
