// Print files: a header that describes the job, then Height rows of Colors
// lines of BytesPerLine bytes each. Three header formats are read, all turned
// into the native 48-byte PrnFileHeader:
//   0x5555 / "fyft"  the native layout as it stands ("fyft" kept as magic)
//   0xABCD           the native layout, magic replaced by 0x5555
//   "VURA"           84 bytes with its own field order (EncodeVuraHeader)
// The byte layouts are explicit little-endian codecs. The driver is reached
// through a table so that the engine can be replaced by a recorder in tests.
// PrintFile holds the link (LinkOwner) for the whole job: a second job would
// feed its lines into the open one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/job_rules.h"
#include "services/prn_file_io.h"

namespace palvor::services {

inline constexpr std::size_t kPrnHeaderSize = 48;
inline constexpr std::size_t kVuraHeaderSize = 84;
inline constexpr std::uint32_t kPrnMagicNative = 0x00005555;
inline constexpr std::uint32_t kPrnMagicFyft = 0x74667966;  // "fyft"
inline constexpr std::uint32_t kPrnMagicAbcd = 0x0000ABCD;
inline constexpr std::uint32_t kPrnMagicVura = 0x41525556;  // "VURA"
// The longest colour line taken: 116,640 slices, four pixels a byte.
inline constexpr std::uint32_t kMaxPrnBytesPerLine = 29160;
// The colour planes the engine stores.
inline constexpr std::uint32_t kMaxPrnColors = 10;
inline constexpr std::uint32_t kMinPrnWidth = 8;

struct PrnFileHeader {
  std::uint32_t PrnHeaderMagic = kPrnMagicNative;
  std::uint32_t XDPI = 0;
  std::uint32_t YDPI = 0;
  std::uint32_t BytesPerLine = 0;
  std::uint32_t Height = 0;
  std::uint32_t Width = 0;
  std::uint32_t PaperWidth = 0;
  std::uint16_t Colors = 0;
  std::uint16_t Bits = 0;
  std::uint32_t Pass = 0;
  std::uint32_t VsdMode = 0;
  std::uint32_t Reserved = 0;
  std::uint32_t Spare = 0;
  bool operator==(const PrnFileHeader&) const = default;
};

PrnFileHeader DecodePrnHeader(std::span<const std::uint8_t, kPrnHeaderSize> b);
void EncodePrnHeader(const PrnFileHeader& h, std::span<std::uint8_t, kPrnHeaderSize> out);
// The 84-byte "VURA" layout; Bits is stored plus one, VsdMode as its low byte.
void EncodeVuraHeader(const PrnFileHeader& h, std::span<std::uint8_t, kVuraHeaderSize> out);

// The magic of the first four bytes (little-endian).
std::uint32_t PrnMagicOf(std::span<const std::uint8_t> bytes);
// Header bytes a file of this magic carries: 48, 84 for "VURA", 0 when unknown.
std::size_t PrnHeaderLength(std::uint32_t magic);
// The native header from a whole header of PrnHeaderLength bytes; nullopt for
// an unknown magic or too few bytes.
std::optional<PrnFileHeader> ConvertPrnHeader(std::span<const std::uint8_t> bytes);
// The job record of a native header: fields copied, Colors and Bits widened,
// the spare word dropped.
engine::JobProp PrnHeaderToJobProp(const PrnFileHeader& h);

// Lines of a whole job and bytes of one raster row, in 64 bits.
inline std::uint64_t PrnTotalLines(const PrnFileHeader& h) { return std::uint64_t{h.Colors} * h.Height; }
inline std::uint64_t PrnRowBytes(const PrnFileHeader& h) { return std::uint64_t{h.Colors} * h.BytesPerLine; }
inline std::uint64_t PrnRowOffset(const PrnFileHeader& h, std::size_t header_length, std::uint64_t row) {
  return header_length + PrnRowBytes(h) * row;
}

// The driver functions a job is fed through.
struct DriverTable {
  std::uint32_t (*InitPrinter)();
  std::uint32_t (*StartPrint)(const engine::JobProp* job);
  std::uint32_t (*PrintALine)(const std::uint8_t* line, std::uint32_t size);
  std::uint32_t (*EndPrint)();
  std::uint32_t (*ClosePrint)();
  std::uint32_t (*AbortPrint)();
  bool (*IsAbortOrStop)();
  // After AbortPrint: returns once the printer has been told to cancel (or
  // the link has no job running), within a bound. May be null.
  void (*AwaitAbort)();
  // After StartPrint returned 0: true when the printer could not take the job
  // (no answer, busy), false when the job itself was refused (resolution,
  // size, memory, colour count). May be null: every refusal is the job's.
  bool (*PrinterDidNotTake)();
};
// The print engine's own functions.
const DriverTable& EngineDriver();

// Why OpenPrintFile returned none, and whether the notifier was told.
enum class PrnOpenFault {
  kNone,
  kCannotOpen,     // missing or unreadable; nothing shown
  kNotRegular,     // refused with a message
  kShortHeader,    // "size isn't right" on stdout only: the caller reports it
  kUnknownFormat,  // "Unknown file format" shown
};

// Opens a print file, reads and converts its header. On success the file is
// positioned at the first raster byte and *header_length holds 48 or 84.
// "size isn't right\n" goes to stdout for a short header, "Unknown file
// format" to the notifier for an unknown magic; something that is not a
// regular file is refused with a message. *fault (when given) says why none
// was returned.
std::optional<PrnFile> OpenPrintFile(const std::string& path, PrnFileHeader* header,
                                     std::size_t* header_length = nullptr, PrnOpenFault* fault = nullptr);

// The same for a file already open (read from its first byte); f is returned
// positioned at the first raster byte, or closed on failure.
std::optional<PrnFile> OpenPrintFile(PrnFile f, PrnFileHeader* header, std::size_t* header_length = nullptr,
                                     PrnOpenFault* fault = nullptr);

// The box PrintFile shows for a print file shorter than its header.
inline constexpr const char* kShortHeaderText = "The print file is shorter than its header";

// Prints one whole file: 1 when every whole line was fed or the job was
// stopped by the operator or the printer, 0 on any failure (also while the
// link is held by another job). A header it cannot use is reported through
// the notifier, once.
int PrintFile(const std::string& path, const DriverTable& driver = EngineDriver());

}  // namespace palvor::services
