// The job intake against plain loops over the same bytes (goal: each pair's
// ratio at least 0.8 in the same run):
//   SpoolOverLoopback / PlainRecvToFile   one 64 MiB job per iteration sent
//       over loopback: the receiver (spool, print thread reading it into a
//       null driver, delete) against accept + recv + write of one file.
//   PrintFileNullDriver / PlainReads      one 64 MiB print file fed line by
//       line into a null driver against read() of the same lines.
// Counter MB/s; the spool and files live in a temporary folder.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "services/print_file.h"
#include "services/prn_receiver.h"

namespace {

using namespace palvor::services;

// 8192 bytes per line × 4 colours × 2048 rows = 67,108,864 bytes (64 MiB) of line data, which
// every test here feeds line by line.
constexpr std::uint32_t kBpl = 8192, kColors = 4, kHeight = 2048;  // 64 MiB of lines

// Every slot of the null driver that returns a status returns 1.
std::uint32_t NullOk() { return 1; }
std::uint32_t NullStart(const palvor::engine::JobProp*) { return 1; }
// Reads the last byte of each line so the call is not optimised away, then returns the full length
// handed in.
std::uint32_t NullLine(const std::uint8_t* l, std::uint32_t n) {
  benchmark::DoNotOptimize(l[n - 1]);
  return n;
}
bool NullStop() { return false; }
// The last two slots are left null.
const DriverTable kNull{NullOk, NullStart, NullLine, NullOk, NullOk, NullOk, NullStop, nullptr, nullptr};

// A print job of a 48-byte encoded header followed by 64 MiB of the byte 0x3C; the header says 720
// × 720 dpi, 8192 bytes per line, 2048 rows, 4 colours and a width of 32,768.
std::vector<std::uint8_t> Job() {
  std::vector<std::uint8_t> b(48 + std::size_t{kBpl} * kColors * kHeight, 0x3C);
  PrnFileHeader h;
  h.XDPI = h.YDPI = 720;
  h.BytesPerLine = kBpl;
  h.Height = kHeight;
  h.Width = kBpl * 4;
  h.Colors = kColors;
  EncodePrnHeader(h, std::span<std::uint8_t, 48>(b.data(), 48));
  return b;
}

// mkdtemp replaces the XXXXXX with a unique suffix and creates the folder.
std::string TempFolder() {
  char t[] = "/tmp/palvor-bench.XXXXXX";
  return ::mkdtemp(t);
}

// Sends the whole job to a loopback port, then closes the socket, which tells the receiver the job
// has ended.
void SendJob(std::uint16_t port, const std::vector<std::uint8_t>& job) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // send() may take fewer bytes than asked for, so the loop resends from where it stopped;
  // MSG_NOSIGNAL turns a peer that has closed into an error return rather than SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    for (std::size_t at = 0; at < job.size();) {
      const ssize_t n = ::send(fd, job.data() + at, job.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

// Counts the print-state reports equal to 2; SpoolOverLoopback waits on this count.
std::atomic<int> gFinished{0};
void CountFinished(int state) {
  if (state == 2) gFinished.fetch_add(1);
}

// Port 0 has the system choose a free port, which Port() reports once the listener is up; the log
// is silenced so it stays out of the timing.
void SpoolOverLoopback(benchmark::State& state) {
  const auto job = Job();
  const std::string dir = TempFolder();
  PrnListenerOptions o;
  o.port = 0;
  o.bind_address = INADDR_LOOPBACK;
  o.spool_dir = dir;
  o.delete_wait = std::chrono::milliseconds(0);
  o.driver = &kNull;
  SetPrnListenerLog([](std::string_view) {});
  SetPrintStateSink(&CountFinished);
  PrnListener rx(o);
  rx.Start();
  while (rx.Port() == 0 && !rx.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Each iteration notes the count before sending, then waits until a new report of 2 has come in
  // and gPrnBusy reads 0.
  for (auto _ : state) {
    const int before = gFinished.load();
    SendJob(rx.Port(), job);
    while (gFinished.load() == before || gPrnBusy.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The listener is stopped before the sink and the log hooks are cleared.
  rx.Stop();
  SetPrintStateSink(nullptr);
  SetPrnListenerLog(nullptr);
  std::filesystem::remove_all(dir);
  state.counters["MB/s"] = benchmark::Counter(double(job.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
// Real time, because the work runs on the listener's threads and the main thread's CPU time would
// leave it out.
BENCHMARK(SpoolOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: one accept, recv into a 1 MiB buffer and write to a file, with no spool and no
// print thread.
void PlainRecvToFile(benchmark::State& state) {
  const auto job = Job();
  const std::string dir = TempFolder();
  const int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(ls, 5);
  // Binding to port 0 lets the system pick a port; getsockname reads it back into a.
  socklen_t len = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<std::uint8_t> buf(1 << 20);
  for (auto _ : state) {
    // The sender starts before accept, which blocks until the sender's connect arrives.
    std::thread sender([&] { SendJob(ntohs(a.sin_port), job); });
    const int c = ::accept(ls, nullptr, nullptr);
    const std::string name = dir + "/plain.prt";
    const int f = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // recv returns 0 once the sender has closed, which ends the file.
    for (ssize_t n; (n = ::recv(c, buf.data(), buf.size(), 0)) > 0;)
      if (::write(f, buf.data(), static_cast<std::size_t>(n)) != n) break;
    ::close(f);
    ::close(c);
    // Joined only after both descriptors are closed; the file is then removed, so each iteration
    // starts without it.
    sender.join();
    ::unlink(name.c_str());
  }
  ::close(ls);
  std::filesystem::remove_all(dir);
  state.counters["MB/s"] = benchmark::Counter(double(job.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(PlainRecvToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The job file is written once, outside the timed loop; each iteration has PrintFile read all of
// it into the null driver.
void PrintFileNullDriver(benchmark::State& state) {
  const auto job = Job();
  const std::string dir = TempFolder();
  const std::string name = dir + "/job.prt";
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(job.data(), 1, job.size(), f);
  std::fclose(f);
  for (auto _ : state) benchmark::DoNotOptimize(PrintFile(name, kNull));
  std::filesystem::remove_all(dir);
  state.counters["MB/s"] = benchmark::Counter(double(job.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(PrintFileNullDriver)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline for PrintFileNullDriver: one read of the 48-byte header, then 8192 reads of 8192
// bytes each, every line handed to NullLine.
void PlainReads(benchmark::State& state) {
  const auto job = Job();
  const std::string dir = TempFolder();
  const std::string name = dir + "/job.prt";
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(job.data(), 1, job.size(), f);
  std::fclose(f);
  std::vector<std::uint8_t> line(kBpl);
  for (auto _ : state) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t header[48];
    benchmark::DoNotOptimize(::read(fd, header, sizeof header));
    while (::read(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) NullLine(line.data(), kBpl);
    ::close(fd);
  }
  std::filesystem::remove_all(dir);
  state.counters["MB/s"] = benchmark::Counter(double(job.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(PlainReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
