// Bringing up the operator program. The panel listens on a local socket in the
// data folder (PanelSocketPath, the one path both sides use); PopupOptUI sends
// it "raise". When nothing listens, it starts the palvor program found on PATH,
// detached (its own session, reaped at once, no shell); when that fails too it
// only traces.
#pragma once
#include <string>

namespace palvor::engine {

// panel.sock in the data folder; empty when there is no data folder.
std::string PanelSocketPath();

inline constexpr const char* kPanelRaiseMessage = "raise";
inline constexpr const char* kPanelProgram = "palvor";

enum class PopupResult { kRaised, kStarted, kFailed };
// What API_PopupOptUI did.
PopupResult Kest_PopupOperatorProgram();

}  // namespace palvor::engine
