// The TCP job receiver and print thread over loopback, against the recording
// driver and a temporary spool folder: a table of hostile senders (each row
// checks the message, the driver calls, the print states, an empty spool and
// that the next good job prints), back-to-back jobs, Color_White order, a
// second receiver, a spool that cannot be written, and a stop during a job;
// a job the driver refuses, a job that waits for a held link as long as it
// takes, a spool file swapped while it waits, and forty senders at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "link/notifier.h"
#include "link/printer_para.h"
#include "platform/clock.h"
#include "services/link_owner.h"
#include "tests/unit/eventually.h"
#include "tests/unit/prn_receiver_fixture.h"

namespace palvor::test {
namespace {

using namespace services;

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
  const char* box = "";  // part of the operator's box, or "" for none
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
  // A job known to be short sends the printer nothing.
  rows.push_back({"idle after the header", PrnFileBytes(f, PrnFormat::kNative, 2), {}, Then::kStayOpen,
                  "A received job ended early (2 of 6 lines); it is cancelled", "", 0, {}});
  rows.back().box = "A received job ended early (2 of 6 lines); it is cancelled|Tip";
  {
    // Lines are counted whole or in part: 2.5 lines are 3.
    auto b = PrnFileBytes(f, PrnFormat::kNative, 3);
    b.resize(b.size() - 8);
    rows.push_back({"a line in part", b, {}, Then::kClose, "A received job ended early (3 of 6 lines)", "", 0, {}});
    rows.back().box = "A received job ended early (3 of 6 lines); it is cancelled|Tip";
  }
  rows.push_back({"split header", PrnWholeFile(f), {1, 5, 30, 47}, Then::kClose, "", "Init Start End Close", 6,
                  {1, 0, 2}});
  {
    auto b = PrnHeaderBytes(f, PrnFormat::kNative);
    b.resize(40);
    rows.push_back({"under 48 bytes", b, {}, Then::kClose, "header incomplete (40 bytes)", "", 0, {}});
  }
  rows.push_back({"unknown magic", header_with([](PrnFields&) {}), {}, Then::kClose, "Unknown file format", "", 0, {}});
  rows.back().bytes[0] = 0x77;
  rows.back().box = "Unknown file format|Tip";
  rows.push_back({"bytes per line 0", header_with([](PrnFields& g) { g.BytesPerLine = 0; }), {}, Then::kClose,
                  "0 bytes per line", "", 0, {}});
  rows.back().box = "A received job was refused: 0 bytes per line (1 to 29160)|Tip";
  rows.push_back({"bytes per line over the limit", PrnHeaderBytes([&] { PrnFields g = f; g.BytesPerLine = 29161; return g; }(), PrnFormat::kNative),
                  {}, Then::kClose, "29161 bytes per line", "", 0, {}});
  rows.back().box = "refused: 29161 bytes per line (1 to 29160)|Tip";
  rows.push_back({"colours 0", header_with([](PrnFields& g) { g.Colors = 0; }), {}, Then::kClose, "0 colours", "", 0, {}});
  rows.back().box = "refused: 0 colours (1 to 10)|Tip";
  rows.push_back({"colours 11", header_with([](PrnFields& g) { g.Colors = 11; }), {}, Then::kClose, "11 colours", "", 0, {}});
  rows.back().box = "refused: 11 colours (1 to 10)|Tip";
  rows.push_back({"width 7", header_with([](PrnFields& g) { g.Width = 7; }), {}, Then::kClose, "width 7", "", 0, {}});
  rows.back().box = "refused: width 7 (at least 8)|Tip";
  // 10 x 0x1999999A lines of 16 bytes wrap to 64 bytes in 32 bits: the
  // announced size is 68,719,476,800 bytes and more than the spool can take.
  {
    PrnFields g = f;
    g.Colors = 10;
    g.Height = 0x1999999A;
    rows.push_back({"announced size past 32 bits", PrnFileBytes(g, PrnFormat::kNative, 10), {}, Then::kClose,
                    "job refused: it needs 68719476848 bytes in the spool folder", "", 0, {}});
    rows.back().box = "A received job was refused: it needs 68719476848 bytes in the spool folder, which can take";
  }
  rows.push_back({"fewer lines than announced", PrnFileBytes(f, PrnFormat::kNative, 4), {}, Then::kClose,
                  "A received job ended early (4 of 6 lines)", "", 0, {}});
  rows.back().box = "A received job ended early (4 of 6 lines); it is cancelled|Tip";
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
    gBoxes.Clear();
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
    if (*r.box != '\0') {
      // The box comes once the connection has been let go.
      EXPECT_TRUE(Eventually([&] { return gBoxes.Count(r.box) > 0; }));
      EXPECT_EQ(gBoxes.Count(r.box), 1u) << ::testing::PrintToString(gBoxes.Shown());
    } else {
      EXPECT_TRUE(gBoxes.Shown().empty()) << ::testing::PrintToString(gBoxes.Shown());
    }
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
    ASSERT_NO_FATAL_FAILURE(WaitForJobEnd());
    EXPECT_EQ(d.job.Signature, fmt == PrnFormat::kFyft ? 0x74667966u : 0x5555u);
    EXPECT_EQ(d.job.Height, 3u);
    EXPECT_EQ(d.job.Colors, 2u);
    ASSERT_NO_FATAL_FAILURE(ExpectSixLinesPrinted());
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
  struct stat st {};
  ASSERT_EQ(::stat(spool_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((spool_ + "/tmp0.prt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
  ASSERT_NO_FATAL_FAILURE(WaitForJobEnd());
  auto& d = RecordingDriver::Get();
  EXPECT_EQ(d.Calls(), "Init Start End Close");
  std::vector<std::uint32_t> got, want;
  for (const auto& l : d.lines) got.push_back(LineIndex(l));
  for (std::uint32_t row = 4; row-- > 0;)
    for (std::uint32_t c = 0; c < 3; ++c) want.push_back(row * 3 + c);
  EXPECT_EQ(got, want);
}

// A receiver whose port is taken says so to its caller at once.
TEST_F(PrnReceiverTest, ASecondReceiverCannotBindAndSaysSo) {
  StartReceiver();
  PrnListenerOptions o = opt_;
  o.port = rx_->Port();
  PrnListener second(o);
  std::string why;
  EXPECT_FALSE(second.Start(&why));
  EXPECT_NE(why.find("cannot listen on port " + std::to_string(o.port) + ": Address already in use"),
            std::string::npos)
      << why;
  EXPECT_TRUE(second.Ended());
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
// reported with the lines that arrived (the 4,048 raster bytes written make
// 64 lines begun, whatever more the failed write held), the partial file is
// deleted, and the printer is sent nothing.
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
  const std::string early = "A received job ended early (";
  const bool done = Eventually([&] { return gBoxes.Count(early) > 0; });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(done);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(Logged("fwrit error\n"));
  EXPECT_EQ(RecordingDriver::Get().Calls(), "");
  EXPECT_TRUE(States().empty());
  ASSERT_EQ(gBoxes.Shown().size(), 1u);
  const std::string box = gBoxes.Shown()[0];
  unsigned begun = 0, total = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "A received job ended early (%u of %u lines", &begun, &total), 2) << box;
  EXPECT_EQ(total, 200u);
  EXPECT_GE(begun, 64u) << box;
  EXPECT_LE(begun, 200u) << box;
  EXPECT_NE(box.find("lines, the spool file could not be written); it is cancelled|Tip"), std::string::npos) << box;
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

namespace palvor::test {
namespace {

using namespace services;

// A job the driver refuses for its own content (a header the engine takes
// for a bad resolution, size or colour count) would never print: it is
// deleted with its message and the receiver takes the next job.
TEST_F(PrnReceiverTest, AJobTheDriverRefusesIsDeleted) {
  StartReceiver();
  auto& d = RecordingDriver::Get();
  d.start_result = 0;
  {
    Socket s(rx_->Port());
    ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
  }
  const std::string refused = "The received job was not printed: the printer driver refused it; it is deleted|Tip";
  ASSERT_TRUE(Eventually([&] { return gBoxes.Count(refused) == 1; }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(d.Calls(), "Init Start");
  EXPECT_TRUE(States().empty());
  EXPECT_FALSE(rx_->WaitingForLink());
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(gBoxes.Shown(), std::vector<std::string>{refused});
  ExpectGoodJobPrints();
}

// A whole job that finds the link held by another job (a test print) waits
// for it as long as it takes: 90 s on the fake clock, past any time limit. The
// operator is told once that it waits; the job prints whole after the other.
TEST_F(PrnReceiverTest, AJobWaitsForAHeldLinkAsLongAsItTakes) {
  StartReceiver();
  auto& d = RecordingDriver::Get();
  LinkOwner::Lease lease = gLinkOwner().TryTake();
  ASSERT_TRUE(lease);
  platform::FakeClock clock(1000);
  {
    platform::ScopedClock use(clock);
    {
      Socket s(rx_->Port());
      ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
    }
    ASSERT_TRUE(Eventually([&] { return rx_->WaitingForLink(); }));
    ASSERT_TRUE(Eventually([&] { return clock.now() >= 1000 + 90000; }));
    EXPECT_TRUE(rx_->WaitingForLink());
    EXPECT_EQ(d.Calls(), "");
    EXPECT_TRUE(States().empty());
    const std::string waits =
        "A received job waits for the printer, which is busy with another job; it prints when that job ends.\n"
        "OK: keep waiting. Cancel: cancel the received job.|Tip";
    EXPECT_TRUE(Eventually([&] { return !gBoxes.Shown().empty(); }));
    EXPECT_EQ(gBoxes.Shown(), std::vector<std::string>{waits});
    lease.reset();
    ASSERT_NO_FATAL_FAILURE(WaitForJobEnd());
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSixLinesPrinted());
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(gBoxes.Shown().size(), 1u);
  EXPECT_TRUE(SpoolEmpty());
}

// The panel's box waits for the operator's OK (and cannot even show while
// the operator's thread runs the test print): the job must not wait for it
// once the link is free.
TEST_F(PrnReceiverTest, AnOpenBoxDoesNotHoldTheJob) {
  class HeldBox final : public link::Notifier {
  public:
    void MessageBox(std::string_view, std::string_view) override {
      shown = true;
      for (int i = 0; i < 20000 && !ok; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> shown{false}, ok{false};
  };
  static HeldBox box;  // outlives a failed run's receiver threads
  box.shown = false;
  box.ok = false;
  link::SetNotifier(&box);
  opt_.link_notice = std::chrono::milliseconds(50);
  StartReceiver();
  LinkOwner::Lease lease = gLinkOwner().TryTake();
  ASSERT_TRUE(lease);
  {
    Socket s(rx_->Port());
    ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
  }
  ASSERT_TRUE(Eventually([&] { return box.shown.load(); }));
  lease.reset();
  const bool printed = Eventually([] { return States().size() >= 3; });
  box.ok = true;
  ASSERT_TRUE(printed);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(RecordingDriver::Get().Calls(), "Init Start End Close");
  EXPECT_TRUE(rx_->Stop());
  rx_.reset();
  link::SetNotifier(&gBoxes);
}

// The operator may give a waiting job up: it is deleted, reported, and the
// receiver takes the next job; without a waiting job there is nothing to cancel.
TEST_F(PrnReceiverTest, TheOperatorCancelsAWaitingJob) {
  StartReceiver();
  EXPECT_FALSE(rx_->CancelWaitingJob());
  LinkOwner::Lease lease = gLinkOwner().TryTake();
  ASSERT_TRUE(lease);
  {
    Socket s(rx_->Port());
    ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
  }
  ASSERT_TRUE(Eventually([&] { return rx_->WaitingForLink(); }));
  EXPECT_TRUE(rx_->CancelWaitingJob());
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(rx_->WaitingForLink());
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(RecordingDriver::Get().Calls(), "");
  EXPECT_EQ(gBoxes.Count("The received job was not printed: the operator cancelled it while it waited for the "
                         "printer|Tip"),
            1u);
  lease.reset();
  ExpectGoodJobPrints();
}

// The operator answers the waiting-job question: Cancel gives the job up (not
// printed, its spool file gone, reported); OK keeps it waiting until the link
// is free. The question runs on a thread of its own: a Cancel that comes after
// its job got the link changes nothing, not even for the next job that waits.
class AnsweringBox final : public link::Notifier {
public:
  void MessageBox(std::string_view text, std::string_view caption) override { gBoxes.MessageBox(text, caption); }
  link::Answer Ask(std::string_view key, std::string_view text, std::string_view caption) override {
    {
      std::lock_guard<std::mutex> g(m_);
      asked_.push_back(std::string(key) + "|" + std::string(text) + "|" + std::string(caption));
    }
    ++asked;
    for (int i = 0; i < 20000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    link::Answer a = link::Answer::kOk;
    {
      std::lock_guard<std::mutex> g(m_);
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.erase(answers_.begin());
      }
    }
    ++answered;
    return a;
  }
  void Reset(std::vector<link::Answer> answers, bool released) {
    std::lock_guard<std::mutex> g(m_);
    answers_ = std::move(answers);
    asked_.clear();
    asked = 0;
    answered = 0;
    release = released;
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> g(m_);
    return asked_;
  }
  std::atomic<int> asked{0}, answered{0};
  std::atomic<bool> release{true};

private:
  std::mutex m_;
  std::vector<link::Answer> answers_;
  std::vector<std::string> asked_;
};

TEST_F(PrnReceiverTest, TheWaitingJobQuestionIsAnswered) {
  static AnsweringBox box;  // outlives a failed run's receiver threads
  const std::string question =
      "IDS_STRING_PRN_WAITLINK|A received job waits for the printer, which is busy with another job; it prints "
      "when that job ends.\nOK: keep waiting. Cancel: cancel the received job.|Tip";
  const std::string cancelled =
      "The received job was not printed: the operator cancelled it while it waited for the printer|Tip";
  auto& d = RecordingDriver::Get();
  auto fresh = [&] {
    d.Reset();
    gBoxes.Clear();
    std::lock_guard<std::mutex> g(gRecMutex);
    gStates.clear();
  };
  auto send_job = [&] {
    Socket s(rx_->Port());
    return s.Send(PrnWholeFile(PrnFields{}));
  };
  auto printed = [&] {
    return Eventually([] { return States().size() >= 3; }) && Idle() && d.Calls() == "Init Start End Close" &&
           d.LineCount() == 6 && States() == std::vector<int>{1, 0, 2};
  };
  opt_.link_notice = std::chrono::milliseconds(50);
  link::SetNotifier(&box);
  StartReceiver();

  for (link::Answer answer : {link::Answer::kCancel, link::Answer::kOk}) {
    const bool ok = answer == link::Answer::kOk;
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    fresh();
    box.Reset({answer}, true);
    LinkOwner::Lease lease = gLinkOwner().TryTake();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(send_job());
    ASSERT_TRUE(Eventually([&] { return box.answered.load() == 1; }));
    if (ok) {
      EXPECT_TRUE(rx_->WaitingForLink());  // still wanted: nothing fed until the link is free
      EXPECT_EQ(d.Calls(), "");
      lease.reset();
      EXPECT_TRUE(printed());
    } else {
      ASSERT_TRUE(Idle());
      EXPECT_FALSE(rx_->WaitingForLink());
      EXPECT_EQ(d.Calls(), "");
      EXPECT_TRUE(States().empty());
      lease.reset();
    }
    EXPECT_EQ(gBoxes.Count(cancelled), ok ? 0u : 1u);
    EXPECT_TRUE(SpoolEmpty());
    EXPECT_EQ(box.Asked(), std::vector<std::string>{question});
  }

  // A late Cancel: the first job gets the link while the box is open and
  // prints; a second job waits when the answer comes and is asked in its
  // turn (OK): the late Cancel reaches neither.
  fresh();
  box.Reset({link::Answer::kCancel, link::Answer::kOk}, false);
  {
    LinkOwner::Lease lease = gLinkOwner().TryTake();
    ASSERT_TRUE(lease);
    ASSERT_TRUE(send_job());
    ASSERT_TRUE(Eventually([&] { return box.asked.load() == 1; }));
  }
  EXPECT_TRUE(printed());
  fresh();
  LinkOwner::Lease lease = gLinkOwner().TryTake();
  ASSERT_TRUE(lease);
  ASSERT_TRUE(send_job());
  ASSERT_TRUE(Eventually([&] { return rx_->WaitingForLink(); }));
  box.release = true;
  ASSERT_TRUE(Eventually([&] { return box.answered.load() == 2; }));
  EXPECT_TRUE(rx_->WaitingForLink());
  EXPECT_EQ(d.Calls(), "");
  lease.reset();
  EXPECT_TRUE(printed());
  EXPECT_EQ(gBoxes.Count(cancelled), 0u);
  EXPECT_EQ(box.Asked(), (std::vector<std::string>{question, question}));
  EXPECT_TRUE(SpoolEmpty());

  EXPECT_TRUE(rx_->Stop());
  rx_.reset();
  link::SetNotifier(&gBoxes);
}

// While a received job waits for the link, its spool file is replaced by name
// (renamed over, or a link put in its place): the job printed is the one
// received, and what was put there is left alone.
TEST_F(PrnReceiverTest, ASpoolFileSwappedWhileWaitingIsNotPrinted) {
  enum class Swap { kRenameOver, kLink };
  for (Swap swap : {Swap::kRenameOver, Swap::kLink}) {
    SCOPED_TRACE(swap == Swap::kRenameOver ? "renamed over" : "link");
    opt_.spool_dir = dir_.file(swap == Swap::kRenameOver ? "spool-a" : "spool-b");
    spool_ = opt_.spool_dir;
    StartReceiver();
    auto& d = RecordingDriver::Get();
    d.Reset();
    {
      std::lock_guard<std::mutex> g(gRecMutex);
      gStates.clear();
    }
    LinkOwner::Lease lease = gLinkOwner().TryTake();
    ASSERT_TRUE(lease);
    {
      Socket s(rx_->Port());
      ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
    }
    ASSERT_TRUE(Eventually([&] { return rx_->WaitingForLink(); }));
    // Another job of the same geometry whose lines count from 100.
    PrnFields f;
    std::vector<std::uint8_t> other = PrnHeaderBytes(f, PrnFormat::kNative);
    for (std::uint32_t i = 0; i < 6; ++i) {
      const auto l = PrnLine(100 + i, f.BytesPerLine);
      other.insert(other.end(), l.begin(), l.end());
    }
    const std::string planted = dir_.file(swap == Swap::kRenameOver ? "planted-a" : "planted-b");
    WriteBytes(planted, other);
    const std::string name = spool_ + "/tmp0.prt";
    if (swap == Swap::kRenameOver) {
      ASSERT_EQ(::rename(planted.c_str(), name.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(name.c_str()), 0);
      ASSERT_EQ(::symlink(planted.c_str(), name.c_str()), 0);
    }
    lease.reset();
    ASSERT_NO_FATAL_FAILURE(WaitForJobEnd());
    ASSERT_NO_FATAL_FAILURE(ExpectSixLinesPrinted());
    // The name no longer is the spooled file: it stays as it was put there.
    struct stat st {};
    EXPECT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_EQ(std::filesystem::file_size(swap == Swap::kRenameOver ? name : planted), other.size());
    EXPECT_TRUE(rx_->Stop());
    rx_.reset();
  }
}

// Forty senders connect at once and each sends a whole job: every job is
// printed once, whole, one at a time, in the order the connections arrived.
TEST_F(PrnReceiverTest, FortyConcurrentSendersAllPrintOnceInArrivalOrder) {
  StartReceiver();
  auto& d = RecordingDriver::Get();
  constexpr std::uint32_t kSenders = 40;
  PrnFields f;
  f.Reserved = 0;
  std::vector<std::unique_ptr<Socket>> senders;
  for (std::uint32_t k = 0; k < kSenders; ++k) {
    senders.push_back(std::make_unique<Socket>(rx_->Port()));
    ASSERT_TRUE(senders.back()->connected()) << k;
  }
  // Every connection is queued before any job is sent; then all send at once.
  std::vector<std::thread> threads;
  std::atomic<std::uint32_t> sent{0};
  for (std::uint32_t k = 0; k < kSenders; ++k)
    threads.emplace_back([&, k] {
      std::vector<std::uint8_t> job = PrnHeaderBytes(f, PrnFormat::kNative);
      for (std::uint32_t i = 0; i < 6; ++i) {
        const auto l = PrnLine(k * 1000 + i, f.BytesPerLine);
        job.insert(job.end(), l.begin(), l.end());
      }
      if (senders[k]->Send(job)) sent.fetch_add(1);
      senders[k]->Close();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sent.load(), kSenders);
  ASSERT_TRUE(Eventually([] { return States().size() >= 3 * kSenders; }, std::chrono::seconds(60)));
  ASSERT_TRUE(Idle());
  std::string calls;
  for (std::uint32_t k = 0; k < kSenders; ++k) calls += std::string(k ? " " : "") + "Init Start End Close";
  EXPECT_EQ(d.Calls(), calls);
  ASSERT_EQ(d.LineCount(), 6u * kSenders);
  for (std::uint32_t k = 0; k < kSenders; ++k)
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(LineIndex(d.lines[k * 6 + i]), k * 1000 + i) << k << " " << i;
  EXPECT_TRUE(SpoolEmpty());
}

// A name already in the spool (a folder or a link) is skipped, never opened.
TEST_F(PrnReceiverTest, ExistingSpoolNamesAreSkipped) {
  std::filesystem::create_directories(spool_ + "/tmp0.prt");
  std::filesystem::create_symlink(dir_.file("elsewhere"), spool_ + "/tmp1.prt");
  StartReceiver();
  auto& d = RecordingDriver::Get();
  {
    Socket s(rx_->Port());
    ASSERT_TRUE(s.Send(PrnWholeFile(PrnFields{})));
  }
  ASSERT_NO_FATAL_FAILURE(WaitForJobEnd());
  EXPECT_EQ(d.files_at_start, std::vector<std::string>{spool_ + "/tmp2.prt"});
  EXPECT_EQ(d.LineCount(), 6u);
  EXPECT_TRUE(std::filesystem::is_directory(spool_ + "/tmp0.prt"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("elsewhere")));
  EXPECT_FALSE(std::filesystem::exists(spool_ + "/tmp2.prt"));
}

}  // namespace
}  // namespace palvor::test
