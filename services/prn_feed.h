// Feeding a spooled print file into the driver, in the two orders of the print
// thread: reading order (which can follow a file that is still growing, 256
// lines behind the receiver) and reverse row order for printers that lay white
// after colour (Color_White order): rows last to first, each row's colour lines
// in file order, at 64-bit file offsets. Both end the job themselves:
// EndPrint and ClosePrint after the last line or a refused line, AbortPrint
// and ClosePrint after an early end of the reception, a file that cannot be
// read, or a stop.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "services/print_file.h"

namespace palvor::services {

enum class FeedEnd {
  kEnded,    // EndPrint and ClosePrint (whole job, or a line the engine refused)
  kAborted,  // AbortPrint and ClosePrint
};

// Reads lines from the first raster byte on; a partial line at the end of a
// growing file is read again once it is whole.
FeedEnd FeedReadingOrder(PrnFile& f, const PrnFileHeader& h, std::size_t header_length, const DriverTable& d,
                         const std::atomic<bool>& stop);
// Reads rows from the end; header_length is what the open consumed.
FeedEnd FeedReverseOrder(PrnFile& f, const PrnFileHeader& h, std::size_t header_length, const DriverTable& d,
                         const std::atomic<bool>& stop);

}  // namespace palvor::services
