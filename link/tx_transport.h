// What the transmit thread needs of the transport: the four message operations
// and a reconnect. The process uses the facade (PrinterSocketLIBImporter and
// Hr_ConnectTCPIP); unit tests install a scripted fake so the thread runs on the
// fake clock without a socket.
#pragma once
#include <cstdint>

#include "link/receive_progress.h"

namespace palvor::link {

class TxTransport {
public:
  virtual ~TxTransport() = default;
  // 1 when the command went out, else 0.
  virtual int SendCMD(const std::uint8_t* data, std::uint32_t length, std::uint8_t reuse_id) = 0;
  // 1 accepted, -1 rejected (status 2), -2 rejected (status 3), 0 refused or no acknowledgement.
  virtual int SendSwathCMD(const std::uint8_t* data, std::uint32_t length, std::uint8_t reuse_id) = 0;
  // 1 when every frame was queued, else 0.
  virtual int SendSwathData(const std::uint8_t* data, std::uint32_t length) = 0;
  // The full length of one reply (bytes past size are not copied); 0 on time-out.
  virtual std::uint32_t Receive(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeout_ms) = 0;
  // One slice of a longer receive: progress carries the reassembly of a reply
  // whose fragments straddle the slices, whose bytes taken so far stay in
  // buffer. The full length once the reply is complete, else 0 (progress.ended:
  // the receive is over). A transport that hands over whole replies only may
  // keep the default, a plain receive.
  virtual std::uint32_t ReceiveSlice(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeout_ms,
                                     ReceiveProgress& progress) {
    (void)progress;
    return Receive(buffer, size, timeout_ms);
  }
  // Opens the link again; 1 on success.
  virtual int Reconnect() = 0;
};

// The facade-backed transport of the process.
TxTransport& FacadeTxTransport();
// Installs t (nullptr restores the facade). Set it only while no transmit thread runs.
void SetTxTransport(TxTransport* t);
TxTransport& CurrentTxTransport();

}  // namespace palvor::link
