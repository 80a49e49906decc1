// Message transfer over an open session. Every frame is built in the session's
// template (send_frame_) under the send lock: commands and swath commands go out
// fragment by fragment through the single-frame sender, bulk blocks are queued into
// the batch sender and flushed. Messages from the printer are reassembled in order
// from the data reader under the receive lock.
//
// Tags and ids are taken after every refusal check and released on every path that
// took them. Every wait is a polling loop on the platform tick with a time limit,
// and ends as soon as Close() raises the closing flag, so a close never waits long
// for a lock held here.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "link/printer_heard.h"
#include "link/printer_socket.h"

namespace palvor::link {

bool CPrinterSocket::SleepUnlessStopped(std::chrono::milliseconds d) {
  auto left = d;
  while (left.count() > 0) {
    if (StopRequested()) return false;
    const auto piece = std::min(left, kStopCheckInterval);
    platform::sleep_for(piece);
    left -= piece;
  }
  return !StopRequested();
}

// Commands must not overtake bulk data the transmit thread is sending. The wait has
// a limit and ends when the session closes; either way the command is refused.
bool CPrinterSocket::WaitBatchIdle() {
  MyTimer limit(kBatchIdleWaitLimit);
  limit.Start();
  while (big_sender_.Busy()) {
    if (!IsOpen() || StopRequested() || limit.Expired()) return false;
    platform::sleep_ms(1);
  }
  return true;
}

bool CPrinterSocket::TakeMessageIds(std::uint8_t reuse_id, MessageIds& m) {
  const std::uint16_t last = ids_.Last();
  m.id = (reuse_id != 0 && last != 0) ? last : ids_.Allocate();
  if (m.id == 0) return false;
  m.tag = tags_.Allocate();
  if (m.tag == 0) {
    ids_.Release(m.id);
    return false;
  }
  return true;
}

void CPrinterSocket::ReleaseMessageIds(const MessageIds& m) {
  tags_.Release(m.tag);
  ids_.Release(m.id);
}

void CPrinterSocket::WriteMessageHeader(std::uint8_t frame_type, const MessageIds& m,
                                        const FragmentPlan& plan) {
  FrameSpan f = SendFrame();
  SetTotalLength(f, kFullTotalLength);
  f[fo::kP0] = frame_type;
  f[fo::kP2] = m.tag;
  f[fo::kP4] = 0;
  f[fo::kP5] = static_cast<std::uint8_t>(plan.count);
  PutU16LE(&f[fo::kP6], m.id);
}

// Copies fragment i into the payload and sets its length; the last fragment gets its
// own total length and zeroed pad bytes. Returns the frame length.
std::size_t CPrinterSocket::BuildFragment(const std::uint8_t* data, const FragmentPlan& plan,
                                          std::uint32_t i) {
  FrameSpan f = SendFrame();
  const bool last = i + 1 == plan.count;
  const std::uint32_t len = FragmentDataLength(plan, i);
  SetTotalLength(f, last ? plan.last_total_length : kFullTotalLength);
  if (len > 0)
    std::memcpy(&f[fo::kPayload], data + static_cast<std::size_t>(i) * kFragmentDataBytes, len);
  if (!last) return kFrameBytes;
  std::fill(f.begin() + fo::kPayload + len, f.begin() + fo::kPayload + plan.last_padded,
            std::uint8_t{0});
  return plan.last_frame_bytes;
}

bool CPrinterSocket::SendFragment(const std::uint8_t* data, const FragmentPlan& plan,
                                  std::uint32_t i) {
  send_frame_[fo::kP4] = static_cast<std::uint8_t>(i);
  const std::size_t n = BuildFragment(data, plan, i);
  return small_sender_.Send(send_frame_.data(), n);
}

bool CPrinterSocket::SendCMD(const std::uint8_t* data, std::uint32_t length,
                             std::uint8_t reuse_id) {
  if (!WaitBatchIdle()) return false;
  std::lock_guard<CThreadLock> s(send_lock_);
  if (!IsOpen() || data == nullptr || length == 0 || length > kMaxMessageBytes) return false;
  MessageIds m;
  if (!TakeMessageIds(reuse_id, m)) return false;
  const FragmentPlan plan = PlanFragments(length);
  WriteMessageHeader(kFrameTypeCommand, m, plan);

  MyTimer clock(kFragmentSendLimit);  // restarted by every fragment that goes out
  clock.Start();
  std::uint32_t i = 0;
  while (i < plan.count) {
    if (SendFragment(data, plan, i)) {
      clock.Start();
      ++i;
      continue;
    }
    if (clock.Expired() || StopRequested()) break;
    platform::sleep_ms(1);
  }
  ReleaseMessageIds(m);
  return i == plan.count;
}

int CPrinterSocket::SendSwathCMD(const std::uint8_t* data, std::uint32_t length,
                                 std::uint8_t reuse_id) {
  if (!WaitBatchIdle()) return kSwathNoAnswer;
  std::lock_guard<CThreadLock> s(send_lock_);
  if (!IsOpen() || data == nullptr || length == 0 || length > kMaxMessageBytes)
    return kSwathNoAnswer;
  MessageIds m;
  if (!TakeMessageIds(reuse_id, m)) return kSwathNoAnswer;
  swath_tag = m.tag;
  const FragmentPlan plan = PlanFragments(length);
  WriteMessageHeader(kFrameTypeSwathCommand, m, plan);

  // The give-up clock runs from the last fragment that went out until the message
  // has gone out once, then no longer restarts. The resend clock runs from the
  // last sending attempt; the first transmission starts when it first expires.
  MyTimer give_up(kSwathAckGiveUp);
  MyTimer resend(kSwathResendInterval);
  give_up.Start();
  resend.Start();
  bool pending = false;
  bool sent_once = false;
  std::uint32_t next = 0;
  const Acceptance ack = AcceptFor(Expect::Ack, m.tag);
  int result = kSwathNoAnswer;
  for (;;) {
    if (StopRequested()) break;
    bool idle = true;
    if (pending) {
      resend.Start();
      if (SendFragment(data, plan, next)) {
        idle = false;
        if (!sent_once) give_up.Start();
        if (++next == plan.count) {
          next = 0;
          sent_once = true;
          pending = false;
        }
      }
    }
    if (sent_once) {
      const int n = receiver_.ReadControl(control_buffer_.data(), control_buffer_.size());
      if (n > 0) {
        idle = false;
        if (AcceptFrame(control_buffer_.data(), static_cast<std::size_t>(n), ack)) {
          NotePrinterHeard();
          const int status = control_buffer_[fo::kP4] & 3;
          if (status == 0) {
            result = kSwathAccepted;
            break;
          }
          if (status == 2) {
            result = kSwathRejected;
            break;
          }
          if (status == 3) {
            result = kSwathRejectedSecond;
            break;
          }
          if (!SleepUnlessStopped(kSwathBusyPause)) break;  // busy: wait, then send again
        }
      }
    }
    if (resend.Expired()) pending = true;
    if (give_up.Expired()) break;
    if (idle) platform::sleep_ms(1);
  }
  ReleaseMessageIds(m);
  return result;
}

// A failed queueing ends the block at once when the session is closing or closed,
// when the transmit thread has ended (nothing would ever free a buffer again), or
// when that thread has been without its adapter at two failed queueings in a row;
// otherwise queueing is retried until the long limit.
bool CPrinterSocket::BulkSenderGone(int& adapterless_failures) {
  if (StopRequested() || !IsOpen() || !big_sender_.Running()) return true;
  adapterless_failures = big_sender_.HasHandle() ? 0 : adapterless_failures + 1;
  return adapterless_failures >= 2;
}

bool CPrinterSocket::SendBulk(const std::uint8_t* data, std::uint32_t length, bool swath) {
  std::lock_guard<CThreadLock> s(send_lock_);
  if (!IsOpen() || (data == nullptr && length != 0)) return false;
  const std::uint8_t tag = swath ? swath_tag : tags_.Last();
  if (swath && tag == 0) return false;
  const FragmentPlan plan = PlanFragments(length);
  FrameSpan f = SendFrame();
  SetTotalLength(f, kFullTotalLength);
  f[fo::kP0] = kFrameTypeBulk;
  f[fo::kP2] = tag;

  MyTimer clock(kBulkQueueLimit);  // restarted by every frame queued
  clock.Start();
  int adapterless_failures = 0;
  bool ok = true;
  for (std::uint32_t i = 0; ok && i < plan.count; ++i) {
    PutU32LE(&f[fo::kP4], BulkDataOffset(i));
    const std::size_t n = BuildFragment(data, plan, i);
    for (;;) {
      if (big_sender_.Queue(send_frame_.data(), n, &closing_)) {
        clock.Start();
        adapterless_failures = 0;
        break;
      }
      if (BulkSenderGone(adapterless_failures) || clock.Expired()) {
        ok = false;
        break;
      }
      platform::sleep_ms(1);
    }
  }
  // Also after a failure, so that no part of this block is left in the buffer
  // being filled, in front of the next block.
  big_sender_.Flush();
  return ok;
}

bool CPrinterSocket::SendSwathData(const std::uint8_t* data, std::uint32_t length) {
  return SendBulk(data, length, true);
}

bool CPrinterSocket::SendData(const std::uint8_t* data, std::uint32_t length) {
  return SendBulk(data, length, false);
}

// The first fragment that passes the rules fixes the message's tag, id and fragment
// count; fragments of another tag or id are ignored, out-of-order ones dropped. A
// fragment is copied only when it lies wholly within the buffer, but always
// counted, so the caller learns the full length.
std::uint32_t CPrinterSocket::Receive(std::uint8_t* buffer, std::uint32_t size,
                                      std::uint8_t* flag_out, std::uint32_t timeout_ms) {
  if (flag_out != nullptr) *flag_out = 0;
  ReceiveProgress progress;
  return ReceivePart(buffer, size, timeout_ms, progress);
}

std::uint32_t CPrinterSocket::ReceivePart(std::uint8_t* buffer, std::uint32_t size,
                                          std::uint32_t timeout_ms, ReceiveProgress& p) {
  std::lock_guard<CThreadLock> r(receive_lock_);
  if (!IsOpen() || buffer == nullptr || size < kMinReceiveSize || p.ended) return 0;
  MyTimer limit(timeout_ms);
  limit.Start();
  const Acceptance accept = AcceptFor(Expect::Fragment);
  const std::uint8_t* f = data_buffer_.data();
  for (;;) {
    if (StopRequested()) return 0;
    const int n = receiver_.ReadData(data_buffer_.data(), data_buffer_.size());
    if (n > 0 && AcceptFrame(f, static_cast<std::size_t>(n), accept) &&
        (!p.fixed || f[fo::kP2] == p.tag)) {
      NotePrinterHeard();
      const std::uint16_t frame_id = GetU16LE(&f[fo::kP6]);
      const std::uint8_t frame_count = f[fo::kP5];
      if (frame_id == 0 || frame_count == 0) {
        p.ended = true;
        return 0;
      }
      if (!p.fixed) {
        p.fixed = true;
        p.tag = f[fo::kP2];
        p.id = frame_id;
        p.count = frame_count;
      }
      if (frame_id == p.id && f[fo::kP4] == p.expected && frame_count == p.count) {
        const std::uint32_t len = GetU16BE(&f[fo::kTotalLength]) - kIpOverhead;
        const std::uint64_t at = static_cast<std::uint64_t>(p.expected) * kFragmentDataBytes;
        if (at + len <= size) std::memcpy(buffer + at, &f[fo::kPayload], len);
        p.total += len;
        if (p.expected + 1 == p.count) return p.total;
        ++p.expected;
      }
    }
    if (limit.Expired()) return 0;
    if (n <= 0) platform::sleep_ms(1);
  }
}

bool CPrinterSocket::CheckID(std::uint16_t id) {
  std::array<std::uint8_t, kCheckIdCommandBytes> cmd{};
  // The 16-bit 7, the 32-bit 0xABED0007, the byte 9; the rest 0.
  cmd[0] = 0x07;
  PutU32LE(&cmd[2], 0xABED0007u);
  cmd[6] = 0x09;
  if (!SendCMD(cmd.data(), static_cast<std::uint32_t>(cmd.size()), 0)) return false;
  std::array<std::uint8_t, kCheckIdReplyLimit> reply{};
  const std::uint32_t n = Receive(reply.data(), kCheckIdReplyLimit, nullptr,
                                  static_cast<std::uint32_t>(kCheckIdReplyWait.count()));
  if (n < kCheckIdMinReply) return false;
  return reply[16] == static_cast<std::uint8_t>(id >> 8) &&
         reply[17] == static_cast<std::uint8_t>(id);
}

}  // namespace palvor::link
