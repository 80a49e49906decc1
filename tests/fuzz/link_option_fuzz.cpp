// An option reply from the printer stored into the reply list.
#include <cstddef>
#include <cstdint>

#include "link/net_command.h"

using namespace palvor::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Kest_ResolveOptCmd(data, size);
  return 0;
}
