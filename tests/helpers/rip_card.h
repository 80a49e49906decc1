// Small cards for the tests that print through the RIP stand-in: an image
// drawn pixel by pixel from a function, the job settings it is screened with,
// and the print file the RIP makes of it.
#pragma once
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tools/rip/rip.h"

namespace palvor::test {

// A width x height image whose pixel (x, y) has the colour rgb(x, y), each
// component taken modulo 256.
template <class Rgb>
rip::Image DrawImage(std::uint32_t width, std::uint32_t height, Rgb rgb) {
  rip::Image img;
  img.width = width;
  img.height = height;
  img.rgb.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<std::uint32_t, 3> c = rgb(x, y);
      for (const std::uint32_t v : c) img.rgb.push_back(static_cast<std::uint8_t>(v));
    }
  return img;
}

inline rip::JobSpec CardSpec(std::uint32_t colors, std::uint32_t xdpi, std::uint32_t ydpi) {
  rip::JobSpec spec;
  spec.colors = colors;
  spec.xdpi = xdpi;
  spec.ydpi = ydpi;
  return spec;
}

// Writes a binary grey-level PGM of width x height to path, for the RIP to
// read, whose pixel (x, y) is grey(x, y) modulo 256; false when it could not
// be written.
template <class Grey>
bool WritePgm(const std::string& path, std::uint32_t width, std::uint32_t height, Grey grey) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << " " << height << "\n255\n";
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) out.put(static_cast<char>(static_cast<std::uint8_t>(grey(x, y))));
  return static_cast<bool>(out.flush());
}

// The print file the RIP writes of img screened by spec.
inline std::vector<std::uint8_t> CardFile(const rip::Image& img, const rip::JobSpec& spec) {
  return rip::BuildPrintFile(rip::Screen(img, spec), spec);
}

}  // namespace palvor::test
