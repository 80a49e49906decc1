// PanelLink: every call the panel makes into the printer link and the
// services goes through one object, so that the program talks to the printer
// and the tests to a recording fake that fills the parameter copies as the
// real jobs do. Later panels add their calls here (and to the fake).
#pragma once
#include <cstdint>
#include <string>

#include "link/printer_record.h"

namespace palvor::panel {

class PanelLink {
public:
  virtual ~PanelLink() = default;
  // The printer search (runs its own threads; returns when complete).
  virtual link::PrinterRecord* SearchPrinterList(std::uint16_t param, std::uint32_t timeout_ms) = 0;
  virtual void ReleasePrinterList(link::PrinterRecord* list) = 0;
  // Hands the chosen printer to the transport facade.
  virtual void SetOpenParams(const char* adapter, std::uint64_t host_mac, std::uint64_t printer_mac,
                             std::uint32_t host_ip, std::uint32_t printer_ip) = 0;
  // Command jobs: 1 success, 0 failure.
  virtual int GetPrinterPara() = 0;
  // Command 7 with the given update kind.
  virtual int UpdatePara(std::uint8_t kind) = 0;
  virtual int SaveOrGetMulHeadPara(std::uint8_t kind, std::uint8_t half) = 0;
  virtual int ReadWaveInfo() = 0;
  // How many tagged parameter blocks the reply dispatcher has taken so far.
  virtual std::uint32_t ParaBlockCount() = 0;
  // The job receiver on port 9100: 1 started, 0 one runs already, -1 the port
  // cannot be had (the operator has been told).
  virtual int StartPrnListener() = 0;
  virtual void StopPrnListener() = 0;
  // Someone (a print) holds the printer link.
  virtual bool LinkOwnerHeld() = 0;
  // Address texts of the connection and the stored addresses.
  virtual void UpdateIPAddr(const char* text) = 0;
  virtual void UpdateLocalIPAddr(const char* text) = 0;
  virtual int GetStoredIPs(std::uint32_t& host, std::uint32_t& printer) = 0;
  virtual int StoreIPs(std::uint32_t host, std::uint32_t printer) = 0;
  // Parameter applies: copy a group of PcAlignPara into the printer's copy and
  // send it (1 success, 0 failure). SyncMulHeadPara sends the changed halves
  // of the multi-head block.
  virtual int ApplyStepParas() = 0;
  virtual int ApplyPrintSettings() = 0;
  virtual int ApplyMainAlignSettings() = 0;
  virtual int SyncMulHeadPara() = 0;
  // A test print of pattern id (1 printed to the end, 0 not).
  virtual int Hori2Test(std::uint8_t id) = 0;
  // The step table (kinds 6 and 7, the changed sets) and the alignment groups
  // (kinds 4 and 5, the changed groups): 1 success, 0 failure.
  virtual int ApplyStepTable() = 0;
  virtual int ApplyAlignParas() = 0;
  virtual int ApplyVoltageSettings() = 0;
  virtual int SaveAndSendStepTable(int level) = 0;
  // The five lamp values as keypad packets: 1 when all went out.
  virtual int SendKeyPadParams() = 0;
  // Prints a print file to its end: 1 printed, 0 not.
  virtual int PrintFile(const std::string& path) = 0;
  // The operator's stop of the running job: a print gets the engine's abort
  // request (the printer is told to cancel); EndStoppedJob ends the job on the
  // link: a command job at once, a print only once the printer has stopped
  // answering.
  virtual void AbortJob() = 0;
  virtual void EndStoppedJob() = 0;

  // ---- The setup panel ----
  // Side-channel jog requests, sent at once from the calling thread (the jog
  // thread too): 1 taken, 0 not, 2 and 3 the printer's states.
  virtual int API_NetCarriageLeft() = 0;
  virtual int API_NetCarriageRight() = 0;
  virtual int API_NetCarriageStop() = 0;
  virtual int API_NetMediaFeed() = 0;
  virtual int API_NetMediaBack() = 0;
  virtual int API_NetMediaStop() = 0;
  // One keypad packet (a, b, c at packet offsets 22, 38, 18): 1 sent.
  virtual int DoPCKeyPadCmd(std::uint8_t command, std::uint16_t a, std::uint16_t b, std::uint16_t c) = 0;
  // The option request list of the next command 161, and the reply's options.
  virtual void Hr_SetOptionCmd(std::uint32_t id, const std::uint8_t* data, std::uint32_t length) = 0;
  virtual int Hr_GetOptionReply(std::uint32_t id, std::uint8_t* buffer, std::uint32_t capacity,
                                std::uint32_t* lengthOut) = 0;
  // The option the last reply answered.
  virtual std::uint32_t OptionReplyId() = 0;
  // The word command 100 carries.
  virtual void SetDebugStreamCmdWord(std::uint16_t word) = 0;
  // Command job 161 (options) or 100 (debug stream): 1 success, 0 failure.
  virtual int SendNetCmdJob(std::uint8_t code) = 0;
};

// The link in force: the services' one unless another was installed.
PanelLink& CurrentPanelLink();
// Installs l; nullptr restores the services' link. l must outlive its use.
void SetPanelLink(PanelLink* l);

}  // namespace palvor::panel
