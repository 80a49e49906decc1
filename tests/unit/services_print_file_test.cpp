// The print-file reader and PrintFile against the recording driver: the
// header formats (files written field by field), the results and calls of
// PrintFile, its refusals, and the reverse-order feeder at offsets past 4 GiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/driver.h"
#include "services/link_owner.h"
#include "services/prn_feed.h"
#include "tests/unit/engine_driver_fixture.h"
#include "tests/unit/prn_fixture.h"

namespace palvor::test {
namespace {

using services::PrintFile;

// Each test starts with a reset recording driver and the recorder as notifier. TearDown removes
// the notifier before messages_ is destroyed.
class PrintFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    RecordingDriver::Get().Reset();
    link::SetNotifier(&messages_);
  }
  void TearDown() override { link::SetNotifier(nullptr); }
  // Writes the bytes to job.prn in the temp dir and returns what PrintFile gives with the
  // recording driver's table.
  int Print(const std::vector<std::uint8_t>& bytes) {
    const std::string p = dir_.file("job.prn");
    WriteBytes(p, bytes);
    return PrintFile(p, RecordingDriver::Table());
  }
  TempDir dir_;
  MessageRecorder messages_;
};

// The same fields written in each format must decode to the same job record, apart from the
// signature. The Vura header is 84 bytes and the others are 48.
TEST_F(PrintFileTest, EveryFormatGivesTheSameJobRecord) {
  const PrnFields f;
  struct Row {
    PrnFormat fmt;
    std::uint32_t signature;
    std::size_t header_length;
  } rows[] = {{PrnFormat::kNative, 0x5555, 48},
              {PrnFormat::kFyft, 0x74667966, 48},
              {PrnFormat::kAbcd, 0x5555, 48},
              {PrnFormat::kVura, 0x5555, 84}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.fmt));
    const std::string p = dir_.file("h.prn");
    WriteBytes(p, PrnWholeFile(f, r.fmt));
    services::PrnFileHeader h;
    std::size_t len = 0;
    auto file = services::OpenPrintFile(p, &h, &len);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(len, r.header_length);
    const engine::JobProp j = services::PrnHeaderToJobProp(h);
    EXPECT_EQ(j.Signature, r.signature);
    EXPECT_EQ(j.XDPI, 720u);
    EXPECT_EQ(j.YDPI, 720u);
    EXPECT_EQ(j.BytesPerLine, 16u);
    EXPECT_EQ(j.Height, 3u);
    EXPECT_EQ(j.Width, 64u);
    EXPECT_EQ(j.PaperWidth, 100u);
    EXPECT_EQ(j.Colors, 2u);
    EXPECT_EQ(j.Bits, 1u);
    EXPECT_EQ(j.Pass, 4u);
    EXPECT_EQ(j.VsdMode, 3u);
    EXPECT_EQ(j.Reserved, 0x1234u);
    // The first raster line follows the header.
    std::vector<std::uint8_t> line(16);
    ASSERT_EQ(file->Read(line), 16u);
    EXPECT_EQ(line, PrnLine(0, 16));
  }
}

// In each row, h->Bits comes back equal to f.Bits, including the wrapped 0xFFFF when stored_bits
// is 0. Noise written at bytes 54, 55, 18 and 22 must not alter VsdMode or Colors.
TEST_F(PrintFileTest, VuraFieldsAndAbcdSpare) {
  PrnFields f;
  struct Row {
    std::uint16_t stored_bits;
    std::uint32_t want;
  } rows[] = {{1, 0}, {0, 0xFFFF}, {3, 2}};
  for (const Row& r : rows) {
    f.Bits = static_cast<std::uint16_t>(r.stored_bits - 1);
    auto b = PrnHeaderBytes(f, PrnFormat::kVura);
    b[54] = 0x77, b[55] = 0x66;  // never part of VsdMode
    b[18] = 0x55, b[22] = 0x44;  // upper halves of the 16-bit fields
    auto h = services::ConvertPrnHeader(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Bits, r.want);
    EXPECT_EQ(h->VsdMode, 3u);
    EXPECT_EQ(h->Colors, 2u);
    EXPECT_EQ(h->PrnHeaderMagic, 0x5555u);
  }
  // The 0xABCD spare word is not carried into the job record.
  auto a = services::ConvertPrnHeader(PrnHeaderBytes(f, PrnFormat::kAbcd));
  ASSERT_TRUE(a);
  const engine::JobProp j = services::PrnHeaderToJobProp(*a);
  // Scans twelve consecutive 32-bit words from Signature on, checking that none carries the spare
  // value.
  const std::uint32_t* words = &j.Signature;
  for (int i = 0; i < 12; ++i) EXPECT_NE(words[i], 0xDEADBEEFu) << i;
}

// Every row ends with the same four calls. A whole job feeds Height × Colors = 3 × 2 = 6 lines.
// The 9 trailing bytes are less than a 16-byte line and are dropped.
TEST_F(PrintFileTest, WholeLinesAreFedAndTheJobEnds) {
  PrnFields f;
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int result;
    std::size_t lines;
  } rows[] = {
      {"header only", PrnHeaderBytes(f, PrnFormat::kNative), 1, 0},
      {"whole job", PrnWholeFile(f), 1, 6},
      {"trailing partial line", [&] {
         auto b = PrnFileBytes(f, PrnFormat::kNative, 3);
         b.resize(b.size() + 9, 0xEE);
         return b;
       }(), 1, 3},
      {"vura", PrnWholeFile(f, PrnFormat::kVura), 1, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingDriver::Get().Reset();
    EXPECT_EQ(Print(r.bytes), r.result);
    EXPECT_EQ(RecordingDriver::Get().Calls(), "Init Start End Close");
    ASSERT_EQ(RecordingDriver::Get().LineCount(), r.lines);
    for (std::size_t i = 0; i < r.lines; ++i) EXPECT_EQ(RecordingDriver::Get().lines[i], PrnLine(i, 16));
  }
  // BytesPerLine 0: the job starts and ends.
  f.BytesPerLine = 0;
  RecordingDriver::Get().Reset();
  EXPECT_EQ(Print(PrnHeaderBytes(f, PrnFormat::kNative)), 1);
  EXPECT_EQ(RecordingDriver::Get().Calls(), "Init Start End Close");
}

TEST_F(PrintFileTest, RefusedLinesAndRefusedStarts) {
  const PrnFields f;
  struct Row {
    const char* name;
    std::uint32_t init, start;
    long refuse_line;
    bool abort_or_stop;
    int result;
    const char* calls;
    std::size_t lines;
  } rows[] = {
      {"line refused, operator stop", 1, 1, 2, true, 1, "Init Start End Close", 2},
      {"line refused, fatal", 1, 1, 2, false, 0, "Init Start End Close", 2},
      {"init refused", 0, 1, -1, false, 0, "Init", 0},
      {"start refused", 1, 0, -1, false, 0, "Init Start", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto& d = RecordingDriver::Get();
    d.Reset();
    d.init_result = r.init;
    d.start_result = r.start;
    d.refuse_line = r.refuse_line;
    d.abort_or_stop = r.abort_or_stop;
    EXPECT_EQ(Print(PrnWholeFile(f)), r.result);
    EXPECT_EQ(d.Calls(), r.calls);
    EXPECT_EQ(d.LineCount(), r.lines);
  }
}

// Every bad file returns 0 without any driver call. A missing file shows no message. 29161 at byte
// 12 is one past the 29160 line limit. The 47-byte and 50-byte files are shorter than their 48-
// and 84-byte headers.
TEST_F(PrintFileTest, BadFilesAreRefusedWithTheirMessage) {
  PrnFields f;
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto vura50 = PrnHeaderBytes(f, PrnFormat::kVura);
  vura50.resize(50);
  auto unknown = PrnWholeFile(f);
  unknown[0] = 0x12;
  auto long_lines = PrnHeaderBytes(f, PrnFormat::kNative);
  Put32At(long_lines, 12, 29161);
  WriteBytes(dir_.file("vura50"), vura50);
  WriteBytes(dir_.file("unknown"), unknown);
  WriteBytes(dir_.file("long"), long_lines);
  WriteBytes(dir_.file("short"), std::vector<std::uint8_t>(47, 0x55));
  struct Row {
    std::string path;
    const char* stdout_text;
    const char* message;
  } rows[] = {
      {fifo, "", "The print file is not a regular file|Tip"},
      {"/dev/zero", "", "The print file is not a regular file|Tip"},
      {dir_.path(), "", "The print file is not a regular file|Tip"},
      {dir_.file("missing"), "", nullptr},
      {dir_.file("vura50"), "size isn't right\n", "The print file is shorter than its header|Tip"},
      {dir_.file("short"), "size isn't right\n", "The print file is shorter than its header|Tip"},
      {dir_.file("unknown"), "", "Unknown file format|Tip"},
      {dir_.file("long"), "", "The print file's lines are longer than 29160 bytes|Tip"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    RecordingDriver::Get().Reset();
    messages_.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(PrintFile(r.path, RecordingDriver::Table()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), r.stdout_text);
    EXPECT_EQ(RecordingDriver::Get().Calls(), "");
    if (r.message)
      EXPECT_EQ(messages_.shown(), std::vector<std::string>{r.message});
    else
      EXPECT_TRUE(messages_.shown().empty());
  }
}

// While the lease is held, PrintFile returns 0 without touching the driver. After the lease is
// released it prints and gives the link back, so Held() is false.
TEST_F(PrintFileTest, NothingIsPrintedWhileTheLinkIsHeld) {
  auto lease = services::gLinkOwner().TryTake();
  ASSERT_TRUE(lease);
  EXPECT_EQ(Print(PrnWholeFile(PrnFields{})), 0);
  EXPECT_EQ(RecordingDriver::Get().Calls(), "");
  lease.reset();
  EXPECT_EQ(Print(PrnWholeFile(PrnFields{})), 1);
  EXPECT_FALSE(services::gLinkOwner().Held());
}

// Reverse order reads each row at header + row x Colors x BytesPerLine in 64
// bits: a sparse file whose last row lies past 4 GiB.
TEST_F(PrintFileTest, ReverseOrderReadsRowsPastFourGiB) {
  services::PrnFileHeader h;
  h.BytesPerLine = 29160;
  h.Colors = 10;
  // One row is 10 × 29160 = 291,600 bytes. The last row starts at 84 + 14799 × 291,600 =
  // 4,315,388,484, which is above 2^32.
  h.Height = 14800;  // rows x 291,600 bytes > 2^32
  h.Width = 64;
  const std::size_t header = 84;
  const std::string p = dir_.file("sparse.prt");
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Row Height's offset is the file's end, so ftruncate makes a sparse file of the full job size.
  const std::uint64_t end = services::PrnRowOffset(h, header, h.Height);
  ASSERT_GT(services::PrnRowOffset(h, header, h.Height - 1), 0x100000000ull);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(end)), 0);
  // Only the first three colour lines of the last row hold data, tagged 1000 to 1002.
  for (std::uint32_t c = 0; c < 3; ++c) {
    const auto l = PrnLine(1000 + c, h.BytesPerLine);
    ASSERT_EQ(::pwrite(fd, l.data(), l.size(), static_cast<off_t>(services::PrnRowOffset(h, header, h.Height - 1) + c * h.BytesPerLine)),
              static_cast<ssize_t>(l.size()));
  }
  ::close(fd);
  auto& d = RecordingDriver::Get();
  d.refuse_line = 3;  // the engine refuses the fourth line: the job ends there
  services::gPrnRecvResult = services::kPrnRecvWhole;
  int err = 0;
  services::PrnFile f = services::PrnFile::Open(p, &err);
  ASSERT_TRUE(f.is_open());
  std::atomic<bool> stop{false};
  // Reverse order starts from the last row, so the three tagged lines go first. The refused fourth
  // line ends the job with only End and Close.
  EXPECT_EQ(services::FeedReverseOrder(f, h, header, RecordingDriver::Table(), stop), services::FeedEnd::kEnded);
  EXPECT_EQ(d.Calls(), "End Close");
  ASSERT_EQ(d.LineCount(), 3u);
  for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(LineIndex(d.lines[c]), 1000 + c);
  ::unlink(p.c_str());
  // Resets the reception globals so later tests do not inherit a whole reception.
  services::gPrnRecvResult = 0;
}

// How each feeding order ends on a file that does not hold the whole job.
TEST_F(PrintFileTest, FeedersEndShortFilesSafely) {
  PrnFields pf;
  pf.Height = 4;
  struct Row {
    const char* name;
    bool reverse;
    std::uint32_t recv_result;
    std::uint64_t lines_in_file;
    const char* calls;
    std::size_t lines;
  } rows[] = {
      {"reading order, whole file", false, services::kPrnRecvWhole, 8, "End Close", 8},
      {"reading order, received whole but cut short", false, services::kPrnRecvWhole, 5, "End Close", 5},
      {"reading order, early end of the reception", false, services::kPrnRecvShort, 8, "Abort Close", 0},
      {"reverse order, whole file", true, services::kPrnRecvWhole, 8, "End Close", 8},
      {"reverse order, cut short", true, services::kPrnRecvWhole, 7, "Abort Close", 0},
      {"reverse order, early end of the reception", true, services::kPrnRecvShort, 8, "Abort Close", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto& d = RecordingDriver::Get();
    d.Reset();
    const std::string p = dir_.file("feed.prt");
    WriteBytes(p, PrnFileBytes(pf, PrnFormat::kNative, r.lines_in_file));
    services::PrnFileHeader h;
    std::size_t len = 0;
    auto f = services::OpenPrintFile(p, &h, &len);
    ASSERT_TRUE(f);
    services::gPrnRecvResult = r.recv_result;
    // The count of received lines is set to what the file actually holds.
    services::gPrnLinesReceived = r.lines_in_file;
    std::atomic<bool> stop{false};
    if (r.reverse)
      services::FeedReverseOrder(*f, h, len, RecordingDriver::Table(), stop);
    else
      services::FeedReadingOrder(*f, h, len, RecordingDriver::Table(), stop);
    EXPECT_EQ(d.Calls(), r.calls);
    EXPECT_EQ(d.LineCount(), r.lines);
  }
  // Clears both globals so later feeder tests start from zero.
  services::gPrnRecvResult = 0;
  services::gPrnLinesReceived = 0;
}

}  // namespace
}  // namespace palvor::test
