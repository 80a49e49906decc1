// printcfg.cfg, profiles and checksummed files in a temporary data folder:
// creation, the attribute rule, markers, damaged files, the voltage-letter rule,
// short files, and a write that fails half way (file-size limit in a child).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "link/printer_para.h"
#include "services/para_copies.h"
#include "services/print_cfg_store.h"
#include "services/profiles.h"

namespace palvor::services {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test gets its own temporary folder and points PALVOR_DATA_DIR at a data folder inside it,
// so the stored-file routines read and write only there and the tests share no files.
class StoredFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather than
    // a string literal.
    char tmpl[] = "/tmp/palvor-stored.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The caller's value is kept so that TearDown can put the environment back exactly, or unset
    // the variable if it had none.
    if (const char* old = std::getenv("PALVOR_DATA_DIR")) old_ = old;
    ::setenv("PALVOR_DATA_DIR", (dir_ + "/data").c_str(), 1);
    // The printer parameters and the profile copies live in globals, so they are reset before and
    // after each test to keep one test's values out of the next.
    link::ResetPrinterPara();
    ResetParaCopies();
  }
  void TearDown() override {
    if (old_) ::setenv("PALVOR_DATA_DIR", old_->c_str(), 1);
    else ::unsetenv("PALVOR_DATA_DIR");
    std::error_code ec;
    // The error_code overload does not throw, so a folder that a test left unreadable cannot make
    // TearDown fail.
    fs::remove_all(dir_, ec);
    link::ResetPrinterPara();
    ResetParaCopies();
  }
  std::string cfg() const { return dir_ + "/data/printcfg.cfg"; }
  std::string path(const std::string& n) const { return dir_ + "/" + n; }

  // Reads the whole file raw; a missing or unreadable file gives an empty vector, which no
  // expected content matches.
  static Bytes Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }
  static void Write(const std::string& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Names in dir other than the given ones (temporary files left behind).
  static std::vector<std::string> Others(const std::string& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename();
      if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
  }

  std::string dir_;
  std::optional<std::string> old_;
};

TEST_F(StoredFiles, AMissingPrintCfgIsCreatedZeroedWithTheDefaults) {
  std::uint32_t host = 0, printer = 0;
  EXPECT_EQ(GetStoredIPs(host, printer), 1);
  EXPECT_EQ(host, 0xC0A801BCu);
  EXPECT_EQ(printer, 0xC0A80119u);
  // A new printcfg.cfg is 288 bytes, all zero except the two bytes at 284 and 285 set below.
  Bytes want(288, 0);
  want[284] = 0x00;
  want[285] = 0x78;
  EXPECT_EQ(Read(cfg()), want);
  // Only the owner's three permission bits may be set on the created folder.
  EXPECT_EQ(fs::status(dir_ + "/data").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(CheckPrintCfgMarker(), -2) << "a new file holds neither marker";
  EXPECT_EQ(SetPrintCfgMarker(), 1);
  EXPECT_EQ(CheckPrintCfgMarker(), 1);

  // The addresses go in beside the marker and come back.
  EXPECT_EQ(StoreIPs(0x0A000001, 0x0A000002), 1);
  EXPECT_EQ(GetStoredIPs(host, printer), 1);
  EXPECT_EQ(host, 0x0A000001u);
  EXPECT_EQ(printer, 0x0A000002u);
  EXPECT_EQ(CheckPrintCfgMarker(), 1);
  const Bytes b = Read(cfg());
  ASSERT_EQ(b.size(), 288u);
  // Bytes 156 to 167 hold four marker bytes, then the host and the printer address, each stored
  // low byte first: 0x0A000001 becomes 01 00 00 0A.
  EXPECT_EQ(Bytes(b.begin() + 156, b.begin() + 168),
            (Bytes{0x68, 0x99, 0xCF, 0xA6, 0x01, 0x00, 0x00, 0x0A, 0x02, 0x00, 0x00, 0x0A}));
  EXPECT_EQ(Others(dir_ + "/data", {"printcfg.cfg"}), std::vector<std::string>{});
}

// Each routine makes a read-only file writable before it reads it, even one
// that only reads and writes nothing back; the contents stay as they were.
TEST_F(StoredFiles, AReadOnlyPrintCfgIsMadeWritable) {
  ASSERT_EQ(EnsurePrnlogFolder(), 1);
  std::uint32_t h, p;
  ASSERT_EQ(GetStoredIPs(h, p), 1);
  ASSERT_EQ(StoreIPs(0x01020304, 0x05060708), 1);
  const Bytes stored = Read(cfg());
  // After each call below the file must be back at 0600, whatever mode it had before, including
  // 0000.
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* what;
    mode_t mode;
    int (*call)();
    int result;
  };
  const Case cases[] = {
      {"GetStoredIPs 0400", 0400, [] { std::uint32_t a, b; return GetStoredIPs(a, b); }, 1},
      {"GetStoredIPs 0444", 0444, [] { std::uint32_t a, b; return GetStoredIPs(a, b); }, 1},
      {"LoadPrintCfg 0400", 0400, [] { link::PrintCfgRecord r; return LoadPrintCfg(r); }, 1},
      {"CheckPrintCfgMarker 0400", 0400, [] { return CheckPrintCfgMarker(); }, -2},
      {"CheckPrintCfgMarker 0000", 0000, [] { return CheckPrintCfgMarker(); }, -2},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(cfg().c_str(), c.mode), 0) << c.what;
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_EQ(fs::status(cfg()).permissions() & fs::perms::all, rw) << c.what;
    EXPECT_EQ(Read(cfg()), stored) << c.what << ": read only, nothing written";
  }
  // The writers too, and what they wrote reads back.
  ASSERT_EQ(::chmod(cfg().c_str(), 0400), 0);
  EXPECT_EQ(StoreIPs(0x0A0B0C0D, 0x05060708), 1);
  EXPECT_EQ(fs::status(cfg()).permissions() & fs::perms::all, rw);
  ASSERT_EQ(::chmod(cfg().c_str(), 0400), 0);
  EXPECT_EQ(SetPrintCfgMarker(), 1);
  EXPECT_EQ(fs::status(cfg()).permissions() & fs::perms::all, rw);
  EXPECT_EQ(GetStoredIPs(h, p), 1);
  EXPECT_EQ(h, 0x0A0B0C0Du);
  EXPECT_EQ(CheckPrintCfgMarker(), 1);
}

TEST_F(StoredFiles, ADamagedPrintCfgGivesDefaultsRefusesAddressesAndIsRebuiltByTheMarker) {
  // With no file, CheckPrintCfgMarker and SetPrintCfgMarker both return -1 and do not create one,
  // while StoreIPs creates the file.
  EXPECT_EQ(CheckPrintCfgMarker(), -1) << "no file to read";
  EXPECT_EQ(SetPrintCfgMarker(), -1);
  ASSERT_EQ(StoreIPs(0x01020304, 0x05060708), 1) << "the missing file is created, then written";
  Bytes damaged = Read(cfg());
  // Byte 161 lies in the host address beside the marker, so one flipped bit is enough to make the
  // record count as damaged.
  damaged[161] ^= 0x40;
  Write(cfg(), damaged);

  std::uint32_t h = 0, p = 0;
  EXPECT_EQ(GetStoredIPs(h, p), 0);
  EXPECT_EQ(h, link::kDefaultHostIp);
  EXPECT_EQ(p, link::kDefaultPrinterIp);
  // 0 means the store was refused; the file's bytes must stay as they were.
  EXPECT_EQ(StoreIPs(0x0A0B0C0D, 0x0A0B0C0E), 0);
  EXPECT_EQ(Read(cfg()), damaged) << "nothing written over a damaged file";
  EXPECT_EQ(CheckPrintCfgMarker(), -2);

  // The marker rebuilds a damaged file from scratch: kConfirmedMarker at the start and zeros from
  // 16 up to 284, with no addresses, so GetStoredIPs then gives the defaults and returns 1.
  EXPECT_EQ(SetPrintCfgMarker(), 1);
  const Bytes rebuilt = Read(cfg());
  ASSERT_EQ(rebuilt.size(), 288u);
  EXPECT_TRUE(std::equal(kConfirmedMarker.begin(), kConfirmedMarker.end(), rebuilt.begin()));
  EXPECT_TRUE(std::all_of(rebuilt.begin() + 16, rebuilt.begin() + 284, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(CheckPrintCfgMarker(), 1);
  EXPECT_EQ(GetStoredIPs(h, p), 1);
  EXPECT_EQ(h, link::kDefaultHostIp) << "the rebuilt record holds no addresses";
  EXPECT_NE(kConfirmedMarker, kAskMarker);
}

TEST_F(StoredFiles, LinksAndFoldersInThePrintCfgsPlaceAreRefusedAndLeftAlone) {
  ASSERT_EQ(EnsurePrnlogFolder(), 1);
  Write(path("target"), Bytes(288, 0x11));
  // A link in printcfg.cfg's place makes every routine give up (-1, or 0 with defaults from
  // GetStoredIPs), leaving both the link and its target untouched.
  ASSERT_EQ(::symlink(path("target").c_str(), cfg().c_str()), 0);
  link::PrintCfgRecord r;
  std::uint32_t h = 0, p = 0;
  EXPECT_EQ(LoadPrintCfg(r), -1);
  EXPECT_EQ(GetStoredIPs(h, p), 0);
  EXPECT_EQ(h, link::kDefaultHostIp);
  EXPECT_EQ(StoreIPs(1, 2), -1);
  EXPECT_EQ(CheckPrintCfgMarker(), -1);
  EXPECT_EQ(SetPrintCfgMarker(), -1);
  EXPECT_TRUE(fs::is_symlink(cfg()));
  EXPECT_EQ(Read(path("target")), Bytes(288, 0x11));
}

}  // namespace
}  // namespace palvor::services

namespace palvor::services {
namespace {

// A W block with every byte set, the letter 'G' and voltage type 3.
void FillW(std::uint8_t letter, std::uint8_t volt_type_field) {
  // Byte i gets i*5+1, truncated to 8 bits, so a byte saved or loaded at the wrong offset shows up
  // as a mismatch.
  for (std::size_t i = 0; i < PcAlignPara.size(); ++i) PcAlignPara[i] = static_cast<std::uint8_t>(i * 5 + 1);
  PcAlignPara[align_off::kVoltLetter] = letter;
  PcAlignPara[align_off::kVoltType] = volt_type_field;
}

TEST_F(StoredFiles, AProfileRoundTripsAndAnyChangedByteRefusesIt) {
  FillW('E', 0);
  const std::size_t words[] = {0x6E, 0x70, 0x72, 0x76, 0x78};
  // Five 16-bit words are written low byte first at offsets 0x6E to 0x78 of gPrinterPara; the
  // saved file carries them at 378, 380, 382, 384 and 386.
  for (std::size_t i = 0; i < 5; ++i) link::bytes_le::put16(link::gPrinterPara.data(), words[i], 0x1100 + i);
  const std::string file = path("a.pfg");
  ASSERT_EQ(SaveParaFile(file), 1);
  const Bytes b = Read(file);
  // The 460 bytes are a 16-byte head signature, the W block from 16, the five words, zeros from
  // 388 to 441, and a 16-byte tail signature from 442 to 457; the last two bytes are left out of
  // the loop below.
  ASSERT_EQ(b.size(), 460u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), Bytes(kPfgHeadSignature.begin(), kPfgHeadSignature.end()));
  EXPECT_EQ(Bytes(b.begin() + 442, b.begin() + 458), Bytes(kPfgTailSignature.begin(), kPfgTailSignature.end()));
  EXPECT_TRUE(std::equal(PcAlignPara.begin(), PcAlignPara.end(), b.begin() + 16));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(link::bytes_le::get16(b.data(), 378 + 2 * i), 0x1100 + i);
  EXPECT_TRUE(std::all_of(b.begin() + 388, b.begin() + 442, [](std::uint8_t x) { return x == 0; }));

  PfgProfile read{};
  ASSERT_EQ(LoadParaFile(file, read), 1);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), b.begin()));
  const PcAlignParaBlock saved = PcAlignPara;
  // Resetting before applying the loaded record proves that the W block comes from the file and
  // not from what was left in memory.
  ResetParaCopies();
  ApplyParaFileRecord(read);
  EXPECT_EQ(PcAlignPara, saved);

  // Flipping the low bit of any one of bytes 0 to 457 must be enough for LoadParaFile to refuse
  // the file.
  for (std::size_t i = 0; i < 458; ++i) {
    Bytes changed = b;
    changed[i] ^= 0x01;
    Write(path("changed.pfg"), changed);
    ASSERT_EQ(LoadParaFile(path("changed.pfg"), read), 0) << "byte " << i;
  }
}

TEST_F(StoredFiles, TheVoltageLetterCarriesTheVoltageType) {
  link::gVoltType = 3;
  FillW('G', 3);
  ASSERT_EQ(SaveParaFile(path("g.pfg")), 1);
  // The block's type field of 3 is what lands in byte 49.
  EXPECT_EQ(Read(path("g.pfg"))[49], 3);

  link::gVoltType = 0;
  PfgProfile r{};
  ASSERT_EQ(LoadParaFile(path("g.pfg"), r), 1);
  ApplyParaFileRecord(r);
  EXPECT_EQ(link::gVoltType.load(), 3);
  EXPECT_EQ(PcAlignPara[align_off::kVoltLetter], 'G');
  EXPECT_EQ(PcAlignPara[align_off::kVoltageSetup], r[48]);

  // 'G' with voltType 0 keeps the letter; importing 'G' sets the type to 0.
  FillW('G', 0);
  link::gVoltType = 5;
  // gVoltType is 5 here, yet byte 49 is saved as the letter 'G', so the saved byte follows the
  // block's field of 0, not the global.
  ASSERT_EQ(SaveParaFile(path("g0.pfg")), 1);
  EXPECT_EQ(Read(path("g0.pfg"))[49], 'G');
  ASSERT_EQ(LoadParaFile(path("g0.pfg"), r), 1);
  ApplyParaFileRecord(r);
  EXPECT_EQ(link::gVoltType.load(), 0);

  // 'E' leaves the voltage type alone.
  FillW('E', 4);
  link::gVoltType = 6;
  ASSERT_EQ(SaveParaFile(path("e.pfg")), 1);
  ASSERT_EQ(LoadParaFile(path("e.pfg"), r), 1);
  // Changed after the load, so the check below shows that applying an 'E' record leaves the global
  // as it was.
  link::gVoltType = 9;
  ApplyParaFileRecord(r);
  EXPECT_EQ(link::gVoltType.load(), 9);
  EXPECT_EQ(PcAlignPara[align_off::kVoltLetter], 'E');
}

TEST_F(StoredFiles, ShortFilesAreRefusedWhateverTheBufferHeld) {
  FillW('E', 0);
  ASSERT_EQ(SaveParaFile(path("full.pfg")), 1);
  PfgProfile buffer{};
  ASSERT_EQ(LoadParaFile(path("full.pfg"), buffer), 1);
  Bytes cut = Read(path("full.pfg"));
  cut.resize(300);
  Write(path("cut.pfg"), cut);
  // The buffer already holds a valid profile from the first load, so a 300-byte file must fail on
  // its own length rather than pass on the buffer's old contents.
  EXPECT_EQ(LoadParaFile(path("cut.pfg"), buffer), 0) << "the buffer still held a valid profile";
  EXPECT_EQ(LoadParaFile(path("missing.pfg"), buffer), 0);
  EXPECT_EQ(LoadParaFile(dir_, buffer), 0) << "a folder";

  std::vector<std::uint8_t> map(100, 0x3C);
  // The file is as long as the buffer, 100 bytes with the sum in its last two, so cutting it to 60
  // must make the read return 0.
  ASSERT_EQ(WriteChecksummedFile(path("map.cfg"), map.data(), map.size()), 1);
  Bytes short_map = Read(path("map.cfg"));
  short_map.resize(60);
  Write(path("short.cfg"), short_map);
  EXPECT_EQ(ReadChecksummedFile(path("short.cfg"), map.data(), map.size()), 0);
}

TEST_F(StoredFiles, ChecksummedFilesSealTheCallersBufferAndRefuseImpossibleSizes) {
  std::vector<std::uint8_t> buf = {'a', 'b', 'c', 0xEE, 0xEE};
  // The sum overwrites the buffer's last two bytes, low byte first, so the 0xEE bytes must not
  // survive into the buffer or the file.
  ASSERT_EQ(WriteChecksummedFile(path("abc.cfg"), buf.data(), buf.size()), 1);
  // The sum of "abc" with seed 204 is 0x0F91.
  EXPECT_EQ(buf, (std::vector<std::uint8_t>{'a', 'b', 'c', 0x91, 0x0F}));
  EXPECT_EQ(Read(path("abc.cfg")), buf);
  std::vector<std::uint8_t> back(5, 0);
  EXPECT_EQ(ReadChecksummedFile(path("abc.cfg"), back.data(), back.size()), 1);
  EXPECT_EQ(back, buf);
  // One changed data byte, with the old sum kept, must make the read return 0.
  back[0] ^= 1;
  Write(path("bad.cfg"), back);
  EXPECT_EQ(ReadChecksummedFile(path("bad.cfg"), back.data(), back.size()), 0);

  std::vector<std::uint8_t> big(65538, 0);
  const struct {
    std::size_t size;
    int want;
  } sizes[] = {{0, 0}, {1, 0}, {2, 1}, {65537, 1}, {65538, 0}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(WriteChecksummedFile(path("sized.cfg"), big.data(), c.size), c.want);
    if (c.want == 1) EXPECT_EQ(ReadChecksummedFile(path("sized.cfg"), big.data(), c.size), 1);
    else EXPECT_EQ(ReadChecksummedFile(path("sized.cfg"), big.data(), c.size), 0);
  }
}

TEST_F(StoredFiles, AWriteThatFailsHalfWayLeavesTheOldFileIntact) {
  FillW('E', 0);
  ASSERT_EQ(SaveParaFile(path("old.pfg")), 1);
  std::vector<std::uint8_t> map(4000, 0x5A);
  ASSERT_EQ(WriteChecksummedFile(path("old.cfg"), map.data(), map.size()), 1);
  std::uint32_t h, p;
  ASSERT_EQ(StoreIPs(0x01010101, 0x02020202), 1);
  const Bytes pfg = Read(path("old.pfg")), cfgmap = Read(path("old.cfg")), printcfg = Read(cfg());

  // In a child: writes above 100 bytes fail with EFBIG.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Inside the child, printcfg.cfg (288 bytes), the profile (460) and the map (4000) are all over
  // the 100-byte limit, so each of the three writes fails part way.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim = {100, 100};
    // Exit status 10 cannot come from the bit mask below, whose largest value is 7, so a failed
    // setrlimit shows up as a distinct failure.
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(10);
    FillW('E', 7);
    std::vector<std::uint8_t> other(4000, 0x11);
    int bad = 0;
    if (SaveParaFile(path("old.pfg")) != 0) bad |= 1;
    if (WriteChecksummedFile(path("old.cfg"), other.data(), other.size()) != 0) bad |= 2;
    if (StoreIPs(0x03030303, 0x04040404) != -1) bad |= 4;
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "each failed write reports failure";
  EXPECT_EQ(Read(path("old.pfg")), pfg);
  EXPECT_EQ(Read(path("old.cfg")), cfgmap);
  EXPECT_EQ(Read(cfg()), printcfg);
  EXPECT_EQ(GetStoredIPs(h, p), 1);
  EXPECT_EQ(h, 0x01010101u);
  // Names other than the three known ones would be temporary files that a failed write left
  // behind.
  EXPECT_EQ(Others(dir_, {"data", "old.pfg", "old.cfg"}), std::vector<std::string>{}) << "no temporary left";
  EXPECT_EQ(Others(dir_ + "/data", {"printcfg.cfg"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace palvor::services
