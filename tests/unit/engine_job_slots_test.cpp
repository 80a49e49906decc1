// The slots a job's formatters write, the directions its swaths run, and the
// slice count and fit check that follow from them: a head the job leaves idle
// never widens the swath or refuses the job, and a white or varnish head a
// real head's width away from the colour head fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/head_geometry.h"
#include "engine/job_slots.h"
#include "engine/pass_info.h"
#include "engine/pass_splitter.h"
#include "engine/job_buffers.h"
#include "link/printer_para.h"
#include "platform/trace.h"

namespace palvor::engine {
namespace {

using link::PrinterParaBlock;

void Put16(PrinterParaBlock& p, std::size_t at, int v) {
  p[at] = static_cast<std::uint8_t>(v);
  p[at + 1] = static_cast<std::uint8_t>(static_cast<unsigned>(v) >> 8);
}

constexpr std::uint32_t Slots(std::uint32_t first) { return 0x3Fu << first; }

TEST(JobSlots, WrittenSlotsByLayoutColoursAndRowTypes) {
  const struct {
    const char* name;
    std::uint8_t layout;
    std::uint32_t colors;
    std::uint8_t rowTypesA, rowTypesB;
    std::uint32_t mask;
  } cases[] = {
      {"layout 4, six colours: no white, no varnish", 4, 6, 0, 0, Slots(8)},
      {"layout 4, eight colours: white", 4, 8, 0, 0, Slots(8) | Slots(16)},
      {"layout 4, nine colours: still no varnish", 4, 9, 0, 0, Slots(8) | Slots(16)},
      {"layout 4, ten colours: white and varnish", 4, 10, 0, 0, Slots(0) | Slots(8) | Slots(16)},
      {"layout 4, every white row left out", 4, 8, 0x3F, 0, Slots(8)},
      {"layout 4, two varnish rows left out", 4, 10, 0, 0x03, (Slots(0) & ~0x30u) | Slots(8) | Slots(16)},
      {"layout 12, four colours: K C M Y only", 12, 4, 0, 0, 0x0Fu << 8},
      {"layout 12, six colours: white", 12, 6, 0, 0, (0x0Fu << 8) | Slots(16)},
      {"layout 12, eight colours: white and varnish", 12, 8, 0, 0, Slots(0) | (0x0Fu << 8) | Slots(16)},
      {"layout 6", 6, 6, 0, 0, Slots(8) | Slots(16)},
      {"layout 8", 8, 6, 0, 0, Slots(0) | Slots(8) | Slots(16)},
      {"layout 9, six colours", 9, 6, 0, 0, Slots(0) | Slots(16)},
      {"layout 10, six colours: colour head only", 10, 6, 0, 0, Slots(0)},
      {"layout 10, eight colours: both white heads", 10, 8, 0, 0, Slots(0) | Slots(8) | Slots(16)},
      {"layout 11, six colours", 11, 6, 0, 0, Slots(0) | Slots(16)},
      {"layout 11, eight colours", 11, 8, 0, 0, Slots(0) | Slots(8) | Slots(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FmtInfo fmt;
    fmt.Colors = static_cast<std::uint8_t>(c.colors);
    fmt.RowMapA = {0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i) {
      fmt.RowTypeA[i] = ((c.rowTypesA >> i) & 1) ? 10 : 6;
      fmt.RowTypeB[i] = ((c.rowTypesB >> i) & 1) ? 10 : 7;
    }
    fmt.WhiteLayers = fmt.VarnishLayers = 1;
    FormatEnv env;
    env.RawLayout = c.layout;
    env.LayoutCode = c.layout;
    EXPECT_EQ(Kest_WrittenSlotMask(c.layout, fmt, env), c.mask);
  }
  // Test prints of four heads write every group.
  FmtInfo fmt;
  fmt.Colors = 6;
  fmt.RowMapA = {0, 1, 2, 3, 4, 5};
  FormatEnv test;
  test.TestPrint = true;
  test.LayoutCode = 0;
  EXPECT_EQ(Kest_WrittenSlotMask(0, fmt, test), Slots(0) | Slots(8) | Slots(16) | Slots(24));
}

TEST(JobSlots, DirectionsByDirectionCodeAndTestPattern) {
  const struct {
    std::uint8_t code;
    TestPrintFlags t;
    bool fwd, rev;
  } cases[] = {
      {10, {}, true, false}, {11, {}, true, true}, {12, {}, false, true}, {0, {}, false, true},
      {11, {true, 5}, true, false}, {10, {true, 19}, false, true},
  };
  for (const auto& c : cases) {
    JobSlots s;
    Kest_JobDirections(c.code, c.t, s);
    EXPECT_EQ(s.Forward, c.fwd) << int(c.code) << " " << int(c.t.Pattern);
    EXPECT_EQ(s.Reverse, c.rev) << int(c.code) << " " << int(c.t.Pattern);
  }
}

TEST(JobSlots, HeadDistancesUpToAThousandUnitsFitTheSwath) {
  // Word 208 places the white head (slots 16-21); word 206 the varnish head
  // (slots 0-5) of layouts 4 and 12. Zero calibration: every other slot sits
  // at the base offset.
  const JobSlots white{Slots(8) | Slots(16), true, true};
  const JobSlots colourOnly{Slots(8), true, true};
  const JobSlots varnish{Slots(0) | Slots(8), true, true};
  for (const std::uint32_t xdpi : {360u, 720u})
    for (const int word : {0, 100, 300, 600, 1000}) {
      SCOPED_TRACE(::testing::Message() << xdpi << " dpi, head distance " << word);
      const std::uint32_t width = 4000, stride = width / 4;
      const std::int64_t base = xdpi == 360 ? 1350 : 2700;
      const std::int64_t h = xdpi == 360 ? word : 2 * word;
      PrinterParaBlock p{};
      Put16(p, 208, word);
      const SliceSize s = Kest_CalcSliceSize(xdpi, width, stride, p, white, 0);
      EXPECT_EQ(s.PrintSliceNum, static_cast<std::uint32_t>((base + h + width + 127) & ~31));
      EXPECT_TRUE(s.BelowCap);
      EXPECT_TRUE(Kest_FormatterColumnsFit(xdpi, stride, s.MaxSwathSize, p, SlotContext{0, s.PrintSliceNum}, white));
      // The white head of a job that prints no white does not widen its swath.
      const SliceSize c = Kest_CalcSliceSize(xdpi, width, stride, p, colourOnly, 0);
      EXPECT_EQ(c.PrintSliceNum, static_cast<std::uint32_t>((base + width + 127) & ~31));
      EXPECT_TRUE(Kest_FormatterColumnsFit(xdpi, stride, c.MaxSwathSize, p, SlotContext{0, c.PrintSliceNum},
                                           colourOnly));
      // Sized as before from slots 0-15, the white columns leave the buffer.
      const SliceSize old = Kest_CalcSliceSize(xdpi, width, p);
      if (word >= 100) {
        EXPECT_FALSE(Kest_FormatterColumnsFit(xdpi, stride, old.MaxSwathSize, p, SlotContext{0, old.PrintSliceNum}));
      }
      // The same distance on the varnish head's word.
      PrinterParaBlock v{};
      Put16(v, 206, word);
      const SliceSize vs = Kest_CalcSliceSize(xdpi, width, stride, v, varnish, 0);
      EXPECT_TRUE(Kest_FormatterColumnsFit(xdpi, stride, vs.MaxSwathSize, v, SlotContext{0, vs.PrintSliceNum}, varnish));
      EXPECT_EQ(Kest_CalcMaxOffset(xdpi, v, varnish), static_cast<std::uint32_t>((base + h + 3) & ~3));
    }
}

TEST(JobSlots, ReverseSwathsAndTheSliceLimit) {
  // Forward row bytes of 127 pull slots 8-13 left in forward swaths only: a
  // reverse swath then needs more slices than the forward formula gives.
  PrinterParaBlock p{};
  for (int r = 0; r < 8; ++r) p[234 + r] = 127;
  const JobSlots fwd{Slots(8), true, false};
  const JobSlots both{Slots(8), true, true};
  const SliceSize f = Kest_CalcSliceSize(360, 1000, 250, p, fwd, 0);
  EXPECT_EQ(f.PrintSliceNum, (1223u + 1000 + 127) & ~31u);
  const SliceSize b = Kest_CalcSliceSize(360, 1000, 250, p, both, 0);
  EXPECT_EQ(b.PrintSliceNum, (1000u - 1 + 1350 + 47 + 31) & ~31u);  // every reverse column at or right of 0
  EXPECT_TRUE(Kest_FormatterColumnsFit(360, 250, b.MaxSwathSize, p, SlotContext{0, b.PrintSliceNum}, both));
  EXPECT_FALSE(Kest_FormatterColumnsFit(360, 250, f.MaxSwathSize, p, SlotContext{0, f.PrintSliceNum}, both));

  // A job whose columns do not fit MAX_SLICE_NUMBER is refused; the same
  // distance on a head the job leaves idle is not.
  PrinterParaBlock far{};
  Put16(far, 208, 30000);
  EXPECT_FALSE(Kest_CalcSliceSize(720, 60000, 15000, far, JobSlots{Slots(8) | Slots(16), true, true}, 0).BelowCap);
  EXPECT_TRUE(Kest_CalcSliceSize(720, 60000, 15000, far, JobSlots{Slots(8), true, true}, 0).BelowCap);
  // A white head left of the carriage reference cannot be placed at all.
  PrinterParaBlock left{};
  Put16(left, 208, -2000);
  const JobSlots w{Slots(8) | Slots(16), true, false};
  const SliceSize l = Kest_CalcSliceSize(360, 1000, 250, left, w, 0);
  EXPECT_FALSE(Kest_FormatterColumnsFit(360, 250, l.MaxSwathSize, left, SlotContext{0, l.PrintSliceNum}, w));
}

TEST(JobSlots, DroppingThePassTracesTheRowsOfTheNextPass) {
  std::uint32_t rows[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  const RowFifo saved = gRowFifo;
  gRowFifo = RowFifo{rows, 8, 8};
  gPassSeq = 5;
  {
    platform::TraceCapture trace;
    Kest_DropFifoRows(3);
    EXPECT_TRUE(trace.contains("swath:5 gLineOutPtr:10 nextlines:3 nextOut:13\n"));
  }
  EXPECT_EQ(gRowFifo.Count, 5u);
  {
    platform::TraceCapture trace;
    Kest_DropFifoRows(9);  // empties the FIFO: nothing moves, no trace
    EXPECT_TRUE(trace.texts().empty());
  }
  EXPECT_EQ(gRowFifo.Count, 0u);
  gRowFifo = saved;
  gPassSeq = 0;
}

}  // namespace
}  // namespace palvor::engine
