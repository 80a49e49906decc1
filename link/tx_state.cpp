// The state machine step as a pure function and its application to pLink.
#include "link/tx_state.h"

#include "link/net_command.h"

namespace palvor::link {
namespace {

// Counts one more step in a waiting state: a sync while the count is at most
// kTxRetrySyncs, else the state that sends the command again.
TxStepOut CountRetry(const TxStepIn& in, std::uint8_t resend_state) {
  TxStepOut out{0, in.state, static_cast<std::uint16_t>(in.retry + 1), false};
  if (out.retry <= kTxRetrySyncs) {
    out.build = NET_DEBUG_SYNCY;
  } else {
    out.state = resend_state;
  }
  return out;
}

}  // namespace

TxStepOut TxStep(const TxStepIn& in) {
  TxStepOut out{0, in.state, in.retry, false};
  switch (in.state) {
    case TX_SEND_PAUSE:
      return TxStepOut{NET_DEBUG_PAUSE, TX_ALL_PAUSE, 0, false};
    case TX_SEND_CONTINUE:
      return TxStepOut{NET_DEBUG_CONTINUE, TX_ALL_RESUME, 0, false};
    case TX_SEND_CANCEL:
      return TxStepOut{NET_DEBUG_CANCEL, TX_ALL_CANCEL, 0, false};
    case TX_ALL_PAUSE:
      if (in.stop) { out.state = TX_SEND_CANCEL; return out; }
      if (in.resume && in.pause) { out.build = NET_DEBUG_SYNCY; return out; }
      if (!in.pause) { out.state = TX_SEND_CONTINUE; return out; }
      return CountRetry(in, TX_SEND_PAUSE);
    case TX_ALL_RESUME:
      if (in.stop) { out.state = TX_SEND_CANCEL; return out; }
      // A pause asked for while the continue goes out is sent after it: the
      // operator's last word is the one the printer keeps.
      if (in.pause) { out.state = TX_SEND_PAUSE; out.retry = 0; return out; }
      if (!in.resume) { out.state = TX_RUNNING; return out; }
      return CountRetry(in, TX_SEND_CONTINUE);
    case TX_ALL_CANCEL:
      if (in.print_stop && in.stop) { out.state = TX_QUIT_STATUS; return out; }
      return CountRetry(in, TX_SEND_CANCEL);
    case TX_RESUME_REQUESTED:
      if (in.print_stop) { out.state = TX_QUIT_STATUS; return out; }
      if (in.stop) { out.state = TX_SEND_CANCEL; return out; }
      if (in.resume) { out.build = NET_DEBUG_SYNCY; return out; }
      out.state = TX_RUNNING;
      return out;
    case TX_QUIT_STATUS:
      out.set_print_end = true;
      return out;
    default: {  // 0, and 8, 9, above 10 treated alike
      out.retry = 0;
      out.state = TX_RUNNING;
      if (in.pause) out.state = TX_SEND_PAUSE;
      if (in.stop) out.state = TX_SEND_CANCEL;
      if (in.resume) out.state = TX_RESUME_REQUESTED;
      if (in.print_stop) out.state = TX_QUIT_STATUS;
      return out;
    }
  }
}

std::uint8_t Hr_TxStateStep(NetLink* link) {
  TxStepIn in;
  in.state = gTxState.load(std::memory_order_acquire);
  in.retry = gTxRetry.load(std::memory_order_acquire);
  in.pause = NetLink::Read(link->PauseReq) != 0;
  in.stop = NetLink::Read(link->StopReq) != 0;
  in.resume = link->ResumeReq.load(std::memory_order_acquire) != 0;
  in.print_stop = link->PrintStopFlag.load(std::memory_order_acquire) == 1;
  const TxStepOut out = TxStep(in);
  if (out.build != 0 && Hr_BuildNetCommand(link, out.build) == 0 && out.build != NET_DEBUG_SYNCY) {
    // The record still holds a caller's command: send pause, continue or cancel
    // on a later step rather than leave the state without having sent it.
    return in.state;
  }
  gTxRetry.store(out.retry, std::memory_order_release);
  if (out.set_print_end) link->PrintEndFlag.store(1, std::memory_order_release);
  gTxState.store(out.state, std::memory_order_release);
  return out.state;
}

}  // namespace palvor::link
