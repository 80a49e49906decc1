// The routines over printcfg.cfg in the data folder: the stored addresses and
// the operator's idle confirmation. Every call first applies the attribute rule:
// a file without owner write permission is made 0600 when it can be; when it
// cannot (another user's file) it is read as it is, and replaced by a rename on
// the next write, which needs no write permission on the file: a file is never
// deleted for its mode. A link or anything but a regular file in its place is
// refused (-1), never followed, never changed.
#pragma once
#include <cstdint>

#include "link/print_cfg.h"

namespace palvor::services {

// The two markers of the idle confirmation. Nothing writes the ask marker.
extern const link::IdleMarker kConfirmedMarker;
extern const link::IdleMarker kAskMarker;

// 1 the record was read and its sum matches; 0 a damaged file (the bytes read
// stay in the record) or a missing file that could not be created; a missing
// file is created as 288 zero bytes with their sum and gives 1; -1 refused by
// the attribute rule.
int LoadPrintCfg(link::PrintCfgRecord& out);
// The stored addresses (first octet in the high byte), else the defaults.
// 1 when LoadPrintCfg gave 1, else 0.
int GetStoredIPs(std::uint32_t& host, std::uint32_t& printer);
// 1 stored; 0 the file is damaged (nothing written); -1 refused or not written.
int StoreIPs(std::uint32_t host, std::uint32_t printer);
// 1 confirmed, 0 ask marker, -2 neither or a damaged file, -1 no file to read.
int CheckPrintCfgMarker();
// Writes the confirmed marker (a damaged record is rebuilt from zeros): 1, or -1.
int SetPrintCfgMarker();
// Makes the data folder ready: created 0700 when missing, made 0700 when it is
// ours with another mode. 1, or 0 (with a message through the notifier) when
// it cannot be had: a link, no folder, or another user's folder.
int EnsurePrnlogFolder();

}  // namespace palvor::services
