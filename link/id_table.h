// Allocation of message tags (1..254) and message ids (1..32,767): a usage table,
// a cursor that moves one entry per step and wraps after the last usable entry, and
// the value released last, which is refused once when the cursor reaches it so that
// a late answer to the previous message cannot match a new one. A refusal moves the
// cursor past that entry; the next allocation takes the following one.
// Used under the session's send lock; no locking of its own.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace palvor::link {

template <std::size_t TableSize, std::size_t UsableEntries, class Value>
class IdTable {
  static_assert(UsableEntries <= TableSize);

public:
  // A value, or 0 when none can be had.
  Value Allocate() {
    for (std::size_t step = 0; step < UsableEntries; ++step) {
      const std::size_t e = cursor_;
      cursor_ = (cursor_ + 1 == UsableEntries) ? 0 : cursor_ + 1;
      if (used_[e] != 0) continue;
      if (e + 1 == last_) return 0;  // the value released last: refused once
      used_[e] = 1;
      return static_cast<Value>(e + 1);
    }
    return 0;
  }

  // Frees the value; it becomes the last value. 0 and values out of range are ignored.
  void Release(Value v) {
    if (v == 0 || v > UsableEntries) return;
    used_[v - 1] = 0;
    last_ = v;
  }

  Value Last() const { return last_; }
  bool InUse(Value v) const { return v != 0 && v <= UsableEntries && used_[v - 1] != 0; }
  std::size_t Cursor() const { return cursor_; }
  void Reset() {
    used_.fill(0);
    cursor_ = 0;
    last_ = 0;
  }

private:
  std::array<std::uint8_t, TableSize> used_{};
  std::size_t cursor_ = 0;
  Value last_ = 0;
};

// 255 entries, of which entry 254 is never used: tags 1..254.
using TagTable = IdTable<255, 254, std::uint8_t>;
// 32,767 entries: ids 1..32,767.
using MessageIdTable = IdTable<32767, 32767, std::uint16_t>;

}  // namespace palvor::link
