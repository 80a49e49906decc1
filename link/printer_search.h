// Printer discovery. Every capture device is searched at once, one thread each:
// the thread broadcasts two ARP probes with a CRC-protected trailer every T/3 until
// T, and stores every answer in the result map keyed by the answering MAC. Boards
// answer as printers; other ARP senders get a second chance, one responder thread
// each (a bounded number at once), that opens a full session and sends the
// identity command every T/2 until T. Entries that never answered as printers are
// removed, and the map is handed out as a linked list of PrinterRecords.
//
// The frames and the classification are pure (printer_search_frames.cpp); the
// threads here reach the adapters only through the capture opener and the device
// lister of platform/, both replaceable by tests.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "link/printer_record.h"

namespace palvor::link {

// At most this many responder sessions run at once (each holds a port slot and
// opens a capture of its own).
inline constexpr std::size_t kMaxResponderSessions = 16;
// The receive time-out of a responder's wait for the identity answer.
inline constexpr std::uint32_t kResponderReceiveMs = 1;
// The largest answer a responder reads.
inline constexpr std::uint32_t kResponderReplyBytes = 1500;

// Extra time granted to a stage of the search beyond what its threads need by
// their own limits, before a thread that has not ended is left behind.
inline constexpr std::chrono::milliseconds kSearchJoinMargin{3000};
// A thread asked to stop then gets this long (a session open or close under way
// ends within it).
inline constexpr std::chrono::milliseconds kSearchStopGrace{4000};

using SearchResultMap = std::map<std::uint64_t, PrinterRecord>;

// One capture device as the search sees it.
struct SearchDevice {
  std::string name;
  std::vector<std::uint32_t> ipv4;  // first octet in the most significant byte
  std::uint64_t mac = 0;            // 0: not found (a fallback MAC is made up)
};

// Where the search finds its devices: the capture library's Ethernet devices that
// are up (never loopback nor "any") in the calling thread's network namespace,
// each with its IPv4 addresses and its MAC (the adapter of the same name; else one
// that carries one of its addresses). Tests install a fake.
class SearchDeviceLister {
public:
  virtual ~SearchDeviceLister() = default;
  virtual std::vector<SearchDevice> ListDevices() = 0;
};
SearchDeviceLister& NativeSearchDeviceLister();
// Installs lister for the following searches; nullptr restores the native one.
void SetSearchDeviceLister(SearchDeviceLister* lister);

// The search: one thread per capture device, then the responders; returns the
// result map (only printers). Blocks for about T, plus at most T for responders.
SearchResultMap RunPrinterSearch(std::uint16_t param, std::uint32_t timeout_ms);

// Replaces the map entry for rec.PrinterMac under the map's lock. A printer entry
// is never replaced by a plain one.
void StoreSearchResult(const PrinterRecord& rec);
// A copy of the current map under its lock (tests).
SearchResultMap SearchResultsSnapshot();
// Empties the map (the search starts with it; tests).
void ClearSearchResults();

}  // namespace palvor::link

extern "C" {
// The search; a singly linked list of heap records (one per printer, ordered by
// MAC), or null when none was found.
palvor::link::PrinterRecord* PSocketSearchPrinterList(uint16_t param, uint32_t timeoutMs);
// Frees every record of a list from PSocketSearchPrinterList; null is accepted.
void PSocketReleasePrinterList(palvor::link::PrinterRecord* list);
}
