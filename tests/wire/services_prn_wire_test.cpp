// Print files across the wire: the RIP stand-in's jobs sent to the job
// receiver on port 9100 of the lab's host namespace, printed through the
// engine against the virtual board, and the same files through PrintFile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/print_cfg.h"
#include "link/printer_para.h"
#include "services/print_file.h"
#include "services/prn_receiver.h"
#include "tests/wire/tx_fixture.h"
#include "tools/rip/rip.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;

template <class P>
bool Eventually(P p, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return p();
}

std::mutex gStateLock;
std::vector<int> gStates;
void RecordState(int s) {
  std::lock_guard<std::mutex> g(gStateLock);
  gStates.push_back(s);
}
std::vector<int> States() {
  std::lock_guard<std::mutex> g(gStateLock);
  return gStates;
}

rip::Raster Card(rip::JobSpec* spec) {
  spec->colors = 6;
  spec->xdpi = 360;
  spec->ydpi = 720;
  rip::Image img;
  img.width = 800;
  img.height = 50;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      img.rgb.insert(img.rgb.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 5), 128});
  return rip::Screen(img, *spec);
}

class PrnWire : public lab::TxLabTest {
protected:
  void SetUp() override {
    lab::TxLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    engine::ResetDriverState();
    engine::ResetJobRules();
    engine::ResetPassInfo();
    engine::ResetHeadGeometry();
    link::gPrinterPara.fill(0);
    link::gPrinterPara[link::para_off::kDecoded] = 1;
    {
      std::lock_guard<std::mutex> g(gStateLock);
      gStates.clear();
    }
    services::SetPrintStateSink(&RecordState);
    services::SetPrnListenerLog([](std::string_view) {});
    char t[] = "/tmp/palvor-prn-wire.XXXXXX";
    dir_ = ::mkdtemp(t);
  }
  void TearDown() override {
    if (rx_) lab().in_host([&] { rx_->Stop(); });
    rx_.reset();
    services::SetPrintStateSink(nullptr);
    services::SetPrnListenerLog(nullptr);
    engine::ResetDriverState();
    link::gPrinterPara.fill(0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    lab::TxLabTest::TearDown();
  }
  void StartReceiver() {
    services::PrnListenerOptions o;
    o.port = 9100;
    o.spool_dir = dir_ + "/spool";
    o.delete_wait = 0ms;
    rx_ = std::make_unique<services::PrnListener>(o);
    lab().in_host([&] { ASSERT_TRUE(rx_->Start()); });
    ASSERT_TRUE(Eventually([&] { return rx_->Port() == 9100; }));
  }
  // Sends bytes to port 9100 from inside the host namespace.
  void Send(const std::vector<std::uint8_t>& b) {
    lab().in_host([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(9100);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      for (std::size_t at = 0; at < b.size();) {
        const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  std::vector<std::uint8_t> CodesFrom(std::size_t first) const {
    std::vector<std::uint8_t> out;
    const auto all = controller_.commands();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].code == 1 && all[i].debug_code == board::kDebugSync) continue;
      out.push_back(all[i].code);
    }
    return out;
  }
  bool SpoolEmpty() const {
    std::error_code ec;
    return !std::filesystem::exists(dir_ + "/spool", ec) || std::filesystem::is_empty(dir_ + "/spool", ec);
  }

  std::string dir_;
  std::unique_ptr<services::PrnListener> rx_;
};

const std::vector<std::uint8_t> kJob = {2, 8, 18};

TEST_F(PrnWire, EveryFormatOverTcpAndFromDiskReachesTheBoard) {
  StartReceiver();
  rip::JobSpec spec;
  const rip::Raster card = Card(&spec);
  for (rip::Format f : {rip::Format::kNative, rip::Format::kFyft, rip::Format::kAbcd, rip::Format::kVura}) {
    SCOPED_TRACE(static_cast<int>(f));
    spec.format = f;
    const auto bytes = rip::BuildPrintFile(card, spec);
    {
      std::lock_guard<std::mutex> g(gStateLock);
      gStates.clear();
    }
    std::size_t first = controller_.commands().size();
    Send(bytes);
    ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
    ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
    EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(CodesFrom(first), kJob);
    EXPECT_TRUE(SpoolEmpty());

    // The same file from disk.
    const std::string path = dir_ + "/card.prt";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    first = controller_.commands().size();
    EXPECT_EQ(lab().in_host([&] { return services::PrintFile(path); }), 1);
    EXPECT_EQ(CodesFrom(first), kJob);
  }
}

TEST_F(PrnWire, ASenderThatClosesEarlyCancelsTheJob) {
  StartReceiver();
  rip::JobSpec spec;
  const rip::Raster card = Card(&spec);
  rip::Hostile h;
  h.truncate_at = 48 + card.lines.size() / 2;
  Send(rip::BuildPrintFile(card, spec, h));
  ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
  ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
  const auto codes = CodesFrom(0);
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], 2);
  EXPECT_EQ(codes[1], 8);
  const auto d = controller_.debug_codes();
  std::string seen;
  for (auto c : codes) seen += std::to_string(c) + " ";
  seen += "/";
  for (auto c : d) seen += " " + std::to_string(c);
  EXPECT_NE(std::find(d.begin(), d.end(), board::kDebugCancel), d.end()) << seen;
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
}

// palvor-rip as a RIP process of its own: loads libpalvor-driver.so with
// dlopen and feeds the card through the driver functions; the library finds
// the board through the stored addresses.
TEST_F(PrnWire, TheRipInDriverModePrintsTheCard) {
  namespace fs = std::filesystem;
  const fs::path data = fs::path(dir_) / "data";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  link::PrintCfgRecord rec = link::NewPrintCfgRecord();
  rec.set_address_magic(link::kAddressMagic);
  rec.set_host_ip(lab().host_ipv4());
  rec.set_printer_ip(lab().board_ipv4());
  rec.seal();
  std::ofstream(data / link::kPrintCfgName, std::ios::binary)
      .write(reinterpret_cast<const char*>(rec.bytes.data()), static_cast<std::streamsize>(rec.bytes.size()));
  // A grey ramp card, 200 x 40.
  const std::string card = dir_ + "/card.pgm";
  {
    std::ofstream out(card, std::ios::binary);
    out << "P5\n200 40\n255\n";
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 200; ++x) out.put(static_cast<char>(x + y));
  }
  const std::string cmd = "PALVOR_DATA_DIR='" + data.string() + "' '" + PALVOR_BIN_DIR + "/tools/rip/palvor-rip' '" +
                          card + "' --colors 6 --xdpi 360 --ydpi 720 --driver '" + PALVOR_DRIVER_LIB + "' 2>&1";
  int status = -1;
  const std::string out = lab().in_host([&] {
    std::string text;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return text;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) text += buf;
    status = pclose(p);
    return text;
  });
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("40 rows of 6 colours printed"), std::string::npos) << out;
  EXPECT_EQ(CodesFrom(0), (std::vector<std::uint8_t>{3, 2, 8, 18}));
}

// palvor-serve as a process of its own in the lab's host namespace: it finds
// the board by the search, reads its parameters and prints what palvor-rip
// sends to port 9100, until it is told to stop.
TEST_F(PrnWire, PalvorServeReceivesTheRipsJob) {
  const std::string card = dir_ + "/card.pgm";
  {
    std::ofstream out(card, std::ios::binary);
    out << "P5\n200 40\n255\n";
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 200; ++x) out.put(static_cast<char>(x * y));
  }
  const std::string log = dir_ + "/serve.log";
  const std::string serve = std::string(PALVOR_BIN_DIR) + "/tools/palvor-serve";
  const std::string spool = "PALVOR_SPOOL_DIR=" + dir_ + "/spool";
  pid_t pid = -1;
  lab().in_host([&] {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "PALVOR_SPOOL_DIR=", 17) != 0) env_text.emplace_back(*e);
    env_text.push_back(spool);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(serve.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, serve.c_str(), &fa, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  });
  ASSERT_GT(pid, 0);
  auto log_has = [&](const std::string& text) {
    std::ifstream in(log);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  };
  const bool listening = Eventually([&] { return log_has("receiving jobs on port 9100"); });
  if (listening) {
    const std::string cmd = std::string("'") + PALVOR_BIN_DIR + "/tools/rip/palvor-rip' '" + card +
                            "' --colors 6 --xdpi 360 --ydpi 720 --tcp 127.0.0.1:9100 2>&1";
    const int status = lab().in_host([&] {
      FILE* p = popen(cmd.c_str(), "r");
      if (p == nullptr) return -1;
      char buf[256];
      while (fgets(buf, sizeof buf, p) != nullptr) {
      }
      return pclose(p);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Eventually([&] { return log_has("print state 2"); }));
  }
  ::kill(pid, SIGTERM);
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  std::ifstream in(log);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(listening) << all;
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << all;
  EXPECT_NE(all.find("print state 1 (printing)\nprint state 0 (listening)\nprint state 2 (finished)\n"), std::string::npos)
      << all;
  EXPECT_NE(all.find("stopped"), std::string::npos) << all;
  const auto codes = CodesFrom(0);
  EXPECT_NE(std::search(codes.begin(), codes.end(), kJob.begin(), kJob.end()), codes.end());
  EXPECT_EQ(codes.front(), 3);  // the parameter read comes first
}

// With the printer's Color_White order the print thread feeds rows last to
// first; the job still reaches the board whole.
TEST_F(PrnWire, ColorWhiteOrderPrintsTheWholeJob) {
  link::gPrinterPara[0x49] = 0x01;
  StartReceiver();
  rip::JobSpec spec;
  Send(rip::BuildPrintFile(Card(&spec), spec));
  ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
  ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(CodesFrom(0), kJob);
  EXPECT_TRUE(SpoolEmpty());
}

}  // namespace
}  // namespace palvor
