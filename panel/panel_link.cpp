// The services' PanelLink: the process-wide facade, the command jobs, the job
// receiver and printcfg.cfg. The count of tagged parameter blocks is the reply
// dispatcher's.
#include "panel/panel_link.h"

#include "link/checksum.h"
#include "link/net_command.h"
#include "link/net_reply.h"
#include "link/printer_socket_lib.h"
#include "services/link_jobs.h"
#include "services/link_owner.h"
#include "services/print_cfg_store.h"
#include "services/prn_receiver.h"

namespace palvor::panel {
namespace {

class ServicesLink final : public PanelLink {
public:
  link::PrinterRecord* SearchPrinterList(std::uint16_t param, std::uint32_t timeout_ms) override {
    return link::gPrinterSocketLib().SearchPrinterList(param, timeout_ms);
  }
  void ReleasePrinterList(link::PrinterRecord* list) override {
    link::gPrinterSocketLib().ReleasePrinterList(list);
  }
  void SetOpenParams(const char* adapter, std::uint64_t host_mac, std::uint64_t printer_mac,
                     std::uint32_t host_ip, std::uint32_t printer_ip) override {
    link::gPrinterSocketLib().SetOpenParams(adapter, host_mac, printer_mac, host_ip, printer_ip);
  }
  int GetPrinterPara() override { return services::GetPrinterPara(); }
  int UpdatePara(std::uint8_t kind) override {
    link::gUpdateKind.store(kind);
    return services::UpdatePara();
  }
  int SaveOrGetMulHeadPara(std::uint8_t kind, std::uint8_t half) override {
    return services::SaveOrGetMulHeadPara(kind, half);
  }
  int ReadWaveInfo() override { return services::ReadWaveInfo(); }
  std::uint32_t ParaBlockCount() override { return link::ParaBlockCount(); }
  int StartPrnListener() override { return services::StartPrnListener(); }
  void StopPrnListener() override { services::StopPrnListener(); }
  bool LinkOwnerHeld() override { return services::gLinkOwner().Held(); }
  void UpdateIPAddr(const char* text) override { link::UpdateIPAddr(text); }
  void UpdateLocalIPAddr(const char* text) override { link::UpdateLocalIPAddr(text); }
  int GetStoredIPs(std::uint32_t& host, std::uint32_t& printer) override {
    return services::GetStoredIPs(host, printer);
  }
  int StoreIPs(std::uint32_t host, std::uint32_t printer) override {
    return services::StoreIPs(host, printer);
  }
};

PanelLink* gInstalled = nullptr;

}  // namespace

PanelLink& CurrentPanelLink() {
  static ServicesLink services_link;
  return gInstalled ? *gInstalled : services_link;
}

void SetPanelLink(PanelLink* l) { gInstalled = l; }

}  // namespace palvor::panel
