// Running the lab's commands: posix_spawn with an argument vector (no shell, so
// names are never interpreted), stdin from /dev/null, stdout and stderr collected
// through one pipe, and a time limit after which the child is killed by its pid.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "tools/lab/lab.h"

// Both spawn calls pass this, so the child inherits this process's environment.
extern char** environ;

namespace palvor::lab {
namespace {

using Clock = std::chrono::steady_clock;

// Poll timeout for the read loop: the time left, capped at 100 ms so the deadline is checked at
// least that often, and 0 once it has passed (e.g. 350 ms left gives 100, 20 ms overdue gives 0).
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 100));
}

}  // namespace

// Tries the fixed paths in order and returns the first executable one; PATH is not searched.
std::string ip_program() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

// status stays -1 on every early return, on a failed waitpid and on a timeout; only a normal exit
// sets it.
RunResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  RunResult result;
  if (argv.empty()) {
    result.output = "no program given";
    return result;
  }
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // stdout and stderr share the pipe's write end, so their lines arrive interleaved in one string.
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // A name containing a slash is used as a path; otherwise posix_spawnp searches PATH.
  const int rc = argv[0].find('/') != std::string::npos
                     ? ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ)
                     : ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  // The parent's write end must be closed next, or read would never see end of output while the
  // pipe stays open here.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    result.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return result;
  }

  const auto deadline = Clock::now() + limit;
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    pollfd p{pipefd[0], POLLIN, 0};
    // A timeout returns 0 and falls through to the deadline check.
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
      if (n > 0) {
        result.output.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      // An interrupted read retries; any other failure ends reading like end of output.
      if (n == 0 || errno != EINTR) break;  // end of output
    }
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
  }
  ::close(pipefd[0]);

  // The child is reaped without blocking every 2 ms; past the deadline it is killed with SIGKILL
  // and then waited for.
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      result.output += "\nwaitpid: " + std::string(std::strerror(errno));
      return result;
    }
    if (timed_out || Clock::now() >= deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(2000);
  }
  if (timed_out) {
    result.output += "\n(" + argv[0] + " killed after " + std::to_string(limit.count()) + " ms)";
    return result;
  }
  // A child ended by a signal also gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace palvor::lab
