// Adapter listing and address lookup on getifaddrs(3).
// MACs are 64-bit values with the first octet in the least significant byte;
// IPv4 addresses are 32-bit values with the first octet in the most significant byte.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palvor::platform {

struct Adapter {
  std::string name;
  std::uint64_t mac = 0;              // 0 when the adapter has no 6-byte hardware address
  std::vector<std::uint32_t> ipv4;    // in the order the system lists them
  bool up = false;
  bool loopback = false;
  bool ethernet = false;              // hardware type Ethernet (6-byte MAC)
};

std::vector<Adapter> list_adapters();
std::optional<Adapter> find_adapter(const std::string& name);
// MAC of the adapter that carries the given IPv4 address.
std::optional<std::uint64_t> mac_for_ipv4(std::uint32_t addr);
// Link speed in Mbit/s as the driver reports it (ethtool query in the calling
// thread's network namespace, else /sys/class/net/<if>/speed); 0 when unknown.
std::uint32_t link_speed_mbps(const std::string& name);

// 00:11:22:33:44:55 and back, and dotted quads.
std::string mac_to_text(std::uint64_t mac);
std::string ipv4_to_text(std::uint32_t addr);
// Exactly six two-digit hex groups separated by ':' (either case); nullopt otherwise.
std::optional<std::uint64_t> mac_from_text(const std::string& text);

}  // namespace palvor::platform
