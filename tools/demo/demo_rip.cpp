// Two child processes, both spawned from a thread inside the host namespace
// so they run there: palvor-serve with its output in a scratch log and its
// spool in a scratch folder, and palvor-rip once palvor-serve says it
// listens. Progress is read from palvor-serve's log ("receiving jobs on
// port", "print state 2"); each wait has its own limit, and a child that
// outlives its limit is killed.
#include "tools/demo/demo_rip.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace palvor::demo {
namespace {

using namespace std::chrono_literals;

constexpr auto kListenLimit = 60s;   // search, parameter read, receiver start
constexpr auto kSendLimit = 120s;    // palvor-rip's run
constexpr auto kPrintLimit = 600s;   // the job through the engine to the board
constexpr auto kStopLimit = 30s;     // palvor-serve after SIGTERM

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Spawns argv[0] with stdout and stderr into log and the extra environment.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, const std::vector<std::string>& env_extra) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& x : env_extra)
      if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
    if (!replaced) env_text.emplace_back(*e);
  }
  env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> env, argv;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for pid within limit; kills it past the limit. The exit status, or -1.
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int ws = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &ws, 0);
  return -1;
}

// Polls the log until it holds text; false when the limit passes or pid ends first.
bool LogShows(const std::string& log, const char* text, pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ReadAll(log).find(text) != std::string::npos) return true;
    int ws = 0;
    if (::waitpid(pid, &ws, WNOHANG) == pid) return ReadAll(log).find(text) != std::string::npos;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

bool FeedThroughReceiver(lab::Lab& lab, const TestCard& card, const DemoPrintOptions& options, std::string* error) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/palvor-demo-rip.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    *error = "cannot make a scratch folder";
    return false;
  }
  const fs::path scratch = tmpl;
  const std::string serve_log = (scratch / "serve.log").string();
  const std::string rip_log = (scratch / "rip.log").string();
  fs::create_directories(scratch / "spool");
  const std::vector<std::string> env = {"PALVOR_SPOOL_DIR=" + (scratch / "spool").string()};
  auto say = [&](const std::string& what) {
    if (options.verbose) std::printf("%s\n", what.c_str());
  };

  bool ok = false;
  const pid_t serve = lab.in_host([&] { return Spawn({options.serve_program}, serve_log, env); });
  if (serve <= 0) {
    *error = "cannot start " + options.serve_program;
  } else if (!LogShows(serve_log, "receiving jobs on port 9100", serve, kListenLimit)) {
    *error = "palvor-serve did not come to listen on port 9100";
  } else {
    say("palvor-serve found the board, read its parameters and listens on port 9100");
    const std::string size = std::to_string(card.width) + "x" + std::to_string(card.height);
    const pid_t rip = lab.in_host([&] {
      return Spawn({options.rip_program, "--card", size, "--xdpi", std::to_string(options.xdpi), "--ydpi",
                    std::to_string(options.ydpi), "--pass", std::to_string(options.ydpi / 180), "--tcp",
                    "127.0.0.1:9100"},
                   rip_log, {});
    });
    const int rip_status = rip > 0 ? WaitFor(rip, kSendLimit) : -1;
    if (rip_status != 0) {
      *error = "palvor-rip did not send the card whole";
    } else {
      say("palvor-rip sent the card as a print file to 127.0.0.1:9100");
      ok = LogShows(serve_log, "print state 2", serve, kPrintLimit);
      if (!ok) *error = "palvor-serve did not report the job finished";
    }
  }
  if (serve > 0) {
    ::kill(serve, SIGTERM);
    if (WaitFor(serve, kStopLimit) != 0 && ok) {
      ok = false;
      *error = "palvor-serve did not stop cleanly";
    }
  }
  if (options.verbose || !ok) {
    for (const auto& [name, path] : {std::pair{"palvor-rip", rip_log}, std::pair{"palvor-serve", serve_log}}) {
      const std::string text = ReadAll(path);
      std::size_t at = 0;
      while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty()) std::printf("  %s: %s\n", name, line.c_str());
        if (nl == std::string::npos) break;
        at = nl + 1;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return ok;
}

}  // namespace palvor::demo
