// The board's reading of data requests: any swath command, as it arrives. A
// request it accepts must hold exactly the data its length word names, inside
// the message, and answer with a reply of the fixed size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "board/data_requests.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvor::fuzz::Input in(data, size);
  const auto m = in.rest();
  (void)is_data_request(m);
  const DataRequestDecode d = decode_data_request(m);
  if (d.request.has_value() != (d.error == DataRequestError::None)) std::abort();
  if (d.request) {
    const std::size_t n = d.request->data.size();
    if (n > kDataRequestMaxData || kDataRequestHeadBytes + n + 2 > m.size()) std::abort();
    if (n != static_cast<std::size_t>(m[8] | m[9] << 8)) std::abort();
    if (encode_data_reply(d.request->sub_id, 1, 1).size() != kDataReplyBytes) std::abort();
  }
  return 0;
}
