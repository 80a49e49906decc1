// The demo's print: a test card through the driver functions from the lab's
// host namespace to the virtual board in its board namespace, whose renderer
// rebuilds what was printed. The render is compared with the card pixel by
// pixel and written as a PNG. Shared by palvor-demo and its wire test.
#pragma once
#include <cstdint>
#include <string>

#include "tools/demo/test_card.h"
#include "tools/lab/lab.h"

namespace palvor::demo {

struct DemoPrintOptions {
  std::uint32_t xdpi = 720;
  std::uint32_t ydpi = 720;
  std::string png_path;  // where the board's render goes; empty: not written
  bool verbose = false;  // progress lines on stdout
  const TestCard* expected = nullptr;  // what the render is compared with; nullptr: the printed card
  // Both set: the card goes as a print file from palvor-rip to palvor-serve's
  // receiver on port 9100 (demo_rip.h) in place of the driver calls.
  std::string rip_program;
  std::string serve_program;
};

struct DemoPrintResult {
  bool printed = false;        // every driver call succeeded
  bool equal = false;          // the render equals the card, every inked pixel printed once
  std::uint64_t card_pixels = 0;      // inked pixels of the card
  std::uint64_t rendered_pixels = 0;  // inked pixels of the render, all planes
  std::uint64_t mismatches = 0;       // card pixels rendered with another value or count
  std::uint64_t swaths = 0;           // swaths the board rendered
  std::uint64_t refused = 0;          // swaths the board refused or stray bits it found
  bool png_written = false;
  std::string error;           // why it failed, when it did
};

// Prints card in layout 4, every swath forward, through the driver functions
// (or through the receiver, see the options); the lab must have a board
// namespace and no board running in it.
DemoPrintResult PrintCardInLab(lab::Lab& lab, const TestCard& card, const DemoPrintOptions& options);

}  // namespace palvor::demo
