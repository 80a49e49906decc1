// The probe: namespace identity by device and inode of the namespace files, the
// driver name by SIOCETHTOOL / ETHTOOL_GDRVINFO (read-only).
#include "board/adapter_check.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace palvor::board {

std::optional<std::string> adapter_refusal(const std::string& ifname, const AdapterFacts& facts) {
  if (!facts.own_namespace)
    return "cannot tell whether this network namespace is the machine's own (needs /proc/1/ns/net)";
  if (*facts.own_namespace)
    return "runs in the machine's own network namespace; start it inside a lab namespace (tools/lab.sh)";
  if (!facts.driver) return "no adapter " + ifname + " in this network namespace";
  if (*facts.driver != "veth") return ifname + " is not a veth end (driver " + *facts.driver + ")";
  return std::nullopt;
}

namespace {

std::optional<bool> same_namespace(const char* a, const char* b) {
  struct stat sa {}, sb {};
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return std::nullopt;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> driver_of(const std::string& ifname) {
  if (ifname.empty() || ifname.size() >= IFNAMSIZ) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq req{};
  std::memcpy(req.ifr_name, ifname.c_str(), ifname.size());
  req.ifr_data = reinterpret_cast<char*>(&info);
  const int rc = ::ioctl(fd, SIOCETHTOOL, &req);
  ::close(fd);
  if (rc != 0) {
    // An adapter without driver information (lo) exists all the same.
    if (::if_nametoindex(ifname.c_str()) != 0) return std::string("none");
    return std::nullopt;
  }
  return std::string(info.driver, ::strnlen(info.driver, sizeof info.driver));
}

bool is_kthreadd(const char* comm_path) {
  std::FILE* f = std::fopen(comm_path, "re");
  if (f == nullptr) return false;
  char name[32] = {};
  const bool ok = std::fgets(name, sizeof name, f) != nullptr;
  std::fclose(f);
  return ok && std::strcmp(name, "kthreadd\n") == 0;
}

}  // namespace

AdapterFacts probe_adapter(const std::string& ifname) {
  AdapterFacts f;
  f.own_namespace = same_namespace("/proc/thread-self/ns/net", "/proc/1/ns/net");
  // Where PID 1's namespace may not be read (a hardened init), the kernel's own
  // thread starter, which never leaves the initial namespace, stands in for it.
  if (!f.own_namespace && is_kthreadd("/proc/2/comm"))
    f.own_namespace = same_namespace("/proc/thread-self/ns/net", "/proc/2/ns/net");
  f.driver = driver_of(ifname);
  return f;
}

}  // namespace palvor::board
