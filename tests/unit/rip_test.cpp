// The RIP stand-in: images in, screened planes in the engine's order, and its
// print files read back by the services' reader (the two share no code).
#include <png.h>

#include <functional>

#include "services/print_file.h"
#include "tests/unit/prn_fixture.h"
#include "tools/rip/rip.h"

namespace palvor::test {
namespace {

// Builds a w by h image of one colour as packed RGB triples in row order, so the buffer holds w *
// h * 3 bytes.
rip::Image Flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  rip::Image img;
  img.width = w;
  img.height = h;
  for (std::uint32_t i = 0; i < w * h; ++i) img.rgb.insert(img.rgb.end(), {r, g, b});
  return img;
}

// Each row names a colour and the planes it must fill completely; every other of the ten planes
// must stay empty. By these rows white inks nothing, each inked colour also fills kW and kV, and
// red fills both kM and kY.
TEST(RipTest, FlatColoursFillTheirPlanesOnly) {
  struct Row {
    const char* name;
    std::uint8_t r, g, b;
    std::vector<std::uint32_t> full;  // planes all dots, the rest empty
  } rows[] = {
      {"white", 255, 255, 255, {}},
      {"black", 0, 0, 0, {rip::kK, rip::kW, rip::kV}},
      {"cyan", 0, 255, 255, {rip::kC, rip::kW, rip::kV}},
      {"magenta", 255, 0, 255, {rip::kM, rip::kW, rip::kV}},
      {"yellow", 255, 255, 0, {rip::kY, rip::kW, rip::kV}},
      {"red", 255, 0, 0, {rip::kM, rip::kY, rip::kW, rip::kV}},
  };
  for (const Row& row : rows) {
    // Both depths are checked: ten pixels take 20 bits at 2 bits per pixel (3 bytes) and 10 bits
    // at 1 bit (2 bytes).
    for (std::uint32_t bits : {2u, 1u}) {
      SCOPED_TRACE(std::string(row.name) + " bits " + std::to_string(bits));
      rip::JobSpec spec;
      spec.colors = 10;
      spec.bits = bits;
      const rip::Raster r = rip::Screen(Flat(10, 3, row.r, row.g, row.b), spec);
      ASSERT_EQ(r.bytes_per_line, bits == 2 ? 3u : 2u);
      // The raster holds every plane of every row: 3 rows times 10 planes times bytes per line, so
      // 90 bytes at 2 bits.
      ASSERT_EQ(r.lines.size(), 3u * 10 * r.bytes_per_line);
      // Ten pixels: the last byte holds only the pixels that exist.
      const std::vector<std::uint8_t> full = bits == 2 ? std::vector<std::uint8_t>{0xFF, 0xFF, 0xF0}
                                                       : std::vector<std::uint8_t>{0xFF, 0xC0};
      // Pixels fill each byte from its top bits, so the unused tail bits of the last byte must be
      // zero even in a full plane: 0xF0 holds two 2-bit pixels and 0xC0 holds two 1-bit pixels.
      const std::vector<std::uint8_t> empty(r.bytes_per_line, 0);
      for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t c = 0; c < 10; ++c) {
          // A plane counts as full only if its index is listed in the row.
          const bool want_full = std::find(row.full.begin(), row.full.end(), c) != row.full.end();
          EXPECT_EQ(std::vector<std::uint8_t>(r.line(y, c), r.line(y, c) + r.bytes_per_line), want_full ? full : empty)
              << "row " << y << " plane " << c;
        }
    }
  }
}

// No bits are set, so this uses the default depth, which the 2-bit reads below assume.
TEST(RipTest, MidGreyDithersToItsShareOfDots) {
  rip::JobSpec spec;
  spec.colors = 4;
  const rip::Raster r = rip::Screen(Flat(16, 16, 128, 128, 128), spec);
  // K 127 of 255 at 3 levels: levels 1 and 2 over each 4x4 cell, mean 1.5 (half).
  std::uint32_t sum = 0;
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t i = 0; i < r.bytes_per_line; ++i) {
      const std::uint8_t b = r.line(y, rip::kK)[i];
      // Each byte carries four 2-bit levels, and every one of them is added up.
      for (int s = 0; s < 8; s += 2) sum += (b >> s) & 3;
    }
  // 256 pixels at a mean level of 1.5 give 384.
  EXPECT_EQ(sum, 16u * 16u * 3 / 2);
}

// One raster is written in each of the four formats to the same path, each write replacing the
// last, and every file must read back with the same fields and pixel bytes.
TEST(RipTest, EveryFormatReadsBackAsTheSameJob) {
  rip::JobSpec spec;
  spec.colors = 6;
  spec.xdpi = 720;
  spec.ydpi = 1080;
  spec.pass = 6;
  spec.vsd_mode = 2;
  const rip::Raster r = rip::Screen(Flat(37, 5, 10, 200, 90), spec);
  TempDir dir;
  for (rip::Format f : {rip::Format::kNative, rip::Format::kFyft, rip::Format::kAbcd, rip::Format::kVura}) {
    SCOPED_TRACE(static_cast<int>(f));
    spec.format = f;
    const std::string p = dir.file("card.prt");
    WriteBytes(p, rip::BuildPrintFile(r, spec));
    services::PrnFileHeader h;
    std::size_t len = 0;
    auto file = services::OpenPrintFile(p, &h, &len);
    ASSERT_TRUE(file);
    // Only the fyft file keeps its own magic; the reader reports the other three formats with the
    // native magic.
    EXPECT_EQ(h.PrnHeaderMagic, f == rip::Format::kFyft ? services::kPrnMagicFyft : services::kPrnMagicNative);
    EXPECT_EQ(h.XDPI, 720u);
    EXPECT_EQ(h.YDPI, 1080u);
    EXPECT_EQ(h.Width, 37u);
    EXPECT_EQ(h.Height, 5u);
    EXPECT_EQ(h.Colors, 6u);
    // 37 pixels at two bits are 74 bits, which rounds up to 10 bytes, while the header's Bits
    // field reads 1 for this depth.
    EXPECT_EQ(h.BytesPerLine, 10u);
    EXPECT_EQ(h.Bits, 1u);
    EXPECT_EQ(h.Pass, 6u);
    EXPECT_EQ(h.VsdMode, 2u);
    // The buffer is one byte longer than the pixel data, so a read that returns exactly
    // lines.size() shows the file carries no trailing bytes; that spare byte is dropped before the
    // comparison.
    std::vector<std::uint8_t> rest(r.lines.size() + 1);
    EXPECT_EQ(file->Read(rest), r.lines.size());
    rest.pop_back();
    EXPECT_EQ(rest, r.lines);
  }
}

TEST(RipTest, HostileFilesAreWhatTheySay) {
  rip::JobSpec spec;
  const rip::Raster r = rip::Screen(Flat(8, 4, 0, 0, 0), spec);
  // A native file is its 48-byte header followed by the raster.
  const std::size_t whole = 48 + r.lines.size();
  rip::Hostile h;
  h.truncate_at = 50;
  EXPECT_EQ(rip::BuildPrintFile(r, spec, h).size(), 50u);
  h = {};
  h.surplus = 7;
  EXPECT_EQ(rip::BuildPrintFile(r, spec, h).size(), whole + 7);
  h = {};
  // Only the header's height changes, while the data still holds 4 rows; the header converts and
  // reports the claimed 9.
  h.claim_height = 9;
  auto b = rip::BuildPrintFile(r, spec, h);
  auto hdr = services::ConvertPrnHeader(b);
  ASSERT_TRUE(hdr);
  EXPECT_EQ(hdr->Height, 9u);
  h = {};
  h.bad_magic = true;
  EXPECT_FALSE(services::ConvertPrnHeader(rip::BuildPrintFile(r, spec, h)));
}

// The PNG has three pixels: opaque black, opaque red, and one with alpha 0 that must load as white
// whatever its colour bytes say.
TEST(RipTest, LoadsPngAndPnm) {
  TempDir dir;
  // PNG with alpha: transparent pixels are white paper.
  const std::uint8_t rgba[] = {0, 0, 0, 255, 255, 0, 0, 255, 9, 9, 9, 0};
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = 3;
  p.height = 1;
  p.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&p, dir.file("a.png").c_str(), 0, rgba, 0, nullptr));
  std::string err;
  auto png = rip::LoadImage(dir.file("a.png"), &err);
  ASSERT_TRUE(png) << err;
  EXPECT_EQ(png->rgb, (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 255, 255, 255}));

  // A binary PGM with a comment line; each grey byte is spread to three equal channels.
  const std::string pgm = "P5\n# card\n2 2\n255\n";
  std::vector<std::uint8_t> b(pgm.begin(), pgm.end());
  b.insert(b.end(), {0, 64, 128, 255});
  WriteBytes(dir.file("a.pgm"), b);
  auto grey = rip::LoadImage(dir.file("a.pgm"), &err);
  ASSERT_TRUE(grey) << err;
  EXPECT_EQ(grey->width, 2u);
  EXPECT_EQ(grey->rgb, (std::vector<std::uint8_t>{0, 0, 0, 64, 64, 64, 128, 128, 128, 255, 255, 255}));
  // Sizes larger than the pixels present are refused.
  b.pop_back();
  WriteBytes(dir.file("short.pgm"), b);
  EXPECT_FALSE(rip::LoadImage(dir.file("short.pgm"), &err));
  EXPECT_FALSE(rip::LoadImage(dir.file("missing.png"), &err));
}

// The board's PNG of a grey job against the job: the render drawn from the
// job's K plane at an offset equals it; each fault shows.
TEST(RipTest, GreyRenderComparesWithTheJob) {
  // A grey ramp that changes along both axes, so the K plane has both inked and blank pixels in
  // its last row.
  rip::Image ramp;
  ramp.width = 24;
  ramp.height = 6;
  for (std::uint32_t y = 0; y < ramp.height; ++y)
    for (std::uint32_t x = 0; x < ramp.width; ++x) {
      const auto v = static_cast<std::uint8_t>(x * 10 + y * 7);
      ramp.rgb.insert(ramp.rgb.end(), {v, v, v});
    }
  rip::JobSpec spec;
  spec.colors = 6;
  const rip::Raster r = rip::Screen(ramp, spec);
  // Reads a pixel's K level: four pixels per byte with the first in the top bits, so x = 5 is byte
  // 1 shifted right by 4.
  auto k = [&](std::uint32_t y, std::uint32_t x) { return (r.line(y, rip::kK)[x / 4] >> (6 - 2 * (x % 4))) & 3; };
  // The render as the board draws it: 5 rows and 7 columns in, grey levels.
  auto render = [&] {
    rip::Image img;
    img.width = r.width + 10;
    img.height = r.height + 8;
    img.rgb.assign(std::size_t{img.width} * img.height * 3, 255);
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x) {
        // Level 0 to 3 maps to grey 255, 170, 85 and 0.
        const auto g = static_cast<std::uint8_t>(255 - 85 * k(y, x));
        // The job is placed 5 rows down and 7 columns in, on a white canvas 10 wider and 8 taller
        // than the job.
        std::fill_n(&img.rgb[((y + 5) * img.width + x + 7) * 3], 3, g);
      }
    return img;
  };
  auto set = [](rip::Image& img, std::uint32_t y, std::uint32_t x, std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
    std::uint8_t* p = &img.rgb[(y * img.width + x) * 3];
    p[0] = r8;
    p[1] = g8;
    p[2] = b8;
  };
  // The first inked pixel of the job's last row, and a blank one.
  std::uint32_t inked_x = 0, blank_x = 0;
  while (k(r.height - 1, inked_x) == 0) ++inked_x;
  while (k(r.height - 1, blank_x) != 0) ++blank_x;
  // The canvas row that holds the job's last row.
  const std::uint32_t last = r.height - 1 + 5;

  struct Case {
    const char* what;
    std::function<void(rip::Image&)> change;
    bool grey;
    std::uint64_t differing;
  };
  // Single-pixel faults each add one differing pixel, including an 85 grey dot in the corner
  // outside the job. A grey of 200, which no level maps to, or any non-grey colour makes the
  // render not grey, and then the pixel count is not checked.
  const std::vector<Case> cases = {
      {"as drawn", [](rip::Image&) {}, true, 0},
      {"a dot missing", [&](rip::Image& i) { set(i, last, inked_x + 7, 255, 255, 255); }, true, 1},
      {"a dot too many", [&](rip::Image& i) { set(i, last, blank_x + 7, 0, 0, 0); }, true, 1},
      {"a dot outside the job", [&](rip::Image& i) { set(i, i.height - 1, i.width - 1, 85, 85, 85); }, true, 1},
      {"a level that is no K value", [&](rip::Image& i) { set(i, 0, 0, 200, 200, 200); }, false, 0},
      {"a colour", [&](rip::Image& i) { set(i, 0, 0, 255, 225, 0); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rip::Image img = render();
    c.change(img);
    const rip::RenderComparison got = rip::CompareGreyRender(img, r);
    EXPECT_EQ(got.grey, c.grey);
    if (!c.grey) continue;
    EXPECT_EQ(got.differing, c.differing);
    EXPECT_EQ(got.equal(), c.differing == 0);
    EXPECT_GT(got.inked_job, 0u);
  }
  // On an all-white render every inked job pixel is missing, so the difference count equals the
  // inked count.
  rip::Image blank = render();
  std::fill(blank.rgb.begin(), blank.rgb.end(), 255);
  const rip::RenderComparison none = rip::CompareGreyRender(blank, r);
  EXPECT_FALSE(none.equal());
  EXPECT_EQ(none.differing, none.inked_job);
}

}  // namespace
}  // namespace palvor::test
