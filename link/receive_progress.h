// The reassembly state of one message from the printer, kept by the caller
// between receives. A long receive cut into short ones (so that its caller can
// look at its stop flags in between) hands the same state and the same buffer
// to every part: a message whose fragments straddle the cuts is taken whole,
// exactly as one long receive would take it.
#pragma once
#include <cstdint>

namespace palvor::link {

struct ReceiveProgress {
  bool fixed = false;          // the first fragment taken fixed tag, id and count
  bool ended = false;          // a fragment with id or count 0 ended the receive
  std::uint8_t tag = 0;
  std::uint8_t count = 0;
  std::uint16_t id = 0;
  std::uint32_t expected = 0;  // index of the next fragment
  std::uint32_t total = 0;     // bytes of the fragments taken
};

}  // namespace palvor::link
