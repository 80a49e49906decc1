// Input helpers of the fuzz harnesses: a cursor over the fuzzer's bytes that
// hands out numbers and length-prefixed records (a little-endian 16-bit length,
// clamped to what is left and to a frame's size, then that many bytes), so that
// one input can be a sequence of frames. The seed files use the same layout.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace palvor::fuzz {

inline constexpr std::size_t kMaxRecord = 1514;

class Input {
public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

  bool empty() const { return left_ == 0; }

  std::uint8_t u8() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }

  // The next record (empty when nothing is left).
  std::span<const std::uint8_t> record(std::size_t max = kMaxRecord) {
    const std::size_t n = std::min<std::size_t>({u16(), left_, max});
    return take(n);
  }
  std::span<const std::uint8_t> rest() { return take(left_); }

private:
  std::span<const std::uint8_t> take(std::size_t n) {
    std::span<const std::uint8_t> s(p_, n);
    p_ += n;
    left_ -= n;
    return s;
  }

  const std::uint8_t* p_;
  std::size_t left_;
};

}  // namespace palvor::fuzz
