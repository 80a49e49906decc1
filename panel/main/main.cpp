// The palvor program: the operator panel, one per user (the panel socket). The link's messages reach the
// operator through the Qt notifier while the main window runs, stderr before
// and after.
#include "link/notifier.h"
#include "link/printer_search.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/main_window.h"
#include "panel/panel_instance.h"
#include "panel/panel_link.h"
#include "panel/qt_notifier.h"

int main(int argc, char** argv) {
  // The process-wide objects before the application object, so that they go
  // after it at exit: the search results, then the printer-socket client (no
  // session yet; its destruction closes a session the operator opened).
  (void)palvor::link::SearchResultsSnapshot();
  (void)palvor::link::gPrinterSocketLib();
  palvor::panel::CVantrelApp app(argc, argv);
  // A panel already runs: it comes to the front, and this one ends.
  if (palvor::panel::RaiseRunningPanel(palvor::panel::PanelSocket())) return 0;
  app.SetMainWindowFactory(palvor::panel::MakeMainWindowFactory());
  // Static: a link thread that still reports at exit finds it inactive, never gone.
  static palvor::panel::QtNotifier notifier;
  palvor::link::SetNotifier(&notifier);
  notifier.SetActive(true);
  app.InitInstance();
  // The window has closed: the receiver ends (bounded), then the facade's
  // session closes with the process-wide objects.
  palvor::panel::CurrentPanelLink().StopPrnListener();
  notifier.SetActive(false);
  return 0;
}
