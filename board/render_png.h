// The PNG file of the board's render: the one file of board/ that talks to
// libpng. Rows are produced by the caller one at a time, so no whole image is
// held twice.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace palvor::board {

// Fills one row of width x 3 RGB bytes for row y.
using PngRowFill = std::function<void(std::uint32_t y, std::span<std::uint8_t> rgb)>;

// Writes an 8-bit RGB PNG to path (through a temporary file beside it, renamed
// into place when complete). False with a message on failure.
bool write_rgb_png(const std::string& path, std::uint32_t width, std::uint32_t height, const PngRowFill& fill,
                   std::string* error);

}  // namespace palvor::board
