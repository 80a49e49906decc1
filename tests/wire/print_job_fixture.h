// Print jobs through the engine against the virtual board: the transmit
// fixture with a fresh engine and a zeroed host block that counts as read,
// and the job closed and the driver state cleared after each test. The driver
// and the print-file wire tests derive from it.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/driver.h"
#include "engine/pass_info.h"
#include "link/printer_para.h"
#include "tests/wire/tx_fixture.h"

namespace palvor::lab {

// Polls p every 10 ms until it holds or the (wide) limit passes.
template <class P>
bool Eventually(P p, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return p();
}

class PrintJobLabTest : public TxLabTest {
protected:
  void SetUp() override {
    TxLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    engine::ResetEngine();
    link::gPrinterPara.fill(0);
    link::gPrinterPara[link::para_off::kDecoded] = 1;  // this process holds a block
  }
  void TearDown() override {
    if (lab_) lab().in_host([] { engine::API_ClosePrint(); });
    engine::ResetDriverState();
    link::gPrinterPara.fill(0);
    TxLabTest::TearDown();
  }

  // The board's command codes from the first-th on, without the sync debug commands.
  std::vector<std::uint8_t> CodesFrom(std::size_t first) const {
    std::vector<std::uint8_t> out;
    const auto all = controller_.commands();
    for (std::size_t i = first; i < all.size(); ++i) {
      if (all[i].code == 1 && all[i].debug_code == board::kDebugSync) continue;
      out.push_back(all[i].code);
    }
    return out;
  }
};

}  // namespace palvor::lab
