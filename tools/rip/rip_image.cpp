// Image loading: libpng's simplified reader (which composes alpha over a
// background and converts every colour type to 8-bit RGB), and a small binary
// PGM/PPM reader whose sizes are checked against the bytes present.
#include <png.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "tools/rip/rip.h"

namespace palvor::rip {

namespace {

// 2^28 pixels, at 3 bytes each, bounds the RGB buffer at 768 MiB.
constexpr std::uint64_t kMaxPixels = 1ull << 28;

// libpng's simplified API requires the zeroed struct and the version before begin_read.
std::optional<Image> LoadPng(const std::string& path, std::string* error) {
  png_image p;
  std::memset(&p, 0, sizeof p);
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path.c_str())) {
    *error = p.message;
    return std::nullopt;
  }
  // The size is checked before any pixel buffer is allocated.
  if (std::uint64_t{p.width} * p.height > kMaxPixels) {
    png_image_free(&p);
    *error = "image too large";
    return std::nullopt;
  }
  p.format = PNG_FORMAT_RGB;
  Image img;
  img.width = p.width;
  img.height = p.height;
  // PNG_IMAGE_SIZE depends on p.format, so the format must be set before this line.
  img.rgb.resize(PNG_IMAGE_SIZE(p));
  png_color white{255, 255, 255};
  // Alpha is composed over the white background. A row stride of 0 means tightly packed rows, and
  // no colour map is used.
  if (!png_image_finish_read(&p, &white, img.rgb.data(), 0, nullptr)) {
    *error = p.message;
    png_image_free(&p);
    return std::nullopt;
  }
  return img;
}

// P5 (grey) or P6 (RGB), maxval 255, one whitespace after the maxval.
std::optional<Image> LoadPnm(const std::vector<std::uint8_t>& b, std::string* error) {
  // Starts after the two-byte "P5" or "P6" magic.
  std::size_t at = 2;
  // Skips whitespace and '#' comment lines, then reads digits. Accumulation stops once the value
  // reaches 2^30, which the size checks below then refuse.
  auto number = [&](std::uint64_t* out) {
    for (;;) {
      while (at < b.size() && std::isspace(b[at])) ++at;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
        continue;
      }
      break;
    }
    std::uint64_t v = 0;
    const std::size_t start = at;
    while (at < b.size() && std::isdigit(b[at]) && v < (1u << 30)) v = v * 10 + (b[at++] - '0');
    *out = v;
    return at > start;
  };
  std::uint64_t w = 0, h = 0, maxval = 0;
  // at >= b.size() means no byte follows the maxval.
  if (!number(&w) || !number(&h) || !number(&maxval) || at >= b.size()) {
    *error = "bad PNM header";
    return std::nullopt;
  }
  ++at;
  const bool colour = b[1] == '6';
  if (maxval != 255 || w == 0 || h == 0 || w * h > kMaxPixels) {
    *error = "unsupported PNM (maxval 255, up to 2^28 pixels)";
    return std::nullopt;
  }
  const std::uint64_t need = w * h * (colour ? 3 : 1);
  // Safe from wrap because the check above left at < b.size().
  if (b.size() - at < need) {
    *error = "PNM shorter than its size";
    return std::nullopt;
  }
  Image img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.rgb.resize(w * h * 3);
  for (std::uint64_t i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) img.rgb[i * 3 + c] = b[at + (colour ? i * 3 + c : i)];
  return img;
}

}  // namespace

// The first 8 bytes are sniffed. P5/P6 files are read whole into memory; anything else is closed
// and handed to libpng by path.
std::optional<Image> LoadImage(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  char magic[8] = {};
  in.read(magic, sizeof magic);
  if (in.gcount() >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6')) {
    in.seekg(0);
    std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadPnm(b, error);
  }
  in.close();
  return LoadPng(path, error);
}

}  // namespace palvor::rip
