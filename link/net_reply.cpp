// The reply dispatcher. It reads every field through ReplyView, which yields 0
// past the received length, so a short or truncated reply can never expose
// bytes of an earlier one; blocks copied into gPrinterPara are copied only when
// the reply holds them whole.
#include "link/net_reply.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "link/net_command.h"
#include "link/notifier.h"

namespace palvor::link {

// The receive buffer for replies.
NetReplyBuffer NetReply{};
// Incremented only after a whole lamp block was copied. A caller can compare the count before and
// after a read to tell whether the lamp block in gPrinterPara changed.
std::atomic<std::uint32_t> gLampBlockCount{0};

namespace {

// Stored with release and loaded with acquire, so a hook installed from another thread is seen
// with everything set up before it.
std::atomic<ParaReadHook> gParaReadHook{nullptr};

class ReplyView {
public:
  // A null pointer gives size 0, and a length larger than kNetReplySize is cut to it. Every read
  // through the view therefore stays inside the receive buffer, whatever length the socket
  // reports.
  ReplyView(const std::uint8_t* p, std::uint32_t n)
      : p_(p), n_(p == nullptr ? 0 : std::min<std::size_t>(n, kNetReplySize)) {}
  std::size_t size() const { return n_; }
  const std::uint8_t* data() const { return p_; }
  std::uint8_t u8(std::size_t off) const { return off < n_ ? p_[off] : 0; }
  std::uint16_t u16(std::size_t off) const {
    // Little-endian, with the low byte at off: the bytes 0xED, 0xAB read as 0xABED.
    return static_cast<std::uint16_t>(u8(off) | (u8(off + 1) << 8));
  }
  std::uint64_t u64(std::size_t off) const {
    std::uint64_t v = 0;
    // Walks from byte off+7 down to off, shifting each byte in, so byte off ends up lowest. Bytes
    // past the received length read as 0.
    for (int i = 7; i >= 0; --i) v = (v << 8) | u8(off + static_cast<std::size_t>(i));
    return v;
  }
  // For example, holds(6, 42) needs at least 48 received bytes.
  bool holds(std::size_t off, std::size_t len) const { return off + len <= n_; }

private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Only the cancelled status acts. It sets PrintStopFlag, and Hr_ResolveReply then drops every
// later reply at its entry.
void EvaluatePrintStatus(NetLink* link, std::uint16_t status) {
  switch (status) {
    case kPrintStatusCancelled:  // "Recevice cancel"
      link->PrintStopFlag.store(1, std::memory_order_release);
      break;
    default:  // 0, 2, 3, 5 known; others only traced ("Rx Unknow print status %d")
      break;
  }
}

}  // namespace

void SetParaReadHook(ParaReadHook hook) { gParaReadHook.store(hook, std::memory_order_release); }

// Works in three stages in a fixed order. The awaited-command stage runs first, so retry_marked is
// known before the per-command stage decides whether a reply ends the job.
void Hr_ResolveReply(const std::uint8_t* reply, NetLink* link, std::uint32_t length) {
  if (link == nullptr) return;
  const ReplyView r(reply, length);
  if (r.size() == 0) return;
  // Once the job is stopped, no reply is evaluated, not even a print-end reply.
  if (link->PrintStopFlag.load(std::memory_order_acquire) == 1) return;

  const std::uint8_t cmd = r.u8(kReplyCmdOffset);
  const std::uint8_t status = r.u8(kReplyStatusOffset);
  // AwaitedCmd is cut to its low byte so that it compares with reply byte 0.
  const auto awaited = static_cast<std::uint8_t>(link->AwaitedCmd.load(std::memory_order_acquire));
  bool retry_marked = false;

  // 1. The awaited command.
  if (cmd == awaited) {
    if (status == kReplyStatusGood) {
      link->CmdReplyFlag.store(1, std::memory_order_release);
      // A good print-end reply finishes here and skips the swath and per-command stages.
      if (cmd == NET_CMD_PRINT_END) {
        link->PrintEndFlag.store(1, std::memory_order_release);
        return;
      }
    } else if (status == kReplyStatusUpdateGood && cmd == NET_CMD_UPDATE_PARA) {
      link->CmdReplyFlag.store(1, std::memory_order_release);
    } else {
      // Remembered so that the per-command stage does not also end the job on the reply being
      // retried.
      link->CmdReTryFlag.store(1, std::memory_order_release);
      retry_marked = true;
    }
  }

  // 2. Swath-create states.
  if (cmd == NET_CMD_SWATH_CREATE) {
    // These checks run whether or not command 9 is awaited. Swath states other than the
    // serial-number error leave the flags alone.
    if (status == kReplyStatusPrinterCancel) {
      link->PrintEndFlag.store(1, std::memory_order_release);
      link->PrintStopFlag.store(1, std::memory_order_release);
    } else if (status == kReplyStatusWidthError) {  // NET_CMD_SWATH_CREATE_OUT
      ShowMessage(kWidthErrorText, kTipCaption);
      link->PrintEndFlag.store(1, std::memory_order_release);
      link->PrintStopFlag.store(1, std::memory_order_release);
    } else if (r.u16(kReplySwathStateOffset) == SWATH_CREAT_SN_ERROR) {
      link->PrintEndFlag.store(1, std::memory_order_release);
      link->PrintStopFlag.store(1, std::memory_order_release);
    }
  }

  // 3. By command id.
  const bool good = status == kReplyStatusGood;
  switch (cmd) {
    case NET_CMD_DEBUG:
    case NET_CMD_SWATH_CREATE:
      EvaluatePrintStatus(link, r.u16(kReplyPrintStatusOffset));
      break;
    case NET_CMD_GET_PARA:
    case NET_CMD_GET_PARA_EX:
      if (good) {
        // Decodes from the clamped view. The hook runs only after a good reply has been decoded.
        Hr_DecodeParaReply(ParaSpan(gPrinterPara), std::span<const std::uint8_t>(r.data(), r.size()));
        if (ParaReadHook hook = gParaReadHook.load(std::memory_order_acquire)) hook();
      }
      // A bad status for the awaited read is sent again; any other reply ends the job.
      if (!retry_marked) link->PrintEndFlag.store(1, std::memory_order_release);
      break;
    case NET_CMD_UPDATE_PARA:
      if (good || status == kReplyStatusUpdateGood) {
        // The lamp block is copied only when the tag matches and the reply holds it whole. The
        // counter is bumped with release after the copy, so a reader that loads it with acquire
        // sees the copied bytes.
        if (r.u16(kReplyPrintStatusOffset) == kReplyTagLampBlock &&
            r.holds(kReplyLampOffset, para_off::kLampBlockSize)) {
          std::memcpy(gPrinterPara.data() + para_off::kLampBlock, r.data() + kReplyLampOffset,
                      para_off::kLampBlockSize);
          gLampBlockCount.fetch_add(1, std::memory_order_release);
        }
        // Both 8-byte words must match, and the reply must reach byte 84 (20 + 64), before the
        // multi-head block is copied.
        if (r.u64(4) == kMulHeadSignatureLo && r.u64(12) == kMulHeadSignatureHi &&
            r.holds(kReplyMulHeadOffset, kMulHeadBytes)) {
          std::memcpy(gPrinterPara.data() + para_off::kMulHeadPara, r.data() + kReplyMulHeadOffset,
                      kMulHeadBytes);
        }
      }
      if (!retry_marked) link->PrintEndFlag.store(1, std::memory_order_release);
      break;
    case NET_OPTION_CMD:
      // Passes the data from byte 4 on. The min keeps a reply shorter than 4 bytes at length 0
      // instead of wrapping the unsigned subtraction.
      if (good) Kest_ResolveOptCmd(r.data() + kReplyDataOffset, r.size() - std::min<std::size_t>(r.size(), kReplyDataOffset));
      break;
    case NET_CMD_GET_WAVEINFO:
      if (good) {
        const std::int64_t n = static_cast<std::int64_t>(r.size()) - 8;
        if (r.size() > kReplyDataOffset) Hr_StoreWaveInfo(r.data() + kReplyDataOffset, n);
      }
      if (!retry_marked) link->PrintEndFlag.store(1, std::memory_order_release);
      break;
    default:
      break;
  }
}

}  // namespace palvor::link
