// The host's side of data requests: the jog result read from any reply data of
// any length, and the request encoder for any sub-id and data, whose output the
// board's reader must take back unchanged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "board/data_requests.h"
#include "link/data_request.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  if ((mode & 1) == 0) {
    // Reply data as the caller gets it (from reply byte 8 on), told at most its size.
    const std::size_t claimed = in.u16();
    const auto reply = in.rest();
    // A copy of exactly the bytes there, so a read past them is caught.
    const std::vector<std::uint8_t> copy(reply.begin(), reply.end());
    const std::size_t length = claimed < copy.size() ? claimed : copy.size();
    const int r = link::JogResultFromReply(copy.empty() ? nullptr : copy.data(), length);
    if (r < link::kJogNotTaken || r > link::kJogState3) std::abort();
    return 0;
  }
  const std::uint8_t command = in.u8();
  const std::uint16_t sub_id = in.u16();
  const std::uint16_t length = in.u16();
  const auto payload = in.rest();
  std::array<std::uint8_t, link::kDataRequestBytes> out{};
  out.fill(0xEE);
  const std::uint8_t* p = payload.size() >= length ? payload.data() : nullptr;
  const bool ok = link::EncodeDataRequest(out, command, sub_id, p, length);
  if (ok != (length <= link::kDataRequestMaxData && (p != nullptr || length == 0))) std::abort();
  if (!ok) {
    for (std::uint8_t b : out)
      if (b != 0xEE) std::abort();  // untouched
    return 0;
  }
  const board::DataRequestDecode d = board::decode_data_request(out);
  if (!d.request || d.request->command_byte != command || d.request->sub_id != sub_id ||
      d.request->data.size() != length)
    std::abort();
  for (std::size_t i = 0; i < length; ++i)
    if (d.request->data[i] != payload[i]) std::abort();
  return 0;
}
