// The data-request side channel: one short request sent as an acknowledged swath
// command straight through the facade, and one reply read at once, with no
// transmit thread and no command record. Carriage and media jogging use it from
// the operator's thread and from the jog-repeat thread.
//
// EncodeDataRequest is the pure little-endian encoder of the 1,408-byte request.
// API_NetSendData serialises its callers on gDataRequestBusy, taken by an atomic
// exchange (so two callers can never both see it free) and cleared on every
// return; the length is checked before anything is taken or sent. The reply copy
// counts the bytes that actually arrived: a reply too short to hold the magic, or
// too long for the 512 bytes the receive copies, is no reply, and nothing is
// copied past the caller's capacity.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace palvor::link {

inline constexpr std::size_t kDataRequestBytes = 1408;
inline constexpr std::uint16_t kDataRequestMaxData = 1024;
inline constexpr std::uint8_t kDataRequestLead = 0xC6;
inline constexpr std::uint8_t kDataRequestMagic[4] = {0x01, 0x9C, 0xAE, 0x1A};

// Request layout.
inline constexpr std::size_t kDataRequestCmdAt = 1;
inline constexpr std::size_t kDataRequestMagicAt = 2;
inline constexpr std::size_t kDataRequestSubIdAt = 6;
inline constexpr std::size_t kDataRequestLengthAt = 8;
inline constexpr std::size_t kDataRequestDataAt = 10;
static_assert(kDataRequestDataAt + kDataRequestMaxData + 2 <= kDataRequestBytes);

// Reply layout: the magic at 4, the sub-id at 8; the caller gets the bytes from 8 on.
inline constexpr std::size_t kDataReplyMagicAt = 4;
inline constexpr std::size_t kDataReplyDataAt = 8;
inline constexpr std::uint32_t kDataReplyBufferBytes = 1500;
inline constexpr std::uint32_t kDataReplyReceiveLimit = 512;
inline constexpr std::uint32_t kDataReplyWaitMs = 10000;
inline constexpr std::uint32_t kDataRequestBusyPollMs = 5;

// In the data handed to the caller (reply offset - 8): taken at 2, state at 4.
inline constexpr std::size_t kJogTakenAt = 2;
inline constexpr std::size_t kJogStateAt = 4;
inline constexpr std::uint32_t kJogReplyBufferBytes = 3000;

// The process-wide command byte of data requests (never changed, so read freely
// from any thread).
inline const std::uint8_t gDataRequestCmdByte = 0x47;

// Nonzero while a request is under way.
inline std::atomic<std::uint8_t> gDataRequestBusy{0};

// Results of API_NetSendData.
inline constexpr int kDataRequestOk = 1;            // a reply with the same sub-id
inline constexpr int kDataRequestFailed = 0;        // send failed, no reply, wrong magic
inline constexpr int kDataRequestTooLong = -1;      // more than 1,024 data bytes
inline constexpr int kDataRequestOtherSubId = -2;   // reply for another sub-id, or no memory

// Sub-ids of the jog requests.
inline constexpr std::uint16_t kSubCarriageLeft = 13;
inline constexpr std::uint16_t kSubCarriageRight = 14;
inline constexpr std::uint16_t kSubCarriageStop = 15;
inline constexpr std::uint16_t kSubMediaFeed = 50;
inline constexpr std::uint16_t kSubMediaBack = 51;
inline constexpr std::uint16_t kSubMediaStop = 52;

// Results of the jog requests.
inline constexpr int kJogNotTaken = 0;  // not taken, or no good reply
inline constexpr int kJogState1 = 1;
inline constexpr int kJogOtherState = 2;
inline constexpr int kJogState3 = 3;

// Writes the request into out (all 1,408 bytes, zero where nothing is listed):
// C6, the command byte, the magic, the sub-id, the length, the data and the CRC
// of bytes 2 .. 9 + n, high byte first. false (out untouched) when length is
// above 1,024 or data is null with a nonzero length.
bool EncodeDataRequest(std::span<std::uint8_t, kDataRequestBytes> out, std::uint8_t command_byte,
                       std::uint16_t sub_id, const std::uint8_t* data, std::uint16_t length);

// The jog result from the reply data handed to the caller (reply offset 8 on):
// 0 unless the taken word is 1; then 1 or 3 for states 1 and 3, else 2. Data too
// short to hold both words gives 0.
int JogResultFromReply(const std::uint8_t* reply, std::size_t reply_length);

// One request and its reply. commandByte points to the command byte (null: the
// process-wide one). replyOut receives at most replyCapacity bytes of the reply
// from its byte 8 on, and replyLengthOut the number copied (either may be null).
// Returns 1, 0, -1 or -2 as above. Blocks while another request is under way.
int API_NetSendData(const std::uint8_t* commandByte, std::uint16_t subId, const std::uint8_t* data,
                    std::uint16_t length, std::uint8_t* replyOut, std::uint32_t replyCapacity,
                    std::uint16_t* replyLengthOut);

// The jog requests: the sub-id without data; 0 to 3 as above.
int API_NetMediaFeed();
int API_NetMediaBack();
int API_NetMediaStop();
int API_NetCarriageLeft();
int API_NetCarriageRight();
int API_NetCarriageStop();

}  // namespace palvor::link
