// The adapter throughput test: one full batch of 4,416 zero frames transmitted a
// given number of times, each preceded by a 60-byte zero frame; counts the short
// transmissions.
#pragma once
#include <string>

namespace palvor::link {

// Number of short transmissions, or -1 when the adapter or the queue cannot be had.
int TestAdapterThroughput(const std::string& adapter, int repetitions);

}  // namespace palvor::link
