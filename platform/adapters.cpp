// Adapter listing on getifaddrs(3): one Adapter per interface name, in the order
// the system lists them; AF_PACKET entries give the hardware address, AF_INET
// entries the IPv4 addresses. getifaddrs and the ethtool query run in the
// calling thread's network namespace, so both are right inside a lab namespace.
// The link speed comes from the ethtool query; /sys/class/net/<if>/speed is the
// fallback for drivers that do not answer it.
#include "platform/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace palvor::platform {
namespace {

std::uint64_t mac_from_octets(const unsigned char* o) {
  std::uint64_t mac = 0;
  // Octet 5 is shifted in first and octet 0 last, so octet 0 ends in the low byte:
  // 00:11:22:33:44:55 becomes 0x554433221100.
  for (int i = 5; i >= 0; --i) mac = (mac << 8) | o[i];
  return mac;
}

bool safe_interface_name(const std::string& name) {
  // A name shorter than IFNAMSIZ leaves room for the terminator in ifreq. Without '/' and not "."
  // or "..", the sysfs path built from it stays one entry under /sys/class/net.
  return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

// Speed reported by the driver through the ethtool ioctl; nullopt when it does not answer.
std::optional<std::uint32_t> ethtool_speed(const std::string& name) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifreq ifr{};
  // ifr was zero-filled and the name is shorter than IFNAMSIZ, so ifr_name stays NUL-terminated
  // after the copy.
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  const int rc = ::ioctl(fd, SIOCETHTOOL, &ifr);
  ::close(fd);
  // The socket is already closed here, so neither return path leaks the descriptor.
  if (rc != 0) return std::nullopt;
  // ethtool_cmd_speed joins the speed's low and high 16-bit halves.
  const std::uint32_t speed = ethtool_cmd_speed(&cmd);
  // A driver that answers with 0 or SPEED_UNKNOWN yields 0 rather than nullopt, so link_speed_mbps
  // returns 0 without reading sysfs.
  if (speed == 0 || speed == static_cast<std::uint32_t>(SPEED_UNKNOWN)) return 0u;
  return speed;
}

}  // namespace

std::vector<Adapter> list_adapters() {
  std::vector<Adapter> out;
  ifaddrs* all = nullptr;
  // On failure the list is empty and there is nothing to free.
  if (::getifaddrs(&all) != 0) return out;
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    // getifaddrs gives one entry per address, so all entries of a name merge into the first
    // Adapter of that name, found by a linear search.
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const Adapter& x) { return x.name == a->ifa_name; });
    if (it == out.end()) {
      out.push_back(Adapter{});
      it = out.end() - 1;
      it->name = a->ifa_name;
    }
    // Flags are ORed over all entries of a name, so one entry with IFF_UP marks the adapter up.
    it->up = it->up || (a->ifa_flags & IFF_UP) != 0;
    it->loopback = it->loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
    // Entries without an address still contribute the name and flags above.
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // Only 6-byte hardware addresses are taken; other lengths leave mac 0 and ethernet false.
      if (ll->sll_halen == 6) {
        it->mac = mac_from_octets(ll->sll_addr);
        it->ethernet = ll->sll_hatype == ARPHRD_ETHER;
      }
    } else if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      it->ipv4.push_back(ntohl(in->sin_addr.s_addr));
    }
  }
  ::freeifaddrs(all);
  return out;
}

std::optional<Adapter> find_adapter(const std::string& name) {
  // Every call lists the adapters afresh; the match is moved out of the temporary list.
  for (Adapter& a : list_adapters())
    if (a.name == name) return std::move(a);
  return std::nullopt;
}

std::optional<std::uint64_t> mac_for_ipv4(std::uint32_t addr) {
  for (const Adapter& a : list_adapters()) {
    // Adapters without a 6-byte MAC are skipped even when they carry the address; the first
    // remaining one in list order that carries it wins.
    if (a.mac == 0) continue;
    if (std::find(a.ipv4.begin(), a.ipv4.end(), addr) != a.ipv4.end()) return a.mac;
  }
  return std::nullopt;
}

std::uint32_t link_speed_mbps(const std::string& name) {
  if (!safe_interface_name(name)) return 0;
  if (const auto speed = ethtool_speed(name)) return *speed;
  std::ifstream in("/sys/class/net/" + name + "/speed");
  long long speed = 0;
  // A missing file, unparsable text, a non-positive value or one above 32 bits all give 0.
  if (!(in >> speed) || speed <= 0 || speed > 0xFFFFFFFFll) return 0;
  return static_cast<std::uint32_t>(speed);
}

std::string mac_to_text(std::uint64_t mac) {
  char text[18];
  // Low byte first, so the text shows octet 0 first; 18 bytes hold 17 characters plus the
  // terminator.
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                static_cast<unsigned>(mac & 0xFF), static_cast<unsigned>((mac >> 8) & 0xFF),
                static_cast<unsigned>((mac >> 16) & 0xFF), static_cast<unsigned>((mac >> 24) & 0xFF),
                static_cast<unsigned>((mac >> 32) & 0xFF), static_cast<unsigned>((mac >> 40) & 0xFF));
  return text;
}

std::optional<std::uint64_t> mac_from_text(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint64_t mac = 0;
  for (int i = 0; i < 6; ++i) {
    const int hi = hex(text[3 * i]);
    const int lo = hex(text[3 * i + 1]);
    // Group i is read at 3i and 3i+1 with its separator at 3i+2; the last group needs none, since
    // the length check already fixed the total at 17.
    if (hi < 0 || lo < 0 || (i < 5 && text[3 * i + 2] != ':')) return std::nullopt;
    // The shift by 8i puts group 0 in the low byte, the inverse of mac_to_text.
    mac |= static_cast<std::uint64_t>(hi * 16 + lo) << (8 * i);
  }
  return mac;
}

std::string ipv4_to_text(std::uint32_t addr) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (addr >> 24) & 0xFFu, (addr >> 16) & 0xFFu,
                (addr >> 8) & 0xFFu, addr & 0xFFu);
  return text;
}

}  // namespace palvor::platform
