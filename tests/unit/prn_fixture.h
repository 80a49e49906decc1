// Print-file and receiver test helpers: a recording driver table (every call,
// every line, with scripted results and a gate that holds PrintALine), print
// files built field by field at their byte offsets (not through the codec
// under test), and a temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/print_file.h"
#include "services/prn_receiver.h"
#include "tests/unit/scoped_folders.h"

namespace palvor::test {

struct RecordingDriver {
  static RecordingDriver& Get() {
    static RecordingDriver d;
    return d;
  }
  std::mutex m;
  std::vector<std::string> calls;  // Init Start End Close Abort (lines are counted apart)
  std::vector<std::vector<std::uint8_t>> lines;
  std::vector<std::string> files_at_start;  // gPrnFileName when StartPrint ran
  engine::JobProp job{};
  std::uint32_t init_result = 1;
  std::uint32_t start_result = 1;
  std::vector<std::uint32_t> start_script;  // results of the next starts, then start_result
  bool printer_refused = false;  // a refused start is the printer's (no answer), not the job's
  long refuse_line = -1;  // index of the line that gets 0xFFFFFFFF
  bool abort_or_stop = false;
  std::atomic<bool> gate_closed{false};  // PrintALine waits while closed (until an abort)
  std::atomic<bool> in_line{false};
  std::atomic<bool> aborted{false};

  void Reset() {
    std::lock_guard<std::mutex> g(m);
    calls.clear();
    lines.clear();
    files_at_start.clear();
    job = {};
    init_result = start_result = 1;
    start_script.clear();
    printer_refused = false;
    refuse_line = -1;
    abort_or_stop = false;
    gate_closed = false;
    in_line = false;
    aborted = false;
  }
  std::string Calls() {
    std::lock_guard<std::mutex> g(m);
    std::string s;
    for (const auto& c : calls) s += (s.empty() ? "" : " ") + c;
    return s;
  }
  std::size_t LineCount() {
    std::lock_guard<std::mutex> g(m);
    return lines.size();
  }
  void Add(const char* c) {
    std::lock_guard<std::mutex> g(m);
    calls.emplace_back(c);
  }

  static std::uint32_t Init() {
    Get().Add("Init");
    return Get().init_result;
  }
  static std::uint32_t Start(const engine::JobProp* j) {
    auto& d = Get();
    d.Add("Start");
    std::lock_guard<std::mutex> g(d.m);
    d.job = *j;
    d.files_at_start.push_back(services::PrnFileName());
    if (!d.start_script.empty()) {
      const std::uint32_t r = d.start_script.front();
      d.start_script.erase(d.start_script.begin());
      return r;
    }
    return d.start_result;
  }
  static std::uint32_t Line(const std::uint8_t* l, std::uint32_t n) {
    auto& d = Get();
    d.in_line = true;
    for (int i = 0; i < 60000 && d.gate_closed && !d.aborted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d.in_line = false;
    if (d.aborted) return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> g(d.m);
    if (static_cast<long>(d.lines.size()) == d.refuse_line) return 0xFFFFFFFFu;
    d.lines.emplace_back(l, l + n);
    return n;
  }
  static std::uint32_t End() {
    Get().Add("End");
    return 1;
  }
  static std::uint32_t Close() {
    Get().Add("Close");
    return 1;
  }
  static std::uint32_t Abort() {
    Get().Add("Abort");
    Get().aborted = true;
    return 1;
  }
  static bool AbortOrStop() { return Get().abort_or_stop; }
  static bool PrinterDidNotTake() {
    std::lock_guard<std::mutex> g(Get().m);
    return Get().printer_refused;
  }
  static const services::DriverTable& Table() {
    static const services::DriverTable t{Init, Start, Line, End, Close, Abort, AbortOrStop, nullptr, PrinterDidNotTake};
    return t;
  }
};

// The fields a test print file carries; the line with index i (in file order)
// starts with i as a little-endian u32 and is filled with i's low byte.
struct PrnFields {
  std::uint32_t XDPI = 720, YDPI = 720, BytesPerLine = 16, Height = 3, Width = 64, PaperWidth = 100;
  std::uint16_t Colors = 2, Bits = 1;
  std::uint32_t Pass = 4, VsdMode = 3, Reserved = 0x1234, Spare = 0xDEADBEEF;
};

enum class PrnFormat { kNative, kFyft, kAbcd, kVura };

inline void Put32At(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put16At(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::vector<std::uint8_t> PrnHeaderBytes(const PrnFields& f, PrnFormat fmt) {
  if (fmt == PrnFormat::kVura) {
    std::vector<std::uint8_t> b(84, 0);
    b[0] = 'V', b[1] = 'U', b[2] = 'R', b[3] = 'A';
    Put32At(b, 8, f.Width);
    Put32At(b, 12, f.Height);
    Put16At(b, 16, f.Colors);
    Put16At(b, 20, static_cast<std::uint16_t>(f.Bits + 1));
    Put32At(b, 24, f.XDPI);
    Put32At(b, 28, f.YDPI);
    Put32At(b, 32, f.PaperWidth);
    Put32At(b, 36, f.BytesPerLine);
    Put32At(b, 44, f.Pass);
    b[53] = static_cast<std::uint8_t>(f.VsdMode);
    Put32At(b, 56, f.Reserved);
    return b;
  }
  std::vector<std::uint8_t> b(48, 0);
  if (fmt == PrnFormat::kFyft) {
    b[0] = 'f', b[1] = 'y', b[2] = 'f', b[3] = 't';
  } else {
    Put32At(b, 0, fmt == PrnFormat::kAbcd ? 0xABCD : 0x5555);
  }
  Put32At(b, 4, f.XDPI);
  Put32At(b, 8, f.YDPI);
  Put32At(b, 12, f.BytesPerLine);
  Put32At(b, 16, f.Height);
  Put32At(b, 20, f.Width);
  Put32At(b, 24, f.PaperWidth);
  Put16At(b, 28, f.Colors);
  Put16At(b, 30, f.Bits);
  Put32At(b, 32, f.Pass);
  Put32At(b, 36, f.VsdMode);
  Put32At(b, 40, f.Reserved);
  Put32At(b, 44, f.Spare);
  return b;
}

inline std::vector<std::uint8_t> PrnLine(std::uint32_t index, std::uint32_t bytes) {
  std::vector<std::uint8_t> l(bytes, static_cast<std::uint8_t>(index));
  for (std::uint32_t i = 0; i < 4 && i < bytes; ++i) l[i] = static_cast<std::uint8_t>(index >> (8 * i));
  return l;
}

// Header plus lines 0..count-1.
inline std::vector<std::uint8_t> PrnFileBytes(const PrnFields& f, PrnFormat fmt, std::uint64_t count) {
  std::vector<std::uint8_t> b = PrnHeaderBytes(f, fmt);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto l = PrnLine(static_cast<std::uint32_t>(i), f.BytesPerLine);
    b.insert(b.end(), l.begin(), l.end());
  }
  return b;
}
inline std::vector<std::uint8_t> PrnWholeFile(const PrnFields& f, PrnFormat fmt = PrnFormat::kNative) {
  return PrnFileBytes(f, fmt, std::uint64_t{f.Colors} * f.Height);
}

inline std::uint32_t LineIndex(const std::vector<std::uint8_t>& l) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && i < l.size(); ++i) v |= std::uint32_t{l[i]} << (8 * i);
  return v;
}

// A temporary folder for one test.
class TempDir : public TempFolder {
public:
  TempDir() : TempFolder("palvor-prn") {}
};

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
}

}  // namespace palvor::test
