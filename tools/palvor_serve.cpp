// palvor-serve: the job receiver without the panel. Takes the job port first
// (--port, default 9100: a port that cannot be had ends the program at once
// with a message and status 1; senders that come early wait in the queue),
// checks the data and spool folders the same way (one that cannot be used
// ends it with status 1 and the reason), then finds a printer (the first one
// the search answers, or the one at --printer A.B.C.D), reads its parameters,
// says "receiving jobs on port N" once jobs are taken, and prints each print state, until SIGINT or SIGTERM.
// --spool-limit N bounds the spool folder to N MiB (default 16 GiB, and never
// more than half its disk's free space). The search broadcasts on every adapter
// it sees, so the program runs only inside a named network namespace (the
// lab's: tools/lab.sh exec), unless --any-adapter is given on a machine whose
// adapters are all meant for printers.
#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/printer_search.h"
#include "link/printer_socket_lib.h"
#include "platform/folders.h"
#include "services/link_jobs.h"
#include "services/prn_receiver.h"
#include "services/prn_spool.h"

namespace {

constexpr std::uint16_t kSearchParam = 71;
constexpr std::uint32_t kSearchMs = 300;
constexpr int kSearchTries = 3;

// True when this process runs in a named network namespace (one that
// `ip netns` made, as the lab's are): its namespace is one of /run/netns/*.
bool InNamedNetNamespace() {
  struct stat self {};
  if (::stat("/proc/self/ns/net", &self) != 0) return false;
  DIR* d = ::opendir("/run/netns");
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat ns {};
    const std::string path = std::string("/run/netns/") + e->d_name;
    if (::stat(path.c_str(), &ns) == 0 && ns.st_ino == self.st_ino && ns.st_dev == self.st_dev) found = true;
  }
  ::closedir(d);
  return found;
}

void PrintState(int state) {
  static const char* const kNames[] = {"listening", "printing", "finished"};
  std::printf("print state %d (%s)\n", state, state >= 0 && state <= 2 ? kNames[state] : "?");
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: palvor-serve [--printer A.B.C.D] [--port N] [--spool-limit MIB] [--any-adapter]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string printer;
  unsigned long port = 9100;
  unsigned long long spool_mib = 0;
  bool any_adapter = false;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--printer" && i + 1 < argc) {
      printer = argv[++i];
    } else if (k == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port == 0 || port > 65535) return Usage();
    } else if (k == "--spool-limit" && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      errno = 0;
      spool_mib = std::strtoull(text, &end, 10);
      if (*text == '-' || *end != '\0' || errno != 0 || spool_mib == 0 || spool_mib > (UINT64_MAX >> 20))
        return Usage();
    } else if (k == "--any-adapter") {
      any_adapter = true;
    } else {
      return Usage();
    }
  }
  if (!any_adapter && !InNamedNetNamespace()) {
    std::fprintf(stderr, "palvor-serve: refusing to search the machine's own adapters; run it in a lab namespace\n");
    return 2;
  }
  std::uint32_t wanted = 0;
  if (!printer.empty()) {
    in_addr a{};
    if (::inet_pton(AF_INET, printer.c_str(), &a) != 1) return Usage();
    wanted = a.s_addr;  // the search records hold addresses in network order
  }

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  palvor::services::PrnListenerOptions options;
  options.port = static_cast<std::uint16_t>(port);
  options.spool_limit = static_cast<std::uint64_t>(spool_mib) << 20;
  palvor::services::PrnListener receiver(options);
  std::string why;
  if (!receiver.Listen(&why)) {
    std::fprintf(stderr, "palvor-serve: %s\n", why.c_str());
    return 1;
  }
  // The folders, as the port: a job must never be taken that cannot be spooled.
  if (const palvor::platform::Folder data = palvor::platform::DataFolder(); !data.ok()) {
    std::fprintf(stderr, "palvor-serve: the data folder cannot be used: %s\n", data.why().c_str());
    return 1;
  }
  if (!palvor::services::CheckSpoolFolder(options.spool_dir, &why)) {
    std::fprintf(stderr, "palvor-serve: the spool folder cannot be used: %s\n", why.c_str());
    return 1;
  }

  palvor::link::PrinterRecord chosen{};
  bool found = false;
  for (int t = 0; t < kSearchTries && !found; ++t) {
    palvor::link::PrinterRecord* list = PSocketSearchPrinterList(kSearchParam, kSearchMs);
    for (auto* r = list; r != nullptr && !found; r = r->Next) {
      if (wanted == 0 || r->PrinterIp == wanted) {
        chosen = *r;
        found = true;
      }
    }
    PSocketReleasePrinterList(list);
  }
  if (!found) {
    std::fprintf(stderr, "palvor-serve: no printer answered the search\n");
    return 1;
  }
  char ip[INET_ADDRSTRLEN] = "?";
  const in_addr pa{chosen.PrinterIp};
  ::inet_ntop(AF_INET, &pa, ip, sizeof ip);
  std::printf("printer %s on %s\n", ip, chosen.AdapterName);
  palvor::link::gPrinterSocketLib().SetOpenParams(chosen.AdapterName, chosen.HostMac, chosen.PrinterMac,
                                                  chosen.HostIp, chosen.PrinterIp);
  palvor::services::InstallParaReadHook();
  if (palvor::services::GetPrinterPara() != 1) {
    std::fprintf(stderr, "palvor-serve: the printer's parameters could not be read\n");
    return 1;
  }
  palvor::services::SetPrintStateSink(&PrintState);
  if (!receiver.Start(&why)) {
    std::fprintf(stderr, "palvor-serve: the receiver did not start: %s\n", why.c_str());
    palvor::services::SetPrintStateSink(nullptr);
    return 1;
  }
  std::printf("receiving jobs on port %lu\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  receiver.Stop();
  palvor::services::SetPrintStateSink(nullptr);
  std::printf("stopped\n");
  return 0;
}
