// The RIP stand-in's library: images in (PNG through libpng, or binary PGM),
// ink planes out in the engine's order (Y, M, C, K, LC, LM, W, V, LK, LLK; the
// first Colors of them), screened to 2- or 1-bit pixels by an ordered dither,
// and print files in each header format. It writes its own headers and shares
// no code with the reader, so a misreading on either side shows.
//
// Ink from the picture: C, M, Y from the inverted R, G, B with the grey part
// taken out as K; W and V lie under every inked pixel; the light inks stay
// empty. A grey image is K alone.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palvor::rip {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
};

// Loads a PNG (any colour type, 8 or 16 bits, alpha composed over white) or a
// binary PGM/PPM (P5/P6, maxval 255). nullopt with *error set on failure.
std::optional<Image> LoadImage(const std::string& path, std::string* error);

inline constexpr std::uint32_t kMaxColors = 10;
enum Plane : std::uint32_t { kY, kM, kC, kK, kLC, kLM, kW, kV, kLK, kLLK };

enum class Format { kNative, kFyft, kAbcd, kVura };

struct JobSpec {
  std::uint32_t colors = 4;
  std::uint32_t bits = 2;  // pixel depth of the lines: 2 or 1
  std::uint32_t xdpi = 720;
  std::uint32_t ydpi = 720;
  std::uint32_t pass = 4;
  std::uint32_t vsd_mode = 0;
  Format format = Format::kNative;
};

// The job's lines in file order (row by row, Colors lines each).
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t colors = 0;
  std::uint32_t bytes_per_line = 0;
  std::vector<std::uint8_t> lines;  // height x colors x bytes_per_line
  const std::uint8_t* line(std::uint32_t row, std::uint32_t color) const {
    return lines.data() + (std::size_t{row} * colors + color) * bytes_per_line;
  }
};

// Ink amount 0..255 of one plane at one pixel.
std::uint8_t InkOf(const Image& img, std::uint32_t x, std::uint32_t y, std::uint32_t plane);
// Screens the image into lines: 2 bits a pixel (first pixel in bits 7-6) or 1
// bit (first pixel in bit 7).
Raster Screen(const Image& img, const JobSpec& spec);

// The header fields of a job.
struct Header {
  std::uint32_t magic, xdpi, ydpi, bytes_per_line, height, width, paper_width;
  std::uint16_t colors, bits;
  std::uint32_t pass, vsd_mode, reserved;
};
Header HeaderOf(const Raster& r, const JobSpec& spec);
// The header bytes in the chosen format (48, or 84 for "VURA").
std::vector<std::uint8_t> EncodeHeader(const Header& h, Format f);

// Hostile variants of a print file.
struct Hostile {
  std::optional<std::uint64_t> truncate_at;  // keep only this many bytes
  std::optional<std::uint32_t> claim_height; // header announces another height
  bool bad_magic = false;
  std::uint64_t surplus = 0;                 // extra bytes after the raster
};
std::vector<std::uint8_t> BuildPrintFile(const Raster& r, const JobSpec& spec, const Hostile& h = {});

// A board's render (its PNG) of a grey job against the job's K plane.
struct RenderComparison {
  bool grey = false;              // the render holds only the grey levels of K
  std::uint64_t differing = 0;    // pixels that differ once both are aligned
  std::uint64_t inked_job = 0;    // inked K pixels of the job
  std::uint64_t inked_render = 0; // inked pixels of the render
  bool equal() const { return grey && differing == 0 && inked_job > 0; }
};
RenderComparison CompareGreyRender(const Image& render, const Raster& r);

}  // namespace palvor::rip
