// The card through the job receiver, as a RIP sends it: palvor-rip turns the
// test card into a print file and sends it to port 9100 of the lab's host
// namespace, where palvor-serve (started there) finds the board, reads its
// parameters and prints what it receives. Shared by palvor-demo and its test.
#pragma once
#include <string>

#include "tools/demo/demo_print.h"

namespace palvor::demo {

// Runs palvor-serve and then palvor-rip in the host namespace; true when
// palvor-rip sent the card whole and palvor-serve reported the job finished.
// Every wait is bounded; palvor-serve is stopped before the call returns.
// error says why it failed; log receives the programs' output lines.
bool FeedThroughReceiver(lab::Lab& lab, const TestCard& card, const DemoPrintOptions& options, std::string* error);

}  // namespace palvor::demo
