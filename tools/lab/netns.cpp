// Entering a named network namespace with setns(2), and the check whether this
// process can build a lab at all. A network namespace belongs to a thread, so
// EnterNamespace moves only the calling thread; it remembers the namespace the
// thread came from by an open descriptor and returns there on destruction.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tools/lab/lab.h"

namespace palvor::lab {
namespace {

constexpr const char* kNetnsDir = "/run/netns";

bool safe_name(const std::string& ns) {
  return !ns.empty() && ns != "." && ns != ".." && ns.find('/') == std::string::npos;
}

}  // namespace

EnterNamespace::EnterNamespace(const std::string& ns) {
  if (!safe_name(ns)) throw LabError("bad namespace name \"" + ns + "\"");
  const std::string path = std::string(kNetnsDir) + "/" + ns;
  const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0) throw LabError("open " + path + ": " + std::strerror(errno));
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) {
    const int e = errno;
    ::close(target);
    throw LabError(std::string("open /proc/thread-self/ns/net: ") + std::strerror(e));
  }
  if (::setns(target, CLONE_NEWNET) != 0) {
    const int e = errno;
    ::close(target);
    ::close(original_);
    original_ = -1;
    throw LabError("setns " + ns + ": " + std::strerror(e));
  }
  ::close(target);
}

EnterNamespace::~EnterNamespace() {
  if (original_ < 0) return;
  if (::setns(original_, CLONE_NEWNET) != 0)
    std::fprintf(stderr, "lab: cannot return the thread to its network namespace: %s\n",
                 std::strerror(errno));
  ::close(original_);
}

bool Lab::available(std::string* why) {
  auto no = [&](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (::geteuid() != 0) return no("the lab needs root (network namespaces and veth links)");
  if (ip_program().empty()) return no("ip (iproute2) is not installed");
  if (::access("/run", W_OK) != 0) return no("/run is not writable (named network namespaces)");
  // Whether the kernel lets us make a network namespace: try it on a throwaway
  // thread, whose namespace goes away with it.
  int error = 0;
  std::thread probe([&error] {
    if (::unshare(CLONE_NEWNET) != 0) error = errno;
  });
  probe.join();
  if (error != 0) return no(std::string("cannot create a network namespace: ") + std::strerror(error));
  if (why != nullptr) why->clear();
  return true;
}

}  // namespace palvor::lab
