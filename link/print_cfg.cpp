// The record codec is a handful of little-endian accessors over the byte image.
// The reader opens without following links and without blocking (a FIFO planted
// in the file's place must not hang the caller), checks that it opened a regular
// file, and reads until 288 bytes or the end, retrying on EINTR.
#include "link/print_cfg.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "link/checksum.h"
#include "link/printer_para.h"
#include "platform/folders.h"

namespace palvor::link {

using bytes_le::get16;
using bytes_le::get32;
using bytes_le::put16;
using bytes_le::put32;
namespace off = print_cfg_off;

// Reads bytes 0..15. set_idle_marker writes the same range and touches no other byte.
IdleMarker PrintCfgRecord::idle_marker() const {
  IdleMarker m{};
  std::copy_n(bytes.begin() + off::kIdleMarker, m.size(), m.begin());
  return m;
}

void PrintCfgRecord::set_idle_marker(const IdleMarker& m) {
  std::copy(m.begin(), m.end(), bytes.begin() + off::kIdleMarker);
}

std::uint32_t PrintCfgRecord::address_magic() const { return get32(bytes.data(), off::kAddressMagic); }
void PrintCfgRecord::set_address_magic(std::uint32_t v) { put32(bytes.data(), off::kAddressMagic, v); }
std::uint32_t PrintCfgRecord::host_ip() const { return get32(bytes.data(), off::kHostIp); }
void PrintCfgRecord::set_host_ip(std::uint32_t v) { put32(bytes.data(), off::kHostIp, v); }
std::uint32_t PrintCfgRecord::printer_ip() const { return get32(bytes.data(), off::kPrinterIp); }
void PrintCfgRecord::set_printer_ip(std::uint32_t v) { put32(bytes.data(), off::kPrinterIp, v); }

std::uint16_t PrintCfgRecord::stored_checksum() const { return get16(bytes.data(), off::kChecksum); }

// Sums bytes 0..279 only, so bytes 280..283, the sum at 284 and bytes 286..287 never affect it.
std::uint16_t PrintCfgRecord::computed_checksum() const {
  return CalcCheckSum16(bytes.data(), static_cast<std::uint16_t>(off::kChecksummed), kPrintCfgSeed);
}

// Must follow the last setter before a record is written. Otherwise checksum_ok fails and the next
// ReadPrintCfg reports kDamaged.
void PrintCfgRecord::seal() { put16(bytes.data(), off::kChecksum, computed_checksum()); }

PrintCfgRecord NewPrintCfgRecord() {
  PrintCfgRecord r;
  r.seal();
  return r;
}

PrintCfgRead ReadPrintCfg(const std::string& path, PrintCfgRecord& out) {
  // Cleared first, so after a short read the bytes past the end are 0 and not what an earlier read
  // left.
  out.bytes.fill(0);
  PrintCfgRead res;
  // With O_NOFOLLOW a symbolic link fails with ELOOP, which is reported as kRefused and never
  // followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    res.error = errno;
    if (errno == ENOENT) res.status = PrintCfgStatus::kMissing;
    else if (errno == ELOOP) res.status = PrintCfgStatus::kRefused;
    else res.status = PrintCfgStatus::kUnreadable;
    return res;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    res.error = errno;
    res.status = PrintCfgStatus::kUnreadable;
    ::close(fd);
    return res;
  }
  // Directories, devices and FIFOs are refused before any byte is read.
  if (!S_ISREG(st.st_mode)) {
    res.status = PrintCfgStatus::kRefused;
    ::close(fd);
    return res;
  }
  // Loops because a read may return fewer bytes than asked. A 200-byte file reads 200, then 0, and
  // ends with length 200 and kDamaged.
  while (res.length < kPrintCfgSize) {
    const ssize_t n = ::read(fd, out.bytes.data() + res.length, kPrintCfgSize - res.length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      res.error = errno;
      res.status = PrintCfgStatus::kUnreadable;
      ::close(fd);
      return res;
    }
    if (n == 0) break;
    res.length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Both a full 288-byte read and a matching sum are needed for kOk.
  res.status = (res.length == kPrintCfgSize && out.checksum_ok()) ? PrintCfgStatus::kOk
                                                                  : PrintCfgStatus::kDamaged;
  return res;
}

std::string PrintCfgPath() {
  const platform::Folder data = platform::DataFolder();
  // An empty path makes ReadStoredAddresses fall back to the defaults.
  return data.ok() ? data.file(kPrintCfgName) : std::string{};
}

StoredAddresses AddressesOf(const PrintCfgRecord& r) {
  StoredAddresses a;
  // Any other record keeps the defaults, and stored stays false.
  if (r.checksum_ok() && r.has_addresses()) {
    a.host = r.host_ip();
    a.printer = r.printer_ip();
    a.stored = true;
  }
  return a;
}

StoredAddresses ReadStoredAddresses() {
  const std::string path = PrintCfgPath();
  if (path.empty()) return {};
  PrintCfgRecord r;
  // Any status other than kOk gives the defaults. The file is only read here, never rewritten.
  if (ReadPrintCfg(path, r).status != PrintCfgStatus::kOk) return {};
  return AddressesOf(r);
}

}  // namespace palvor::link
