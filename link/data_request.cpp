// The data-request side channel over the facade. The busy word is the only
// shared state; it is held by a small guard so that every path frees it.
#include "link/data_request.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "link/checksum.h"
#include "link/printer_socket_lib.h"
#include "platform/clock.h"

namespace palvor::link {
namespace {

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Takes gDataRequestBusy for the guard's life: waits in 5 ms steps while another
// request holds it. Each holder is bounded by the send's and the receive's own
// time limits, so the wait is too.
class BusyHold {
public:
  BusyHold() {
    while (gDataRequestBusy.exchange(1, std::memory_order_acq_rel) != 0) {
      platform::sleep_ms(kDataRequestBusyPollMs);
    }
  }
  ~BusyHold() { gDataRequestBusy.store(0, std::memory_order_release); }
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
};

int SendJog(std::uint16_t sub_id) {
  std::unique_ptr<std::uint8_t[]> reply(new (std::nothrow) std::uint8_t[kJogReplyBufferBytes]());
  if (!reply) return kJogNotTaken;
  std::uint16_t length = 0;
  const int r = API_NetSendData(&gDataRequestCmdByte, sub_id, nullptr, 0, reply.get(),
                                kJogReplyBufferBytes, &length);
  if (r != kDataRequestOk) return kJogNotTaken;
  return JogResultFromReply(reply.get(), length);
}

}  // namespace

bool EncodeDataRequest(std::span<std::uint8_t, kDataRequestBytes> out, std::uint8_t command_byte,
                       std::uint16_t sub_id, const std::uint8_t* data, std::uint16_t length) {
  if (length > kDataRequestMaxData || (data == nullptr && length != 0)) return false;
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  out[0] = kDataRequestLead;
  out[kDataRequestCmdAt] = command_byte;
  std::memcpy(&out[kDataRequestMagicAt], kDataRequestMagic, sizeof kDataRequestMagic);
  PutU16(&out[kDataRequestSubIdAt], sub_id);
  PutU16(&out[kDataRequestLengthAt], length);
  if (length != 0) std::memcpy(&out[kDataRequestDataAt], data, length);
  // CalcCRC16 returns the CRC with its bytes exchanged; stored little-endian that
  // puts the CRC's high byte first.
  const std::uint16_t crc = CalcCRC16(&out[kDataRequestMagicAt], 8u + length);
  PutU16(&out[kDataRequestDataAt + length], crc);
  return true;
}

int JogResultFromReply(const std::uint8_t* reply, std::size_t reply_length) {
  if (reply == nullptr || reply_length < kJogStateAt + 2) return kJogNotTaken;
  if (GetU16(reply + kJogTakenAt) != 1) return kJogNotTaken;
  switch (GetU16(reply + kJogStateAt)) {
    case 1: return kJogState1;
    case 3: return kJogState3;
    default: return kJogOtherState;
  }
}

int API_NetSendData(const std::uint8_t* commandByte, std::uint16_t subId, const std::uint8_t* data,
                    std::uint16_t length, std::uint8_t* replyOut, std::uint32_t replyCapacity,
                    std::uint16_t* replyLengthOut) {
  if (length > kDataRequestMaxData) return kDataRequestTooLong;
  if (data == nullptr && length != 0) return kDataRequestTooLong;
  BusyHold hold;

  std::unique_ptr<std::uint8_t[]> request(new (std::nothrow) std::uint8_t[kDataRequestBytes]);
  std::unique_ptr<std::uint8_t[]> reply(new (std::nothrow) std::uint8_t[kDataReplyBufferBytes]());
  if (!request || !reply) return kDataRequestOtherSubId;
  const std::uint8_t command = commandByte != nullptr ? *commandByte : gDataRequestCmdByte;
  EncodeDataRequest(std::span<std::uint8_t, kDataRequestBytes>(request.get(), kDataRequestBytes),
                    command, subId, data, length);

  PrinterSocketLIBImporter& lib = gPrinterSocketLib();
  if (lib.SendSwathCMD(request.get(), kDataRequestBytes, 0) < 1) return kDataRequestFailed;

  std::uint8_t flag = 0;
  const std::uint32_t full = lib.Receive(reply.get(), kDataReplyReceiveLimit, &flag, kDataReplyWaitMs);
  // Only the bytes that arrived count. A message longer than the limit was
  // counted but not copied (the receive copies only fragments that fit whole),
  // so the buffer holds nothing of it.
  if (full > kDataReplyReceiveLimit || full < kDataReplyDataAt) return kDataRequestFailed;
  const std::uint32_t got = full;
  if (std::memcmp(reply.get() + kDataReplyMagicAt, kDataRequestMagic, sizeof kDataRequestMagic) != 0) {
    return kDataRequestFailed;
  }

  const std::uint32_t available = got - kDataReplyDataAt;
  const std::uint32_t copied = replyOut != nullptr ? std::min(available, replyCapacity) : available;
  if (replyOut != nullptr && copied != 0) std::memcpy(replyOut, reply.get() + kDataReplyDataAt, copied);
  if (replyLengthOut != nullptr) *replyLengthOut = static_cast<std::uint16_t>(copied);

  // A reply too short to carry a sub-id answers no request of ours.
  if (available < 2) return kDataRequestOtherSubId;
  return GetU16(reply.get() + kDataReplyDataAt) == subId ? kDataRequestOk : kDataRequestOtherSubId;
}

int API_NetMediaFeed() { return SendJog(kSubMediaFeed); }
int API_NetMediaBack() { return SendJog(kSubMediaBack); }
int API_NetMediaStop() { return SendJog(kSubMediaStop); }
int API_NetCarriageLeft() { return SendJog(kSubCarriageLeft); }
int API_NetCarriageRight() { return SendJog(kSubCarriageRight); }
int API_NetCarriageStop() { return SendJog(kSubCarriageStop); }

}  // namespace palvor::link
