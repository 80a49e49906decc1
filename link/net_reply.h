// Replies of the controller board and the dispatcher that turns them into flags
// of the link record.
//
// A reply is read only within the bytes received (bytes past the end read as 0)
// and never past the 1,500-byte buffer, whatever length the socket reports.
// Command ids are compared on their low byte. What a parameter read means to the
// layers above (the synchronised copy, the panel's settings, the engine's
// values) reaches them through a hook they install; the link only decodes.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/net_link.h"
#include "link/printer_para.h"

namespace palvor::link {

// Reply layout.
inline constexpr std::size_t kReplyCmdOffset = 0;
inline constexpr std::size_t kReplyGen1Offset = 1;
inline constexpr std::size_t kReplyStatusOffset = 2;
inline constexpr std::size_t kReplyGen3Offset = 3;
inline constexpr std::size_t kReplyPrintStatusOffset = 4;  // u16; the tag of command 7 replies
inline constexpr std::size_t kReplySwathStateOffset = 6;   // u16 of command 9 replies
inline constexpr std::size_t kReplyDataOffset = 4;

// Reply status (byte 2) values with a meaning of their own.
inline constexpr std::uint8_t kReplyStatusGood = 0;
inline constexpr std::uint8_t kReplyStatusUpdateGood = 1;     // counts as good for command 7
inline constexpr std::uint8_t kReplyStatusWidthError = 6;     // NET_CMD_SWATH_CREATE_OUT
inline constexpr std::uint8_t kReplyStatusPrinterCancel = 8;  // the printer cancelled the job

// Print status (u16 at 4) of command 1 and 9 replies.
inline constexpr std::uint16_t kPrintStatusNone = 0;
inline constexpr std::uint16_t kPrintStatusCancelled = 1;

// Swath-create states (u16 at 6 of a command 9 reply).
inline constexpr std::uint16_t SWATH_CREAT_NULL = 0;
inline constexpr std::uint16_t SWATH_CREAT_OK = 1;
inline constexpr std::uint16_t SWATH_CREAT_TIMEOUT = 2;
inline constexpr std::uint16_t SWATH_CREAT_SN_ERROR = 3;
inline constexpr std::uint16_t SWATH_CREAT_SN_REPEAT = 4;
inline constexpr std::uint16_t SWATH_CREAT_CMDBUFFER_OVERFLOW = 5;
inline constexpr std::uint16_t SWATH_CREAT_SWATHBUFFER_OVERFLOW = 6;
inline constexpr std::uint16_t SWATH_CREAT_DATABUFFER_OVERFLOW = 7;

// Command 7 reply contents.
inline constexpr std::uint16_t kReplyTagLampBlock = 0xABED;
inline constexpr std::size_t kReplyLampOffset = 6;  // 42 bytes -> gPrinterPara 484..525
inline constexpr std::uint64_t kMulHeadSignatureLo = 0x5D3A19C4E27B8F06ull;  // reply bytes 4..11
inline constexpr std::uint64_t kMulHeadSignatureHi = 0x46F1A0B3D98C2E75ull;  // reply bytes 12..19
inline constexpr std::size_t kReplyMulHeadOffset = 20;  // 64 bytes -> gPrinterPara 420..483
inline constexpr std::size_t kMulHeadBytes = 64;
// How many tagged lamp blocks replies have brought so far (a read that
// brought none left gPrinterPara's lamp block as it was).
extern std::atomic<std::uint32_t> gLampBlockCount;

// The receive buffer of replies.
using NetReplyBuffer = std::array<std::uint8_t, kNetReplySize>;
extern NetReplyBuffer NetReply;

// The message of the width error and its caption.
inline constexpr const char* kWidthErrorText = "Error: Exceed max printable width!";
inline constexpr const char* kTipCaption = "Tip";

// Called after a parameter read was decoded into gPrinterPara: copies the block
// into the synchronised copy, the speed and direction into the panel's
// settings, and refreshes the engine (installed by the layers above).
using ParaReadHook = void (*)();
void SetParaReadHook(ParaReadHook hook);

// The dispatcher: evaluates one reply of length bytes (clamped to the buffer).
void Hr_ResolveReply(const std::uint8_t* reply, NetLink* link, std::uint32_t length);

}  // namespace palvor::link
