// TraceOut formats only when a sink is installed: the atomic flag keeps the
// discarding path to one load. A text that does not fit the stack buffer is
// formatted again into a string of its full length, so nothing is cut.
#include "platform/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace palvor::platform {
namespace {

std::atomic<bool> gHaveSink{false};
std::mutex gSinkMutex;  // guards gSink and serialises calls into it
TraceSink gSink;

}  // namespace

void TraceOut(const char* format, ...) {
  if (!gHaveSink.load(std::memory_order_acquire) || format == nullptr) return;

  char small[512];
  std::string text;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);

  std::lock_guard<std::mutex> g(gSinkMutex);
  if (gSink) gSink(text);
}

TraceSink SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> g(gSinkMutex);
  TraceSink old = std::exchange(gSink, std::move(sink));
  gHaveSink.store(static_cast<bool>(gSink), std::memory_order_release);
  return old;
}

TraceCapture::TraceCapture() {
  previous_ = SetTraceSink([this](std::string_view text) {
    std::lock_guard<std::mutex> g(mutex_);
    texts_.emplace_back(text);
  });
}

TraceCapture::~TraceCapture() { SetTraceSink(std::move(previous_)); }

std::vector<std::string> TraceCapture::texts() const {
  std::lock_guard<std::mutex> g(mutex_);
  return texts_;
}

bool TraceCapture::contains(std::string_view part) const {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& t : texts_)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace palvor::platform
