// The print-file reader: header codecs, the open with its checks, and the
// feeding loop of PrintFile. The line buffer is sized from the header (at most
// kMaxPrnBytesPerLine); a trailing partial line is never fed.
#include "services/print_file.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "engine/driver.h"
#include "link/net_link.h"
#include "link/notifier.h"
#include "link/tx_state.h"
#include "platform/clock.h"
#include "services/link_jobs.h"
#include "services/link_owner.h"

namespace palvor::services {

namespace {

// Caption of every notifier box this file shows.
constexpr std::string_view kTipCaption = "Tip";

// Little-endian read of four bytes: 55 55 00 00 gives 0x5555. Callers keep at + 4 within the span.
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Little-endian writes, the inverse of Get32 and Get16: Put32 of 0x5555 stores 55 55 00 00.
void Put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Goes to stdout, not the notifier, and is flushed so the line shows at once even when stdout is
// buffered.
void SaySizeNotRight() {
  std::fputs("size isn't right\n", stdout);
  std::fflush(stdout);
}

// Wrappers with the DriverTable signatures over the engine's API; EngineDriver stores their
// addresses.
std::uint32_t EngineInit() { return engine::API_InitPrinter(); }
std::uint32_t EngineStart(const engine::JobProp* j) { return engine::API_StartPrint(j); }
std::uint32_t EngineLine(const std::uint8_t* l, std::uint32_t n) { return engine::API_PrintALine(l, n); }
std::uint32_t EngineEnd() { return engine::API_EndPrint(); }
std::uint32_t EngineClose() { return engine::API_ClosePrint(); }
std::uint32_t EngineAbort() { return engine::API_AbortPrint(); }
bool EngineAbortOrStop() { return engine::Kest_IsAbortOrStop(); }

// The transmit thread turns the abort request into the printer's cancel on its
// next step; a ClosePrint at once would end the job before the cancel went out.
constexpr std::uint32_t kAbortTakeMs = 3000;
void EngineAwaitAbort() {
  // Polls every 10 ms, about 300 checks, before the 3000 ms bound returns without a cancel having
  // been seen.
  const platform::Tick start = platform::tick_now();
  while (platform::elapsed_ms(start) < kAbortTakeMs) {
    const std::uint8_t s = link::gTxState.load(std::memory_order_acquire);
    // Either state means the cancel is under way or the link is quitting, so ClosePrint may follow
    // now.
    if (s == link::TX_ALL_CANCEL || s == link::TX_QUIT_STATUS) return;
    // With transmission disabled no job runs on the link, so there is nothing left to wait for.
    if (link::pLink->TxEnable.load(std::memory_order_acquire) == 0) return;
    platform::sleep_ms(10);
  }
}

// The engine's StartPrint refusals: "Connect fail !" is the printer's, the
// others the job's.
bool EnginePrinterDidNotTake() {
  // No recorded refusal gives false, so the refusal counts as the job's.
  const std::optional<engine::DriverText> t = engine::Kest_LastStartRefusal();
  return t.has_value() && *t == engine::DriverText::kConnectFail;
}

}  // namespace

PrnFileHeader DecodePrnHeader(std::span<const std::uint8_t, kPrnHeaderSize> b) {
  // Fields sit at fixed offsets 0 to 44, with Colors and Bits as 16-bit words at 28 and 30; the
  // magic is copied as read.
  PrnFileHeader h;
  h.PrnHeaderMagic = Get32(b, 0);
  h.XDPI = Get32(b, 4);
  h.YDPI = Get32(b, 8);
  h.BytesPerLine = Get32(b, 12);
  h.Height = Get32(b, 16);
  h.Width = Get32(b, 20);
  h.PaperWidth = Get32(b, 24);
  h.Colors = Get16(b, 28);
  h.Bits = Get16(b, 30);
  h.Pass = Get32(b, 32);
  h.VsdMode = Get32(b, 36);
  h.Reserved = Get32(b, 40);
  h.Spare = Get32(b, 44);
  return h;
}

void EncodePrnHeader(const PrnFileHeader& h, std::span<std::uint8_t, kPrnHeaderSize> out) {
  Put32(out, 0, h.PrnHeaderMagic);
  Put32(out, 4, h.XDPI);
  Put32(out, 8, h.YDPI);
  Put32(out, 12, h.BytesPerLine);
  Put32(out, 16, h.Height);
  Put32(out, 20, h.Width);
  Put32(out, 24, h.PaperWidth);
  Put16(out, 28, h.Colors);
  Put16(out, 30, h.Bits);
  Put32(out, 32, h.Pass);
  Put32(out, 36, h.VsdMode);
  Put32(out, 40, h.Reserved);
  Put32(out, 44, h.Spare);
}

void EncodeVuraHeader(const PrnFileHeader& h, std::span<std::uint8_t, kVuraHeaderSize> out) {
  // Zeroing first leaves each byte not written below at 0, such as 4 to 7, 40 to 43 and 60 to 83;
  // h.PrnHeaderMagic and h.Spare are not stored.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  Put32(out, 0, kPrnMagicVura);
  Put32(out, 8, h.Width);
  Put32(out, 12, h.Height);
  Put16(out, 16, h.Colors);
  // Wraps in 16 bits: Bits 1 is stored as 2 and 65535 as 0, which ConvertPrnHeader reads back as
  // 65535 by subtracting one.
  Put16(out, 20, static_cast<std::uint16_t>(h.Bits + 1));
  Put32(out, 24, h.XDPI);
  Put32(out, 28, h.YDPI);
  Put32(out, 32, h.PaperWidth);
  Put32(out, 36, h.BytesPerLine);
  Put32(out, 44, h.Pass);
  // Only the low byte is kept: VsdMode 0x102 is stored as 0x02 and read back as 2.
  out[53] = static_cast<std::uint8_t>(h.VsdMode);
  Put32(out, 56, h.Reserved);
}

// Fewer than four bytes give 0, which PrnHeaderLength treats as unknown.
std::uint32_t PrnMagicOf(std::span<const std::uint8_t> bytes) { return bytes.size() < 4 ? 0 : Get32(bytes, 0); }

std::size_t PrnHeaderLength(std::uint32_t magic) {
  switch (magic) {
    case kPrnMagicNative:
    case kPrnMagicFyft:
    case kPrnMagicAbcd:
      return kPrnHeaderSize;
    case kPrnMagicVura:
      return kVuraHeaderSize;
    default:
      return 0;
  }
}

std::optional<PrnFileHeader> ConvertPrnHeader(std::span<const std::uint8_t> b) {
  const std::uint32_t magic = PrnMagicOf(b);
  const std::size_t need = PrnHeaderLength(magic);
  // An unknown magic, or a span shorter than its header (such as 60 bytes of a VURA file), gives
  // nullopt.
  if (need == 0 || b.size() < need) return std::nullopt;
  if (magic == kPrnMagicVura) {
    PrnFileHeader h;
    // A VURA header becomes a native one; Spare keeps its default 0.
    h.PrnHeaderMagic = kPrnMagicNative;
    h.Width = Get32(b, 8);
    h.Height = Get32(b, 12);
    h.Colors = Get16(b, 16);
    h.Bits = static_cast<std::uint16_t>(Get16(b, 20) - 1);
    h.XDPI = Get32(b, 24);
    h.YDPI = Get32(b, 28);
    h.PaperWidth = Get32(b, 32);
    h.BytesPerLine = Get32(b, 36);
    h.Pass = Get32(b, 44);
    h.VsdMode = b[53];
    h.Reserved = Get32(b, 56);
    return h;
  }
  // The 48-byte formats share the native layout; only the ABCD magic is rewritten, and the fyft
  // magic stays.
  PrnFileHeader h = DecodePrnHeader(b.first<kPrnHeaderSize>());
  if (magic == kPrnMagicAbcd) h.PrnHeaderMagic = kPrnMagicNative;
  return h;
}

engine::JobProp PrnHeaderToJobProp(const PrnFileHeader& h) {
  // Spare has no place in the job record and is not copied.
  engine::JobProp j;
  j.Signature = h.PrnHeaderMagic;
  j.XDPI = h.XDPI;
  j.YDPI = h.YDPI;
  j.BytesPerLine = h.BytesPerLine;
  j.Height = h.Height;
  j.Width = h.Width;
  j.PaperWidth = h.PaperWidth;
  j.Colors = h.Colors;
  j.Bits = h.Bits;
  j.Pass = h.Pass;
  j.VsdMode = h.VsdMode;
  j.Reserved = h.Reserved;
  return j;
}

const DriverTable& EngineDriver() {
  // Built once on the first call as a function-local static; every call returns the same table.
  static const DriverTable table{EngineInit, EngineStart, EngineLine, EngineEnd, EngineClose, EngineAbort, EngineAbortOrStop,
                                  EngineAwaitAbort,  EnginePrinterDidNotTake};
  return table;
}

std::optional<PrnFile> OpenPrintFile(const std::string& path, PrnFileHeader* header, std::size_t* header_length,
                                     PrnOpenFault* fault) {
  // Without a caller's fault the result goes to a local and is dropped. It starts as kCannotOpen,
  // so each early return without its own fault reports that.
  PrnOpenFault ignored = PrnOpenFault::kNone;
  PrnOpenFault& why = fault != nullptr ? *fault : ignored;
  why = PrnOpenFault::kCannotOpen;
  // An empty path or no header to fill is refused before the file system is touched.
  if (path.empty() || header == nullptr) return std::nullopt;
  int err = 0;
  PrnFile f = PrnFile::Open(path, &err);
  if (!f.is_open()) {
    // EINVAL from PrnFile::Open means something that is not a regular file; a missing or
    // unreadable file shows nothing.
    if (err == EINVAL) {
      why = PrnOpenFault::kNotRegular;
      link::ShowMessage("The print file is not a regular file", kTipCaption);
    }
    return std::nullopt;
  }
  return OpenPrintFile(std::move(f), header, header_length, fault);
}

std::optional<PrnFile> OpenPrintFile(PrnFile f, PrnFileHeader* header, std::size_t* header_length,
                                     PrnOpenFault* fault) {
  PrnOpenFault ignored = PrnOpenFault::kNone;
  PrnOpenFault& why = fault != nullptr ? *fault : ignored;
  why = PrnOpenFault::kCannotOpen;
  // Rewind lets a file that was already read from be used again.
  if (header == nullptr || !f.is_open() || !f.Rewind()) return std::nullopt;
  // Sized for the longer VURA header. The first 48 bytes are read for every format, since each
  // known magic needs at least that many.
  std::uint8_t raw[kVuraHeaderSize] = {};
  if (f.Read(std::span(raw, kPrnHeaderSize)) != kPrnHeaderSize) {
    why = PrnOpenFault::kShortHeader;
    SaySizeNotRight();
    return std::nullopt;
  }
  const std::uint32_t magic = PrnMagicOf(raw);
  const std::size_t length = PrnHeaderLength(magic);
  if (length == 0) {
    // Closed here; on the other failures f is closed when it is destroyed at return.
    f.Close();
    why = PrnOpenFault::kUnknownFormat;
    link::ShowMessage("Unknown file format", kTipCaption);
    return std::nullopt;
  }
  // Only a VURA file needs more: its remaining 36 bytes go right after the first 48.
  if (length > kPrnHeaderSize &&
      f.Read(std::span(raw + kPrnHeaderSize, length - kPrnHeaderSize)) != length - kPrnHeaderSize) {
    why = PrnOpenFault::kShortHeader;
    SaySizeNotRight();
    return std::nullopt;
  }
  *header = *ConvertPrnHeader(std::span<const std::uint8_t>(raw, length));
  if (header_length != nullptr) *header_length = length;
  why = PrnOpenFault::kNone;
  // The read position now sits right after the header, at the first raster byte.
  return f;
}

int PrintFile(const std::string& path, const DriverTable& driver) {
  // While another job holds the link no lease is given and 0 is returned; the lease is kept until
  // this function returns.
  LinkOwner::Lease lease = gLinkOwner().TryTake();
  if (!lease) return 0;
  // The operator's stop aborts this print from here on, also while it opens.
  struct Running {
    // The destructor clears the flag on every return, the early ones included.
    Running() { gPrintFileRunning.store(true, std::memory_order_release); }
    ~Running() { gPrintFileRunning.store(false, std::memory_order_release); }
  } running;
  PrnFileHeader h;
  PrnOpenFault fault = PrnOpenFault::kNone;
  std::optional<PrnFile> f = OpenPrintFile(path, &h, nullptr, &fault);
  if (!f) {
    // The other faults were shown by OpenPrintFile, or show nothing (no file).
    if (fault == PrnOpenFault::kShortHeader) link::ShowMessage(kShortHeaderText, kTipCaption);
    return 0;
  }
  // Checked before the engine is touched, so no job starts for lines this long; it also bounds the
  // line buffer.
  if (h.BytesPerLine > kMaxPrnBytesPerLine) {
    link::ShowMessage("The print file's lines are longer than 29160 bytes", kTipCaption);
    return 0;
  }
  const engine::JobProp job = PrnHeaderToJobProp(h);
  // A zero from InitPrinter or StartPrint gives 0 before any line is read.
  if (driver.InitPrinter() == 0) return 0;
  if (driver.StartPrint(&job) == 0) return 0;
  // One line at a time: BytesPerLine 1000 over 2500 raster bytes feeds two lines and drops the
  // last 500, still giving 1.
  std::vector<std::uint8_t> line(h.BytesPerLine);
  int result = 1;
  // BytesPerLine 0 feeds nothing and goes straight to EndPrint and ClosePrint with result 1.
  while (h.BytesPerLine != 0 && f->Read(line) == line.size()) {
    // If the engine takes fewer bytes than given, feeding ends. A stop by the operator or the
    // printer still gives 1; any other refusal gives 0.
    if (driver.PrintALine(line.data(), h.BytesPerLine) != h.BytesPerLine) {
      result = driver.IsAbortOrStop() ? 1 : 0;
      break;
    }
  }
  // Both run after the last line and after a refused one; their results do not change the return
  // value.
  driver.EndPrint();
  driver.ClosePrint();
  return result;
}

}  // namespace palvor::services
