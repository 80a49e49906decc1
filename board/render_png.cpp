// libpng behind write_rgb_png. libpng reports errors by longjmp: nothing with
// a destructor lives between the setjmp and the calls that may jump, the row
// buffer is owned outside it and the FILE is closed on every path.
#include "board/render_png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace palvor::board {
namespace {

// Carries libpng's error text out of the longjmp back to write_rgb_png; it starts zero-filled, so
// it is a valid string even when no message arrives.
struct PngError {
  char text[256] = {};
};

// Registered as libpng's error handler: it copies the message, cut to 255 characters, then jumps
// back to the setjmp in write_stream, so it never returns.
void on_error(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngError*>(png_get_error_ptr(png));
  if (e != nullptr) std::snprintf(e->text, sizeof e->text, "%s", msg);
  png_longjmp(png, 1);
}
// Warnings are dropped; only errors end the write.
void on_warning(png_structp, png_const_charp) {}

// The libpng part; 1 written, 0 failed (message in err).
int write_stream(std::FILE* f, std::uint32_t width, std::uint32_t height, const PngRowFill& fill,
                 std::vector<std::uint8_t>& row, PngError& err) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(err.text, sizeof err.text, "cannot start the PNG writer");
    return 0;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(err.text, sizeof err.text, "cannot start the PNG writer");
    return 0;
  }
  // Entered again with a nonzero value when on_error jumps. The structs are freed here, and the
  // caller still closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The same row buffer is reused for every y, so fill must set all width x 3 bytes each time.
    fill(y, std::span<std::uint8_t>(row.data(), row.size()));
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 1;
}

}  // namespace

bool write_rgb_png(const std::string& path, std::uint32_t width, std::uint32_t height, const PngRowFill& fill,
                   std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error != nullptr) *error = m;
    return false;
  };
  // Zero sizes and sizes above libpng's user limits are refused before any file is touched.
  if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX)
    return fail("image size out of range");
  const std::string tmp = path + ".part";
  // The "x" flag makes the open fail if the file exists. A leftover .part is then removed and the
  // open is tried once more.
  std::FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (f == nullptr && errno == EEXIST) {
    std::remove(tmp.c_str());
    f = std::fopen(tmp.c_str(), "wbx");
  }
  if (f == nullptr) return fail("cannot create " + tmp + ": " + std::strerror(errno));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  PngError err;
  const int ok = write_stream(f, width, height, fill, row, err);
  // Flush and close run even after a failed write, so the FILE is released on every path. Either
  // one failing also discards the partial file.
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!ok || !flushed || !closed) {
    std::remove(tmp.c_str());
    // If libpng succeeded, the failure came from flush or close, so errno explains it; otherwise
    // libpng's own text is used.
    return fail(std::string("cannot write ") + path + ": " + (ok ? std::strerror(errno) : err.text));
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // errno is saved before remove can overwrite it.
    const std::string m = std::strerror(errno);
    std::remove(tmp.c_str());
    return fail("cannot rename " + tmp + " to " + path + ": " + m);
  }
  return true;
}

}  // namespace palvor::board
