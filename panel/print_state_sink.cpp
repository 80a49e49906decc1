// The print thread's state sink. The thread never touches the window: it posts
// OnPrintStatus to the window's thread and waits for it in 100 ms steps. The
// window is registered under a mutex; removing it (the window's end) wakes the
// waiter, and the posted call dies with the window, so the thread returns at
// once. The GUI thread never waits for the print thread.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "panel/vantrel_dlg.h"
#include "services/prn_receiver.h"

namespace palvor::panel {
namespace {

std::mutex gMutex;
std::condition_variable gChanged;
CVantrelDlg* gWindow = nullptr;

}  // namespace

void PrintStateToWindow(int) {
  auto done = std::make_shared<bool>(false);
  std::unique_lock lock(gMutex);
  CVantrelDlg* const window = gWindow;
  if (!window) return;
  QMetaObject::invokeMethod(
      window,
      [window, done] {
        window->OnPrintStatus();
        std::lock_guard l(gMutex);
        *done = true;
        gChanged.notify_all();
      },
      Qt::QueuedConnection);
  while (!*done && gWindow == window) gChanged.wait_for(lock, std::chrono::milliseconds(100));
}

void InstallPrintStateSink(CVantrelDlg* dlg) {
  {
    std::lock_guard lock(gMutex);
    gWindow = dlg;
  }
  services::SetPrintStateSink(&PrintStateToWindow);
}

void RemovePrintStateSink() {
  std::lock_guard lock(gMutex);
  gWindow = nullptr;
  gChanged.notify_all();
}

}  // namespace palvor::panel
