// Connecting for a job. A process whose facade holds open parameters (the
// panel's search chose a printer) connects with them; a process that has
// chosen no printer (a RIP that loaded the driver library) first takes the
// addresses stored in the data folder's printcfg.cfg, finds the adapter that
// carries the stored PC address and the printer's MAC by a search, and sets the
// facade's open parameters from them.
#pragma once

namespace palvor::engine {

// 1 connected, 0 not (no adapter carries the stored address, no printer
// answers, or the session did not open).
int Kest_ConnectForJob();

}  // namespace palvor::engine
