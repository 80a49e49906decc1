// Reading order reads a file received whole in blocks of whole lines (1 MiB)
// and a growing one a line at a time; reverse order a line at a time. The
// header has been checked against kMaxPrnBytesPerLine before. Both poll the
// reception's result word and the stop word before every line.
#include "services/prn_feed.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "services/prn_receiver.h"

namespace palvor::services {

namespace {

constexpr std::uint32_t kLead = 256;     // lines the reader stays behind a growing file
constexpr std::uint32_t kPollMs = 10;
constexpr std::size_t kBlockBytes = 1u << 20;  // read at once from a file received whole

FeedEnd Abort(const DriverTable& d) {
  d.AbortPrint();
  if (d.AwaitAbort != nullptr) d.AwaitAbort();
  d.ClosePrint();
  return FeedEnd::kAborted;
}

FeedEnd End(const DriverTable& d) {
  d.EndPrint();
  d.ClosePrint();
  return FeedEnd::kEnded;
}

bool EarlyEnd(const std::atomic<bool>& stop) {
  return gPrnRecvResult.load(std::memory_order_acquire) == kPrnRecvShort || stop.load(std::memory_order_acquire);
}

}  // namespace

FeedEnd FeedReadingOrder(PrnFile& f, const PrnFileHeader& h, std::size_t header_length, const DriverTable& d,
                         const std::atomic<bool>& stop) {
  const std::uint64_t total = PrnTotalLines(h);
  if (h.BytesPerLine == 0) return End(d);
  // A file received whole is read in blocks of whole lines; a growing one a
  // line at a time behind the receiver.
  const std::size_t block_lines = std::max<std::size_t>(1, kBlockBytes / h.BytesPerLine);
  std::vector<std::uint8_t> block(block_lines * h.BytesPerLine);
  std::uint64_t printed = 0;
  std::uint64_t at = header_length;
  for (;;) {
    if (EarlyEnd(stop)) return Abort(d);
    const bool complete = gPrnRecvResult.load(std::memory_order_acquire) == kPrnRecvWhole;
    if (gPrnLinesReceived.load(std::memory_order_acquire) - printed > kLead || complete) {
      const std::size_t want = complete ? block.size() : h.BytesPerLine;
      const std::size_t lines = f.ReadAt(at, std::span(block.data(), want)) / h.BytesPerLine;
      for (std::size_t i = 0; i < lines; ++i) {
        if (EarlyEnd(stop)) return Abort(d);
        if (d.PrintALine(block.data() + i * h.BytesPerLine, h.BytesPerLine) != h.BytesPerLine) {
          d.IsAbortOrStop();
          return End(d);
        }
        ++printed;
        at += h.BytesPerLine;
      }
      if (lines > 0) continue;
      // No whole line: the job is done, or a fully received file ran out early.
      if (printed >= total || complete) return End(d);
      if (EarlyEnd(stop)) return Abort(d);
    }
    platform::sleep_ms(kPollMs);
  }
}

FeedEnd FeedReverseOrder(PrnFile& f, const PrnFileHeader& h, std::size_t header_length, const DriverTable& d,
                         const std::atomic<bool>& stop) {
  if (h.BytesPerLine == 0 || h.Height == 0) return End(d);
  // Every row must be in the file before the last one is fed.
  if (f.Size() < PrnRowOffset(h, header_length, h.Height)) return Abort(d);
  std::vector<std::uint8_t> line(h.BytesPerLine);
  for (std::uint64_t row = h.Height; row-- > 0;) {
    std::uint64_t at = PrnRowOffset(h, header_length, row);
    for (std::uint32_t c = 0; c < h.Colors; ++c, at += h.BytesPerLine) {
      if (EarlyEnd(stop)) return Abort(d);
      if (f.ReadAt(at, line) != line.size()) return Abort(d);
      if (d.PrintALine(line.data(), h.BytesPerLine) != h.BytesPerLine) {
        d.IsAbortOrStop();
        return End(d);
      }
    }
  }
  return End(d);
}

}  // namespace palvor::services
