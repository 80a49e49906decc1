// The demo's path with a small card: the test card through the driver
// functions to the board in the lab, rendered equal to the card and written as
// a PNG of the card's size, at 720 dpi across (mode 1) and 360 (mode 0); and
// the palvor-demo program itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/wire/board_fixture.h"
#include "tests/wire/lab_fixture.h"
#include "tools/demo/demo_print.h"
#include "tools/demo/test_card.h"

namespace palvor {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::uint32_t Be32(const std::string& b, std::size_t o) {
  return (std::uint32_t(std::uint8_t(b[o])) << 24) | (std::uint32_t(std::uint8_t(b[o + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[o + 2])) << 8) | std::uint8_t(b[o + 3]);
}

TEST(DemoCard, EveryPlaneCarriesEveryLevelAndTheOriginIsInked) {
  const demo::TestCard card = demo::DrawTestCard(96, 64);
  ASSERT_EQ(card.bytes_per_line, 24u);
  EXPECT_EQ(card.pixel(0, 0, 0), 3);
  EXPECT_EQ(card.pixel(0, 63, 95), 3);
  for (int p = 1; p < demo::kCardPlanes; ++p) {
    bool level[4] = {};
    for (std::uint32_t r = 0; r < card.height; ++r)
      for (std::uint32_t x = 0; x < card.width; ++x) level[card.pixel(p, r, x)] = true;
    EXPECT_TRUE(level[0] && level[1] && level[2] && level[3]) << "plane " << p;
  }
  const demo::TestCard odd = demo::DrawTestCard(37, 5);
  EXPECT_EQ(odd.width, 37u);
  EXPECT_EQ(odd.height, 16u);
  EXPECT_EQ(odd.bytes_per_line, 10u);
  EXPECT_EQ(odd.pixel(0, 0, 36), 3) << "the frame reaches the last column";
}

class DemoPrintWire : public lab::LabTest {
protected:
  void SetUp() override {
    lab::use_private_lock_dir();
    LabTest::SetUp();
  }
};

TEST_F(DemoPrintWire, TheCardPrintsThroughTheDriverAndRendersEqualToIt) {
  struct Case {
    std::uint32_t xdpi;
    std::uint32_t width, height;
  };
  for (const Case c : {Case{720, 120, 72}, Case{360, 77, 40}}) {
    SCOPED_TRACE("xdpi " + std::to_string(c.xdpi));
    char tmpl[] = "/tmp/palvor-demo-print-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, png = dir + "/card.png";
    const demo::TestCard card = demo::DrawTestCard(c.width, c.height);
    demo::DemoPrintOptions options;
    options.xdpi = c.xdpi;
    options.ydpi = 720;
    options.png_path = png;
    const demo::DemoPrintResult r = demo::PrintCardInLab(lab(), card, options);
    EXPECT_TRUE(r.printed) << r.error;
    EXPECT_TRUE(r.equal) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.mismatches, 0u);
    EXPECT_EQ(r.refused, 0u);
    EXPECT_GT(r.swaths, 1u);
    EXPECT_EQ(r.rendered_pixels, card.inked_pixels());
    ASSERT_TRUE(r.png_written) << r.error;
    const std::string bytes = ReadFile(png);
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(Be32(bytes, 16), card.width) << "the frame spans the card, nothing beyond it";
    EXPECT_EQ(Be32(bytes, 20), card.height);
    std::remove(png.c_str());
    rmdir(dir.c_str());
  }
}

// The RIP's way: palvor-rip sends the card as a print file to port 9100 of the
// host namespace, palvor-serve receives and prints it; the render equals the
// card as the driver's way does. A serve program that cannot run is reported.
TEST_F(DemoPrintWire, TheCardSentByTheRipToTheReceiverRendersEqualToIt) {
  const demo::TestCard card = demo::DrawTestCard(120, 48);
  demo::DemoPrintOptions options;
  options.rip_program = std::string(PALVOR_BIN_DIR) + "/tools/rip/palvor-rip";
  options.serve_program = std::string(PALVOR_BIN_DIR) + "/tools/palvor-serve";
  const demo::DemoPrintResult r = demo::PrintCardInLab(lab(), card, options);
  EXPECT_TRUE(r.printed) << r.error;
  EXPECT_TRUE(r.equal) << r.error;
  EXPECT_EQ(r.mismatches, 0u);
  EXPECT_EQ(r.rendered_pixels, card.inked_pixels());

  options.serve_program = "/nonexistent/palvor-serve";
  const demo::DemoPrintResult bad = demo::PrintCardInLab(lab(), card, options);
  EXPECT_FALSE(bad.printed);
  EXPECT_NE(bad.error.find("palvor-serve"), std::string::npos) << bad.error;
}

TEST_F(DemoPrintWire, AnUnwritablePngIsReportedAfterAGoodPrint) {
  const demo::TestCard card = demo::DrawTestCard(40, 16);
  demo::DemoPrintOptions options;
  options.png_path = "/nonexistent-dir/card.png";
  const demo::DemoPrintResult r = demo::PrintCardInLab(lab(), card, options);
  EXPECT_TRUE(r.printed && r.equal) << r.error;
  EXPECT_FALSE(r.png_written);
  EXPECT_NE(r.error.find("cannot write /nonexistent-dir/card.png"), std::string::npos) << r.error;
}

// The comparison sees one pixel that differs from what was printed.
TEST_F(DemoPrintWire, ARenderThatDiffersByOnePixelIsNotEqual) {
  const demo::TestCard card = demo::DrawTestCard(48, 32);
  demo::TestCard other = card;
  other.planes[3][10 * other.bytes_per_line + 5] ^= 0x0C;  // plane 3, row 10, column 21
  demo::DemoPrintOptions options;
  options.xdpi = 720;
  options.expected = &other;
  const demo::DemoPrintResult r = demo::PrintCardInLab(lab(), card, options);
  EXPECT_TRUE(r.printed) << r.error;
  EXPECT_FALSE(r.equal);
  EXPECT_EQ(r.mismatches, 1u);
}

// The palvor-demo program at full size: its own lab, the card at 720 x 720 dpi,
// the render where it says, equal to the card.
TEST(DemoProgram, PrintsTheCardAndSaysWhereTheRenderIs) {
  PALVOR_REQUIRE_LAB();
  lab::use_private_lock_dir();
  const std::string program = std::string(PALVOR_BIN_DIR) + "/tools/palvor-demo";
  const lab::RunResult bad = lab::run_program({program, "--frobnicate"});
  EXPECT_EQ(bad.status, 2) << bad.output;
  EXPECT_NE(bad.output.find("usage: palvor-demo [--png PATH]"), std::string::npos) << bad.output;

  char tmpl[] = "/tmp/palvor-demo-program-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, png = dir + "/card.png";
  const lab::RunResult run = lab::run_program({program, "--png", png}, std::chrono::minutes(5));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("demo: the board's render is at " + png + "\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("demo: the render equals the test card"), std::string::npos) << run.output;
  const std::string bytes = ReadFile(png);
  ASSERT_GE(bytes.size(), 24u) << run.output;
  EXPECT_EQ(Be32(bytes, 16), 1440u);
  EXPECT_EQ(Be32(bytes, 20), 1080u);
  std::remove(png.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace palvor
