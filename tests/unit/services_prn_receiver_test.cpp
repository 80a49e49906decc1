// The TCP job receiver and print thread over loopback, against the recording
// driver and a temporary spool folder: a table of hostile senders (each row
// checks the message, the driver calls, the print states, an empty spool and
// that the next good job prints), back-to-back jobs, Color_White order, a
// second receiver, a spool that cannot be written, and a stop during a job.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "link/printer_para.h"
#include "services/link_owner.h"
#include "tests/unit/eventually.h"
#include "tests/unit/prn_fixture.h"

namespace palvor::test {
namespace {

using namespace services;

std::mutex gRecMutex;
std::vector<int> gStates;
std::vector<std::string> gLogLines;

void RecordState(int s) {
  std::lock_guard<std::mutex> g(gRecMutex);
  gStates.push_back(s);
}
void RecordLog(std::string_view t) {
  std::lock_guard<std::mutex> g(gRecMutex);
  gLogLines.emplace_back(t);
}

class Socket {
public:
  explicit Socket(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() { Close(); }
  bool connected() const { return connected_; }
  bool Send(const std::vector<std::uint8_t>& b, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    to = std::min(to, b.size());
    while (from < to) {
      const ssize_t n = ::send(fd_, b.data() + from, to - from, MSG_NOSIGNAL);
      if (n <= 0) return false;
      from += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
  bool connected_ = false;
};

class PrnReceiverTest : public ::testing::Test {
protected:
  void SetUp() override {
    RecordingDriver::Get().Reset();
    {
      std::lock_guard<std::mutex> g(gRecMutex);
      gStates.clear();
      gLogLines.clear();
    }
    SetPrintStateSink(&RecordState);
    SetPrnListenerLog(&RecordLog);
    link::gPrinterPara.fill(0);
    spool_ = dir_.file("spool");
    opt_.port = 0;
    opt_.bind_address = INADDR_LOOPBACK;
    opt_.spool_dir = spool_;
    opt_.idle_limit = std::chrono::milliseconds(300);
    opt_.delete_wait = std::chrono::milliseconds(0);
    opt_.link_wait = std::chrono::milliseconds(20000);
    opt_.driver = &RecordingDriver::Table();
  }
  void TearDown() override {
    if (rx_) {
      EXPECT_TRUE(rx_->Stop());
    }
    rx_.reset();
    SetPrintStateSink(nullptr);
    SetPrnListenerLog(nullptr);
    link::gPrinterPara.fill(0);
  }
  void StartReceiver() {
    rx_ = std::make_unique<PrnListener>(opt_);
    ASSERT_TRUE(rx_->Start());
    ASSERT_TRUE(Eventually([&] { return rx_->Port() != 0; }));
  }
  static std::vector<int> States() {
    std::lock_guard<std::mutex> g(gRecMutex);
    return gStates;
  }
  static bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> g(gRecMutex);
    for (const auto& l : gLogLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // Waits until the receiver is free again with no connection in hand.
  static bool Idle() {
    return Eventually([] { return gPrnBusy.load() == 0; });
  }
  bool SpoolEmpty() const {
    std::error_code ec;
    if (!std::filesystem::exists(spool_, ec)) return true;
    return std::filesystem::is_empty(spool_, ec);
  }
  // Sends a whole good job and waits for its last state.
  void ExpectGoodJobPrints() {
    auto& d = RecordingDriver::Get();
    d.Reset();
    {
      std::lock_guard<std::mutex> g(gRecMutex);
      gStates.clear();
    }
    PrnFields f;
    Socket s(rx_->Port());
    ASSERT_TRUE(s.connected());
    ASSERT_TRUE(s.Send(PrnWholeFile(f)));
    s.Close();
    ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(d.Calls(), "Init Start End Close");
    ASSERT_EQ(d.LineCount(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d.lines[i], PrnLine(i, 16));
    EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
    EXPECT_TRUE(SpoolEmpty());
  }

  TempDir dir_;
  std::string spool_;
  PrnListenerOptions opt_;
  std::unique_ptr<PrnListener> rx_;
};

enum class Then { kClose, kStayOpen };

struct HostileRow {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> splits;  // sent in pieces at these offsets
  Then then;
  const char* message;  // part of a receiver log line, or "" for none
  const char* calls;
  std::size_t lines;
  std::vector<int> states;
};

std::vector<HostileRow> HostileRows() {
  PrnFields f;
  auto header_with = [&](auto change) {
    PrnFields g = f;
    change(g);
    return PrnWholeFile(g);
  };
  std::vector<HostileRow> rows;
  rows.push_back({"empty connection", {}, {}, Then::kClose, "", "", 0, {}});
  {
    auto b = PrnHeaderBytes(f, PrnFormat::kNative);
    b.resize(20);
    rows.push_back({"idle before the header", b, {}, Then::kStayOpen, "idle before the header", "", 0, {}});
  }
  rows.push_back({"idle after the header", PrnFileBytes(f, PrnFormat::kNative, 2), {}, Then::kStayOpen,
                  "idle; the job ends early", "Init Start Abort Close", 0, {1, 0, 2}});
  rows.push_back({"split header", PrnWholeFile(f), {1, 5, 30, 47}, Then::kClose, "", "Init Start End Close", 6,
                  {1, 0, 2}});
  {
    auto b = PrnHeaderBytes(f, PrnFormat::kNative);
    b.resize(40);
    rows.push_back({"under 48 bytes", b, {}, Then::kClose, "header incomplete (40 bytes)", "", 0, {}});
  }
  rows.push_back({"unknown magic", header_with([](PrnFields&) {}), {}, Then::kClose, "Unknown file format", "", 0, {}});
  rows.back().bytes[0] = 0x77;
  rows.push_back({"bytes per line 0", header_with([](PrnFields& g) { g.BytesPerLine = 0; }), {}, Then::kClose,
                  "0 bytes per line", "", 0, {}});
  rows.push_back({"bytes per line over the limit", PrnHeaderBytes([&] { PrnFields g = f; g.BytesPerLine = 29161; return g; }(), PrnFormat::kNative),
                  {}, Then::kClose, "29161 bytes per line", "", 0, {}});
  rows.push_back({"colours 0", header_with([](PrnFields& g) { g.Colors = 0; }), {}, Then::kClose, "0 colours", "", 0, {}});
  rows.push_back({"colours 11", header_with([](PrnFields& g) { g.Colors = 11; }), {}, Then::kClose, "11 colours", "", 0, {}});
  rows.push_back({"width 7", header_with([](PrnFields& g) { g.Width = 7; }), {}, Then::kClose, "width 7", "", 0, {}});
  // 10 x 0x1999999A lines wrap to 4 in 32 bits: ten lines must still count as short.
  {
    PrnFields g = f;
    g.Colors = 10;
    g.Height = 0x1999999A;
    rows.push_back({"line count past 32 bits", PrnFileBytes(g, PrnFormat::kNative, 10), {}, Then::kClose, "",
                    "Init Start Abort Close", 0, {1, 0, 2}});
  }
  rows.push_back({"fewer lines than announced", PrnFileBytes(f, PrnFormat::kNative, 4), {}, Then::kClose, "",
                  "Init Start Abort Close", 0, {1, 0, 2}});
  {
    auto b = PrnWholeFile(f);
    b.resize(b.size() + 100, 0xAB);
    rows.push_back({"surplus bytes", b, {}, Then::kClose, "surplus bytes dropped: 100", "Init Start End Close", 6,
                    {1, 0, 2}});
  }
  return rows;
}

TEST_F(PrnReceiverTest, HostileSendersLeaveTheReceiverReady) {
  StartReceiver();
  for (const HostileRow& r : HostileRows()) {
    SCOPED_TRACE(r.name);
    auto& d = RecordingDriver::Get();
    d.Reset();
    {
      std::lock_guard<std::mutex> g(gRecMutex);
      gStates.clear();
      gLogLines.clear();
    }
    Socket s(rx_->Port());
    ASSERT_TRUE(s.connected());
    std::size_t from = 0;
    for (std::size_t at : r.splits) {
      ASSERT_TRUE(s.Send(r.bytes, from, at));
      from = at;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(s.Send(r.bytes, from));
    if (r.then == Then::kClose) s.Close();
    if (!r.states.empty()) {
      ASSERT_TRUE(Eventually([&] { return States().size() >= r.states.size(); }));
    } else if (*r.message != '\0') {
      ASSERT_TRUE(Eventually([&] { return Logged(r.message); }));
    }
    ASSERT_TRUE(Idle());
    s.Close();
    if (*r.message != '\0') {
      EXPECT_TRUE(Logged(r.message));
    }
    EXPECT_EQ(d.Calls(), r.calls);
    EXPECT_EQ(d.LineCount(), r.lines);
    EXPECT_EQ(States(), r.states);
    EXPECT_TRUE(SpoolEmpty());
    ExpectGoodJobPrints();
  }
}

TEST_F(PrnReceiverTest, EveryFormatPrintsTheSameLines) {
  StartReceiver();
  const PrnFields f;
  for (PrnFormat fmt : {PrnFormat::kNative, PrnFormat::kFyft, PrnFormat::kAbcd, PrnFormat::kVura}) {
    SCOPED_TRACE(static_cast<int>(fmt));
    auto& d = RecordingDriver::Get();
    d.Reset();
    {
      std::lock_guard<std::mutex> g(gRecMutex);
      gStates.clear();
    }
    Socket s(rx_->Port());
    ASSERT_TRUE(s.Send(PrnWholeFile(f, fmt)));
    s.Close();
    ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(d.Calls(), "Init Start End Close");
    EXPECT_EQ(d.job.Signature, fmt == PrnFormat::kFyft ? 0x74667966u : 0x5555u);
    EXPECT_EQ(d.job.Height, 3u);
    EXPECT_EQ(d.job.Colors, 2u);
    ASSERT_EQ(d.LineCount(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d.lines[i], PrnLine(i, 16));
  }
}

// Two jobs back to back: the second waits, unread, until the first has been
// printed and deleted; the states never interleave.
TEST_F(PrnReceiverTest, BackToBackJobsWaitTheirTurn) {
  StartReceiver();
  auto& d = RecordingDriver::Get();
  d.gate_closed = true;
  PrnFields f;
  Socket a(rx_->Port());
  ASSERT_TRUE(a.Send(PrnWholeFile(f)));
  a.Close();
  ASSERT_TRUE(Eventually([&] { return d.in_line.load(); }));
  PrnFields g = f;
  g.Height = 5;
  Socket b(rx_->Port());
  ASSERT_TRUE(b.Send(PrnWholeFile(g)));
  b.Close();
  // While the first prints, the second is not spooled.
  EXPECT_EQ(d.Calls(), "Init Start");
  EXPECT_TRUE(std::filesystem::exists(spool_ + "/tmp0.prt"));
  EXPECT_FALSE(std::filesystem::exists(spool_ + "/tmp1.prt"));
  d.gate_closed = false;
  ASSERT_TRUE(Eventually([] { return States().size() >= 6; }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2, 1, 0, 2}));
  EXPECT_EQ(d.Calls(), "Init Start End Close Init Start End Close");
  EXPECT_EQ(d.files_at_start, (std::vector<std::string>{spool_ + "/tmp0.prt", spool_ + "/tmp1.prt"}));
  EXPECT_EQ(d.LineCount(), 6u + 10u);
  EXPECT_TRUE(SpoolEmpty());
}

TEST_F(PrnReceiverTest, ColorWhiteOrderFeedsRowsLastToFirst) {
  link::gPrinterPara[0x49] = 0x01;
  StartReceiver();
  PrnFields f;
  f.Colors = 3;
  f.Height = 4;
  Socket s(rx_->Port());
  ASSERT_TRUE(s.Send(PrnWholeFile(f)));
  s.Close();
  ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
  ASSERT_TRUE(Idle());
  auto& d = RecordingDriver::Get();
  EXPECT_EQ(d.Calls(), "Init Start End Close");
  std::vector<std::uint32_t> got, want;
  for (const auto& l : d.lines) got.push_back(LineIndex(l));
  for (std::uint32_t row = 4; row-- > 0;)
    for (std::uint32_t c = 0; c < 3; ++c) want.push_back(row * 3 + c);
  EXPECT_EQ(got, want);
}

TEST_F(PrnReceiverTest, ASecondReceiverCannotBindAndEnds) {
  StartReceiver();
  PrnListenerOptions o = opt_;
  o.port = rx_->Port();
  PrnListener second(o);
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(Eventually([&] { return second.Ended(); }));
  EXPECT_TRUE(Logged("bind error !"));
  EXPECT_EQ(second.Port(), 0);
  ExpectGoodJobPrints();
}

TEST_F(PrnReceiverTest, ASpoolThatCannotBeCreatedRefusesOnlyThatJob) {
  WriteBytes(spool_, {1, 2, 3});  // a plain file where the spool folder should be
  StartReceiver();
  Socket s(rx_->Port());
  ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
  s.Close();
  ASSERT_TRUE(Eventually([] { return Logged("cannot create"); }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(RecordingDriver::Get().Calls(), "");
  EXPECT_TRUE(States().empty());
  std::filesystem::remove(spool_);
  ExpectGoodJobPrints();
}

// A full disk (the file-size limit) ends the reception early: the job is
// started and aborted, the partial file deleted.
TEST_F(PrnReceiverTest, AFailedSpoolWriteEndsTheJobEarly) {
  StartReceiver();
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  PrnFields f;
  f.BytesPerLine = 64;
  f.Height = 100;
  Socket s(rx_->Port());
  s.Send(PrnWholeFile(f));
  s.Close();
  const bool done = Eventually([] { return States().size() >= 3; });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(done);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Logged("fwrit error\n"));
  EXPECT_EQ(RecordingDriver::Get().Calls(), "Init Start Abort Close");
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
  EXPECT_TRUE(SpoolEmpty());
  ExpectGoodJobPrints();
}

TEST_F(PrnReceiverTest, StopDuringAJobEndsItAndFreesThePort) {
  StartReceiver();
  auto& d = RecordingDriver::Get();
  d.gate_closed = true;
  const std::uint16_t port = rx_->Port();
  Socket s(port);
  ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
  s.Close();
  ASSERT_TRUE(Eventually([&] { return d.in_line.load(); }));
  Socket waiting(port);  // a second job, accepted and left unread
  ASSERT_TRUE(waiting.Send(PrnWholeFile(PrnFields{})));
  EXPECT_TRUE(rx_->Stop());
  EXPECT_TRUE(rx_->Ended());
  EXPECT_EQ(d.Calls(), "Init Start Abort End Close");
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(gPrnBusy.load(), 0u);
  EXPECT_FALSE(gLinkOwner().Held());
  // The port is free again.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  rx_.reset();
}

}  // namespace
}  // namespace palvor::test
