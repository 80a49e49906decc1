// PrnListenThread and PrintTmpPrnThread over POSIX sockets and files.
// Both threads share one Core through a shared_ptr, so a thread that must be
// left behind after its join bound still finds its state. Every blocking call
// is a poll() of at most 100 ms followed by a stop check; the idle limit of a
// receive runs on the steady clock. Socket descriptors are closed under a lock
// so that Stop() never shuts down a number that has been reused.
#include "services/prn_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/job_rules.h"
#include "link/printer_para.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/thread.h"
#include "services/link_owner.h"
#include "services/prn_feed.h"

namespace palvor::services {

std::atomic<std::uint32_t> gPrnBusy{0};
std::atomic<std::uint32_t> gPrnRecvResult{0};
std::atomic<std::uint64_t> gPrnLinesReceived{0};
std::atomic<std::uint32_t> gPrnFileComplete{0};
std::atomic<std::uint32_t> gPrnFileState{0};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 5;
constexpr int kRecvBufferBytes = 0xA00000;  // 10 MiB
constexpr std::uint64_t kRowBufferRows = 256;
constexpr std::uint64_t kRowBufferCap = 16u << 20;
constexpr int kPollMs = 100;
constexpr std::uint32_t kBusyPollMs = 100;
constexpr int kDeleteTries = 30;
constexpr int kNameTries = 1000;
constexpr std::uint32_t kPublishLines = 100;  // rows per colour before the name is published
constexpr std::chrono::milliseconds kListenJoin{10000};
constexpr std::chrono::milliseconds kPrintJoin{30000};

std::mutex gNameLock;
std::string gPrnFileName;
std::atomic<PrintStateSink> gSink{nullptr};
std::atomic<PrnListenerLog> gLog{nullptr};

void Say(std::string_view text) {
  if (PrnListenerLog log = gLog.load(std::memory_order_acquire)) {
    log(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

void SendState(std::uint32_t state) {
  gPrnFileState.store(state, std::memory_order_release);
  if (PrintStateSink s = gSink.load(std::memory_order_acquire)) s(static_cast<int>(state));
}

int WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace

std::string PrnFileName() {
  std::lock_guard<std::mutex> g(gNameLock);
  return gPrnFileName;
}
void SetPrnFileName(const std::string& name) {
  std::lock_guard<std::mutex> g(gNameLock);
  gPrnFileName = name;
}
void SetPrintStateSink(PrintStateSink sink) { gSink.store(sink, std::memory_order_release); }
void SetPrnListenerLog(PrnListenerLog log) { gLog.store(log, std::memory_order_release); }

struct PrnListener::Core {
  PrnListenerOptions opt;
  const DriverTable* driver = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> printing{false};
  std::mutex fd_lock;
  int listen_fd = -1;
  int conn_fd = -1;
  std::uint32_t counter = 0;
  std::vector<std::uint8_t> buffer;
  platform::Thread listen_thread;
  platform::Thread print_thread;

  void CloseFd(int& fd) {
    std::lock_guard<std::mutex> g(fd_lock);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void ShutDownAll() {
    std::lock_guard<std::mutex> g(fd_lock);
    if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
    if (conn_fd >= 0) ::shutdown(conn_fd, SHUT_RDWR);
  }
  bool Stopping() const { return stop.load(std::memory_order_acquire); }
};

namespace {

using Core = PrnListener::Core;

enum class Wait { kReady, kIdle, kStopped, kError };

// Waits until fd is readable, the idle limit has passed or a stop is asked.
Wait WaitReadable(Core& c, int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (c.Stopping()) return Wait::kStopped;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::kIdle;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollMs)));
    if (r < 0 && errno != EINTR) return Wait::kError;
    if (r > 0) return Wait::kReady;
  }
}

// One receive within the idle limit: bytes (> 0), 0 when the peer closed, -1
// otherwise with why set.
ssize_t RecvSome(Core& c, int fd, std::uint8_t* p, std::size_t n, Wait* why) {
  for (;;) {
    *why = WaitReadable(c, fd, c.opt.idle_limit);
    if (*why != Wait::kReady) return -1;
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0) *why = Wait::kError;
    if (r == 0 && c.Stopping()) {
      *why = Wait::kStopped;
      return -1;
    }
    return r;
  }
}

void SleepUnlessStopped(Core& c, std::chrono::milliseconds d) {
  for (auto left = d.count(); left > 0 && !c.Stopping(); left -= kBusyPollMs)
    platform::sleep_ms(static_cast<std::uint32_t>(std::min<long long>(left, kBusyPollMs)));
}

void DeleteSpoolFile(Core& c, const std::string& name, std::chrono::milliseconds wait) {
  for (int i = 0; i < kDeleteTries; ++i) {
    SleepUnlessStopped(c, wait);
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
  }
  Say("cannot delete " + name + ": " + std::strerror(errno));
}

// The first refusal a header gets, or empty.
std::string HeaderRefusal(const PrnFileHeader& h) {
  char t[96];
  if (h.BytesPerLine == 0 || h.BytesPerLine > kMaxPrnBytesPerLine)
    std::snprintf(t, sizeof t, "job refused: %u bytes per line (1 to %u)", h.BytesPerLine, kMaxPrnBytesPerLine);
  else if (h.Colors == 0 || h.Colors > kMaxPrnColors)
    std::snprintf(t, sizeof t, "job refused: %u colours (1 to %u)", unsigned{h.Colors}, kMaxPrnColors);
  else if (h.Width < kMinPrnWidth)
    std::snprintf(t, sizeof t, "job refused: width %u (at least %u)", h.Width, kMinPrnWidth);
  else
    return {};
  return t;
}

// ---- PrintTmpPrnThread ----

void PrintTmpPrnThread(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  const DriverTable& d = *c.driver;
  if (gPrnFileComplete.load(std::memory_order_acquire) != 1) {
    SendState(kPrnStateFinished);
    gPrnBusy.store(0, std::memory_order_release);
    return;
  }
  gPrnFileState.store(kPrnStateListen, std::memory_order_release);
  const std::string name = PrnFileName();
  gPrnFileComplete.store(0, std::memory_order_release);

  auto give_up = [&](std::string_view why) {
    if (!why.empty()) Say(why);
    DeleteSpoolFile(c, name, std::chrono::milliseconds(0));
    gPrnBusy.store(0, std::memory_order_release);
  };
  {
    LinkOwner::Lease lease = gLinkOwner().Take(c.stop, c.opt.link_wait);
    if (!lease) return give_up("job dropped: the printer link is held by another job");
    PrnFileHeader h;
    std::size_t header_length = 0;
    std::optional<PrnFile> f = OpenPrintFile(name, &h, &header_length);
    if (!f) return give_up("");
    if (!HeaderRefusal(h).empty()) return give_up(HeaderRefusal(h));
    const engine::JobProp job = PrnHeaderToJobProp(h);
    if (d.InitPrinter() == 0 || d.StartPrint(&job) == 0) return give_up("");
    c.printing.store(true, std::memory_order_release);
    SendState(kPrnStatePrinting);
    if (engine::Kest_IsColorWhiteOrder(link::gPrinterPara) != 0)
      FeedReverseOrder(*f, h, header_length, d, c.stop);
    else
      FeedReadingOrder(*f, h, header_length, d, c.stop);
    c.printing.store(false, std::memory_order_release);
  }
  DeleteSpoolFile(c, name, c.opt.delete_wait);
  SendState(kPrnStateListen);
  SendState(kPrnStateFinished);
  gPrnBusy.store(0, std::memory_order_release);
}

// ---- PrnListenThread ----

struct Job {
  int fd = -1;           // spool file
  std::string name;
  PrnFileHeader h;
  std::size_t header_length = 0;
};

// Steps 4 to 13 for one accepted connection. Returns with the connection and
// the spool file closed; gPrnBusy is 0 unless a print thread took the job.
void ReceiveJob(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  auto drop = [&](std::string_view why) {
    if (!why.empty()) Say(why);
    c.CloseFd(c.conn_fd);
    gPrnBusy.store(0, std::memory_order_release);
  };
  while (gPrnBusy.load(std::memory_order_acquire) == 1) {
    if (c.Stopping()) return c.CloseFd(c.conn_fd);  // the busy word is the running job's
    platform::sleep_ms(kBusyPollMs);
  }
  gPrnBusy.store(1, std::memory_order_release);
  gPrnRecvResult.store(kPrnRecvNone, std::memory_order_release);
  const int fd = c.conn_fd;
  int rcvbuf = kRecvBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

  // The header, whole, across as many receives as it takes.
  std::uint8_t raw[kVuraHeaderSize];
  std::size_t got = 0, want = kPrnHeaderSize;
  while (got < want) {
    Wait why = Wait::kReady;
    const ssize_t r = RecvSome(c, fd, raw + got, want - got, &why);
    if (r < 0 && why == Wait::kIdle) return drop("connection idle before the header ended; closed");
    if (r <= 0) {
      if (got == 0 || c.Stopping()) return drop("");
      return drop("header incomplete (" + std::to_string(got) + " bytes); connection closed");
    }
    got += static_cast<std::size_t>(r);
    if (got >= 4 && want == kPrnHeaderSize) {
      const std::size_t len = PrnHeaderLength(PrnMagicOf(std::span(raw, got)));
      if (len == 0) return drop("Unknown file format");
      want = len;
    }
  }
  Job job;
  job.header_length = want;
  job.h = *ConvertPrnHeader(std::span<const std::uint8_t>(raw, want));
  if (std::string why = HeaderRefusal(job.h); !why.empty()) return drop(why);

  // The spool file: a fresh name, never an existing file or a link.
  platform::Folder spool = c.opt.spool_dir.empty() ? platform::SpoolFolder() : platform::EnsureFolder(c.opt.spool_dir);
  if (!spool.ok()) return drop("cannot create a spool file in " + spool.path + ": " + std::strerror(spool.error));
  for (int i = 0; i < kNameTries && job.fd < 0; ++i) {
    job.name = spool.file("tmp" + std::to_string(c.counter++) + ".prt");
    job.fd = ::open(job.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (job.fd < 0 && errno != EEXIST) break;
  }
  if (job.fd < 0) return drop("cannot create " + job.name + ": " + std::strerror(errno));
  auto discard = [&](std::string_view why) {
    ::close(job.fd);
    ::unlink(job.name.c_str());
    drop(why);
  };
  if (WriteAll(job.fd, raw, want) != 0) return discard("fwrit error\n");

  // The raster, counted in whole lines from its first byte.
  const PrnFileHeader& h = job.h;
  const std::uint64_t expected = PrnTotalLines(h);
  const std::uint64_t announced = PrnRowBytes(h) * h.Height;
  const std::size_t size = static_cast<std::size_t>(std::min(PrnRowBytes(h) * kRowBufferRows, kRowBufferCap));
  c.buffer.clear();
  c.buffer.shrink_to_fit();
  c.buffer.resize(size);
  gPrnLinesReceived.store(0, std::memory_order_release);
  std::uint64_t raster = 0, surplus = 0;
  bool published = false, write_failed = false, idle = false;
  for (;;) {
    Wait why = Wait::kReady;
    const ssize_t r = RecvSome(c, fd, c.buffer.data(), c.buffer.size(), &why);
    if (r < 0 && why == Wait::kStopped) return discard("");
    if (r < 0 && why == Wait::kIdle) idle = true;
    if (r <= 0) break;
    const std::uint64_t room = announced - raster;
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(r)));
    surplus += static_cast<std::uint64_t>(r) - keep;
    if (keep > 0 && WriteAll(job.fd, c.buffer.data(), keep) != 0) {
      write_failed = true;
      break;
    }
    raster += keep;
    const std::uint64_t lines = raster / h.BytesPerLine;
    gPrnLinesReceived.store(lines, std::memory_order_release);
    if (!published && lines > std::uint64_t{h.Colors} * kPublishLines) {
      SetPrnFileName(job.name);
      published = true;
      platform::sleep_ms(kBusyPollMs);
    }
  }
  if (write_failed) Say("fwrit error\n");
  if (idle) Say("connection idle; the job ends early");
  if (surplus > 0) Say("surplus bytes dropped: " + std::to_string(surplus));
  const bool whole = !write_failed && gPrnLinesReceived.load(std::memory_order_acquire) >= expected;
  gPrnRecvResult.store(whole ? kPrnRecvWhole : kPrnRecvShort, std::memory_order_release);
  ::close(job.fd);
  c.CloseFd(c.conn_fd);
  SetPrnFileName(job.name);
  gPrnFileComplete.store(1, std::memory_order_release);
  c.print_thread.join_for(kPrintJoin);
  if (!c.print_thread.start([core] { PrintTmpPrnThread(core); })) {
    gPrnFileComplete.store(0, std::memory_order_release);
    ::unlink(job.name.c_str());
    gPrnBusy.store(0, std::memory_order_release);
    Say("cannot start the print thread");
  }
}

void PrnListenThread(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Say("socket error !");
  {
    std::lock_guard<std::mutex> g(c.fd_lock);
    c.listen_fd = s;
  }
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(c.opt.port);
  a.sin_addr.s_addr = htonl(c.opt.bind_address);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Say("bind error !");
    return c.CloseFd(c.listen_fd);
  }
  if (::listen(s, kBacklog) != 0) {
    Say("listen error !");
    return c.CloseFd(c.listen_fd);
  }
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  c.port.store(ntohs(a.sin_port), std::memory_order_release);
  c.counter = 0;
  gPrnBusy.store(0, std::memory_order_release);
  gPrnRecvResult.store(kPrnRecvNone, std::memory_order_release);
  while (!c.Stopping()) {
    Say("waiting for a connection on port " + std::to_string(c.port.load()) + " ...");
    Wait w;
    while ((w = WaitReadable(c, s, std::chrono::hours(24))) == Wait::kIdle) {
    }
    if (w == Wait::kStopped) break;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    const int fd = ::accept4(s, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (c.Stopping()) break;
      Say("accept error !");
      platform::sleep_ms(kBusyPollMs);
      continue;
    }
    {
      std::lock_guard<std::mutex> g(c.fd_lock);
      c.conn_fd = fd;
    }
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    Say(std::string("connection from ") + ip + ":" + std::to_string(ntohs(peer.sin_port)));
    ReceiveJob(core);
  }
  c.port.store(0, std::memory_order_release);
  c.CloseFd(c.listen_fd);
}

}  // namespace

PrnListener::PrnListener(PrnListenerOptions options) : core_(std::make_shared<Core>()) {
  core_->opt = std::move(options);
  core_->driver = core_->opt.driver != nullptr ? core_->opt.driver : &EngineDriver();
}

PrnListener::~PrnListener() { Stop(); }

bool PrnListener::Start() {
  if (core_->listen_thread.owned()) return false;
  core_->stop.store(false, std::memory_order_release);
  core_->ended.store(false, std::memory_order_release);
  std::shared_ptr<Core> core = core_;
  return core_->listen_thread.start([core] {
    PrnListenThread(core);
    core->ended.store(true, std::memory_order_release);
  });
}

bool PrnListener::Stop() {
  Core& c = *core_;
  c.stop.store(true, std::memory_order_release);
  c.ShutDownAll();
  if (c.printing.load(std::memory_order_acquire)) c.driver->AbortPrint();
  const bool listen_done = c.listen_thread.join_for(kListenJoin);
  const bool print_done = c.print_thread.join_for(kPrintJoin);
  return listen_done && print_done;
}

std::uint16_t PrnListener::Port() const { return core_->port.load(std::memory_order_acquire); }
bool PrnListener::Ended() const { return core_->ended.load(std::memory_order_acquire); }

namespace {
std::mutex gListenerLock;
std::unique_ptr<PrnListener> gListener;
}  // namespace

int StartPrnListener(std::uint16_t port) {
  std::lock_guard<std::mutex> g(gListenerLock);
  if (gListener && !gListener->Ended()) return 0;
  gListener.reset();
  PrnListenerOptions o;
  o.port = port;
  gListener = std::make_unique<PrnListener>(o);
  return gListener->Start() ? 1 : 0;
}

void StopPrnListener() {
  std::lock_guard<std::mutex> g(gListenerLock);
  gListener.reset();
}

}  // namespace palvor::services
