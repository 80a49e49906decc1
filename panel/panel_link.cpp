// The services' PanelLink: the process-wide facade, the command jobs, the job
// receiver and printcfg.cfg. The count of tagged parameter blocks is the reply
// dispatcher's.
#include "panel/panel_link.h"

#include "link/checksum.h"
#include "link/data_request.h"
#include "link/net_command.h"
#include "link/net_reply.h"
#include "link/notifier.h"
#include "link/printer_socket_lib.h"
#include "services/link_jobs.h"
#include "services/link_owner.h"
#include "services/para_copies.h"
#include "services/print_file.h"
#include "services/print_cfg_store.h"
#include "services/prn_receiver.h"
#include "services/test_job.h"

namespace palvor::panel {
namespace {

// Every override forwards to a link:: or services:: function. The class holds no state of its own.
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
    // The kind is stored in the shared link::gUpdateKind before the call, because
    // services::UpdatePara takes no argument.
    link::gUpdateKind.store(kind);
    return services::UpdatePara();
  }
  int SaveOrGetMulHeadPara(std::uint8_t kind, std::uint8_t half) override {
    return services::SaveOrGetMulHeadPara(kind, half);
  }
  int ReadWaveInfo() override { return services::ReadWaveInfo(); }
  std::uint32_t ParaBlockCount() override { return link::ParaBlockCount(); }
  // A port that cannot be had is told to the operator: no job would arrive.
  int StartPrnListener() override {
    std::string why;
    // The port is fixed at 9100. Only a negative result is reported, with the reason the service
    // wrote into why. A result of 0 (a listener already runs) is passed on without a message.
    const int r = services::StartPrnListener(9100, &why);
    if (r < 0) link::ShowMessage("Print files cannot be received: " + why, "Tip");
    return r;
  }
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
  int ApplyStepParas() override { return services::ApplyStepParas(); }
  int ApplyPrintSettings() override { return services::ApplyPrintSettings(); }
  int ApplyMainAlignSettings() override { return services::ApplyMainAlignSettings(); }
  int SyncMulHeadPara() override { return services::SyncMulHeadPara(); }
  int Hori2Test(std::uint8_t id) override { return services::Hori2Test(id); }
  int ApplyStepTable() override { return services::ApplyStepTable(); }
  int ApplyAlignParas() override { return services::ApplyAlignParas(); }
  int ApplyVoltageSettings() override { return services::ApplyVoltageSettings(); }
  int SaveAndSendStepTable(int level) override { return services::SaveAndSendStepTable(level); }
  int SendKeyPadParams() override { return services::SendKeyPadParams(); }
  // Every service result other than 1 becomes 0, so callers see only the 1 or 0 the interface
  // promises.
  int PrintFile(const std::string& path) override { return services::PrintFile(path) == 1 ? 1 : 0; }
  void AbortJob() override { services::AbortJob(); }
  void EndStoppedJob() override { services::EndStoppedJob(); }
  int API_NetCarriageLeft() override { return link::API_NetCarriageLeft(); }
  int API_NetCarriageRight() override { return link::API_NetCarriageRight(); }
  int API_NetCarriageStop() override { return link::API_NetCarriageStop(); }
  int API_NetMediaFeed() override { return link::API_NetMediaFeed(); }
  int API_NetMediaBack() override { return link::API_NetMediaBack(); }
  int API_NetMediaStop() override { return link::API_NetMediaStop(); }
  int DoPCKeyPadCmd(std::uint8_t command, std::uint16_t a, std::uint16_t b, std::uint16_t c) override {
    return services::DoPCKeyPadCmd(command, a, b, c);
  }
  void Hr_SetOptionCmd(std::uint32_t id, const std::uint8_t* data, std::uint32_t length) override {
    link::Hr_SetOptionCmd(id, data, length);
  }
  int Hr_GetOptionReply(std::uint32_t id, std::uint8_t* buffer, std::uint32_t capacity,
                        std::uint32_t* lengthOut) override {
    return link::Hr_GetOptionReply(id, buffer, capacity, lengthOut);
  }
  // Only the first entry of gNetOptionReply.Id is read.
  std::uint32_t OptionReplyId() override { return link::gNetOptionReply.Id[0]; }
  void SetDebugStreamCmdWord(std::uint16_t word) override { link::SetDebugStreamCmdWord(word); }
  int SendNetCmdJob(std::uint8_t code) override { return services::SendNetCmdJob(code); }
};

// Set by SetPanelLink and not owned here; null selects the services link.
PanelLink* gInstalled = nullptr;

}  // namespace

PanelLink& CurrentPanelLink() {
  // The function-local static is built on the first call and lives until exit, so a reference
  // returned from here stays valid.
  static ServicesLink services_link;
  // gInstalled is checked on every call, so an installed link affects only later calls. A
  // reference taken earlier keeps pointing at the object it was taken from.
  return gInstalled ? *gInstalled : services_link;
}

// No ownership is taken; passing nullptr restores the services link.
void SetPanelLink(PanelLink* l) { gInstalled = l; }

}  // namespace palvor::panel
