// Messages from the printer put back together by the host's receiver: frames
// pushed through a fake adapter into an open session's receive ring, then one
// receive into a buffer of a size the input chooses. Runs on the fake clock.
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/frame_format.h"
#include "link/printer_socket.h"
#include "link/psocket_api.h"
#include "platform/clock.h"
#include "tests/fuzz/link_fuzz_frames.h"
#include "tests/unit/fake_adapter.h"

using namespace palvor;
using namespace palvor::link;

namespace {

// Members are built in declaration order, and scope is built from net, so net must stay declared
// before it.
struct Session {
  test::FakeNet net;
  test::FakeAdapterScope scope{net};
  platform::FakeClock clock{50000};
  void* sock = nullptr;
  CPrinterSocket* s() { return static_cast<CPrinterSocket*>(sock); }
};

// Built once per process and never freed, so the socket, its open session and the fake clock carry
// over from one input to the next.
Session* session() {
  static Session* s = [] {
    static std::string lock_dir;
    char templ[] = "/tmp/palvor-fuzz-lock.XXXXXX";
    if (::mkdtemp(templ) != nullptr) lock_dir = templ;
    ::setenv("PALVOR_LOCK_DIR", lock_dir.c_str(), 1);
    auto* x = new Session;
    x->net.next_wait = std::chrono::microseconds(0);
    // The hook answers only a frame of control size whose type byte is control and whose code is
    // open. The reply's P1 echoes the request's P3, and its P3 is 7, the printer port each input's
    // frames later carry. Step is called right away so the receiver takes the reply in.
    x->net.OnInject([x](const test::Frame& f) {
      // The printer answers the open request.
      if (f.size() == kControlFrameBytes && f[fo::kP0] == kFrameTypeControl && f[fo::kP7] == kControlOpen) {
        test::Frame r(kControlFrameBytes, 0);
        PutMac(&r[fo::kDstMac], fuzz::kLinkHostMac);
        PutMac(&r[fo::kSrcMac], fuzz::kLinkPrinterMac);
        PutU16BE(&r[fo::kEtherType], 0x0800);
        r[fo::kIpStart] = 0x45;
        PutU16BE(&r[fo::kTotalLength], kControlTotalLength);
        r[fo::kFlags] = 0xC0;
        r[fo::kProtocol] = kIpProtocol;
        PutU32LE(&r[fo::kSrcIp], fuzz::kLinkPrinterIp);
        PutU32LE(&r[fo::kDstIp], fuzz::kLinkHostIp);
        PutU16BE(&r[fo::kChecksum], Ipv4HeaderChecksum(&r[fo::kIpStart]));
        r[fo::kP0] = 0x04;
        r[fo::kP1] = f[fo::kP3];
        r[fo::kP3] = 7;
        r[fo::kP5] = 1;
        r[fo::kP7] = 0x12;
        x->net.Deliver(r);
        x->s()->Receiver().Step();
      }
    });
    // The fake clock is installed before the socket is created.
    platform::set_clock(&x->clock);
    x->sock = PSocketCreate();
    if (x->sock == nullptr) std::abort();
    x->s()->RunEngineThreads(false);
    if (PSocketOpen(x->sock, "fake0", fuzz::kLinkHostMac, fuzz::kLinkPrinterMac, fuzz::kLinkHostIp,
                    fuzz::kLinkPrinterIp) != 1)
      std::abort();
    return x;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Session* s = session();
  fuzz::Input in(data, size);
  // A capacity of 18 plus 8 bytes per step, for example 34 when the 16-bit value is 2, and at most
  // 524298.
  const std::uint32_t cap = 18 + in.u16() * 8u;
  std::vector<std::uint8_t> buf(cap);
  // The session is shared across inputs, so the data reader is drained before this input's frames
  // arrive.
  s->s()->Receiver().Drain(ReaderId::Data);
  // At most nine frames, each built with the session's host port and printer port 7, and each
  // stepped into the ring.
  for (int i = 0; i < 9 && !in.empty(); ++i) {
    s->net.Deliver(fuzz::link_frame(in, s->s()->HostPort(), 7));
    s->s()->Receiver().Step();
  }
  std::uint8_t flag = 0;
  (void)PSocketReceive(s->sock, buf.data(), cap, &flag, 5);
  return 0;
}
