// The OS side of PopupOptUI: a Unix stream socket, a search of PATH, and a
// double fork so the started program is nobody's child here (no zombie) and
// outlives the caller. The grandchild reports a failed exec through a
// close-on-exec pipe, so the caller learns whether the program started without
// waiting for it.
#include "engine/driver_popup.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/driver.h"
#include "platform/folders.h"
#include "platform/trace.h"

namespace palvor::engine {
namespace {

using platform::TraceOut;

// Sends "raise" to a listening panel; false when nothing listens there.
bool RaisePanel(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  bool sent = false;
  if (rc == 0) {
    const std::string_view msg = kPanelRaiseMessage;
    std::size_t done = 0;
    while (done < msg.size()) {
      const ssize_t n = ::send(fd, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    sent = done == msg.size();
  }
  ::close(fd);
  return sent;
}

// The first executable regular file named `name` on PATH.
std::string FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir.push_back('.');
    const std::string candidate = dir + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Starts program detached; true when its exec succeeded.
bool StartDetached(const std::string& program) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  char* const argv[] = {const_cast<char*>(kPanelProgram), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    if (devnull >= 0) ::close(devnull);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    ::execv(program.c_str(), argv);
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  if (devnull >= 0) ::close(devnull);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return forked && n == 0;
}

}  // namespace

std::string PanelSocketPath() {
  const platform::Folder data = platform::DataFolder();
  return data.ok() ? data.file("panel.sock") : std::string();
}

PopupResult Kest_PopupOperatorProgram() {
  if (RaisePanel(PanelSocketPath())) return PopupResult::kRaised;
  const std::string program = FindOnPath(kPanelProgram);
  if (program.empty()) {
    TraceOut("PopupOptUI: no %s on PATH\n", kPanelProgram);
    return PopupResult::kFailed;
  }
  if (!StartDetached(program)) {
    TraceOut("PopupOptUI: %s did not start\n", program.c_str());
    return PopupResult::kFailed;
  }
  return PopupResult::kStarted;
}

void API_PopupOptUI() { Kest_PopupOperatorProgram(); }

}  // namespace palvor::engine
