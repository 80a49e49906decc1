// ConfirmPrinterIdle: the question "is the printer idle?" in front of printer
// commands. The stored answer is the idle marker of printcfg.cfg, reached
// through an IdleMarkerStore so that the gate does not depend on how the file
// is kept.
#pragma once
#include <cstdint>

namespace palvor::panel {

class IdleMarkerStore {
public:
  virtual ~IdleMarkerStore() = default;
  // 1 confirmed marker, 0 ask marker, -1 file unusable, -2 other marker or bad checksum.
  virtual int CheckMarker() = 0;
  // Stores the confirmed marker; 1 written, -1 not.
  virtual int SetMarker() = 0;
};

// The idle marker of printcfg.cfg in the data folder (the services' routines).
class PrintCfgMarkerStore final : public IdleMarkerStore {
public:
  int CheckMarker() override;
  int SetMarker() override;
};

// Installs the store; nullptr restores the printcfg.cfg store.
void SetIdleMarkerStore(IdleMarkerStore* store);

// 1 once the operator confirmed in this run while the file held no usable marker.
extern std::uint32_t gIdleConfirmedThisRun;

// 1 to go on, 0 when the operator cancelled.
int ConfirmPrinterIdle();

}  // namespace palvor::panel
