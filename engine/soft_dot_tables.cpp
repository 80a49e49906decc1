// Unpacks the committed feathering masks once, on first use: A from its hex
// digits, B as A's byte-wise complement.
#include "engine/soft_dot_tables.h"

#include <vector>

#include "engine/mask_table_data.h"

namespace palvor::engine {

namespace {

// Owns the unpacked bytes, so the pointers View hands out stay valid as long as the statics
// holding these pairs.
struct UnpackedPair {
  std::vector<std::uint8_t> A, B;
  std::uint32_t Rows = 0, Width = 0;
};

UnpackedPair Unpack(const char* digits, std::uint32_t rows, std::uint32_t width) {
  UnpackedPair u;
  u.Rows = rows;
  u.Width = width;
  // One digit per byte: the digit string must hold at least rows x width characters.
  const std::size_t n = std::size_t{rows} * width;
  u.A.resize(n);
  u.B.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    u.A[i] = mask_data::ExpandMaskDigit(digits[i]);
    // B is the bitwise complement of A, so each 2-bit mask kept in one is dropped in the other.
    u.B[i] = static_cast<std::uint8_t>(0xFF - u.A[i]);
  }
  return u;
}

SoftMaskPair View(const UnpackedPair& u) { return {u.A.data(), u.B.data(), u.Rows, u.Width}; }

}  // namespace

SoftMaskPair SoftMask180(std::uint8_t level) {
  // Function-local statics: each level is unpacked only on the first call, and C++ makes that
  // first initialisation thread-safe.
  static const UnpackedPair l0 = Unpack(mask_data::kSoft180Level0, 51, 900);
  static const UnpackedPair l1 = Unpack(mask_data::kSoft180Level1, 36, 900);
  static const UnpackedPair l2 = Unpack(mask_data::kSoft180Level2, 54, 900);
  // Any level other than 0 or 1 selects level 2.
  return View(level == 0 ? l0 : level == 1 ? l1 : l2);
}

SoftMaskPair SoftMask90(std::uint8_t level) {
  static const UnpackedPair l0 = Unpack(mask_data::kSoft90Level0, 40, 512);
  static const UnpackedPair l1 = Unpack(mask_data::kSoft90Level1, 32, 512);
  static const UnpackedPair l2 = Unpack(mask_data::kSoft90Level2, 16, 512);
  return View(level == 0 ? l0 : level == 1 ? l1 : l2);
}

SoftMaskPair SoftMask48x128() {
  static const UnpackedPair p = Unpack(mask_data::kSoft48x128, 48, 128);
  return View(p);
}

}  // namespace palvor::engine
