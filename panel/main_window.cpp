/*
 * Builds the start-up factory: each call makes a CVantrelDlg, installs it as the print-state sink
 * and has a dialog-owned PanelInstanceServer listen on the panel socket.
 */
#include "panel/main_window.h"

#include "panel/panel_instance.h"
#include "panel/vantrel_dlg.h"

namespace palvor::panel {

MainWindowFactory MakeMainWindowFactory() {
  return []() -> std::unique_ptr<QDialog> {
    auto dlg = std::make_unique<CVantrelDlg>();
    InstallPrintStateSink(dlg.get());
    auto* server = new PanelInstanceServer(dlg.get(), dlg.get());
    server->Listen(PanelSocket());
    return dlg;
  };
}

}  // namespace palvor::panel
