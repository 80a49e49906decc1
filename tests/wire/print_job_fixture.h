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

  // Layout 4 without feathering, every swath forward, firmware 700, in the
  // host's block and the board's alike: host and board agree, so the board
  // renders each pixel once.
  void ShareForwardLayout4Block() {
    SetForwardLayout4(link::gPrinterPara.data());
    controller_.with_params([](board::ParaStore& p) {
      SetForwardLayout4(p.block.data());
      p.firmware_version = 700;
    });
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

private:
  static void SetForwardLayout4(std::uint8_t* block) {
    block[0xE6] = static_cast<std::uint8_t>((block[0xE6] & 0xF0) | 4);
    block[link::para_off::kOutputMode] = 3;
    block[link::para_off::kPrintDir] = 10;
    block[link::para_off::kVersion] = 700 & 0xFF;
    block[link::para_off::kVersion + 1] = 700 >> 8;
  }
};

}  // namespace palvor::lab
