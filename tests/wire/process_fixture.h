// Programs of this build run as processes of their own, for the wire tests
// that start a RIP or palvor-serve in the lab's host namespace: a shell
// command with its output captured, a program started in the background with
// its output in a log file, and the data folder whose stored addresses lead
// the driver library in such a process to the lab's board.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/print_cfg.h"

extern char** environ;

namespace palvor::test {

struct ShellRun {
  int status = -1;  // as pclose gives it; -1 when the shell did not start
  std::string out;  // stdout and stderr together
};

// Runs a shell command in the calling thread's namespace, stdout and stderr
// together.
inline ShellRun Shell(const std::string& cmd) {
  ShellRun r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
  r.status = ::pclose(p);
  return r;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts `program` without arguments in the calling thread's namespace, its
// stdout and stderr written to `log`; with a non-empty `spool` it spools
// there instead of where the environment says, and each "NAME=value" of
// `env` replaces that variable. Returns the process id, or -1 when it could
// not be started.
inline pid_t SpawnLogged(const std::string& program, const std::string& log, const std::string& spool = {},
                         std::vector<std::string> env_set = {}) {
  if (!spool.empty()) env_set.push_back("PALVOR_SPOOL_DIR=" + spool);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& v : env_set) {
      const std::size_t eq = v.find('=');
      replaced = replaced || std::strncmp(*e, v.c_str(), eq + 1) == 0;
    }
    if (!replaced) env_text.emplace_back(*e);
  }
  env_text.insert(env_text.end(), env_set.begin(), env_set.end());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Makes `data` anew (owner only) and stores in it the addresses by which the
// driver library finds the printer: this host at `host_ip`, the board at
// `printer_ip`.
inline void WriteStoredAddresses(const std::filesystem::path& data, std::uint32_t host_ip, std::uint32_t printer_ip) {
  namespace fs = std::filesystem;
  fs::remove_all(data);
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  link::PrintCfgRecord rec = link::NewPrintCfgRecord();
  rec.set_address_magic(link::kAddressMagic);
  rec.set_host_ip(host_ip);
  rec.set_printer_ip(printer_ip);
  rec.seal();
  std::ofstream(data / link::kPrintCfgName, std::ios::binary)
      .write(reinterpret_cast<const char*>(rec.bytes.data()), static_cast<std::streamsize>(rec.bytes.size()));
}

#ifdef PALVOR_HELPER_DIR
// The command that runs the test RIP (tests/helpers/palvor_driver_rip) with
// `args` against the built driver library, its data folder `data`.
inline std::string DriverRipCommand(const std::string& data, const std::string& args) {
  return "PALVOR_DATA_DIR=" + Quote(data) + " " + Quote(std::string(PALVOR_HELPER_DIR) + "/palvor_driver_rip") + " " +
         Quote(PALVOR_DRIVER_LIB) + " " + args;
}
#endif

}  // namespace palvor::test
