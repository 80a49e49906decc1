// The gate asks through ShowLangMessage; with a confirmed marker it never asks,
// with the ask marker the first OK stores the confirmation for good, and with
// no usable marker it asks once per run and writes nothing.
#include "panel/idle_gate.h"

#include "panel/language.h"
#include "panel/prompter.h"
#include "services/print_cfg_store.h"

namespace palvor::panel {

std::uint32_t gIdleConfirmedThisRun = 0;

namespace {

PrintCfgMarkerStore gPrintCfgStore;
IdleMarkerStore* gStore = &gPrintCfgStore;

}  // namespace

int PrintCfgMarkerStore::CheckMarker() { return services::CheckPrintCfgMarker(); }
int PrintCfgMarkerStore::SetMarker() { return services::SetPrintCfgMarker(); }

void SetIdleMarkerStore(IdleMarkerStore* store) { gStore = store != nullptr ? store : &gPrintCfgStore; }

int ConfirmPrinterIdle() {
  const int m = gStore->CheckMarker();
  if (m == 1) return 1;
  if (m == 0) {
    if (ShowLangMessage(kMsgConfirmPrintIdle) != kIdOk) return 0;
    gStore->SetMarker();
    return 1;
  }
  if (gIdleConfirmedThisRun == 1) return 1;
  if (ShowLangMessage(kMsgConfirmPrintIdle) != kIdOk) return 0;
  gIdleConfirmedThisRun = 1;
  return 1;
}

}  // namespace palvor::panel
