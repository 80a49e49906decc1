// palvor-serve: the job receiver without the panel. Finds a printer (the first
// one the search answers, or the one at --printer A.B.C.D), reads its
// parameters, runs the TCP job receiver (--port, default 9100) and prints each
// print state, until SIGINT or SIGTERM. The search broadcasts on every adapter
// it sees, so the program refuses to run in the machine's own network
// namespace: run it inside a lab namespace (tools/lab.sh), or give
// --any-adapter on a machine whose adapters are all meant for printers.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/printer_search.h"
#include "link/printer_socket_lib.h"
#include "services/link_jobs.h"
#include "services/prn_receiver.h"

namespace {

constexpr std::uint16_t kSearchParam = 71;
constexpr std::uint32_t kSearchMs = 300;
constexpr int kSearchTries = 3;

// True when this process shares the network namespace of process 1.
bool InInitialNetNamespace() {
  struct stat self {}, init {};
  if (::stat("/proc/self/ns/net", &self) != 0 || ::stat("/proc/1/ns/net", &init) != 0) return true;
  return self.st_ino == init.st_ino && self.st_dev == init.st_dev;
}

void PrintState(int state) {
  static const char* const kNames[] = {"listening", "printing", "finished"};
  std::printf("print state %d (%s)\n", state, state >= 0 && state <= 2 ? kNames[state] : "?");
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: palvor-serve [--printer A.B.C.D] [--port N] [--any-adapter]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string printer;
  unsigned long port = 9100;
  bool any_adapter = false;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--printer" && i + 1 < argc) {
      printer = argv[++i];
    } else if (k == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port == 0 || port > 65535) return Usage();
    } else if (k == "--any-adapter") {
      any_adapter = true;
    } else {
      return Usage();
    }
  }
  if (!any_adapter && InInitialNetNamespace()) {
    std::fprintf(stderr, "palvor-serve: refusing to search the machine's own adapters; run it in a lab namespace\n");
    return 2;
  }
  std::uint32_t wanted = 0;
  if (!printer.empty()) {
    in_addr a{};
    if (::inet_pton(AF_INET, printer.c_str(), &a) != 1) return Usage();
    wanted = ntohl(a.s_addr);
  }

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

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
  const in_addr pa{htonl(chosen.PrinterIp)};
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
  if (palvor::services::StartPrnListener(static_cast<std::uint16_t>(port)) != 1) {
    std::fprintf(stderr, "palvor-serve: the receiver did not start\n");
    return 1;
  }
  std::printf("receiving jobs on port %lu\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  palvor::services::StopPrnListener();
  palvor::services::SetPrintStateSink(nullptr);
  std::printf("stopped\n");
  return 0;
}
