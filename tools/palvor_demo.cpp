// palvor-demo: builds a lab (a host namespace and a board namespace joined by a
// veth pair), runs the virtual board in the board namespace, prints the six-plane
// test card at 720 x 720 dpi through the driver functions from the host
// namespace, and writes the board's render as a PNG. It says where the PNG is
// and whether the render equals the card. With --rip and --serve the card goes
// the RIP's way instead: palvor-rip sends it as a print file to port 9100 of
// the host namespace, where palvor-serve receives and prints it. The lab's destructor removes the
// namespaces, also when a step fails; scripts/demo sweeps up after a killed run.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/adapters.h"
#include "tools/demo/demo_print.h"
#include "tools/demo/test_card.h"
#include "tools/lab/lab.h"

namespace {

using namespace palvor;

constexpr std::uint32_t kCardWidth = 1440;   // 2 inches at 720 dpi
constexpr std::uint32_t kCardHeight = 1080;  // 1.5 inches

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: palvor-demo [--png PATH] [--rip PALVOR-RIP --serve PALVOR-SERVE]\n"
               "  prints a six-plane test card at 720 x 720 dpi to the virtual board in a\n"
               "  private lab and writes the board's render to PATH\n"
               "  (default: palvor-demo-card.png in the current folder); with --rip and\n"
               "  --serve the card goes from palvor-rip to palvor-serve's port 9100\n");
}

int run(const std::string& png, const std::string& rip, const std::string& serve) {
  std::string why;
  if (!lab::Lab::available(&why)) {
    std::fprintf(stderr, "palvor-demo: cannot build a lab: %s\n", why.c_str());
    return 2;
  }
  lab::Lab lab(1);
  std::printf("lab %s: host %s (%s, %s)  <->  board %s (%s, %s)\n", lab.name().c_str(), lab.host_if().c_str(),
              platform::mac_to_text(lab.host_mac()).c_str(), platform::ipv4_to_text(lab.host_ipv4()).c_str(),
              lab.board_if().c_str(), platform::mac_to_text(lab.board_mac()).c_str(),
              platform::ipv4_to_text(lab.board_ipv4()).c_str());

  const demo::TestCard card = demo::DrawTestCard(kCardWidth, kCardHeight);
  std::printf("test card: %u x %u pixels, 6 planes, %llu inked pixels\n", card.width, card.height,
              static_cast<unsigned long long>(card.inked_pixels()));
  demo::DemoPrintOptions options;
  options.png_path = png;
  options.verbose = true;
  options.rip_program = rip;
  options.serve_program = serve;
  if (!rip.empty()) std::printf("the card goes as a print file: palvor-rip -> port 9100 -> palvor-serve\n");
  const demo::DemoPrintResult r = demo::PrintCardInLab(lab, card, options);

  std::printf("board rendered %llu swaths; %llu pixels inked (card: %llu), %llu differ, %llu refused or stray\n",
              static_cast<unsigned long long>(r.swaths), static_cast<unsigned long long>(r.rendered_pixels),
              static_cast<unsigned long long>(r.card_pixels), static_cast<unsigned long long>(r.mismatches),
              static_cast<unsigned long long>(r.refused));
  if (!r.error.empty()) std::fprintf(stderr, "palvor-demo: %s\n", r.error.c_str());
  if (r.png_written) std::printf("demo: the board's render is at %s\n", png.c_str());
  if (!r.printed) {
    std::printf("demo: FAILED: the job did not print\n");
    return 1;
  }
  std::printf("%s\n", r.equal ? "demo: the render equals the test card"
                              : "demo: FAILED: the render differs from the test card");
  return r.equal && r.png_written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string png = "palvor-demo-card.png";
  std::string rip, serve;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      png = argv[++i];
    } else if (std::strcmp(argv[i], "--rip") == 0 && i + 1 < argc) {
      rip = argv[++i];
    } else if (std::strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
      serve = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (rip.empty() != serve.empty()) {
    Usage(stderr);
    return 2;
  }
  try {
    png = std::filesystem::absolute(png).string();
    return run(png, rip, serve);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "palvor-demo: %s\n", e.what());
    return 1;
  }
}
