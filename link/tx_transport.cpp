// The facade-backed transport and the installed-transport pointer.
#include "link/tx_transport.h"

#include <atomic>

#include "link/printer_socket_lib.h"

namespace palvor::link {
namespace {

// Forwards each operation to gPrinterSocketLib(), turning its bool results into the 1 or 0 the
// interface expects.
class FacadeTransport final : public TxTransport {
public:
  int SendCMD(const std::uint8_t* data, std::uint32_t length, std::uint8_t reuse_id) override {
    return gPrinterSocketLib().SendCMD(data, length, reuse_id) ? 1 : 0;
  }
  int SendSwathCMD(const std::uint8_t* data, std::uint32_t length, std::uint8_t reuse_id) override {
    // The facade's int comes through unchanged, so 1, -1, -2 and 0 reach the thread as they are.
    return gPrinterSocketLib().SendSwathCMD(data, length, reuse_id);
  }
  int SendSwathData(const std::uint8_t* data, std::uint32_t length) override {
    return gPrinterSocketLib().SendSwathData(data, length) ? 1 : 0;
  }
  std::uint32_t Receive(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeout_ms) override {
    return gPrinterSocketLib().Receive(buffer, size, nullptr, timeout_ms);
  }
  std::uint32_t ReceiveSlice(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeout_ms,
                             ReceiveProgress& progress) override {
    // Handing progress to ReceivePart lets a reply that straddles slices be reassembled.
    return gPrinterSocketLib().ReceivePart(buffer, size, timeout_ms, progress);
  }
  // Any result of Hr_ReopenLink other than 1 becomes 0.
  int Reconnect() override { return Hr_ReopenLink() == 1 ? 1 : 0; }
};

// nullptr means nothing is installed; CurrentTxTransport then falls back to the facade.
std::atomic<TxTransport*> gTransport{nullptr};

}  // namespace

TxTransport& FacadeTxTransport() {
  // Function-local static, built on the first call.
  static FacadeTransport t;
  return t;
}

// The release store pairs with the acquire load in CurrentTxTransport.
void SetTxTransport(TxTransport* t) { gTransport.store(t, std::memory_order_release); }

TxTransport& CurrentTxTransport() {
  TxTransport* t = gTransport.load(std::memory_order_acquire);
  return t != nullptr ? *t : FacadeTxTransport();
}

}  // namespace palvor::link
