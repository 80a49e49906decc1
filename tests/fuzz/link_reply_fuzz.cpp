// The reply dispatcher: any reply to any awaited command, with the parameter
// block, wave information and options it may carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/net_link.h"
#include "link/net_reply.h"
#include "link/notifier.h"
#include "link/printer_para.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::link;

namespace {
class QuietNotifier final : public Notifier {
public:
  void MessageBox(std::string_view, std::string_view) override {}
};
QuietNotifier quiet;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetNotifier(&quiet);
  palvor::fuzz::Input in(data, size);
  ClearNetLinkWords(*pLink);
  pLink->AwaitedCmd = in.u8();
  const std::uint32_t claimed = in.u16();
  const auto reply = in.rest();
  // The dispatcher is told at most the bytes it has.
  const std::uint32_t length = claimed < reply.size() ? claimed : static_cast<std::uint32_t>(reply.size());
  Hr_ResolveReply(reply.data(), pLink, length);
  return 0;
}
