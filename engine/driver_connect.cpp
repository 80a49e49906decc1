// Connecting for a job through the transport facade. Without a chosen printer
// the stored addresses name it: the adapter is the one that carries the stored
// PC address, the printer's MAC comes from a search (the printer answers it
// with its address), and the facade keeps the result for the following jobs.
#include "engine/driver_connect.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "link/print_cfg.h"
#include "link/printer_record.h"
#include "link/printer_socket_lib.h"
#include "platform/adapters.h"
#include "platform/trace.h"

namespace palvor::engine {
namespace {

using platform::TraceOut;

// The search parameter of the panel's printer dialog.
constexpr std::uint16_t kSearchParam = 71;
constexpr std::uint32_t kSearchMs = 1000;  // the answers of every adapter, with room to spare
constexpr int kSearchTries = 3;           // a probe or answer lost on the way costs one more search

std::optional<platform::Adapter> AdapterCarrying(std::uint32_t ipv4) {
  for (const platform::Adapter& a : platform::list_adapters()) {
    if (a.loopback || !a.ethernet || a.mac == 0) continue;
    if (std::find(a.ipv4.begin(), a.ipv4.end(), ipv4) != a.ipv4.end()) return a;
  }
  return std::nullopt;
}

// The printer's MAC as the search finds it on adapter `name` at address
// `printerMem` (first octet at the lowest address).
std::optional<std::uint64_t> SearchPrinterMac(const std::string& name, std::uint32_t printerMem) {
  link::PrinterSocketLIBImporter& f = link::gPrinterSocketLib();
  link::PrinterRecord* list = f.SearchPrinterList(kSearchParam, kSearchMs);
  std::optional<std::uint64_t> mac;
  for (const link::PrinterRecord* r = list; r != nullptr; r = r->Next) {
    if (r->PrinterIp == printerMem && std::strncmp(r->AdapterName, name.c_str(), sizeof r->AdapterName) == 0) {
      mac = r->PrinterMac;
      break;
    }
  }
  f.ReleasePrinterList(list);
  return mac;
}

bool OpenParamsFromStoredAddresses() {
  const link::StoredAddresses stored = link::ReadStoredAddresses();
  const std::optional<platform::Adapter> adapter = AdapterCarrying(stored.host);
  if (!adapter) {
    TraceOut("no adapter carries %s\n", platform::ipv4_to_text(stored.host).c_str());
    return false;
  }
  const std::uint32_t hostMem = htonl(stored.host);
  const std::uint32_t printerMem = htonl(stored.printer);
  std::optional<std::uint64_t> mac;
  for (int i = 0; i < kSearchTries && !mac; ++i) mac = SearchPrinterMac(adapter->name, printerMem);
  if (!mac) {
    TraceOut("no printer at %s on %s\n", platform::ipv4_to_text(stored.printer).c_str(), adapter->name.c_str());
    return false;
  }
  link::gPrinterSocketLib().SetOpenParams(adapter->name.c_str(), adapter->mac, *mac, hostMem, printerMem);
  return true;
}

}  // namespace

int Kest_ConnectForJob() {
  if (!link::gPrinterSocketLib().HasOpenParams() && !OpenParamsFromStoredAddresses()) return 0;
  return link::Hr_ConnectTCPIP() == 1 ? 1 : 0;
}

}  // namespace palvor::engine
