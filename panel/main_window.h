// The main window as start-up makes it: CVantrelDlg with the print-state sink
// and the panel socket for its whole run.
#pragma once
#include "panel/app.h"

namespace palvor::panel {

MainWindowFactory MakeMainWindowFactory();

}  // namespace palvor::panel
