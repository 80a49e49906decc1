// printcfg.cfg: the record's byte layout by hand, and the checked read against
// every kind of file that can stand in the file's place.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "link/print_cfg.h"
#include "tests/unit/scoped_folders.h"

namespace palvor::link {
namespace {

namespace fs = std::filesystem;

// A temporary data folder, PALVOR_DATA_DIR while it lives.
class TempData {
public:
  // Joins a file name onto the temporary folder.
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string cfg() const { return path("printcfg.cfg"); }

private:
  // dir_ is declared before env_ because env_ reads dir_.path(). Destruction runs in reverse, so
  // the variable is restored before the folder is removed.
  test::TempFolder dir_{"palvor-printcfg"};
  test::ScopedEnv env_{{{"PALVOR_DATA_DIR", dir_.path()}}};
};

// Truncates, so the file holds exactly b whatever was there before.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::uint8_t> Bytes(const PrintCfgRecord& r) { return {r.bytes.begin(), r.bytes.end()}; }

TEST(PrintCfgRecord, FieldsSitAtTheirOffsetsLittleEndian) {
  // A new record already carries the checksum of its zero contents, 0x7800, stored low byte first
  // at 284..285.
  PrintCfgRecord empty = NewPrintCfgRecord();
  EXPECT_EQ(empty.bytes[284], 0x00);
  EXPECT_EQ(empty.bytes[285], 0x78);
  EXPECT_EQ(empty.stored_checksum(), kEmptyPrintCfgChecksum);

  PrintCfgRecord r;
  IdleMarker m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(0xA0 + i);
  r.set_idle_marker(m);
  r.set_cleared(0x5A);
  r.set_address_magic(kAddressMagic);
  r.set_host_ip(kDefaultHostIp);
  r.set_printer_ip(kDefaultPrinterIp);
  // Byte 280 is set before sealing to show it is kept but left out of the checksum.
  r.bytes[280] = 0xEE;  // outside the sum
  r.seal();

  std::vector<std::uint8_t> want(kPrintCfgSize, 0);
  for (std::size_t i = 0; i < 16; ++i) want[i] = static_cast<std::uint8_t>(0xA0 + i);
  want[20] = 0x5A;
  const std::uint8_t tail[] = {0x68, 0x99, 0xCF, 0xA6, 0xBC, 0x01, 0xA8, 0xC0, 0x19, 0x01, 0xA8, 0xC0};
  std::copy(std::begin(tail), std::end(tail), want.begin() + 156);
  want[280] = 0xEE;
  // The sum by hand: 0x7800 plus every little-endian word of bytes 0..279, carries folded.
  std::uint32_t sum = 0x7800;
  for (std::size_t i = 0; i < 280; i += 2) sum += static_cast<std::uint32_t>(want[i] | (want[i + 1] << 8));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The sum is stored low byte first at 284 and 285.
  want[284] = static_cast<std::uint8_t>(sum);
  want[285] = static_cast<std::uint8_t>(sum >> 8);
  EXPECT_EQ(Bytes(r), want);

  EXPECT_TRUE(r.checksum_ok());
  EXPECT_EQ(r.idle_marker(), m);
  const StoredAddresses a = AddressesOf(r);
  EXPECT_TRUE(a.stored);
  EXPECT_EQ(a.host, kDefaultHostIp);
  EXPECT_EQ(a.printer, kDefaultPrinterIp);

  r.bytes[280] = 0x11;  // bytes 280..283 and 286.. are not summed
  r.bytes[287] = 0x22;
  EXPECT_TRUE(r.checksum_ok());
  // Byte 279 is the last byte inside the summed range. Flipping it breaks the checksum, and the
  // stored addresses then count as absent.
  r.bytes[279] ^= 1;
  EXPECT_FALSE(r.checksum_ok());
  EXPECT_FALSE(AddressesOf(r).stored);
}

TEST(PrintCfgRead, EachKindOfFileGivesItsStatus) {
  PrintCfgRecord good = NewPrintCfgRecord();
  good.set_address_magic(kAddressMagic);
  good.set_host_ip(0x0A000001);
  good.set_printer_ip(0x0A000002);
  good.seal();
  std::vector<std::uint8_t> longer = Bytes(good);
  longer.push_back(0x55);
  // Flips one bit in the address area, at offset 160, so only the checksum can reveal it.
  std::vector<std::uint8_t> bad_sum = Bytes(good);
  bad_sum[160] ^= 0x01;
  std::vector<std::uint8_t> short_file = Bytes(good);
  short_file.resize(200);

  enum class Make { kNothing, kBytes, kLinkToGood, kFifo, kFolder };
  const struct {
    const char* name;
    Make make;
    std::vector<std::uint8_t> bytes;
    PrintCfgStatus status;
    std::size_t length;
    bool stored;
  } cases[] = {
      {"missing", Make::kNothing, {}, PrintCfgStatus::kMissing, 0, false},
      {"good", Make::kBytes, Bytes(good), PrintCfgStatus::kOk, 288, true},
      {"longer than 288: the first 288 count", Make::kBytes, longer, PrintCfgStatus::kOk, 288, true},
      {"bad checksum", Make::kBytes, bad_sum, PrintCfgStatus::kDamaged, 288, false},
      {"short", Make::kBytes, short_file, PrintCfgStatus::kDamaged, 200, false},
      {"empty", Make::kBytes, {}, PrintCfgStatus::kDamaged, 0, false},
      {"a link to a good file", Make::kLinkToGood, {}, PrintCfgStatus::kRefused, 0, false},
      {"a FIFO", Make::kFifo, {}, PrintCfgStatus::kRefused, 0, false},
      {"a folder", Make::kFolder, {}, PrintCfgStatus::kRefused, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder and environment per case, so no case sees another's file.
    TempData data;
    switch (c.make) {
      case Make::kNothing: break;
      case Make::kBytes: WriteBytes(data.cfg(), c.bytes); break;
      case Make::kLinkToGood:
        WriteBytes(data.path("real.cfg"), Bytes(good));
        // A symbolic link is refused even when it points at a valid file.
        ASSERT_EQ(::symlink(data.path("real.cfg").c_str(), data.cfg().c_str()), 0);
        break;
      case Make::kFifo: ASSERT_EQ(::mkfifo(data.cfg().c_str(), 0600), 0); break;
      case Make::kFolder: ASSERT_EQ(::mkdir(data.cfg().c_str(), 0700), 0); break;
    }
    PrintCfgRecord r;
    // Bytes from the read length up to 288 must come back zero, not 0xCC.
    r.bytes.fill(0xCC);  // stale bytes must not survive the read
    const PrintCfgRead got = ReadPrintCfg(data.cfg(), r);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.length, c.length);
    for (std::size_t i = c.length; i < kPrintCfgSize; ++i) ASSERT_EQ(r.bytes[i], 0) << i;

    // Takes no path, so it finds the file through PALVOR_DATA_DIR set by TempData. It falls back
    // to the default addresses whenever the file is not both read and checksummed.
    const StoredAddresses a = ReadStoredAddresses();
    EXPECT_EQ(a.stored, c.stored);
    EXPECT_EQ(a.host, c.stored ? 0x0A000001u : kDefaultHostIp);
    EXPECT_EQ(a.printer, c.stored ? 0x0A000002u : kDefaultPrinterIp);
    // Reading never creates or repairs the file.
    EXPECT_EQ(fs::exists(fs::symlink_status(data.cfg())), c.make != Make::kNothing);
  }
}

}  // namespace
}  // namespace palvor::link
