// Jobs across the wire: the transmit thread in the host namespace, through the
// transport facade and a real session, against the virtual board whose
// controller answers commands, acknowledges swath headers and answers blocks.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_controller.h"
#include "link/net_command.h"
#include "link/net_link.h"
#include "link/notifier.h"
#include "link/printer_socket_lib.h"
#include "link/swath_queue.h"
#include "link/tx_state.h"
#include "link/tx_thread.h"
#include "link/tx_transport.h"
#include "tests/wire/board_fixture.h"

namespace palvor::lab {

// The process-wide pause and stop requests of the jobs the tests run.
inline std::atomic<std::uint32_t> gPause{0};
inline std::atomic<std::uint32_t> gStop{0};

// The job reset a print job or command job starts with.
inline void ResetJob() {
  link::ClearNetLinkWords(*link::pLink);
  link::Hr_ResetQueueAndCommand();
  link::Hr_SwathQueueInit();
  gPause = 0;
  gStop = 0;
  link::pLink->PauseReq = &gPause;
  link::pLink->StopReq = &gStop;
  link::Hr_ResetLinkFlags(link::pLink);
  link::Hr_ResetTxState();
}

class RecordingNotifier : public link::Notifier {
public:
  void MessageBox(std::string_view text, std::string_view caption) override {
    std::lock_guard<std::mutex> l(mu_);
    shown_.emplace_back(std::string(text) + "|" + std::string(caption));
  }
  std::vector<std::string> shown() const {
    std::lock_guard<std::mutex> l(mu_);
    return shown_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    shown_.clear();
  }

private:
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
};

class TxLabTest : public BoardLabTest {
protected:
  void configure_board(board::Board& b) override {
    b.set_behaviour(board::controller_behaviour(controller_));
  }

  void SetUp() override {
    BoardLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    link::SetTxTransport(nullptr);
    link::SetNotifier(&notifier_);
    lab().in_host([&] {
      link::gPrinterSocketLib().Reset();
      link::gPrinterSocketLib().SetOpenParams(lab().host_if().c_str(), lab().host_mac(), lab().board_mac(),
                                              in_memory_order(lab().host_ipv4()),
                                              in_memory_order(lab().board_ipv4()));
    });
  }

  void TearDown() override {
    if (lab_) {
      lab().in_host([] {
        link::Hr_CloseTxThread(link::pLink);
        link::gPrinterSocketLib().Reset();
      });
    }
    link::SetNotifier(nullptr);
    BoardLabTest::TearDown();
  }

  RecordingNotifier notifier_;
  board::BoardController controller_;
};

}  // namespace palvor::lab
