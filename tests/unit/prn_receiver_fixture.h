// The job receiver's unit-test fixture: a receiver on a loopback port with
// a temporary spool folder and the recording driver, the print states, log
// lines and boxes it produced, and a plain TCP sender. Shared by the
// receiver's test files, so its globals are inline (one fixture class).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/notifier.h"
#include "link/printer_para.h"
#include "tests/unit/eventually.h"
#include "tests/unit/prn_fixture.h"

namespace palvor::test {

using namespace services;

inline std::mutex gRecMutex;
inline std::vector<int> gStates;
inline std::vector<std::string> gLogLines;

inline void RecordState(int s) {
  std::lock_guard<std::mutex> g(gRecMutex);
  gStates.push_back(s);
}
inline void RecordLog(std::string_view t) {
  std::lock_guard<std::mutex> g(gRecMutex);
  gLogLines.emplace_back(t);
}

// The boxes the operator would see, as "text|caption".
class Boxes final : public link::Notifier {
public:
  void MessageBox(std::string_view text, std::string_view caption) override {
    std::lock_guard<std::mutex> g(m_);
    shown_.push_back(std::string(text) + "|" + std::string(caption));
  }
  std::vector<std::string> Shown() {
    std::lock_guard<std::mutex> g(m_);
    return shown_;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_);
    shown_.clear();
  }
  // How many boxes contain part.
  std::size_t Count(const std::string& part) {
    std::size_t n = 0;
    for (const auto& b : Shown()) n += b.find(part) != std::string::npos;
    return n;
  }

private:
  std::mutex m_;
  std::vector<std::string> shown_;
};
inline Boxes gBoxes;

// The printer the receiver asks about after a start it did not take: it
// answers while gPrinterUp is set; gProbes counts the questions. The unit
// tests never reach the real link.
inline std::atomic<bool> gPrinterUp{true};
inline std::atomic<int> gProbes{0};
inline bool ProbeTestPrinter() {
  gProbes.fetch_add(1);
  return gPrinterUp.load();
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
  // The receiver closed the connection (end of stream or reset) within limit.
  bool PeerClosed(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    std::uint8_t b = 0;
    return ::recv(fd_, &b, 1, MSG_DONTWAIT) <= 0;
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
    gBoxes.Clear();
    link::SetNotifier(&gBoxes);
    link::gPrinterPara.fill(0);
    spool_ = dir_.file("spool");
    opt_.port = 0;
    opt_.bind_address = INADDR_LOOPBACK;
    opt_.spool_dir = spool_;
    opt_.idle_limit = std::chrono::milliseconds(1500);  // wide: a loaded machine may pause the sender
    opt_.delete_wait = std::chrono::milliseconds(0);
    opt_.driver = &RecordingDriver::Table();
    opt_.printer_ready = &ProbeTestPrinter;
    opt_.printer_retry = std::chrono::milliseconds(20);
    gPrinterUp = true;
    gProbes = 0;
  }
  void TearDown() override {
    if (rx_) {
      EXPECT_TRUE(rx_->Stop());
    }
    rx_.reset();
    SetPrintStateSink(nullptr);
    SetPrnListenerLog(nullptr);
    link::SetNotifier(nullptr);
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
  // Waits until a job has gone through its print states (printing, listening,
  // finished) and the receiver is free again.
  static void WaitForJobEnd() {
    ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
    ASSERT_TRUE(Idle());
  }
  // The driver printed the default job whole: its calls in order, and its
  // six lines of 16 bytes each as they were sent.
  static void ExpectSixLinesPrinted() {
    auto& d = RecordingDriver::Get();
    EXPECT_EQ(d.Calls(), "Init Start End Close");
    ASSERT_EQ(d.LineCount(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(d.lines[i], PrnLine(i, 16));
  }
  // The files in the spool folder, sorted.
  std::vector<std::string> SpoolFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(spool_, ec)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool SpoolEmpty() const {
    std::error_code ec;
    if (!std::filesystem::exists(spool_, ec)) return true;
    return std::filesystem::is_empty(spool_, ec);
  }
  // Sends a whole good job and waits for its last state.
  void ExpectGoodJobPrints() {
    const std::vector<std::string> before = SpoolFiles();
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
    ASSERT_NO_FATAL_FAILURE(WaitForJobEnd());
    ASSERT_NO_FATAL_FAILURE(ExpectSixLinesPrinted());
    EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(SpoolFiles(), before);  // its own spool file is gone
  }

  TempDir dir_;
  std::string spool_;
  PrnListenerOptions opt_;
  std::unique_ptr<PrnListener> rx_;
};

}  // namespace palvor::test
