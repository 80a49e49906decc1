// Each slot owns the buffer of its last conversion and frees it when it is
// reused; the index of each ring wraps after the tenth slot.
#include "panel/text_rings.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "platform/ini.h"

namespace palvor::panel {

std::mutex gConvLock;

namespace {

template <typename Char>
struct Ring {
  std::array<std::unique_ptr<Char[]>, kRingSlots> slots;
  int next = 0;

  const Char* Keep(const std::basic_string<Char>& s) {
    auto& slot = slots[static_cast<size_t>(next)];
    slot = std::make_unique<Char[]>(s.size() + 1);  // zeroed
    std::copy(s.begin(), s.end(), slot.get());
    next = (next + 1) % kRingSlots;
    return slot.get();
  }
};

Ring<char16_t> gWideRing;
Ring<char> gAnsiRing;

}  // namespace

const char16_t* AnsiToWideRing(const char* text) {
  const std::u16string wide = platform::Utf8ToUtf16(text != nullptr ? text : "");
  std::lock_guard<std::mutex> lock(gConvLock);
  return gWideRing.Keep(wide);
}

const char* WideToAnsiRing(std::u16string_view text) {
  const std::string narrow = platform::Utf16ToUtf8(text);
  std::lock_guard<std::mutex> lock(gConvLock);
  return gAnsiRing.Keep(narrow);
}

}  // namespace palvor::panel
