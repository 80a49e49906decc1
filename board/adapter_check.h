// Whether the board may run on an adapter. A board answers printer searches as a
// printer would, so on a real LAN it would pass itself off as one: it runs only
// on a veth end inside a network namespace other than the machine's own (the one
// PID 1 lives in), as the lab makes them, unless its operator says otherwise.
//
// The decision is a pure function of what was found; probe_adapter() finds it
// out for the calling thread's namespace (namespace inodes of /proc/thread-self
// and /proc/1, or of kthreadd where PID 1's cannot be read; the adapter's driver
// by the ethtool ioctl on a socket of that namespace). Nothing here opens a capture or changes an interface.
#pragma once
#include <optional>
#include <string>

namespace palvor::board {

struct AdapterFacts {
  std::optional<bool> own_namespace;  // in the machine's own namespace (unknown: empty)
  std::optional<std::string> driver;  // the adapter's driver (no such adapter: empty)
};

// Empty when the board may run on the adapter, else why not.
std::optional<std::string> adapter_refusal(const std::string& ifname, const AdapterFacts& facts);

AdapterFacts probe_adapter(const std::string& ifname);

}  // namespace palvor::board
