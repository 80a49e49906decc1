// The driver the print-file harnesses print to: no printer, it only checks
// every line it is handed (whole, of the header's length, within the longest
// line taken, every byte readable; no more lines than the header announced
// where gLimitLines is set) and notes whether a job is open. A notifier that shows nothing goes with it.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/job_rules.h"
#include "link/notifier.h"
#include "services/print_file.h"

namespace palvor::fuzz {

class QuietNotifier final : public link::Notifier {
public:
  void MessageBox(std::string_view, std::string_view) override {}
};

namespace checking_driver {
inline std::atomic<std::uint32_t> gBytesPerLine{0};
inline std::atomic<std::uint64_t> gLinesAllowed{0};
inline std::atomic<std::uint64_t> gLines{0};
inline std::atomic<bool> gStarted{false};
// A print file is printed to its end, lines past the header's height
// included; the receiver's stream is held to the announced count.
inline std::atomic<bool> gLimitLines{true};

inline std::uint32_t Init() { return 1; }
inline std::uint32_t Start(const engine::JobProp* job) {
  gBytesPerLine = job->BytesPerLine;
  gLinesAllowed = std::uint64_t{job->Colors} * job->Height;
  gLines = 0;
  gStarted = true;
  return 1;
}
inline std::uint32_t Line(const std::uint8_t* line, std::uint32_t size) {
  if (!gStarted || line == nullptr || size != gBytesPerLine || size > services::kMaxPrnBytesPerLine) std::abort();
  if (++gLines > gLinesAllowed && gLimitLines) std::abort();
  volatile std::uint8_t sink = 0;  // every byte is read: the sanitizer sees a short buffer
  for (std::uint32_t i = 0; i < size; ++i) sink = sink ^ line[i];
  return size;
}
inline std::uint32_t End() { return 1; }
inline std::uint32_t Close() {
  gStarted = false;
  return 1;
}
inline std::uint32_t Abort() { return 1; }
inline bool AbortOrStop() { return false; }
}  // namespace checking_driver

inline const services::DriverTable kCheckingDriver{checking_driver::Init, checking_driver::Start,
                                                   checking_driver::Line, checking_driver::End,
                                                   checking_driver::Close, checking_driver::Abort,
                                                   checking_driver::AbortOrStop, nullptr, nullptr};

// True while a job the driver was given is still open.
inline bool CheckingDriverJobOpen() { return checking_driver::gStarted.load(); }

}  // namespace palvor::fuzz
