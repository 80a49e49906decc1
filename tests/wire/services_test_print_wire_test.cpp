// Test prints against the virtual board: after a parameter read from the
// board, calibration prints (nozzle check, bidirectional vernier, step
// pattern) each run a whole job (commands 2 and 8, every swath
// taken, command 18 at the end) and put the printer settings back; while a
// print holds the link, a test print sends nothing.
#include <gtest/gtest.h>

#include <vector>

#include "board/board_controller.h"
#include "engine/driver.h"
#include "engine/head_geometry.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_link.h"
#include "link/printer_para.h"
#include "services/link_jobs.h"
#include "services/link_owner.h"
#include "services/para_copies.h"
#include "services/test_job.h"
#include "tests/wire/tx_fixture.h"

namespace palvor {
namespace {

class TestPrintWire : public lab::TxLabTest {
protected:
  void SetUp() override {
    lab::TxLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    engine::ResetDriverState();
    engine::ResetJobRules();
    engine::ResetPassInfo();
    engine::ResetHeadGeometry();
    link::ResetPrinterPara();
    services::ResetParaCopies();
    services::ResetTestJob();
  }
  void TearDown() override {
    if (lab_) lab().in_host([] { engine::API_ClosePrint(); });
    engine::ResetDriverState();
    services::ResetTestJob();
    link::gPrinterPara.fill(0);
    lab::TxLabTest::TearDown();
  }
  std::vector<std::uint8_t> Codes() const {
    std::vector<std::uint8_t> out;
    for (const auto& c : controller_.commands()) {
      if (c.code == 1 && c.debug_code == board::kDebugSync) continue;
      out.push_back(c.code);
    }
    return out;
  }
};

TEST_F(TestPrintWire, CalibrationPrintsRunWholeJobsAndPutTheSettingsBack) {
  ASSERT_EQ(lab().in_host([] { return services::GetPrinterPara(); }), 1);
  services::gTestPassCount = 2;
  // Nozzle check, bidirectional vernier, step pattern of two passes.
  for (const std::uint8_t id : {1, 2, 4}) {
    SCOPED_TRACE(static_cast<int>(id));
    const link::PrinterParaBlock before = link::gPrinterPara;
    controller_.clear_logs();
    services::gTestSpeedCode = before[0x31];
    ASSERT_EQ(lab().in_host([id] { return services::Hori2Test(id); }), 1);
    const std::vector<std::uint8_t> codes = Codes();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], 2);
    EXPECT_EQ(codes[1], 8);
    EXPECT_EQ(codes.back(), 18);
    EXPECT_EQ(controller_.swaths().size(), controller_.taken_swaths().size());
    EXPECT_TRUE(notifier_.shown().empty());
    link::PrinterParaBlock want = before;
    want[0x43] &= 0x3F;
    want[link::para_off::kCarriageSpeed] = link::gPrinterPara[link::para_off::kCarriageSpeed];  // every job's own
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(link::gPrinterPara[i], want[i]) << "byte 0x" << std::hex << i;
    EXPECT_EQ(engine::gTestPattern.load(), 0xFF);
    EXPECT_EQ(engine::gJobOpen.load(), 0u);
  }
}

TEST_F(TestPrintWire, AHeldLinkSendsNothing) {
  ASSERT_EQ(lab().in_host([] { return services::GetPrinterPara(); }), 1);
  controller_.clear_logs();
  {
    services::LinkOwner::Lease print = services::gLinkOwner().TryTake();
    ASSERT_TRUE(print);
    EXPECT_EQ(lab().in_host([] { return services::Hori2Test(1); }), 0);
  }
  EXPECT_TRUE(controller_.commands().empty());
  EXPECT_TRUE(controller_.swaths().empty());
  EXPECT_EQ(engine::gTestPrinting.load(), 0);
}

}  // namespace
}  // namespace palvor
