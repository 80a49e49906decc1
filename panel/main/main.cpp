// The palvor program: the operator panel. The link's messages reach the
// operator through the Qt notifier while the main window runs, stderr before
// and after.
#include "link/notifier.h"
#include "panel/app.h"
#include "panel/qt_notifier.h"

int main(int argc, char** argv) {
  palvor::panel::CVantrelApp app(argc, argv);
  // Static: a link thread that still reports at exit finds it inactive, never gone.
  static palvor::panel::QtNotifier notifier;
  palvor::link::SetNotifier(&notifier);
  notifier.SetActive(true);
  app.InitInstance();
  notifier.SetActive(false);
  return 0;
}
