// The transport facade. The controller link never holds a printer socket itself:
// it goes through the process-wide PrinterSocketLIBImporter, which keeps the
// session's open parameters, creates the socket on the first Open and forwards
// sends and receives, and through the Hr_ link routines, which choose between the
// raw-Ethernet socket and the USB transport by DeviceActive (fixed to Ethernet).
//
// The facade reaches the printer socket through PSocketLayer, the exported
// PSocket* functions in the program and a fake in tests. A mutex guards the socket
// pointer and the open parameters: Open, SetOpenParams and Reset serialise on it;
// the forwarders take the socket under a shared lock and run concurrently, so a
// receive that waits never holds up a send (the session's own locks order them).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "link/printer_record.h"
#include "link/receive_progress.h"

namespace palvor::link {

// The printer-socket functions the facade calls.
class PSocketLayer {
public:
  virtual ~PSocketLayer() = default;
  virtual void* Create() = 0;
  virtual void Delete(void* socket) = 0;
  virtual int Open(void* socket, const char* adapter, std::uint64_t host_mac,
                   std::uint64_t printer_mac, std::uint32_t host_ip,
                   std::uint32_t printer_ip) = 0;
  virtual void Close(void* socket) = 0;
  // Whether the socket's session is open (a session the printer closed reads false).
  virtual bool IsOpen(void* socket) = 0;
  virtual int SendCMD(void* socket, const void* data, std::uint32_t length,
                      std::uint8_t reuse_id) = 0;
  virtual int SendSwathCMD(void* socket, const void* data, std::uint32_t length,
                           std::uint8_t reuse_id) = 0;
  virtual int SendSwathData(void* socket, const void* data, std::uint32_t length) = 0;
  virtual std::uint32_t Receive(void* socket, void* buffer, std::uint32_t size,
                                std::uint8_t* flag_out, std::uint32_t timeout_ms) = 0;
  // One part of a receive cut into parts, its reassembly state in progress (see
  // CPrinterSocket::ReceivePart). A layer that only ever hands over whole
  // messages may keep the default: a plain receive.
  virtual std::uint32_t ReceivePart(void* socket, void* buffer, std::uint32_t size,
                                    std::uint32_t timeout_ms, ReceiveProgress& progress) {
    (void)progress;
    return Receive(socket, buffer, size, nullptr, timeout_ms);
  }
  virtual PrinterRecord* SearchPrinterList(std::uint16_t param, std::uint32_t timeout_ms) = 0;
  virtual void ReleasePrinterList(PrinterRecord* list) = 0;
};

// The real printer sockets (the PSocket* functions of this library).
PSocketLayer& NativePSocketLayer();

class PrinterSocketLIBImporter {
public:
  explicit PrinterSocketLIBImporter(PSocketLayer& layer = NativePSocketLayer());
  // With a socket: closes its session and deletes it.
  virtual ~PrinterSocketLIBImporter();
  PrinterSocketLIBImporter(const PrinterSocketLIBImporter&) = delete;
  PrinterSocketLIBImporter& operator=(const PrinterSocketLIBImporter&) = delete;

  PrinterRecord* SearchPrinterList(std::uint16_t param, std::uint32_t timeout_ms);
  void ReleasePrinterList(PrinterRecord* list);

  // Stores the parameters of the next Open and sets the reopen flag. The name is
  // copied with its terminator; a name of 260 bytes or more is cut to 259.
  void SetOpenParams(const char* adapter, std::uint64_t host_mac, std::uint64_t printer_mac,
                     std::uint32_t host_ip, std::uint32_t printer_ip);
  // 1 when the session is open with the stored parameters, else 0. Creates the
  // socket on first use; reopens when new parameters were stored or the session
  // is no longer open; otherwise returns 1 at once.
  int Open();
  // Closes the session and opens it again with the stored parameters (creating
  // the socket when there is none). The link's reconnect: a printer that dropped
  // the session, or restarted, does not know the old one any more, so an Open
  // that keeps a session this side still holds would never bring the link back.
  int Reopen();
  // Closes the session and keeps the socket and the parameters: the next Open
  // opens a new session. Ends every wait of a forwarder still inside the socket.
  void CloseSession();

  // Forwarders; without a socket: false, -1, false and 0.
  bool SendCMD(const void* data, std::uint32_t length, std::uint8_t reuse_id);
  int SendSwathCMD(const void* data, std::uint32_t length, std::uint8_t reuse_id);
  bool SendSwathData(const void* data, std::uint32_t length);
  std::uint32_t Receive(void* buffer, std::uint32_t size, std::uint8_t* flag_out,
                        std::uint32_t timeout_ms);
  // One part of a receive cut into parts; without a socket 0.
  std::uint32_t ReceivePart(void* buffer, std::uint32_t size, std::uint32_t timeout_ms,
                            ReceiveProgress& progress);

  // Closes and deletes the socket, forgets the parameters, and from now on uses
  // layer (tests start clean with it; nullptr keeps the current layer).
  void Reset(PSocketLayer* layer = nullptr);
  bool HasSocket() const;
  // Whether open parameters naming an adapter were stored (a printer was chosen).
  bool HasOpenParams();

private:
  PSocketLayer* layer_;
  mutable std::shared_mutex socket_mutex_;  // the socket pointer (shared by forwarders)
  std::mutex open_mutex_;                   // Open, SetOpenParams, Reset
  void* socket_ = nullptr;
  std::uint64_t host_mac_ = 0;
  std::uint64_t printer_mac_ = 0;
  std::uint32_t host_ip_ = 0;
  std::uint32_t printer_ip_ = 0;
  char adapter_[kAdapterNameBytes] = {};
  std::uint8_t reopen_ = 0;
};

// The process-wide facade (created on first use, destroyed at process end).
PrinterSocketLIBImporter& gPrinterSocketLib();

// Nonzero selects the printer socket, 0 the USB device. Always 1.
inline std::atomic<std::uint8_t> DeviceActive{1};

// Ethernet: the facade's Open (1 when it succeeds, else 0); USB: Usb_OpenDevice.
int Hr_ConnectTCPIP();
// The reconnect of a lost link. Ethernet: the facade's Reopen (a fresh session);
// USB: Usb_OpenDevice.
int Hr_ReopenLink();
// Ethernet: nothing, 1; USB: Usb_CloseDevice.
int Hr_CloseConnection();
// ORs 0x4700 into the record's first word (little-endian), then sends it as a
// command: Ethernet: SendCMD with reuseId 0 (1 or 0); USB: Usb_SendCommand (1 or -1).
// 0 for a record shorter than one word.
int Hr_SendCmdFrame(std::uint8_t* record, std::uint32_t length);

}  // namespace palvor::link
