// PrnListenThread and PrintTmpPrnThread over POSIX sockets and files. The
// received raster goes from the socket into the spool file by splice through
// a pipe (no copy through this process), with recv and write where that is
// not supported.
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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/job_rules.h"
#include "link/printer_para.h"
#include "link/notifier.h"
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

// Concurrent senders wait in the accept queue, connected, until their turn:
// a short queue drops them (SYN cookies) after their data went out.
constexpr int kBacklog = SOMAXCONN;
constexpr int kRecvBufferBytes = 0xA00000;  // 10 MiB
constexpr std::uint64_t kRowBufferRows = 256;
constexpr std::uint64_t kRowBufferCap = 16u << 20;
constexpr int kPollMs = 100;
constexpr int kPipeBytes = 1 << 20;
constexpr std::uint32_t kBusyPollMs = 100;
constexpr int kDeleteTries = 30;
constexpr int kNameTries = 1000;
constexpr std::uint32_t kPublishLines = 100;  // rows per colour before the name is published early
constexpr std::chrono::milliseconds kListenJoin{10000};
constexpr std::chrono::milliseconds kPrintJoin{30000};
constexpr std::chrono::milliseconds kLinkPoll{100};
constexpr std::chrono::milliseconds kNoticeJoin{500};
constexpr std::string_view kTip = "Tip";
// The question shown while a received job waits for the link.
constexpr std::string_view kLinkWaitKey = "IDS_STRING_PRN_WAITLINK";
constexpr std::string_view kLinkWaitQuestion =
    "A received job waits for the printer, which is busy with another job; it prints when that job ends.\n"
    "OK: keep waiting. Cancel: cancel the received job.";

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

// What the operator must see: the log line and a box through the notifier.
void Tell(const std::string& text) {
  Say(text);
  link::ShowMessage(text, kTip);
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
  std::atomic<bool> waiting{false};  // the print thread waits for the link
  std::atomic<bool> cancel{false};   // the operator gave the waiting job up
  // Under wait_lock: the number of the job that waits for the link (0: none),
  // the last number given, the job a question is still to be asked for, and
  // whether the question thread runs. cancel is set only under the lock and
  // only while waiting_job is set, so a late answer never reaches a job that
  // already has the link, nor the next job.
  std::mutex wait_lock;
  std::uint64_t waiting_job = 0;
  std::uint64_t last_job = 0;
  std::uint64_t ask_job = 0;
  bool asking = false;
  bool listening = false;            // Listen() succeeded (listen_fd set)
  // The spool file of the job handed to the print thread: the descriptor it
  // was written through, and the file's identity for the delete by name.
  PrnFile spool;
  dev_t spool_dev = 0;
  ino_t spool_ino = 0;
  std::mutex fd_lock;
  int listen_fd = -1;
  int conn_fd = -1;
  std::uint32_t counter = 0;
  std::vector<std::uint8_t> buffer;
  platform::Thread listen_thread;
  platform::Thread print_thread;
  platform::Thread notice_thread;  // asks the link-wait question without holding the print thread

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

// A pipe through which received bytes go from the socket to the spool file
// inside the kernel (splice), never copied through this process.
struct SplicePipe {
  int r = -1, w = -1;
  std::size_t capacity = 0;
  SplicePipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    r = p[0];
    w = p[1];
    const int size = ::fcntl(w, F_SETPIPE_SZ, kPipeBytes);
    capacity = size > 0 ? static_cast<std::size_t>(size) : 65536;
  }
  ~SplicePipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  SplicePipe(const SplicePipe&) = delete;
  SplicePipe& operator=(const SplicePipe&) = delete;
  bool ok() const { return r >= 0; }
};

// Like RecvSome, into the pipe: bytes moved (> 0), 0 when the peer closed, -1
// with why set; *unsupported when the socket cannot be spliced (nothing moved).
ssize_t SpliceSome(Core& c, int fd, SplicePipe& p, std::size_t n, Wait* why, bool* unsupported) {
  for (;;) {
    *why = WaitReadable(c, fd, c.opt.idle_limit);
    if (*why != Wait::kReady) return -1;
    const ssize_t r = ::splice(fd, nullptr, p.w, nullptr, std::min(n, p.capacity), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r < 0 && (errno == EINVAL || errno == ENOSYS)) {
      *unsupported = true;
      return -1;
    }
    if (r < 0) *why = Wait::kError;
    if (r == 0 && c.Stopping()) {
      *why = Wait::kStopped;
      return -1;
    }
    return r;
  }
}

// Moves n bytes from the pipe into the file: 0, or an errno. A file that takes
// no splice gets them through a buffer.
int DrainPipe(SplicePipe& p, int file, std::size_t n) {
  while (n > 0) {
    const ssize_t m = ::splice(p.r, nullptr, file, nullptr, n, SPLICE_F_MOVE);
    if (m < 0 && errno == EINTR) continue;
    if (m < 0 && errno == EINVAL) break;
    if (m < 0) return errno;
    if (m == 0) return EIO;
    n -= static_cast<std::size_t>(m);
  }
  std::uint8_t buf[16384];
  while (n > 0) {
    const ssize_t m = ::read(p.r, buf, std::min(n, sizeof buf));
    if (m < 0 && errno == EINTR) continue;
    if (m <= 0) return m < 0 ? errno : EIO;
    if (const int e = WriteAll(file, buf, static_cast<std::size_t>(m)); e != 0) return e;
    n -= static_cast<std::size_t>(m);
  }
  return 0;
}

void SleepUnlessStopped(Core& c, std::chrono::milliseconds d) {
  for (auto left = d.count(); left > 0 && !c.Stopping(); left -= kBusyPollMs)
    platform::sleep_ms(static_cast<std::uint32_t>(std::min<long long>(left, kBusyPollMs)));
}

// Deletes the spool file by name, but only while the name still is the file
// that was written (same device and inode): something put in its place is
// left alone.
void DeleteSpoolFile(Core& c, const std::string& name, dev_t dev, ino_t ino, std::chrono::milliseconds wait) {
  for (int i = 0; i < kDeleteTries; ++i) {
    SleepUnlessStopped(c, wait);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) return;
      continue;
    }
    if (st.st_dev != dev || st.st_ino != ino) {
      Say("the spool file " + name + " was replaced; left in place");
      return;
    }
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
  }
  Say("cannot delete " + name + ": " + std::strerror(errno));
}

// Why a header is refused ("width 7 (at least 8)"), or empty.
std::string HeaderRefusal(const PrnFileHeader& h) {
  char t[96];
  if (h.BytesPerLine == 0 || h.BytesPerLine > kMaxPrnBytesPerLine)
    std::snprintf(t, sizeof t, "%u bytes per line (1 to %u)", h.BytesPerLine, kMaxPrnBytesPerLine);
  else if (h.Colors == 0 || h.Colors > kMaxPrnColors)
    std::snprintf(t, sizeof t, "%u colours (1 to %u)", unsigned{h.Colors}, kMaxPrnColors);
  else if (h.Width < kMinPrnWidth)
    std::snprintf(t, sizeof t, "width %u (at least %u)", h.Width, kMinPrnWidth);
  else
    return {};
  return t;
}

// ---- PrintTmpPrnThread ----

// Gives job up when it still waits for the link: true when it did.
bool CancelJob(Core& c, std::uint64_t job) {
  std::lock_guard<std::mutex> g(c.wait_lock);
  if (job == 0 || c.waiting_job != job) return false;
  c.cancel.store(true, std::memory_order_release);
  return true;
}

// Asks the operator on a thread of its own whether the waiting job is still
// wanted: a box that waits for an answer (the panel's, while the operator's
// thread runs a test print) must not hold the job once the link is free. OK
// keeps the job waiting; Cancel gives it up if it still waits. A job that
// got the link before its turn to be asked is not asked about; while a box
// is open the next job's question waits for it.
void AskWhileWaiting(const std::shared_ptr<Core>& core, std::uint64_t job) {
  Core& c = *core;
  {
    std::lock_guard<std::mutex> g(c.wait_lock);
    c.ask_job = job;
    if (c.asking) return;  // the running question thread takes it
    c.asking = true;
  }
  // A thread that found nothing more to ask ends at once.
  c.notice_thread.join_for(kNoticeJoin);
  const bool started = !c.notice_thread.owned() && c.notice_thread.start([core] {
    Core& k = *core;
    for (;;) {
      std::uint64_t id = 0;
      {
        std::lock_guard<std::mutex> g(k.wait_lock);
        std::swap(id, k.ask_job);
        if (id == 0 || k.Stopping()) {
          k.asking = false;
          return;
        }
        if (k.waiting_job != id) continue;  // it has the link already
      }
      if (link::AskQuestion(kLinkWaitKey, kLinkWaitQuestion, kTip) == link::Answer::kCancel && CancelJob(k, id))
        Say("the operator cancels the waiting job");
    }
  });
  if (!started) {
    std::lock_guard<std::mutex> g(c.wait_lock);
    c.asking = false;
    c.ask_job = 0;
    Say("the question on the waiting job cannot be asked: no thread");
  }
}

// Waits for the printer link while the job is wanted: until the receiver
// stops or the operator cancels, with no time limit; the operator is asked
// once the wait passes link_notice. No lease with *cancelled set: the
// operator gave the job up.
LinkOwner::Lease WaitForLink(const std::shared_ptr<Core>& core, bool* cancelled) {
  Core& c = *core;
  *cancelled = false;
  if (LinkOwner::Lease l = gLinkOwner().TryTake()) return l;
  std::uint64_t job = 0;
  {
    std::lock_guard<std::mutex> g(c.wait_lock);
    job = ++c.last_job;
    c.waiting_job = job;
    c.cancel.store(false, std::memory_order_release);
    c.waiting.store(true, std::memory_order_release);
  }
  const platform::Tick start = platform::tick_now();
  bool told = false;
  LinkOwner::Lease lease;
  while (!lease && !c.Stopping() && !c.cancel.load(std::memory_order_acquire)) {
    if (!told && platform::elapsed_ms(start) >= static_cast<std::uint32_t>(c.opt.link_notice.count())) {
      told = true;
      Say("A received job waits for the printer, which is busy with another job; it prints when that job ends");
      AskWhileWaiting(core, job);
    }
    lease = gLinkOwner().Take(c.stop, kLinkPoll);
  }
  std::lock_guard<std::mutex> g(c.wait_lock);
  // A cancel that came before the wait ended wins over a link just taken:
  // the operator was told the job is given up.
  *cancelled = c.cancel.load(std::memory_order_acquire);
  if (*cancelled) lease = LinkOwner::Lease();
  c.cancel.store(false, std::memory_order_release);
  c.waiting_job = 0;
  c.waiting.store(false, std::memory_order_release);
  return lease;
}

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
  PrnFile spool = std::move(c.spool);
  const dev_t dev = c.spool_dev;
  const ino_t ino = c.spool_ino;
  gPrnFileComplete.store(0, std::memory_order_release);

  auto give_up = [&](const std::string& why) {
    if (!why.empty()) Tell("The received job was not printed: " + why);
    spool.Close();
    DeleteSpoolFile(c, name, dev, ino, std::chrono::milliseconds(0));
    gPrnBusy.store(0, std::memory_order_release);
  };
  {
    bool cancelled = false;
    LinkOwner::Lease lease = WaitForLink(core, &cancelled);
    if (!lease) {
      if (!cancelled) return give_up("");  // the receiver stops: the job is no longer wanted
      return give_up("the operator cancelled it while it waited for the printer");
    }
    PrnFileHeader h;
    std::size_t header_length = 0;
    PrnOpenFault fault = PrnOpenFault::kNone;
    std::optional<PrnFile> f = OpenPrintFile(std::move(spool), &h, &header_length, &fault);
    if (!f && fault == PrnOpenFault::kUnknownFormat) {
      Say("The received job was not printed: Unknown file format");  // its box is shown
      return give_up("");
    }
    if (!f) return give_up("its spool file cannot be read");
    if (std::string why = HeaderRefusal(h); !why.empty()) return give_up("its header is refused: " + why);
    const engine::JobProp job = PrnHeaderToJobProp(h);
    // A job the printer does not take now (switched off, busy, a setting it
    // refuses) is a good job: its spool file stays for the operator.
    auto keep = [&](const std::string& why) {
      Tell("The received job was not printed: " + why + "; it is kept as " + name);
      f.reset();
      spool.Close();
      gPrnBusy.store(0, std::memory_order_release);
    };
    if (d.InitPrinter() == 0) return keep("the printer driver cannot be set up");
    if (d.StartPrint(&job) == 0) return keep("the printer did not accept the job");
    c.printing.store(true, std::memory_order_release);
    SendState(kPrnStatePrinting);
    if (engine::Kest_IsColorWhiteOrder(link::gPrinterPara) != 0)
      FeedReverseOrder(*f, h, header_length, d, c.stop);
    else
      FeedReadingOrder(*f, h, header_length, d, c.stop);
    c.printing.store(false, std::memory_order_release);
  }
  DeleteSpoolFile(c, name, dev, ino, c.opt.delete_wait);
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
      if (len == 0) {
        drop("Unknown file format");
        return link::ShowMessage("Unknown file format", kTip);
      }
      want = len;
    }
  }
  Job job;
  job.header_length = want;
  job.h = *ConvertPrnHeader(std::span<const std::uint8_t>(raw, want));
  // The connection is closed and the receiver free before a box is shown.
  if (std::string why = HeaderRefusal(job.h); !why.empty()) {
    drop("job refused: " + why);
    return link::ShowMessage("A received job was refused: " + why, kTip);
  }

  // The spool file: a fresh name, never an existing file or a link.
  platform::Folder spool = c.opt.spool_dir.empty()
                               ? platform::SpoolFolder()
                               : platform::EnsureFolder(c.opt.spool_dir, platform::FolderMode::kPrivate);
  if (!spool.ok()) {
    const std::string why = "cannot create a spool file: " + spool.why();
    drop(why);
    return link::ShowMessage("A received job was refused: " + why, kTip);
  }
  for (int i = 0; i < kNameTries && job.fd < 0; ++i) {
    job.name = spool.file("tmp" + std::to_string(c.counter++) + ".prt");
    job.fd = ::open(job.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (job.fd < 0 && errno != EEXIST) break;
  }
  if (job.fd < 0) {
    const std::string why = "cannot create " + job.name + ": " + std::strerror(errno);
    drop(why);
    return link::ShowMessage("A received job was refused: " + why, kTip);
  }
  struct stat spool_st {};
  if (::fstat(job.fd, &spool_st) != 0) spool_st = {};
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
  gPrnLinesReceived.store(0, std::memory_order_release);
  std::uint64_t raster = 0, surplus = 0;
  bool published = false, write_failed = false, idle = false;
  // The announced bytes go through the pipe (splice); the buffer of 256 rows
  // takes them where splicing is not supported, and takes any surplus.
  SplicePipe pipe;
  bool use_splice = pipe.ok();
  for (;;) {
    Wait why = Wait::kReady;
    const std::uint64_t room = announced - raster;
    std::size_t keep = 0;
    if (use_splice && room > 0) {
      bool unsupported = false;
      const ssize_t r = SpliceSome(c, fd, pipe, static_cast<std::size_t>(std::min<std::uint64_t>(room, SIZE_MAX)),
                                   &why, &unsupported);
      if (unsupported) {
        use_splice = false;
        continue;
      }
      if (r < 0 && why == Wait::kStopped) return discard("");
      if (r < 0 && why == Wait::kIdle) idle = true;
      if (r <= 0) break;
      keep = static_cast<std::size_t>(r);
      if (DrainPipe(pipe, job.fd, keep) != 0) {
        write_failed = true;
        break;
      }
    } else {
      if (c.buffer.size() != size) {
        c.buffer.clear();
        c.buffer.shrink_to_fit();
        c.buffer.resize(size);
      }
      const ssize_t r = RecvSome(c, fd, c.buffer.data(), c.buffer.size(), &why);
      if (r < 0 && why == Wait::kStopped) return discard("");
      if (r < 0 && why == Wait::kIdle) idle = true;
      if (r <= 0) break;
      keep = static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(r)));
      surplus += static_cast<std::uint64_t>(r) - keep;
      if (keep > 0 && WriteAll(job.fd, c.buffer.data(), keep) != 0) {
        write_failed = true;
        break;
      }
    }
    raster += keep;
    const std::uint64_t lines = raster / h.BytesPerLine;
    gPrnLinesReceived.store(lines, std::memory_order_release);
    if (!published && lines > std::uint64_t{h.Colors} * kPublishLines) {
      SetPrnFileName(job.name);
      published = true;
    }
  }
  if (write_failed) Say("fwrit error\n");
  if (idle) Say("connection idle; the job ends early");
  if (surplus > 0) Say("surplus bytes dropped: " + std::to_string(surplus));
  const std::uint64_t lines = gPrnLinesReceived.load(std::memory_order_acquire);
  const bool whole = !write_failed && lines >= expected;
  gPrnRecvResult.store(whole ? kPrnRecvWhole : kPrnRecvShort, std::memory_order_release);
  c.CloseFd(c.conn_fd);
  if (!whole && !c.Stopping())
    link::ShowMessage("A received job ended early (" + std::to_string(lines) + " of " + std::to_string(expected) +
                          " lines" + (write_failed ? ", the spool file could not be written" : "") +
                          "); it is cancelled",
                      kTip);
  SetPrnFileName(job.name);
  c.print_thread.join_for(kPrintJoin);
  auto not_started = [&] {
    ::close(job.fd);
    ::unlink(job.name.c_str());
    gPrnBusy.store(0, std::memory_order_release);
  };
  if (c.Stopping()) return not_started();
  // The print thread reads the job through this descriptor, never by name.
  c.spool = PrnFile::Adopt(job.fd);
  c.spool_dev = spool_st.st_dev;
  c.spool_ino = spool_st.st_ino;
  gPrnFileComplete.store(1, std::memory_order_release);
  if (!c.print_thread.start([core] { PrintTmpPrnThread(core); })) {
    gPrnFileComplete.store(0, std::memory_order_release);
    c.spool.Close();
    ::unlink(job.name.c_str());
    gPrnBusy.store(0, std::memory_order_release);
    Tell("A received job was not printed: the print thread cannot start");
  }
}

// Socket, bind and listen: 0, or the errno of the step that failed (its
// developer text said).
int OpenListenSocket(Core& c) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    const int e = errno;
    Say("socket error !");
    return e;
  }
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(c.opt.port);
  a.sin_addr.s_addr = htonl(c.opt.bind_address);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    Say("bind error !");
    ::close(s);
    return e;
  }
  if (::listen(s, kBacklog) != 0) {
    const int e = errno;
    Say("listen error !");
    ::close(s);
    return e;
  }
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  {
    std::lock_guard<std::mutex> g(c.fd_lock);
    c.listen_fd = s;
  }
  c.port.store(ntohs(a.sin_port), std::memory_order_release);
  return 0;
}

void PrnListenThread(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  const int s = c.listen_fd;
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

bool PrnListener::Listen(std::string* error) {
  Core& c = *core_;
  if (c.listening) return true;
  if (c.listen_thread.owned()) {
    if (error != nullptr) *error = "the receiver has ended";
    return false;
  }
  const int e = OpenListenSocket(c);
  if (e != 0) {
    if (error != nullptr) *error = "cannot listen on port " + std::to_string(c.opt.port) + ": " + std::strerror(e);
    c.ended.store(true, std::memory_order_release);
    return false;
  }
  c.listening = true;
  return true;
}

bool PrnListener::Start(std::string* error) {
  Core& c = *core_;
  if (c.listen_thread.owned()) {
    if (error != nullptr) *error = "the receiver runs already";
    return false;
  }
  c.stop.store(false, std::memory_order_release);
  if (!Listen(error)) return false;
  c.ended.store(false, std::memory_order_release);
  std::shared_ptr<Core> core = core_;
  if (c.listen_thread.start([core] {
        PrnListenThread(core);
        core->ended.store(true, std::memory_order_release);
      }))
    return true;
  if (error != nullptr) *error = "the receiver's thread cannot start";
  c.port.store(0, std::memory_order_release);
  c.CloseFd(c.listen_fd);
  c.listening = false;
  c.ended.store(true, std::memory_order_release);
  return false;
}

bool PrnListener::Stop() {
  Core& c = *core_;
  c.stop.store(true, std::memory_order_release);
  c.ShutDownAll();
  if (c.printing.load(std::memory_order_acquire)) c.driver->AbortPrint();
  const bool listen_done = c.listen_thread.join_for(kListenJoin);
  const bool print_done = c.print_thread.join_for(kPrintJoin);
  // An open question box holds only shared state; it is left to its answer.
  c.notice_thread.join_for(kNoticeJoin);
  if (!c.listen_thread.owned()) {
    // The thread has ended, or there was none (Listen() alone): the port is released.
    c.port.store(0, std::memory_order_release);
    c.CloseFd(c.listen_fd);
    c.listening = false;
  }
  return listen_done && print_done;
}

bool PrnListener::CancelWaitingJob() {
  Core& c = *core_;
  std::lock_guard<std::mutex> g(c.wait_lock);
  if (c.waiting_job == 0) return false;
  c.cancel.store(true, std::memory_order_release);
  return true;
}

bool PrnListener::WaitingForLink() const { return core_->waiting.load(std::memory_order_acquire); }

std::uint16_t PrnListener::Port() const { return core_->port.load(std::memory_order_acquire); }
bool PrnListener::Ended() const { return core_->ended.load(std::memory_order_acquire); }

namespace {
std::mutex gListenerLock;
std::unique_ptr<PrnListener> gListener;
}  // namespace

int StartPrnListener(std::uint16_t port, std::string* error) {
  std::lock_guard<std::mutex> g(gListenerLock);
  if (gListener && !gListener->Ended()) return 0;
  gListener.reset();
  PrnListenerOptions o;
  o.port = port;
  gListener = std::make_unique<PrnListener>(o);
  std::string why;
  if (gListener->Start(&why)) return 1;
  Say(why);
  if (error != nullptr) *error = why;
  return -1;
}

void StopPrnListener() {
  std::lock_guard<std::mutex> g(gListenerLock);
  gListener.reset();
}

bool CancelWaitingPrnJob() {
  std::lock_guard<std::mutex> g(gListenerLock);
  return gListener && gListener->CancelWaitingJob();
}

}  // namespace palvor::services
