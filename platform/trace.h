// Developer traces. TraceOut is the one printf-style trace routine of the whole
// program; by default it discards its output without formatting it. A test (or a
// debugging session) installs a sink to see the texts: TraceCapture collects
// them for the life of the object.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace palvor::platform {

[[gnu::format(printf, 1, 2)]] void TraceOut(const char* format, ...);

// Receives each formatted text whole, never cut. Called on the tracing thread,
// one call at a time.
using TraceSink = std::function<void(std::string_view text)>;

// Installs sink (empty: discard again) and returns the one it replaces.
TraceSink SetTraceSink(TraceSink sink);

// Collects every trace text while it lives, then puts back the sink it replaced.
class TraceCapture {
public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> texts() const;
  // True when some text contains part.
  bool contains(std::string_view part) const;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  TraceSink previous_;
};

}  // namespace palvor::platform
