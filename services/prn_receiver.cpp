// PrnListenThread over POSIX sockets and files (the print thread is in
// services/prn_print_thread.cpp). The received raster goes from the socket
// into the spool file by splice through a pipe (no copy through this
// process), with recv and write where that is not supported.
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
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "link/notifier.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/thread.h"
#include "services/prn_core.h"
#include "services/prn_spool.h"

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
constexpr int kNameTries = 1000;
constexpr std::uint32_t kPublishLines = 100;  // rows per colour before the name is published early
constexpr std::chrono::milliseconds kListenJoin{10000};
constexpr std::chrono::milliseconds kPrintJoin{30000};
constexpr std::chrono::milliseconds kNoticeJoin{500};

std::mutex gNameLock;
std::string gPrnFileName;
std::atomic<PrintStateSink> gSink{nullptr};
std::atomic<PrnListenerLog> gLog{nullptr};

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

void Say(std::string_view text) {
  if (PrnListenerLog log = gLog.load(std::memory_order_acquire)) {
    log(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Tell(const std::string& text) {
  Say(text);
  link::ShowMessage(text, kTip);
}

void SendState(std::uint32_t state) {
  gPrnFileState.store(state, std::memory_order_release);
  if (PrintStateSink s = gSink.load(std::memory_order_acquire)) s(static_cast<int>(state));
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

void PrnListener::Core::CloseFd(int& fd) {
  std::lock_guard<std::mutex> g(fd_lock);
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void PrnListener::Core::ShutDownAll() {
  std::lock_guard<std::mutex> g(fd_lock);
  if (listen_fd >= 0) ::shutdown(listen_fd, SHUT_RDWR);
  if (conn_fd >= 0) ::shutdown(conn_fd, SHUT_RDWR);
}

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
// ---- PrnListenThread ----

// Hands a spool file received whole (or left by an earlier run) to a new
// print thread, which reads it through fd. gPrnBusy is 1 and stays so until
// the print thread is done; it falls here when no thread can start.
void HandOver(const std::shared_ptr<Core>& core, PrnFile fd, const std::string& name, const struct stat& st) {
  Core& c = *core;
  SetPrnFileName(name);
  c.print_thread.join_for(kPrintJoin);
  if (c.Stopping()) {
    // Whole, and the receiver stops: it prints at the next start.
    Say("The received job waits in the spool folder as " + name + "; it prints when the receiver starts again");
    gPrnBusy.store(0, std::memory_order_release);
    return;
  }
  // The print thread reads the job through this descriptor, never by name.
  c.spool = std::move(fd);
  c.spool_dev = st.st_dev;
  c.spool_ino = st.st_ino;
  gPrnFileComplete.store(1, std::memory_order_release);
  if (!c.print_thread.start([core] { PrintTmpPrnThread(core); })) {
    gPrnFileComplete.store(0, std::memory_order_release);
    c.spool.Close();
    DeleteSpoolFile(c, name, st.st_dev, st.st_ino, std::chrono::milliseconds(0));
    gPrnBusy.store(0, std::memory_order_release);
    Tell("A received job was not printed: the print thread cannot start");
  }
}

// Lines received, whole or in part: what an early end reports.
std::uint64_t LinesBegun(std::uint64_t bytes, std::uint32_t bytes_per_line) {
  return bytes / bytes_per_line + (bytes % bytes_per_line != 0 ? 1 : 0);
}

// Waits until the print thread is done with the last job (false: the
// receiver stops), then takes the busy word for the next one.
bool TakeBusy(Core& c) {
  while (gPrnBusy.load(std::memory_order_acquire) == 1) {
    if (c.Stopping()) return false;  // the busy word is the running job's
    platform::sleep_ms(kBusyPollMs);
  }
  gPrnBusy.store(1, std::memory_order_release);
  return true;
}

// The jobs an earlier run left in the spool folder, oldest first, before any
// new connection is taken: each whole one is printed (or waits for the
// printer) like a job just received; one that cannot be printed is reported
// and deleted. A file another running receiver holds (its flock) is left.
void PrintLeftovers(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  const platform::Folder folder = SpoolFolderAt(c.opt.spool_dir);
  if (!folder.ok()) {
    Say("the spool folder cannot be read for jobs left in it: " + folder.why());
    return;
  }
  for (const std::string& name : SpoolLeftovers(folder.path)) {
    if (!TakeBusy(c)) return;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      Say("a job left in the spool folder cannot be opened: " + name);
      gPrnBusy.store(0, std::memory_order_release);
      continue;
    }
    // A receiver of another process that shares the folder holds its jobs locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      Say("a job in the spool folder belongs to a running receiver; left to it: " + name);
      gPrnBusy.store(0, std::memory_order_release);
      continue;
    }
    const std::string lead = "A job left in the spool folder by an earlier run (" + name + ") ";
    auto report = [&](const std::string& why) {
      if (!why.empty()) Tell(lead + "was not printed: " + why + "; it is deleted");
      DeleteSpoolFile(c, name, st.st_dev, st.st_ino, std::chrono::milliseconds(0));
      gPrnBusy.store(0, std::memory_order_release);
    };
    PrnFileHeader h;
    std::size_t header_length = 0;
    PrnOpenFault fault = PrnOpenFault::kNone;
    std::optional<PrnFile> f = OpenPrintFile(PrnFile::Adopt(fd), &h, &header_length, &fault);
    if (!f && fault == PrnOpenFault::kUnknownFormat) {
      Say(lead + "was not printed: Unknown file format; it is deleted");  // its box is shown
      report("");
      continue;
    }
    if (!f) {
      report("it is shorter than its header");
      continue;
    }
    if (std::string why = HeaderRefusal(h); !why.empty()) {
      report("its header is refused: " + why);
      continue;
    }
    const std::uint64_t expected = PrnTotalLines(h);
    const std::uint64_t size = f->Size();
    const std::uint64_t raster = size > header_length ? size - header_length : 0;
    if (raster < PrnRowBytes(h) * h.Height) {
      f.reset();
      report("it ended early (" + std::to_string(LinesBegun(raster, h.BytesPerLine)) + " of " +
             std::to_string(expected) + " lines)");
      continue;
    }
    Say(lead + "is printed now");
    gPrnRecvResult.store(kPrnRecvWhole, std::memory_order_release);
    gPrnLinesReceived.store(expected, std::memory_order_release);
    HandOver(core, std::move(*f), name, st);
  }
}

// Steps 4 to 13 for one accepted connection. Returns with the connection and
// the spool file closed; gPrnBusy is 0 unless a print thread took the job.
void ReceiveJob(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  auto drop = [&](std::string_view why) {
    if (!why.empty()) Say(why);
    c.CloseFd(c.conn_fd);
    gPrnBusy.store(0, std::memory_order_release);
  };
  if (!TakeBusy(c)) return c.CloseFd(c.conn_fd);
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
  const PrnFileHeader h = *ConvertPrnHeader(std::span<const std::uint8_t>(raw, want));
  // The connection is closed and the receiver free before a box is shown.
  auto refuse = [&](const std::string& why) {
    drop("job refused: " + why);
    link::ShowMessage("A received job was refused: " + why, kTip);
  };
  if (std::string why = HeaderRefusal(h); !why.empty()) return refuse(why);

  // The spool folder, and its room for the announced job, before any of the
  // job's data is read.
  const platform::Folder spool = SpoolFolderAt(c.opt.spool_dir);
  if (!spool.ok()) return refuse("cannot create a spool file: " + spool.why());
  const std::uint64_t announced = want + PrnRowBytes(h) * h.Height;
  const SpoolSpace space = MeasureSpool(spool.path);
  if (space.error != 0)
    return refuse("the room left in the spool folder " + spool.path + " cannot be measured: " +
                  std::strerror(space.error));
  const std::uint64_t limit = c.opt.spool_limit != 0 ? c.opt.spool_limit : kDefaultSpoolLimit;
  if (const std::uint64_t room = SpoolRoom(space.used, space.free, limit); announced > room) {
    char t[256];
    std::snprintf(t, sizeof t,
                  "it needs %" PRIu64 " bytes in the spool folder, which can take %" PRIu64
                  " more (limit %" PRIu64 " bytes, %" PRIu64 " in use, at most half of the %" PRIu64
                  " bytes free)",
                  announced, room, limit, space.used, space.free);
    return refuse(t);
  }

  // The spool file: a fresh name, never an existing file or a link.
  int file = -1;
  std::string name;
  for (int i = 0; i < kNameTries && file < 0; ++i) {
    name = spool.file("tmp" + std::to_string(c.counter++) + ".prt");
    file = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) break;
  }
  if (file < 0) return refuse("cannot create " + name + ": " + std::strerror(errno));
  // Held until the job is done (closed with its last descriptor): a receiver
  // that starts meanwhile on the same folder leaves it alone.
  ::flock(file, LOCK_EX | LOCK_NB);
  struct stat spool_st {};
  if (::fstat(file, &spool_st) != 0) spool_st = {};
  auto discard = [&](std::string_view why) {
    ::close(file);
    DeleteSpoolFile(c, name, spool_st.st_dev, spool_st.st_ino, std::chrono::milliseconds(0));
    drop(why);
  };
  if (WriteAll(file, raw, want) != 0) {
    discard("fwrit error\n");
    return Tell("A received job was not printed: its header could not be written to the spool file");
  }

  // The raster, counted in whole lines from its first byte.
  const std::uint64_t expected = PrnTotalLines(h);
  const std::uint64_t raster_bytes = PrnRowBytes(h) * h.Height;
  const std::size_t size = static_cast<std::size_t>(std::min(PrnRowBytes(h) * kRowBufferRows, kRowBufferCap));
  gPrnLinesReceived.store(0, std::memory_order_release);
  std::uint64_t raster = 0, received = 0, surplus = 0;
  bool published = false, write_failed = false, idle = false;
  // The announced bytes go through the pipe (splice); the buffer of 256 rows
  // takes them where splicing is not supported, and takes any surplus.
  SplicePipe pipe;
  bool use_splice = pipe.ok();
  for (;;) {
    Wait why = Wait::kReady;
    const std::uint64_t room = raster_bytes - raster;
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
      received += keep;
      if (DrainPipe(pipe, file, keep) != 0) {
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
      received += keep;
      if (keep > 0 && WriteAll(file, c.buffer.data(), keep) != 0) {
        write_failed = true;
        break;
      }
    }
    raster += keep;
    const std::uint64_t lines = raster / h.BytesPerLine;
    gPrnLinesReceived.store(lines, std::memory_order_release);
    if (!published && lines > std::uint64_t{h.Colors} * kPublishLines) {
      SetPrnFileName(name);
      published = true;
    }
  }
  if (write_failed) Say("fwrit error\n");
  if (idle) Say("connection idle; the job ends early");
  if (surplus > 0) Say("surplus bytes dropped: " + std::to_string(surplus));
  const bool whole = !write_failed && raster >= raster_bytes;
  gPrnRecvResult.store(whole ? kPrnRecvWhole : kPrnRecvShort, std::memory_order_release);
  c.CloseFd(c.conn_fd);
  if (c.Stopping() && !whole) return discard("");
  if (!whole) {
    // Known to be short: deleted, and the printer is sent nothing.
    discard("");
    return Tell("A received job ended early (" + std::to_string(LinesBegun(received, h.BytesPerLine)) + " of " +
                std::to_string(expected) + " lines" +
                (write_failed ? ", the spool file could not be written" : "") + "); it is cancelled");
  }
  HandOver(core, PrnFile::Adopt(file), name, spool_st);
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
  PrintLeftovers(core);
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
  core_->printer_ready = core_->opt.printer_ready != nullptr ? core_->opt.printer_ready : &ProbePrinter;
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
bool PrnListener::WaitingForPrinter() const { return core_->waiting_printer.load(std::memory_order_acquire); }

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