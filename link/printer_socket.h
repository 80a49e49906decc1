// One raw-Ethernet session with the printer's controller board: a port slot held
// for the socket's life, the frame template, the three frame engines, the send and
// receive locks, and the tag and message-id tables. The open handshake sends an
// open request every 800 ms until the printer's reply arrives (giving up after
// 1,500 ms); the close handshake waits 1,000 ms for the close reply and then sends
// one more request. Locks are always taken send lock first, then receive lock.
//
// Message transfer (printer_socket_messages.cpp) sends under the send lock through
// the single-frame sender or the batch sender, building every frame in the session's
// template, and receives under the receive lock (acknowledgements are read under the
// send lock alone). Every wait of a message operation ends when Close() begins, so a
// close never waits behind a sender or a receiver for more than a moment.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "link/frame_big_sender.h"
#include "link/fragment_plan.h"
#include "link/frame_format.h"
#include "link/frame_receiver.h"
#include "link/frame_small_sender.h"
#include "link/id_table.h"
#include "link/receive_progress.h"
#include "link/thread_lock.h"
#include "platform/named_lock.h"

namespace palvor::link {

inline constexpr std::chrono::milliseconds kOpenResendInterval{800};
inline constexpr std::chrono::milliseconds kOpenGiveUp{1500};
inline constexpr std::chrono::milliseconds kCloseReplyWait{1000};
// Before the open request goes out, the receive thread is given this long to empty
// the capture, so that everything captured before the request can be discarded.
inline constexpr std::chrono::milliseconds kOpenDrainLimit{100};

// Message transfer.
inline constexpr std::chrono::milliseconds kFragmentSendLimit{1000};  // without a sent fragment
inline constexpr std::chrono::milliseconds kSwathResendInterval{50};
inline constexpr std::chrono::milliseconds kSwathAckGiveUp{10000};
inline constexpr std::chrono::milliseconds kSwathBusyPause{500};
inline constexpr std::chrono::milliseconds kBulkQueueLimit{600000};   // without a queued frame
// Command senders wait for the batch sender to finish what it is transmitting, so
// that a command never overtakes bulk data; this long at most, then they refuse.
inline constexpr std::chrono::milliseconds kBatchIdleWaitLimit{10000};
inline constexpr std::chrono::milliseconds kCheckIdReplyWait{3000};
// Long waits are cut into pieces of at most this, checking for a close between them.
inline constexpr std::chrono::milliseconds kStopCheckInterval{100};
inline constexpr std::uint32_t kMinReceiveSize = 18;
inline constexpr std::uint32_t kCheckIdReplyLimit = 1500;
inline constexpr std::uint32_t kCheckIdMinReply = 28;
inline constexpr std::size_t kCheckIdCommandBytes = 64;

// Results of SendSwathCMD.
inline constexpr int kSwathAccepted = 1;
inline constexpr int kSwathRejected = -1;        // status 2
inline constexpr int kSwathRejectedSecond = -2;  // status 3
inline constexpr int kSwathNoAnswer = 0;         // refused, closed or timed out

class CPrinterSocket {
public:
  CPrinterSocket();
  // Closes the session, stops every engine thread, closes every handle, releases the slot.
  virtual ~CPrinterSocket();
  CPrinterSocket(const CPrinterSocket&) = delete;
  CPrinterSocket& operator=(const CPrinterSocket&) = delete;

  // Port slot (1..255) held for the socket's life; false when none is free.
  bool ReservePort();
  void ReleasePort();
  std::uint8_t HostPort() const { return slot_.slot(); }

  // The open handshake; true when the session is open.
  bool Open(const char* adapter, std::uint64_t host_mac, std::uint64_t printer_mac,
            std::uint32_t host_ip, std::uint32_t printer_ip);
  // The close handshake; nothing when the session is not open.
  void Close();
  bool IsOpen() const { return open_.load(std::memory_order_acquire) != 0; }

  // Message transfer; see printer_socket_messages.cpp.
  bool SendCMD(const std::uint8_t* data, std::uint32_t length, std::uint8_t reuse_id);
  int SendSwathCMD(const std::uint8_t* data, std::uint32_t length, std::uint8_t reuse_id);
  bool SendSwathData(const std::uint8_t* data, std::uint32_t length);
  bool SendData(const std::uint8_t* data, std::uint32_t length);
  std::uint32_t Receive(std::uint8_t* buffer, std::uint32_t size, std::uint8_t* flag_out,
                        std::uint32_t timeout_ms);
  // One part of a receive that carries its reassembly state in progress (the
  // same buffer and size for every part): the full length once the message is
  // complete, else 0 after timeout_ms, keeping the fragments taken so far. A
  // fragment with id or count 0 ends the receive: progress.ended, and every
  // later part returns 0 at once.
  std::uint32_t ReceivePart(std::uint8_t* buffer, std::uint32_t size, std::uint32_t timeout_ms,
                            ReceiveProgress& progress);
  void OpenSwathResend(std::uint8_t flag) { big_sender_.SetResend(flag != 0); }
  bool CheckID(std::uint16_t id);

  // false: Open() opens the receiver and the batch sender without their threads, and
  // the caller drives Receiver().Step() and BigSender().Step() itself (tests).
  void RunEngineThreads(bool on) { engine_threads_ = on; }

  // Tags 1..254 and message ids 1..32,767; 0 when none. Called under the send lock.
  std::uint8_t AllocTag() { return tags_.Allocate(); }
  void ReleaseTag(std::uint8_t tag) { tags_.Release(tag); }
  std::uint8_t LastTag() const { return tags_.Last(); }
  std::uint16_t AllocId() { return ids_.Allocate(); }
  void ReleaseId(std::uint16_t id) { ids_.Release(id); }
  std::uint16_t LastId() const { return ids_.Last(); }
  bool TagInUse(std::uint8_t tag) const { return tags_.InUse(tag); }
  bool IdInUse(std::uint16_t id) const { return ids_.InUse(id); }

  // For the message layer.
  CThreadLock& SendLock() { return send_lock_; }
  CThreadLock& ReceiveLock() { return receive_lock_; }
  FrameSpan SendFrame() { return FrameSpan(send_frame_); }
  std::span<std::uint8_t, kFrameBytes> DataBuffer() { return data_buffer_; }
  std::span<std::uint8_t, kFrameBytes> ControlBuffer() { return control_buffer_; }
  FrameBigSender& BigSender() { return big_sender_; }
  FrameSmallSender& SmallSender() { return small_sender_; }
  FrameReceiver& Receiver() { return receiver_; }
  std::uint8_t PrinterPort() const { return printer_port_; }
  std::uint64_t HostMac() const { return host_mac_; }
  const std::string& AdapterName() const { return adapter_; }
  // Acceptance parameters of this session for the given exchange.
  Acceptance AcceptFor(Expect expect, std::uint8_t tag = 0) const;

  std::uint8_t swath_tag = 0;  // tag of the last swath command sent

private:
  struct MessageIds {
    std::uint16_t id = 0;
    std::uint8_t tag = 0;
  };

  void StopEngines();
  bool SendControl();  // the control frame in send_frame_, 60 bytes

  // Message layer helpers (printer_socket_messages.cpp).
  bool StopRequested() const { return closing_.load(std::memory_order_acquire); }
  bool SleepUnlessStopped(std::chrono::milliseconds d);
  bool WaitBatchIdle();
  bool TakeMessageIds(std::uint8_t reuse_id, MessageIds& m);
  void ReleaseMessageIds(const MessageIds& m);
  void WriteMessageHeader(std::uint8_t frame_type, const MessageIds& m, const FragmentPlan& plan);
  std::size_t BuildFragment(const std::uint8_t* data, const FragmentPlan& plan, std::uint32_t i);
  bool SendFragment(const std::uint8_t* data, const FragmentPlan& plan, std::uint32_t i);
  bool SendBulk(const std::uint8_t* data, std::uint32_t length, bool swath);
  bool BulkSenderGone(int& adapterless_failures);

  std::string adapter_;
  platform::PortSlot slot_;
  CThreadLock send_lock_;
  CThreadLock receive_lock_;
  std::array<std::uint8_t, kFrameBytes> send_frame_{};
  std::array<std::uint8_t, kFrameBytes> data_buffer_{};
  std::array<std::uint8_t, kFrameBytes> control_buffer_{};
  std::atomic<std::uint8_t> open_{0};
  std::atomic<bool> closing_{false};  // set by Close() before it takes the locks
  bool engine_threads_ = true;
  FrameBigSender big_sender_;
  FrameSmallSender small_sender_;
  FrameReceiver receiver_;
  TagTable tags_;
  MessageIdTable ids_;
  std::uint64_t host_mac_ = 0;
  std::uint8_t printer_port_ = 0;
};

}  // namespace palvor::link
