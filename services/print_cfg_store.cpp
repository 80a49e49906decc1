// Each routine reads through link's ReadPrintCfg (the one reader of the file)
// and writes through WriteFileReplacing, so a failed write never leaves a torn
// record behind.
#include "services/print_cfg_store.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/notifier.h"
#include "platform/folders.h"
#include "platform/trace.h"
#include "services/file_io.h"

namespace palvor::services {

// CheckPrintCfgMarker returns 1 for this marker, and SetPrintCfgMarker writes it.
const link::IdleMarker kConfirmedMarker = {0x50, 0x56, 0x52, 0x2D, 0x49, 0x44, 0x4C, 0x45,
                                           0x2D, 0x4F, 0x4B, 0x00, 0x9A, 0x3C, 0x71, 0xE5};
// CheckPrintCfgMarker returns 0 for this marker; any other marker gives -2.
const link::IdleMarker kAskMarker = {0x50, 0x56, 0x52, 0x2D, 0x49, 0x44, 0x4C, 0x45,
                                     0x2D, 0x41, 0x53, 0x4B, 0x00, 0x4E, 0xB8, 0x27};

namespace {

using platform::TraceOut;
// The owner may read and write. The same mode is used both for writes and when restoring write
// permission.
constexpr mode_t kPrintCfgMode = 0600;

// 0 the file may be used (or is missing); -1 refused or could not be made writable.
int ApplyAttributeRule(const std::string& path) {
  // lstat looks at the link itself, so a symbolic link fails the regular-file test below and is
  // refused.
  struct stat st {};
  // A missing file counts as usable so the caller can create it; any other stat error refuses the
  // path.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISREG(st.st_mode)) {
    TraceOut("printcfg.cfg is not a regular file: refused\n");
    return -1;
  }
  if ((st.st_mode & S_IWUSR) != 0) return 0;
  // A failed chmod is only traced, and the path is still used; the later write decides.
  if (::chmod(path.c_str(), kPrintCfgMode) != 0)
    TraceOut("printcfg.cfg keeps its mode %o: %d\n", static_cast<unsigned>(st.st_mode & 07777), errno);
  return 0;
}

// The record is sealed before its bytes are written. The result is 1, or -1 when the write failed.
int Write(const std::string& path, link::PrintCfgRecord& r) {
  r.seal();
  const int err = WriteFileReplacing(path, r.bytes, kPrintCfgMode);
  if (err != 0) TraceOut("printcfg.cfg not written: %d\n", err);
  return err == 0 ? 1 : -1;
}

// The path with the attribute rule applied: empty when refused.
std::string UsablePath() {
  // An empty path from link is refused as well.
  const std::string path = link::PrintCfgPath();
  if (path.empty() || ApplyAttributeRule(path) != 0) return {};
  return path;
}

}  // namespace

// out starts zeroed. A missing file is replaced by a new record, which stays in out and counts as
// 1 only when its write succeeds. Damaged or unreadable gives 0, and refused gives -1.
int LoadPrintCfg(link::PrintCfgRecord& out) {
  out.bytes.fill(0);
  const std::string path = UsablePath();
  if (path.empty()) return -1;
  const link::PrintCfgRead r = link::ReadPrintCfg(path, out);
  switch (r.status) {
    case link::PrintCfgStatus::kOk: return 1;
    case link::PrintCfgStatus::kDamaged: return 0;
    case link::PrintCfgStatus::kMissing: {
      out = link::NewPrintCfgRecord();
      return Write(path, out) == 1 ? 1 : 0;
    }
    case link::PrintCfgStatus::kRefused: return -1;
    case link::PrintCfgStatus::kUnreadable: return 0;
  }
  return 0;
}

// Both addresses take the defaults first. They come from the file only when it loaded and holds
// addresses, yet 1 is returned whenever it loaded.
int GetStoredIPs(std::uint32_t& host, std::uint32_t& printer) {
  link::PrintCfgRecord r;
  const int loaded = LoadPrintCfg(r);
  host = link::kDefaultHostIp;
  printer = link::kDefaultPrinterIp;
  if (loaded == 1 && r.has_addresses()) {
    host = r.host_ip();
    printer = r.printer_ip();
  }
  return loaded == 1 ? 1 : 0;
}

int StoreIPs(std::uint32_t host, std::uint32_t printer) {
  link::PrintCfgRecord r;
  const int loaded = LoadPrintCfg(r);
  // 0 is passed on as 0, and -1 as -1.
  if (loaded != 1) return loaded == 0 ? 0 : -1;
  r.set_host_ip(host);
  r.set_printer_ip(printer);
  r.set_address_magic(link::kAddressMagic);
  return Write(link::PrintCfgPath(), r);
}

int CheckPrintCfgMarker() {
  const std::string path = UsablePath();
  if (path.empty()) return -1;
  link::PrintCfgRecord r;
  const link::PrintCfgRead read = link::ReadPrintCfg(path, r);
  // A damaged record gives -2, the same as an unknown marker.
  if (read.status == link::PrintCfgStatus::kDamaged) return -2;
  if (read.status != link::PrintCfgStatus::kOk) return -1;
  if (r.idle_marker() == kConfirmedMarker) return 1;
  if (r.idle_marker() == kAskMarker) return 0;
  return -2;
}

int SetPrintCfgMarker() {
  const std::string path = UsablePath();
  if (path.empty()) return -1;
  link::PrintCfgRecord r;
  const link::PrintCfgRead read = link::ReadPrintCfg(path, r);
  // A damaged record is zeroed and rebuilt with only the marker and a cleared value of 0.
  if (read.status != link::PrintCfgStatus::kOk && read.status != link::PrintCfgStatus::kDamaged) return -1;
  if (read.status == link::PrintCfgStatus::kDamaged) r.bytes.fill(0);
  r.set_idle_marker(kConfirmedMarker);
  r.set_cleared(0);
  return Write(path, r);
}

int EnsurePrnlogFolder() {
  const platform::Folder data = platform::DataFolder();
  // When the folder is not usable, the operator sees its reason before 0 is returned.
  if (data.ok()) return 1;
  link::ShowMessage("The data folder cannot be used: " + data.why(), "Tip");
  return 0;
}

}  // namespace palvor::services
