// The facade's socket pointer is published under socket_mutex_: Open and Reset
// write it exclusively, the forwarders read it and make their call under a shared
// lock, so the socket is never deleted under a caller. The socket itself lives
// until Reset or process end; reopening reuses it (close, then open).
//
// Two changes keep the facade honest: the reopen flag is cleared on both paths
// of Open (so a second Open after a first that created the socket opens nothing
// new), and an Open whose session is no longer open opens it again instead of
// reporting success at once.
#include "link/printer_socket_lib.h"

#include <cstring>

#include "link/printer_search.h"
#include "link/printer_socket.h"
#include "link/psocket_api.h"
#include "link/usb_link.h"

namespace palvor::link {

namespace {

// Forwards each call to the exported PSocket functions. Only IsOpen and ReceivePart treat the
// pointer as a CPrinterSocket directly, so they need a pointer that Create returned.
class NativeLayer final : public PSocketLayer {
public:
  void* Create() override { return PSocketCreate(); }
  void Delete(void* socket) override { PSocketDelete(socket); }
  int Open(void* socket, const char* adapter, std::uint64_t host_mac, std::uint64_t printer_mac,
           std::uint32_t host_ip, std::uint32_t printer_ip) override {
    return PSocketOpen(socket, adapter, host_mac, printer_mac, host_ip, printer_ip);
  }
  void Close(void* socket) override { PSocketClose(socket); }
  bool IsOpen(void* socket) override {
    // A null socket counts as closed instead of being dereferenced.
    return socket != nullptr && static_cast<CPrinterSocket*>(socket)->IsOpen();
  }
  int SendCMD(void* socket, const void* data, std::uint32_t length,
              std::uint8_t reuse_id) override {
    return PSocketSendCMD(socket, data, length, reuse_id);
  }
  int SendSwathCMD(void* socket, const void* data, std::uint32_t length,
                   std::uint8_t reuse_id) override {
    return PSocketSendSwathCMD(socket, data, length, reuse_id);
  }
  int SendSwathData(void* socket, const void* data, std::uint32_t length) override {
    return PSocketSendSwathData(socket, data, length);
  }
  std::uint32_t Receive(void* socket, void* buffer, std::uint32_t size, std::uint8_t* flag_out,
                        std::uint32_t timeout_ms) override {
    return PSocketReceive(socket, buffer, size, flag_out, timeout_ms);
  }
  // The exported receive keeps its state for one call; the socket's own part
  // receive carries it between the parts of a receive cut into slices.
  std::uint32_t ReceivePart(void* socket, void* buffer, std::uint32_t size, std::uint32_t timeout_ms,
                            ReceiveProgress& progress) override {
    // A null socket or any exception inside the receive yields 0, the same result as a part that
    // timed out, so no exception leaves the layer.
    if (socket == nullptr) return 0;
    try {
      return static_cast<CPrinterSocket*>(socket)->ReceivePart(static_cast<std::uint8_t*>(buffer), size,
                                                               timeout_ms, progress);
    } catch (...) {
      return 0;
    }
  }
  PrinterRecord* SearchPrinterList(std::uint16_t param, std::uint32_t timeout_ms) override {
    return PSocketSearchPrinterList(param, timeout_ms);
  }
  void ReleasePrinterList(PrinterRecord* list) override { PSocketReleasePrinterList(list); }
};

}  // namespace

PSocketLayer& NativePSocketLayer() {
  // One instance for the process, built on first use.
  static NativeLayer layer;
  return layer;
}

PrinterSocketLIBImporter::PrinterSocketLIBImporter(PSocketLayer& layer) : layer_(&layer) {}

// Reset closes and deletes a socket that is still held, using the layer that created it.
PrinterSocketLIBImporter::~PrinterSocketLIBImporter() { Reset(); }

PrinterRecord* PrinterSocketLIBImporter::SearchPrinterList(std::uint16_t param,
                                                           std::uint32_t timeout_ms) {
  return layer_->SearchPrinterList(param, timeout_ms);
}

void PrinterSocketLIBImporter::ReleasePrinterList(PrinterRecord* list) {
  layer_->ReleasePrinterList(list);
}

void PrinterSocketLIBImporter::SetOpenParams(const char* adapter, std::uint64_t host_mac,
                                             std::uint64_t printer_mac, std::uint32_t host_ip,
                                             std::uint32_t printer_ip) {
  std::lock_guard<std::mutex> g(open_mutex_);
  std::memset(adapter_, 0, sizeof adapter_);
  if (adapter != nullptr) {
    // At most sizeof adapter_ - 1 bytes are copied, so a longer name is cut short but stays
    // terminated.
    const std::size_t n = ::strnlen(adapter, sizeof adapter_ - 1);
    std::memcpy(adapter_, adapter, n);  // the terminator stays from the clearing
  }
  host_mac_ = host_mac;
  printer_mac_ = printer_mac;
  host_ip_ = host_ip;
  printer_ip_ = printer_ip;
  // Marks the parameters as new, so the next Open closes an existing session and opens it again
  // with them.
  reopen_ = 1;
}

int PrinterSocketLIBImporter::Open() {
  std::lock_guard<std::mutex> g(open_mutex_);
  // open_mutex_ serializes Open, SetOpenParams, Reset and Reopen, so the socket cannot be created
  // twice or deleted while Open uses it. socket_mutex_ only guards the pointer against the
  // forwarders.
  void* socket = nullptr;
  {
    std::shared_lock<std::shared_mutex> s(socket_mutex_);
    socket = socket_;
  }
  if (socket == nullptr) {
    // A freshly created socket is opened with the current parameters anyway, so any pending reopen
    // is already satisfied.
    reopen_ = 0;
    socket = layer_->Create();
    if (socket == nullptr) return 0;
    {
      std::unique_lock<std::shared_mutex> x(socket_mutex_);
      socket_ = socket;
    }
    // The socket is published under the exclusive lock and then opened under a shared one.
    // Forwarders can run during the open, while Reset's exclusive lock must wait until it ends.
    std::shared_lock<std::shared_mutex> s(socket_mutex_);
    return layer_->Open(socket, adapter_, host_mac_, printer_mac_, host_ip_, printer_ip_) != 0
               ? 1
               : 0;
  }
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  // Without new parameters, an open session is reported at once. A session that has closed in the
  // meantime, for example after CloseSession, falls through and is opened again.
  if (reopen_ == 0) {
    if (layer_->IsOpen(socket)) return 1;
  } else {
    reopen_ = 0;
    // The socket refuses to open while it is already open, so a reopen closes the session first.
    layer_->Close(socket);
  }
  return layer_->Open(socket, adapter_, host_mac_, printer_mac_, host_ip_, printer_ip_) != 0 ? 1
                                                                                              : 0;
}

bool PrinterSocketLIBImporter::SendCMD(const void* data, std::uint32_t length,
                                       std::uint8_t reuse_id) {
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  if (socket_ == nullptr) return false;
  return layer_->SendCMD(socket_, data, length, reuse_id) != 0;
}

int PrinterSocketLIBImporter::SendSwathCMD(const void* data, std::uint32_t length,
                                           std::uint8_t reuse_id) {
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  // Without a socket this forwarder returns -1, where the others return false or 0.
  if (socket_ == nullptr) return -1;
  return layer_->SendSwathCMD(socket_, data, length, reuse_id);
}

bool PrinterSocketLIBImporter::SendSwathData(const void* data, std::uint32_t length) {
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  if (socket_ == nullptr) return false;
  return layer_->SendSwathData(socket_, data, length) != 0;
}

std::uint32_t PrinterSocketLIBImporter::Receive(void* buffer, std::uint32_t size,
                                                std::uint8_t* flag_out,
                                                std::uint32_t timeout_ms) {
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  if (socket_ == nullptr) {
    // The flag is still written, so the caller gets a defined value even without a socket.
    if (flag_out != nullptr) *flag_out = 0;
    return 0;
  }
  return layer_->Receive(socket_, buffer, size, flag_out, timeout_ms);
}

std::uint32_t PrinterSocketLIBImporter::ReceivePart(void* buffer, std::uint32_t size,
                                                    std::uint32_t timeout_ms,
                                                    ReceiveProgress& progress) {
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  if (socket_ == nullptr) return 0;
  return layer_->ReceivePart(socket_, buffer, size, timeout_ms, progress);
}

void PrinterSocketLIBImporter::Reset(PSocketLayer* layer) {
  std::lock_guard<std::mutex> g(open_mutex_);
  void* socket = nullptr;
  {
    // Closing under the shared lock ends the waits of forwarders still inside the socket. They
    // then drop their shared locks, so the exclusive lock below can be taken.
    std::shared_lock<std::shared_mutex> s(socket_mutex_);
    socket = socket_;
    // Closing first ends every wait of a forwarder still inside the socket.
    if (socket != nullptr) layer_->Close(socket);
  }
  if (socket != nullptr) {
    std::unique_lock<std::shared_mutex> x(socket_mutex_);
    // The socket is deleted with the layer that created it; a new layer is installed only
    // afterwards.
    layer_->Delete(socket);
    socket_ = nullptr;
  }
  // The cleared parameters make HasOpenParams false until SetOpenParams is called again.
  std::memset(adapter_, 0, sizeof adapter_);
  host_mac_ = printer_mac_ = 0;
  host_ip_ = printer_ip_ = 0;
  reopen_ = 0;
  // A null layer keeps the current one.
  if (layer != nullptr) layer_ = layer;
}

bool PrinterSocketLIBImporter::HasSocket() const {
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  return socket_ != nullptr;
}

bool PrinterSocketLIBImporter::HasOpenParams() {
  std::lock_guard<std::mutex> g(open_mutex_);
  return adapter_[0] != '\0';
}

PrinterSocketLIBImporter& gPrinterSocketLib() {
  static PrinterSocketLIBImporter facade;
  return facade;
}

// Closes the session but keeps the socket; a later Open finds it closed and opens it again with
// the stored parameters.
void PrinterSocketLIBImporter::CloseSession() {
  std::shared_lock<std::shared_mutex> s(socket_mutex_);
  if (socket_ != nullptr) layer_->Close(socket_);
}

int PrinterSocketLIBImporter::Reopen() {
  {
    // The flag is set in its own scope because Open takes open_mutex_ again, and std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> g(open_mutex_);
    reopen_ = 1;
  }
  return Open();
}

int Hr_ReopenLink() {
  // A nonzero DeviceActive selects the network facade; otherwise the USB link is used.
  if (DeviceActive.load(std::memory_order_acquire) != 0)
    return gPrinterSocketLib().Reopen() != 0 ? 1 : 0;
  return Usb_OpenDevice();
}

int Hr_ConnectTCPIP() {
  if (DeviceActive.load(std::memory_order_acquire) != 0)
    return gPrinterSocketLib().Open() != 0 ? 1 : 0;
  return Usb_OpenDevice();
}

int Hr_CloseConnection() {
  // On the network path nothing is closed here, and 1 is returned.
  if (DeviceActive.load(std::memory_order_acquire) != 0) return 1;
  return Usb_CloseDevice();
}

int Hr_SendCmdFrame(std::uint8_t* record, std::uint32_t length) {
  // At least two bytes are required because byte 1 is modified in place in the caller's buffer.
  if (record == nullptr || length < 2) return 0;
  record[1] |= 0x47;  // the first word, little-endian: 0x4700 lands in its high byte
  if (DeviceActive.load(std::memory_order_acquire) != 0)
    return gPrinterSocketLib().SendCMD(record, length, 0) ? 1 : 0;
  return Usb_SendCommand(record, length);
}

}  // namespace palvor::link
