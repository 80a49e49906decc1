// The board runs in-process (its capture thread in the board namespace) with
// the command table and a renderer that takes the job from the print start (at
// 720 dpi across, layout 4 prints in mode 1: half the columns a pass); the
// driver calls run in the host namespace. Both sides hold the same parameter
// block (layout 4, firmware 700, no feathering, direction code 10), so the
// board places the pixels where the host meant them. The card's top-left pixel
// in plane 0 is inked and fixes the origin on the render.
#include "tools/demo/demo_print.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "board/board.h"
#include "board/board_controller.h"
#include "board/swath_render.h"
#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/job_buffers.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_link.h"
#include "link/notifier.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "link/tx_thread.h"
#include "link/tx_transport.h"
#include "tools/demo/demo_rip.h"

namespace palvor::demo {
namespace {

// Written both into the host block's version field and into the board's firmware_version, so the
// two sides report the same firmware.
constexpr std::uint16_t kFirmware = 700;
constexpr std::uint8_t kLayout = 4;
// These go into the host block's print-direction and output-mode bytes; the board copies that
// block, so a change here reaches both sides.
constexpr std::uint8_t kForwardOnly = 10;
constexpr std::uint8_t kNoFeathering = 3;

// Keeps the driver's message boxes: the first one says why a job failed.
class KeptNotifier : public link::Notifier {
public:
  // Only the first box is kept, caption first, so later follow-on messages cannot overwrite the
  // cause; the lock lets this and first() run on different threads.
  void MessageBox(std::string_view text, std::string_view caption) override {
    std::lock_guard<std::mutex> l(mu_);
    if (first_.empty()) first_ = std::string(caption) + ": " + std::string(text);
  }
  // Returns a copy taken under the lock; empty when no box was shown.
  std::string first() const {
    std::lock_guard<std::mutex> l(mu_);
    return first_;
  }

private:
  mutable std::mutex mu_;
  std::string first_;
};

void ResetHostState() {
  engine::ResetEngine();
}

// The host's parameter block as a decoded one from this board.
void SetHostBlock() {
  // Zeroing first leaves every field not set below at zero; this must run before the controller
  // copies the block at the start of PrintCardInLab.
  link::gPrinterPara.fill(0);
  link::gPrinterPara[link::para_off::kDecoded] = 1;
  link::gPrinterPara[link::para_off::kRev0] = kLayout;  // head layout nibble; bit 6 clear: leading rows
  link::gPrinterPara[link::para_off::kOutputMode] = kNoFeathering;
  link::gPrinterPara[link::para_off::kPrintDir] = kForwardOnly;
  link::bytes_le::put16(link::gPrinterPara.data(), link::para_off::kVersion, kFirmware);
}

// The origin is the first inked pixel in plane 0's top row, and every plane is checked at that
// offset: if the render starts at column 37, card pixel (r, x) is compared with render pixel (top
// + r, 37 + x). An inked pixel whose ink count is not exactly 1 counts as a mismatch even when its
// value is right.
void Compare(const board::SwathRenderer& renderer, const TestCard& card, DemoPrintResult& out) {
  const board::Canvas c0 = renderer.canvas(0);
  if (c0.empty()) {
    if (out.error.empty()) out.error = "the board rendered nothing in plane 0";
    return;
  }
  const std::int64_t top = c0.top();
  std::int64_t left = -1;
  for (std::int64_t x = 0; x < c0.width() && left < 0; ++x)
    if (c0.pixel(top, x) != 0) left = x;
  if (left < 0) {
    if (out.error.empty()) out.error = "no origin on the render";
    return;
  }
  for (int p = 0; p < kCardPlanes; ++p) {
    const board::Canvas cv = renderer.canvas(p);
    for (std::uint32_t r = 0; r < card.height; ++r)
      for (std::uint32_t x = 0; x < card.width; ++x) {
        const std::uint8_t want = card.pixel(p, r, x);
        if (cv.pixel(top + r, left + x) != want || (want != 0 && cv.ink(top + r, left + x) != 1)) ++out.mismatches;
      }
    // Counts the whole canvas, so ink outside the card area makes the totals differ even with no
    // mismatches.
    out.rendered_pixels += cv.inked_pixels();
  }
  out.card_pixels = card.inked_pixels();
  // Reads out.refused, which the caller fills from the render stats before calling Compare.
  out.equal = out.mismatches == 0 && out.rendered_pixels == out.card_pixels && out.refused == 0;
}

}  // namespace

DemoPrintResult PrintCardInLab(lab::Lab& lab, const TestCard& card, const DemoPrintOptions& options) {
  DemoPrintResult out;
  auto say = [&](const char* what) {
    if (options.verbose) std::printf("%s\n", what);
  };

  // The board works the job out of its print-start command, as the palvor-board
  // program does.
  board::SwathRenderer renderer;
  // Engine reset, host block, then board block copied from it: this order keeps both blocks
  // identical.
  ResetHostState();
  SetHostBlock();
  board::BoardController controller;
  controller.set_renderer(&renderer);
  controller.with_params([](board::ParaStore& p) {
    std::copy(link::gPrinterPara.begin(), link::gPrinterPara.end(), p.block.begin());
    p.firmware_version = kFirmware;
  });

  board::BoardConfig config;
  config.ifname = lab.board_if();
  config.ip = lab.board_ipv4();
  config.mac = lab.board_mac();
  board::Board board(config);
  board.set_behaviour(board::controller_behaviour(controller));
  std::string err;
  // Starts the board inside board namespace 0; on failure nothing else has been started.
  if (!lab.in_board(0, [&] { return board.start(&err); })) {
    out.error = "the board did not start: " + err;
    return out;
  }
  say("board running in its namespace, rendering every swath it takes");

  KeptNotifier notifier;
  link::SetTxTransport(nullptr);
  // Installed before any driver call and removed again before this local notifier goes out of
  // scope.
  link::SetNotifier(&notifier);
  engine::JobProp job;
  job.Signature = engine::kJobSignature;
  job.XDPI = options.xdpi;
  job.YDPI = options.ydpi;
  job.Width = card.width;
  job.BytesPerLine = card.bytes_per_line;
  job.Height = card.height;
  job.Colors = kCardPlanes;
  job.Bits = 2;
  // One pass per 180 dpi of height: 720 dpi gives 4.
  job.Pass = options.ydpi / 180;

  // Both program paths must be set; with only one, the driver path is used.
  const bool through_receiver = !options.rip_program.empty() && !options.serve_program.empty();
  if (through_receiver) out.printed = FeedThroughReceiver(lab, card, options, &out.error);
  else out.printed = lab.in_host([&] {
    link::gPrinterSocketLib().Reset();
    link::gPrinterSocketLib().SetOpenParams(lab.host_if().c_str(), lab.host_mac(), lab.board_mac(),
                                            lab::in_memory_order(lab.host_ipv4()),
                                            lab::in_memory_order(lab.board_ipv4()));
    engine::API_InitPrinter();
    // A refused job is still closed so the engine is left idle.
    if (engine::API_StartPrint(&job) != 1) {
      out.error = "StartPrint refused the job";
      engine::API_ClosePrint();
      return false;
    }
    say("job started: printing the card line by line");
    bool lines_ok = true;
    // Row by row, each row sending every plane in order; the first short write stops both loops.
    for (std::uint32_t row = 0; row < card.height && lines_ok; ++row)
      for (int p = 0; p < kCardPlanes && lines_ok; ++p) {
        const std::uint8_t* line = card.planes[p].data() + static_cast<std::size_t>(row) * card.bytes_per_line;
        if (engine::API_PrintALine(line, card.bytes_per_line) != card.bytes_per_line) {
          out.error = "PrintALine failed at row " + std::to_string(row);
          lines_ok = false;
        }
      }
    // EndPrint runs only after every line went through; ClosePrint and the link teardown run
    // whatever happened.
    const bool ended = lines_ok && engine::API_EndPrint() == 1;
    if (lines_ok && !ended) out.error = "EndPrint failed";
    const bool closed = engine::API_ClosePrint() == 1;
    if (ended && !closed) out.error = "ClosePrint failed";
    link::Hr_CloseTxThread(link::pLink);
    link::gPrinterSocketLib().Reset();
    return ended && closed;
  });
  const std::string message = notifier.first();
  link::SetNotifier(nullptr);
  // The notifier's message only adds detail to an error already set.
  if (!message.empty() && !out.error.empty()) out.error += " (" + message + ")";

  // The board is stopped before its taken swaths are read; only the first bad render result is
  // reported.
  if (!board.stop() && out.error.empty()) out.error = "the board did not stop";
  for (const auto& t : controller.taken_swaths()) {
    if (t.render && *t.render != board::RenderResult::Rendered && *t.render != board::RenderResult::FeedOnly) {
      if (out.error.empty())
        out.error = "the board refused swath " + std::to_string(t.serial) + ": " + board::to_string(*t.render);
      break;
    }
  }
  controller.set_renderer(nullptr);
  ResetHostState();
  link::gPrinterPara.fill(0);

  const board::RenderStats st = renderer.stats();
  out.swaths = st.swaths;
  // Stray bits and clipped swaths count as refusals, so any of them makes equal false.
  out.refused = st.refused + st.stray + st.clipped;
  // No comparison after a failed print, but the PNG below is still written.
  if (out.printed) Compare(renderer, options.expected != nullptr ? *options.expected : card, out);
  if (!options.png_path.empty()) {
    std::string why;
    out.png_written = renderer.write_png(options.png_path, &why);
    if (!out.png_written && out.error.empty()) out.error = "cannot write " + options.png_path + ": " + why;
  }
  return out;
}

}  // namespace palvor::demo
