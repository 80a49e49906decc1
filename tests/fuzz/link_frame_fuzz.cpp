// The link's acceptance rules: one captured frame against each kind of exchange.
#include <cstddef>
#include <cstdint>

#include "link/frame_format.h"
#include "tests/fuzz/link_fuzz_frames.h"

using namespace palvor::link;

// Input layout: the host port, the printer port and the tag, then one frame in link_frame's layout
// (mode byte, then a record). The same ports go into the built frame and into each acceptance, so
// a built frame fits its session.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  const std::uint8_t host_port = in.u8();
  const std::uint8_t printer_port = in.u8();
  const std::uint8_t tag = in.u8();
  const auto f = palvor::fuzz::link_frame(in, host_port, printer_port);
  // The one frame is tried against all four expected kinds, with the same ports and tag each time.
  for (Expect e : {Expect::OpenReply, Expect::CloseReply, Expect::Ack, Expect::Fragment}) {
    Acceptance a;
    a.host_mac = palvor::fuzz::kLinkHostMac;
    a.host_port = host_port;
    a.printer_port = printer_port;
    a.expect = e;
    a.tag = tag;
    (void)AcceptFrame(f.data(), f.size(), a);
  }
  return 0;
}
