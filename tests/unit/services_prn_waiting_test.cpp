// Received jobs the printer did not take, and the spool folder's bounds, over
// loopback against the recording driver and the test printer: jobs that wait
// for a printer that does not answer print in arrival order once it does; the
// operator cancels such a job; a receiver that stops keeps it and the next
// one prints it first; what an earlier run left in the spool folder is
// printed or reported; a job past the spool's room is refused before its data
// is read, one that just fits prints.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "services/link_owner.h"
#include "tests/unit/prn_receiver_fixture.h"

namespace palvor::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The default job (2 colours, 3 rows of 16 bytes) whose lines count from first.
std::vector<std::uint8_t> JobFrom(std::uint32_t first, std::uint32_t height = 3) {
  PrnFields f;
  f.Height = height;
  std::vector<std::uint8_t> b = PrnHeaderBytes(f, PrnFormat::kNative);
  for (std::uint32_t i = 0; i < 2 * height; ++i) {
    const auto l = PrnLine(first + i, f.BytesPerLine);
    b.insert(b.end(), l.begin(), l.end());
  }
  return b;
}

// The first four bytes of every line the driver took, in order.
std::vector<std::uint32_t> LineIndices() {
  auto& d = RecordingDriver::Get();
  std::lock_guard<std::mutex> g(d.m);
  std::vector<std::uint32_t> out;
  for (const auto& l : d.lines) out.push_back(LineIndex(l));
  return out;
}

std::vector<std::uint32_t> Indices(std::initializer_list<std::uint32_t> firsts, std::uint32_t lines = 6) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t f : firsts)
    for (std::uint32_t i = 0; i < lines; ++i) out.push_back(f + i);
  return out;
}

void SendJob(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
  Socket s(port);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(s.Send(bytes));
}

const std::string kPrinterQuestion =
    "A received job waits for the printer, which did not take it; it prints as soon as the printer takes jobs "
    "again.\nOK: keep waiting. Cancel: cancel the received job.|Tip";

// The printer does not answer: the first job's start fails, the job waits in
// the spool folder whole, and the two that arrive after it wait unread in the
// queue. The printer is asked about every printer_retry without a box; the
// operator is asked once whether the job is still wanted. When the printer
// answers, a second start it does not take sends the job back to waiting;
// the third prints it, then the two others follow in arrival order.
TEST_F(PrnReceiverTest, JobsThePrinterDidNotTakePrintInArrivalOrderWhenItAnswers) {
  gPrinterUp = false;
  opt_.link_notice = 50ms;
  auto& d = RecordingDriver::Get();
  {
    std::lock_guard<std::mutex> g(d.m);
    d.printer_refused = true;
    d.start_script = {0, 0};
  }
  StartReceiver();
  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(0)));
  ASSERT_TRUE(Eventually([&] { return rx_->WaitingForPrinter(); }));
  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(1000)));
  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(2000)));
  ASSERT_TRUE(Eventually([] { return gProbes.load() >= 3; }));
  ASSERT_TRUE(Eventually([&] { return gBoxes.Count(kPrinterQuestion) == 1; }));
  EXPECT_TRUE(rx_->WaitingForLink());
  EXPECT_EQ(d.Calls(), "Init Start");
  EXPECT_TRUE(States().empty());
  EXPECT_EQ(SpoolFiles(), std::vector<std::string>{spool_ + "/tmp0.prt"});
  EXPECT_EQ(ReadFileBytes(spool_ + "/tmp0.prt"), JobFrom(0));
  EXPECT_FALSE(gLinkOwner().Held());  // the operator's jobs run between the tries

  gPrinterUp = true;
  ASSERT_TRUE(Eventually([] { return States().size() >= 9; }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(d.Calls(), "Init Start Init Start Init Start End Close Init Start End Close Init Start End Close");
  EXPECT_EQ(LineIndices(), Indices({0, 1000, 2000}));
  EXPECT_EQ(States(), (std::vector<int>{1, 0, 2, 1, 0, 2, 1, 0, 2}));
  EXPECT_EQ(d.files_at_start, (std::vector<std::string>{spool_ + "/tmp0.prt", spool_ + "/tmp0.prt",
                                                        spool_ + "/tmp0.prt", spool_ + "/tmp1.prt",
                                                        spool_ + "/tmp2.prt"}));
  EXPECT_FALSE(rx_->WaitingForLink());
  EXPECT_TRUE(SpoolEmpty());
  // The driver's own box said why; the receiver asked once and said nothing more.
  EXPECT_EQ(gBoxes.Shown(), std::vector<std::string>{kPrinterQuestion});
}

// The printer is off: it does not answer, and its first start is not taken.
RecordingDriver& PrinterOff() {
  gPrinterUp = false;
  auto& d = RecordingDriver::Get();
  std::lock_guard<std::mutex> g(d.m);
  d.printer_refused = true;
  d.start_script = {0};
  return d;
}

// The operator cancels a job that waits for the printer: it is deleted and
// reported, and the receiver takes the next job, which prints.
TEST_F(PrnReceiverTest, TheOperatorCancelsAJobThatWaitsForThePrinter) {
  RecordingDriver& d = PrinterOff();
  StartReceiver();
  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(0)));
  ASSERT_TRUE(Eventually([&] { return rx_->WaitingForPrinter(); }));
  EXPECT_TRUE(rx_->CancelWaitingJob());
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(rx_->WaitingForLink());
  EXPECT_TRUE(SpoolEmpty());
  EXPECT_EQ(gBoxes.Count("The received job was not printed: the operator cancelled it while it waited for the "
                         "printer|Tip"),
            1u);
  gPrinterUp = true;
  ExpectGoodJobPrints();
}

// A receiver that stops while a job waits for the printer keeps it in the
// spool folder; the next receiver prints it before the jobs sent to it.
TEST_F(PrnReceiverTest, AJobWaitingAtStopPrintsAtTheNextStart) {
  RecordingDriver& d = PrinterOff();
  StartReceiver();
  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(0)));
  ASSERT_TRUE(Eventually([&] { return rx_->WaitingForPrinter(); }));
  EXPECT_TRUE(rx_->Stop());
  rx_.reset();
  EXPECT_EQ(gPrnBusy.load(), 0u);
  EXPECT_TRUE(Logged("it prints when the receiver starts again"));
  ASSERT_EQ(SpoolFiles(), std::vector<std::string>{spool_ + "/tmp0.prt"});
  EXPECT_EQ(ReadFileBytes(spool_ + "/tmp0.prt"), JobFrom(0));

  gPrinterUp = true;
  d.Reset();
  StartReceiver();
  ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
  ASSERT_TRUE(Idle());
  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(500)));
  ASSERT_TRUE(Eventually([] { return States().size() >= 6; }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(d.Calls(), "Init Start End Close Init Start End Close");
  EXPECT_EQ(LineIndices(), Indices({0, 500}));
  EXPECT_TRUE(SpoolEmpty());
}

// What an earlier run left in the spool folder, before any new job: the
// whole jobs print oldest first; a short one, one with an unknown magic, a
// refused header or less than a header is reported and deleted; a link, a
// folder, a file of another name and a job a running receiver holds are left
// alone. The new job prints last.
TEST_F(PrnReceiverTest, JobsLeftByAnEarlierRunArePrintedOrReported) {
  fs::create_directories(spool_);
  const auto now = fs::file_time_type::clock::now();
  auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes, std::chrono::seconds age) {
    WriteBytes(spool_ + "/" + name, bytes);
    fs::last_write_time(spool_ + "/" + name, now - age);
  };
  put("tmp3.prt", JobFrom(100), 30s);  // the oldest
  put("tmp1.prt", JobFrom(200), 20s);
  std::vector<std::uint8_t> short_job = JobFrom(300);
  short_job.resize(48 + 3 * 16 + 5);  // 3 lines and a part
  put("tmp7.prt", short_job, 10s);
  std::vector<std::uint8_t> unknown = JobFrom(400);
  unknown[0] = 0x77;
  put("tmp9.prt", unknown, 5s);
  PrnFields eleven;
  eleven.Colors = 11;
  put("tmp4.prt", PrnWholeFile(eleven), 5s);
  put("tmp8.prt", std::vector<std::uint8_t>(20, 0x55), 5s);
  put("notes.txt", JobFrom(600), 40s);
  WriteBytes(dir_.file("elsewhere.prt"), JobFrom(700));
  fs::create_symlink(dir_.file("elsewhere.prt"), spool_ + "/tmp5.prt");
  fs::create_directories(spool_ + "/tmp6.prt");
  // A job a running receiver of another process holds (its lock).
  put("tmp2.prt", JobFrom(900), 50s);
  const int held = ::open((spool_ + "/tmp2.prt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  StartReceiver();
  ASSERT_TRUE(Eventually([] { return States().size() >= 6; }));
  ASSERT_TRUE(Eventually([] { return gBoxes.Shown().size() >= 4; }));
  ASSERT_TRUE(Idle());
  auto& d = RecordingDriver::Get();
  EXPECT_EQ(d.Calls(), "Init Start End Close Init Start End Close");
  EXPECT_EQ(LineIndices(), Indices({100, 200}));
  const std::string lead = "A job left in the spool folder by an earlier run (" + spool_ + "/";
  for (const std::string& box :
       {lead + "tmp7.prt) was not printed: it ended early (4 of 6 lines); it is deleted|Tip",
        std::string("Unknown file format|Tip"),
        lead + "tmp4.prt) was not printed: its header is refused: 11 colours (1 to 10); it is deleted|Tip",
        lead + "tmp8.prt) was not printed: it is shorter than its header; it is deleted|Tip"})
    EXPECT_EQ(gBoxes.Count(box), 1u) << box << "\n" << ::testing::PrintToString(gBoxes.Shown());
  EXPECT_EQ(gBoxes.Shown().size(), 4u) << ::testing::PrintToString(gBoxes.Shown());
  EXPECT_EQ(SpoolFiles(), (std::vector<std::string>{spool_ + "/notes.txt", spool_ + "/tmp2.prt", spool_ + "/tmp5.prt",
                                                    spool_ + "/tmp6.prt"}));
  ::close(held);
  EXPECT_EQ(ReadFileBytes(dir_.file("elsewhere.prt")), JobFrom(700));

  d.Reset();
  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(800)));
  ASSERT_TRUE(Eventually([] { return States().size() >= 9; }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(LineIndices(), Indices({800}));
}

// The spool's room is the limit less what the folder holds (here a file of
// 500 bytes). A job announcing 16 bytes more than that room is refused as soon
// as its header is in, before any data is sent, and the connection closed;
// one that fills the room exactly prints; the file already there stays.
TEST_F(PrnReceiverTest, AJobPastTheSpoolLimitIsRefusedBeforeItsData) {
  fs::create_directories(spool_);
  WriteBytes(spool_ + "/notes.txt", std::vector<std::uint8_t>(500, 1));
  // Room 1,488 bytes: a header of 48 and 45 rows of 2 lines of 16 bytes.
  opt_.spool_limit = 500 + 1488;
  StartReceiver();
  PrnFields big;
  big.Height = 46;
  Socket s(rx_->Port());
  ASSERT_TRUE(s.Send(PrnHeaderBytes(big, PrnFormat::kNative)));
  const std::string refused = "A received job was refused: it needs 1520 bytes in the spool folder, which can take 1488 "
                              "more (limit 1988 bytes, 500 in use, at most half of the ";
  ASSERT_TRUE(Eventually([&] { return gBoxes.Count(refused) == 1; })) << ::testing::PrintToString(gBoxes.Shown());
  EXPECT_TRUE(s.PeerClosed(20s));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(RecordingDriver::Get().Calls(), "");
  EXPECT_EQ(SpoolFiles(), std::vector<std::string>{spool_ + "/notes.txt"});

  ASSERT_NO_FATAL_FAILURE(SendJob(rx_->Port(), JobFrom(0, 45)));
  ASSERT_TRUE(Eventually([] { return States().size() >= 3; }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(RecordingDriver::Get().Calls(), "Init Start End Close");
  EXPECT_EQ(LineIndices(), Indices({0}, 90));
  EXPECT_EQ(SpoolFiles(), std::vector<std::string>{spool_ + "/notes.txt"});
  EXPECT_EQ(fs::file_size(spool_ + "/notes.txt"), 500u);
}

}  // namespace
}  // namespace palvor::test
