// Print files across the wire: the RIP stand-in's jobs sent to the job
// receiver on port 9100 of the lab's host namespace, printed through the
// engine against the virtual board, and the same files through PrintFile. The
// board renders what it takes; its canvases must give back the input raster.
// Thirty senders at once all print once; palvor-serve on a taken port ends
// with a message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "board/swath_render.h"
#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/printer_para.h"
#include "services/print_file.h"
#include "services/prn_receiver.h"
#include "tests/helpers/loopback.h"
#include "tests/helpers/rip_card.h"
#include "tests/wire/print_job_fixture.h"
#include "tests/wire/process_fixture.h"
#include "tools/rip/rip.h"

namespace palvor {
namespace {

using namespace std::chrono_literals;

using lab::Eventually;

std::mutex gStateLock;
std::vector<int> gStates;
// Called on the print thread when a job reports its end (state 2), before
// the next job can start: a test takes the board's render of that job there.
std::atomic<void (*)()> gOnFinished{nullptr};
void RecordState(int s) {
  {
    std::lock_guard<std::mutex> g(gStateLock);
    gStates.push_back(s);
  }
  if (s == 2) {
    if (void (*f)() = gOnFinished.load()) f();
  }
}
std::vector<int> States() {
  std::lock_guard<std::mutex> g(gStateLock);
  return gStates;
}

rip::Raster Card(rip::JobSpec* spec) {
  spec->colors = 6;
  spec->xdpi = 360;
  spec->ydpi = 720;
  const rip::Image img = test::DrawImage(800, 50, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint32_t, 3>{x, y * 5, 128};
  });
  return rip::Screen(img, *spec);
}

// The 2-bit pixel of a raster line (first pixel in bits 7-6).
std::uint8_t PixelOf(const rip::Raster& in, std::uint32_t row, std::uint32_t plane, std::uint32_t x) {
  return (in.line(row, plane)[x / 4] >> (6 - 2 * (x % 4))) & 3;
}

// Compares canvases with the raster (rows last to first when reversed): the
// input's top-left ink sets the origin; every input pixel must come back once
// at its row and column, and nothing else may be inked.
void ExpectCanvasesEqual(const std::vector<board::Canvas>& cv, const board::RenderStats& st, const rip::Raster& in,
                         bool reversed) {
  auto want = [&](std::uint32_t p, std::uint32_t row, std::uint32_t x) {
    return PixelOf(in, reversed ? in.height - 1 - row : row, p, x);
  };
  // Origin of the input and of the canvases: the first inked row, the first inked column.
  std::int64_t in_top = -1, in_left = -1, cv_top = -1, cv_left = -1;
  std::uint64_t inked = 0;
  for (std::uint32_t p = 0; p < in.colors; ++p)
    for (std::uint32_t row = 0; row < in.height; ++row)
      for (std::uint32_t x = 0; x < in.width; ++x)
        if (want(p, row, x) != 0) {
          ++inked;
          if (in_top < 0 || row < in_top) in_top = row;
          if (in_left < 0 || x < in_left) in_left = x;
        }
  ASSERT_GT(inked, 0u);
  ASSERT_EQ(cv.size(), in.colors);
  std::uint64_t rendered = 0;
  for (std::uint32_t p = 0; p < in.colors; ++p) {
    const board::Canvas& c = cv[p];
    rendered += c.inked_pixels();
    for (std::int64_t row = c.top(); row < c.bottom(); ++row)
      for (std::int64_t x = 0; x < c.width(); ++x)
        if (c.pixel(row, x) != 0) {
          if (cv_top < 0 || row < cv_top) cv_top = row;
          if (cv_left < 0 || x < cv_left) cv_left = x;
        }
  }
  ASSERT_GE(cv_top, 0) << "the board rendered nothing";
  const std::int64_t dy = cv_top - in_top, dx = cv_left - in_left;
  for (std::uint32_t p = 0; p < in.colors; ++p) {
    std::uint64_t mismatches = 0;
    for (std::uint32_t row = 0; row < in.height; ++row)
      for (std::uint32_t x = 0; x < in.width; ++x) {
        const std::uint8_t w = want(p, row, x);
        if (cv[p].pixel(dy + row, dx + x) != w) ++mismatches;
        if (w != 0 && cv[p].ink(dy + row, dx + x) != 1) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0u) << "plane " << p;
  }
  EXPECT_EQ(rendered, inked) << "nothing printed outside the input";
  EXPECT_EQ(st.stray, 0u);
  EXPECT_EQ(st.clipped, 0u);
  EXPECT_EQ(st.refused, 0u);
}

// The canvases of the renderer's current job, planes 0 to colors - 1.
std::vector<board::Canvas> Canvases(const board::SwathRenderer& r, std::uint32_t colors) {
  std::vector<board::Canvas> out;
  for (std::uint32_t p = 0; p < colors; ++p) out.push_back(r.canvas(static_cast<int>(p)));
  return out;
}

// The renderer's current job compared with the raster.
void ExpectRenderEquals(const board::SwathRenderer& r, const rip::Raster& in, bool reversed) {
  ExpectCanvasesEqual(Canvases(r, in.colors), r.stats(), in, reversed);
}

// Number of pixels (value or deposit count) in which two renders differ.
std::uint64_t RenderDifference(const std::vector<board::Canvas>& a, const std::vector<board::Canvas>& b) {
  std::uint64_t diff = 0;
  for (std::size_t p = 0; p < a.size(); ++p) {
    const std::int64_t top = std::min(a[p].top(), b[p].top()), bottom = std::max(a[p].bottom(), b[p].bottom());
    const std::int64_t width = std::max(a[p].width(), b[p].width());
    for (std::int64_t row = top; row < bottom; ++row)
      for (std::int64_t x = 0; x < width; ++x)
        if (a[p].pixel(row, x) != b[p].pixel(row, x) || a[p].ink(row, x) != b[p].ink(row, x)) ++diff;
  }
  return diff;
}

class PrnWire : public lab::PrintJobLabTest {
protected:
  void SetUp() override {
    lab::PrintJobLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    {
      std::lock_guard<std::mutex> g(gStateLock);
      gStates.clear();
    }
    services::SetPrintStateSink(&RecordState);
    services::SetPrnListenerLog([](std::string_view) {});
    ShareForwardLayout4Block();
    controller_.set_renderer(&renderer_);
    char t[] = "/tmp/palvor-prn-wire.XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
  }
  void TearDown() override {
    if (rx_) lab().in_host([&] { rx_->Stop(); });
    gOnFinished = nullptr;
    rx_.reset();
    controller_.set_renderer(nullptr);
    services::SetPrintStateSink(nullptr);
    services::SetPrnListenerLog(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    lab::PrintJobLabTest::TearDown();
  }
  void StartReceiver(std::chrono::milliseconds printer_retry = 5000ms, std::chrono::milliseconds notice = 5000ms) {
    services::PrnListenerOptions o;
    o.port = 9100;
    o.spool_dir = dir_ + "/spool";
    o.delete_wait = 0ms;
    o.printer_retry = printer_retry;
    o.link_notice = notice;
    rx_ = std::make_unique<services::PrnListener>(o);
    lab().in_host([&] { ASSERT_TRUE(rx_->Start()); });
    ASSERT_TRUE(Eventually([&] { return rx_->Port() == 9100; }));
  }
  // Sends bytes to port 9100 from inside the host namespace.
  void Send(const std::vector<std::uint8_t>& b) {
    lab().in_host([&] {
      const int fd = test::ConnectLoopback(9100);
      ASSERT_GE(fd, 0);
      for (std::size_t at = 0; at < b.size();) {
        const ssize_t n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  bool SpoolEmpty() const {
    std::error_code ec;
    return !std::filesystem::exists(dir_ + "/spool", ec) || std::filesystem::is_empty(dir_ + "/spool", ec);
  }
  std::size_t SpoolCount() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir_ + "/spool", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      ++n;
    return n;
  }
  // Boxes the operator was shown that contain part.
  std::size_t Shown(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& b : notifier_.shown()) n += b.find(part) != std::string::npos;
    return n;
  }

  // Waits for the print end of a job whose commands start at first.
  bool PrintEnded(std::size_t first) const {
    return Eventually([&] {
      const auto codes = CodesFrom(first);
      return std::find(codes.begin(), codes.end(), 18) != codes.end();
    });
  }

  std::string dir_;
  std::unique_ptr<services::PrnListener> rx_;
  board::SwathRenderer renderer_;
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
    ASSERT_TRUE(PrintEnded(first));
    {
      SCOPED_TRACE("over TCP");
      ExpectRenderEquals(renderer_, card, false);
    }

    // The same file from disk.
    const std::string path = dir_ + "/card.prt";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    first = controller_.commands().size();
    EXPECT_EQ(lab().in_host([&] { return services::PrintFile(path); }), 1);
    EXPECT_EQ(CodesFrom(first), kJob);
    ASSERT_TRUE(PrintEnded(first));
    SCOPED_TRACE("PrintFile");
    ExpectRenderEquals(renderer_, card, false);
  }
}

// A job whose sender closes early is known to be short: it is reported and
// deleted, and the printer is sent nothing.
TEST_F(PrnWire, ASenderThatClosesEarlyCancelsTheJob) {
  StartReceiver();
  rip::JobSpec spec;
  const rip::Raster card = Card(&spec);
  rip::Hostile h;
  h.truncate_at = 48 + card.lines.size() / 2;
  Send(rip::BuildPrintFile(card, spec, h));
  ASSERT_TRUE(Eventually([&] { return Shown("A received job ended early (") == 1; }));
  ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
  EXPECT_TRUE(States().empty());
  EXPECT_TRUE(CodesFrom(0).empty());
  const auto d = controller_.debug_codes();
  EXPECT_EQ(std::find(d.begin(), d.end(), board::kDebugCancel), d.end());
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(engine::gJobOpen.load(), 0u);
}

// palvor-rip as a RIP process of its own: loads libpalvor-driver.so with
// dlopen and feeds the card through the driver functions; the library finds
// the board through the stored addresses.
TEST_F(PrnWire, TheRipInDriverModePrintsTheCard) {
  namespace fs = std::filesystem;
  const fs::path data = fs::path(dir_) / "data";
  test::WriteStoredAddresses(data, lab().host_ipv4(), lab().board_ipv4());
  // A grey ramp card, 200 x 40.
  const std::string card = dir_ + "/card.pgm";
  ASSERT_TRUE(test::WritePgm(card, 200, 40, [](std::uint32_t x, std::uint32_t y) { return x + y; }));
  const std::string cmd = "PALVOR_DATA_DIR=" + test::Quote(data.string()) + " " +
                          test::Quote(std::string(PALVOR_BIN_DIR) + "/tools/rip/palvor-rip") + " " + test::Quote(card) +
                          " --colors 6 --xdpi 360 --ydpi 720 --driver " + test::Quote(PALVOR_DRIVER_LIB);
  const test::ShellRun r = lab().in_host([&] { return test::Shell(cmd); });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("40 rows of 6 colours printed"), std::string::npos) << r.out;
  EXPECT_EQ(CodesFrom(0), (std::vector<std::uint8_t>{3, 2, 8, 18}));
  // The board's render equals the card as the RIP screens it.
  std::string error;
  const auto img = rip::LoadImage(card, &error);
  ASSERT_TRUE(img) << error;
  ExpectRenderEquals(renderer_, rip::Screen(*img, test::CardSpec(6, 360, 720)), false);
}

// palvor-serve as a process of its own in the lab's host namespace: it finds
// the board by the search, reads its parameters and prints what palvor-rip
// sends to port 9100, until it is told to stop.
TEST_F(PrnWire, PalvorServeReceivesTheRipsJob) {
  const std::string card = dir_ + "/card.pgm";
  ASSERT_TRUE(test::WritePgm(card, 200, 40, [](std::uint32_t x, std::uint32_t y) { return x * y; }));
  const std::string log = dir_ + "/serve.log";
  const std::string serve = std::string(PALVOR_BIN_DIR) + "/tools/palvor-serve";
  const pid_t pid = lab().in_host([&] { return test::SpawnLogged(serve, log, dir_ + "/spool"); });
  ASSERT_GT(pid, 0);
  auto log_has = [&](const std::string& text) { return test::ReadAll(log).find(text) != std::string::npos; };
  const bool listening = Eventually([&] { return log_has("receiving jobs on port 9100"); });
  if (listening) {
    const std::string cmd = test::Quote(std::string(PALVOR_BIN_DIR) + "/tools/rip/palvor-rip") + " " + test::Quote(card) +
                            " --colors 6 --xdpi 360 --ydpi 720 --tcp 127.0.0.1:9100";
    const test::ShellRun sent = lab().in_host([&] { return test::Shell(cmd); });
    EXPECT_EQ(sent.status, 0) << sent.out;
    EXPECT_TRUE(Eventually([&] { return log_has("print state 2"); }));
  }
  ::kill(pid, SIGTERM);
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  const std::string all = test::ReadAll(log);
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
// first, each row's lines in file order: the board's render is the input with
// its rows reversed, every pixel once, and equals that of the same rows fed in
// reading order from a file whose rows are reversed.
TEST_F(PrnWire, ColorWhiteOrderFeedsRowsLastToFirst) {
  link::gPrinterPara[0x49] = 0x01;
  controller_.with_params([](board::ParaStore& p) { p.block[0x49] = 0x01; });
  StartReceiver();
  rip::JobSpec spec;
  const rip::Raster card = Card(&spec);
  Send(rip::BuildPrintFile(card, spec));
  ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
  ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(CodesFrom(0), kJob);
  EXPECT_TRUE(SpoolEmpty());
  ASSERT_TRUE(PrintEnded(0));
  {
    SCOPED_TRACE("over TCP, rows reversed");
    ExpectRenderEquals(renderer_, card, true);
  }
  const std::vector<board::Canvas> received = Canvases(renderer_, card.colors);
  std::uint64_t inked = 0, rendered = 0;
  for (std::uint32_t p = 0; p < card.colors; ++p) {
    for (std::uint32_t row = 0; row < card.height; ++row)
      for (std::uint32_t x = 0; x < card.width; ++x) inked += PixelOf(card, row, p, x) != 0;
    rendered += received[p].inked_pixels();
  }
  EXPECT_EQ(rendered, inked);
  EXPECT_EQ(renderer_.max_ink(), 1);
  EXPECT_EQ(renderer_.stats().stray, 0u);

  // The same card, rows reversed, through PrintFile (reading order).
  rip::Raster flipped = card;
  const std::size_t row_bytes = std::size_t{card.colors} * card.bytes_per_line;
  for (std::uint32_t row = 0; row < card.height; ++row)
    std::copy_n(card.line(card.height - 1 - row, 0), row_bytes, flipped.lines.begin() + row * row_bytes);
  const auto bytes = rip::BuildPrintFile(flipped, spec);
  const std::string path = dir_ + "/flipped.prt";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::size_t first = controller_.commands().size();
  EXPECT_EQ(lab().in_host([&] { return services::PrintFile(path); }), 1);
  ASSERT_TRUE(PrintEnded(first));
  EXPECT_EQ(RenderDifference(received, Canvases(renderer_, card.colors)), 0u);
}


// Thirty RIPs send at once: every connection waits its turn in the queue and
// every job reaches the board once, whole (job create, print start, print
// end, never a cancel), one after the other.
TEST_F(PrnWire, ThirtyConcurrentSendersAllPrintOnce) {
  StartReceiver();
  const rip::JobSpec spec = test::CardSpec(6, 360, 720);
  const rip::Image img = test::DrawImage(200, 20, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint32_t, 3>{x + y, 40, y * 9};
  });
  const rip::Raster card = rip::Screen(img, spec);
  const auto bytes = rip::BuildPrintFile(card, spec);
  constexpr int kSenders = 30;
  std::vector<int> fds = lab().in_host([&] {
    std::vector<int> out;
    for (int k = 0; k < kSenders; ++k) {
      const int fd = test::ConnectLoopback(9100);
      if (fd < 0) break;
      out.push_back(fd);
    }
    return out;
  });
  ASSERT_EQ(fds.size(), static_cast<std::size_t>(kSenders));
  std::vector<std::thread> senders;
  std::atomic<int> sent{0};
  for (int fd : fds)
    senders.emplace_back([&, fd] {
      std::size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (at == bytes.size()) sent.fetch_add(1);
      ::close(fd);
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(sent.load(), kSenders);
  ASSERT_TRUE(Eventually([] { return States().size() >= 3 * kSenders; }, 240s));
  ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
  std::vector<int> want;
  for (int k = 0; k < kSenders; ++k) want.insert(want.end(), {1, 0, 2});
  EXPECT_EQ(States(), want);
  ASSERT_TRUE(Eventually([&] {
    const auto codes = CodesFrom(0);
    return std::count(codes.begin(), codes.end(), 18) == kSenders;
  }));
  std::vector<std::uint8_t> jobs;
  for (int k = 0; k < kSenders; ++k) jobs.insert(jobs.end(), kJob.begin(), kJob.end());
  EXPECT_EQ(CodesFrom(0), jobs);
  const auto d = controller_.debug_codes();
  EXPECT_EQ(std::find(d.begin(), d.end(), board::kDebugCancel), d.end());
  EXPECT_TRUE(SpoolEmpty());
  // The last job's render is the card, each pixel once.
  ExpectRenderEquals(renderer_, card, false);
}

// A second palvor-serve finds port 9100 taken (the lab's receiver holds it):
// it says why and ends with status 1, never announcing that it receives jobs.
TEST_F(PrnWire, PalvorServeOnATakenPortEndsWithAMessage) {
  StartReceiver();
  const std::string log = dir_ + "/serve-taken.log";
  const std::string serve = std::string(PALVOR_BIN_DIR) + "/tools/palvor-serve";
  const pid_t pid = lab().in_host([&] { return test::SpawnLogged(serve, log); });
  ASSERT_GT(pid, 0);
  int ws = 0;
  // A wide bound only for a failing run: the program ends before its printer search.
  ASSERT_TRUE(Eventually([&] { return ::waitpid(pid, &ws, WNOHANG) == pid; }, 30s));
  const std::string all = test::ReadAll(log);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << all;
  EXPECT_NE(all.find("palvor-serve: cannot listen on port 9100: Address already in use"), std::string::npos) << all;
  EXPECT_EQ(all.find("receiving jobs"), std::string::npos) << all;
  EXPECT_EQ(all.find("printer "), std::string::npos) << all;  // no search was made
  EXPECT_TRUE(CodesFrom(0).empty());
}


// The board's render of each job, taken when the job reports its end.
struct JobRender {
  std::vector<board::Canvas> planes;
  board::RenderStats stats;
};
board::SwathRenderer* gRenderOf = nullptr;
std::uint32_t gRenderPlanes = 0;
std::vector<JobRender> gRenders;
void TakeRender() {
  JobRender r{Canvases(*gRenderOf, gRenderPlanes), gRenderOf->stats()};
  std::lock_guard<std::mutex> g(gStateLock);
  gRenders.push_back(std::move(r));
}

// The printer is switched off (the board stopped) while three jobs arrive.
// The first one's start finds no printer ("Connect fail !", at once: no
// session was open yet) and the job waits whole in the spool folder; the two
// after it wait unread in the queue; the receiver asks the printer every
// 300 ms, with no box. When the board runs again, all three print in arrival
// order, each exactly as it was sent, and the spool folder ends empty.
TEST_F(PrnWire, JobsSentWhileThePrinterIsOffPrintWhenItIsBack) {
  rip::JobSpec spec;
  Card(&spec);
  std::vector<rip::Raster> cards;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const rip::Image img = test::DrawImage(160 + 40 * k, 20 + 10 * k, [k](std::uint32_t x, std::uint32_t y) {
      return std::array<std::uint32_t, 3>{x * (k + 1), y * 7 + 50 * k, 200 - 60 * k};
    });
    cards.push_back(rip::Screen(img, spec));
  }
  gRenderOf = &renderer_;
  gRenderPlanes = spec.colors;
  {
    std::lock_guard<std::mutex> g(gStateLock);
    gRenders.clear();
  }
  gOnFinished = &TakeRender;
  ASSERT_TRUE(board_->stop());
  StartReceiver(300ms, 1000ms);
  Send(rip::BuildPrintFile(cards[0], spec));
  ASSERT_TRUE(Eventually([&] { return rx_->WaitingForPrinter(); }));
  Send(rip::BuildPrintFile(cards[1], spec));
  Send(rip::BuildPrintFile(cards[2], spec));
  // The operator is asked whether the job is still wanted (OK: it waits on).
  ASSERT_TRUE(Eventually([&] { return Shown("A received job waits for the printer, which did not take it") == 1; }));
  EXPECT_TRUE(rx_->WaitingForPrinter());
  EXPECT_EQ(Shown("Connect fail !"), 1u);
  EXPECT_TRUE(States().empty());
  EXPECT_EQ(SpoolCount(), 1u);
  EXPECT_TRUE(CodesFrom(0).empty());

  std::string err;
  ASSERT_TRUE(lab().in_board(0, [&] { return board_->start(&err); })) << err;
  ASSERT_TRUE(Eventually([] { return States().size() >= 9; }, 120s));
  ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2, 1, 0, 2, 1, 0, 2}));
  std::vector<std::uint8_t> jobs;
  for (int k = 0; k < 3; ++k) jobs.insert(jobs.end(), kJob.begin(), kJob.end());
  EXPECT_EQ(CodesFrom(0), jobs);
  const auto d = controller_.debug_codes();
  EXPECT_EQ(std::find(d.begin(), d.end(), board::kDebugCancel), d.end());
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(Shown("Connect fail !"), 1u);
  gOnFinished = nullptr;
  std::vector<JobRender> renders;
  {
    std::lock_guard<std::mutex> g(gStateLock);
    renders = gRenders;
  }
  ASSERT_EQ(renders.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("job " + std::to_string(k));
    ExpectCanvasesEqual(renders[k].planes, renders[k].stats, cards[k], false);
  }
}

// Headers the engine refuses for their own content: XDPI 0 (refused before
// anything is opened) and a width no buffer can be had for ("Memory Fail",
// after the printer job was created). Twenty of them in a row leave nothing
// in the spool folder and nothing waiting; a good job prints after them.
TEST_F(PrnWire, JobsTheEngineRefusesLeaveNothingInTheSpool) {
  StartReceiver();
  rip::JobSpec spec;
  const rip::Raster card = Card(&spec);
  const std::vector<std::uint8_t> good = rip::BuildPrintFile(card, spec);
  auto with = [&](std::size_t at, std::uint32_t v) {
    std::vector<std::uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  const std::vector<std::uint8_t> xdpi0 = with(4, 0), wide = with(20, 0xFFFFFFFFu);
  const std::string refused = "The received job was not printed: the printer driver refused it; it is deleted|Tip";
  for (std::size_t i = 0; i < 20; ++i) {
    Send(i % 2 == 0 ? xdpi0 : wide);
    ASSERT_TRUE(Eventually([&] { return Shown(refused) == i + 1; })) << i;
    ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
    EXPECT_TRUE(SpoolEmpty()) << i;
  }
  EXPECT_EQ(Shown("unsupport resolution !"), 0u);
  EXPECT_EQ(Shown("Memory Fail"), 10u);
  EXPECT_FALSE(rx_->WaitingForLink());
  EXPECT_TRUE(States().empty());

  const std::size_t first = controller_.commands().size();
  Send(good);
  ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
  ASSERT_TRUE(Eventually([] { return services::gPrnBusy.load() == 0; }));
  ASSERT_TRUE(PrintEnded(first));
  EXPECT_EQ(CodesFrom(first), kJob);
  ExpectRenderEquals(renderer_, card, false);
  EXPECT_TRUE(SpoolEmpty());
}

// palvor-serve checks its folders at start, as it does the port: a spool or
// data folder that belongs to another user ends it with status 1 and the
// reason, before any printer search and before it says it receives jobs.
TEST_F(PrnWire, PalvorServeWithAFolderOfAnotherUserEndsWithAMessage) {
  const std::string theirs = dir_ + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string mine = dir_ + "/mine";
  const struct {
    const char* name;
    std::string spool, data, says;
  } rows[] = {
      {"spool", theirs, mine, "palvor-serve: the spool folder cannot be used: the folder " + theirs +
                                  " belongs to another user"},
      {"data", mine + "/spool", theirs, "palvor-serve: the data folder cannot be used: the folder " + theirs +
                                            " belongs to another user"},
  };
  const std::string serve = std::string(PALVOR_BIN_DIR) + "/tools/palvor-serve";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string log = dir_ + "/serve-" + r.name + ".log";
    const pid_t pid = lab().in_host([&] { return test::SpawnLogged(serve, log, r.spool, {"PALVOR_DATA_DIR=" + r.data}); });
    ASSERT_GT(pid, 0);
    int ws = 0;
    // A wide bound only for a failing run: the program ends before its printer search.
    ASSERT_TRUE(Eventually([&] { return ::waitpid(pid, &ws, WNOHANG) == pid; }, 30s));
    const std::string all = test::ReadAll(log);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1) << all;
    EXPECT_NE(all.find(r.says + "\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("receiving jobs"), std::string::npos) << all;
    EXPECT_EQ(all.find("printer "), std::string::npos) << all;
  }
  EXPECT_TRUE(CodesFrom(0).empty());
  struct stat st {};
  ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);  // left as it was
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace palvor
