// Jogging: the jog thread and the panel's event filter. The filter sees every
// mouse and key event of the panel and its children once, at its first
// delivery (propagated copies are not spontaneous), finds the control under
// the cursor and turns presses and releases into side-channel requests. A
// left release anywhere also stops the group of the jog button the press
// started, and a release over a jog button stops that button's group.
#include "panel/setup_motion.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <condition_variable>
#include <memory>
#include <thread>

#include "panel/panel_link.h"
#include "panel/setup_panel.h"
#include "services/link_owner.h"
#include "services/prn_receiver.h"

namespace palvor::panel {

std::atomic<std::uint32_t> gCarriageJog{0};
std::atomic<std::uint32_t> gMediaJog{0};
std::atomic<std::uint32_t> gJogStop{0};
std::mutex gJogLock;

// One run of the jog thread: its own stop request and end flag, so that a
// thread left behind by a bounded join never mixes with the next one.
struct JogRun {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool ended = false;
};

namespace {

std::thread gJogThread;
std::shared_ptr<JogRun> gRun;
std::atomic<std::int64_t> gPeriodMs{kJogPeriod.count()};

void SendCarriageStart(std::uint32_t direction) {
  PanelLink& link = CurrentPanelLink();
  if (direction == 1) link.API_NetCarriageLeft();
  else if (direction == 2) link.API_NetCarriageRight();
}

void SendMediaStart(std::uint32_t direction) {
  PanelLink& link = CurrentPanelLink();
  if (direction == 1) link.API_NetMediaFeed();
  else if (direction == 2) link.API_NetMediaBack();
}

}  // namespace

void SetJogPeriod(std::chrono::milliseconds period) { gPeriodMs.store(period.count()); }

bool PrintInProgress() {
  return services::gPrnFileState.load() == 1 || services::gLinkOwner().Held();
}

int KeepMoveTask_HWND(const std::shared_ptr<JogRun>& run) {
  // The words are clear when the thread starts, so it waits a period first.
  for (;;) {
    {
      std::unique_lock<std::mutex> l(run->m);
      if (run->cv.wait_for(l, std::chrono::milliseconds(gPeriodMs.load()), [&] { return run->stop; })) break;
    }
    std::lock_guard<std::mutex> g(gJogLock);
    {
      std::lock_guard<std::mutex> l(run->m);
      if (run->stop) break;
    }
    if (PrintInProgress()) continue;
    SendCarriageStart(gCarriageJog.load());
    SendMediaStart(gMediaJog.load());
  }
  std::lock_guard<std::mutex> l(run->m);
  run->ended = true;
  run->cv.notify_all();
  return 1;
}

void StartJogThread() {
  if (gJogThread.joinable()) return;
  gJogStop.store(0);
  gRun = std::make_shared<JogRun>();
  gJogThread = std::thread([run = gRun] { KeepMoveTask_HWND(run); });
}

bool StopJogThread() {
  if (!gJogThread.joinable()) return true;
  gJogStop.store(1);
  bool ended = false;
  {
    std::unique_lock<std::mutex> l(gRun->m);
    gRun->stop = true;
    gRun->cv.notify_all();
    ended = gRun->cv.wait_for(l, kJogJoinLimit, [] { return gRun->ended; });
  }
  if (ended) gJogThread.join();
  else gJogThread.detach();  // stuck in a request: it ends by itself, after its own stop
  gRun.reset();
  return ended;
}

bool JogThreadRunning() { return gJogThread.joinable(); }

void JogCarriage(std::uint32_t direction) {
  if (PrintInProgress()) return;
  std::lock_guard<std::mutex> g(gJogLock);
  SendCarriageStart(direction);
  gCarriageJog.store(direction);
}

void JogMedia(std::uint32_t direction) {
  if (PrintInProgress()) return;
  std::lock_guard<std::mutex> g(gJogLock);
  SendMediaStart(direction);
  gMediaJog.store(direction);
}

void StopCarriageJog() {
  std::lock_guard<std::mutex> g(gJogLock);
  gCarriageJog.store(0);
  CurrentPanelLink().API_NetCarriageStop();
}

void StopMediaJog() {
  std::lock_guard<std::mutex> g(gJogLock);
  gMediaJog.store(0);
  CurrentPanelLink().API_NetMediaStop();
}

void StopRunningJogs() {
  if (gCarriageJog.load() != 0) StopCarriageJog();
  if (gMediaJog.load() != 0) StopMediaJog();
}

namespace {

bool IsCarriageButton(std::uint32_t id) { return id == 1031 || id == 1034; }
bool IsMediaButton(std::uint32_t id) { return id == 1032 || id == 1033; }

// The id of the panel's control at a global point, 0 for none.
std::uint32_t ControlAt(const CVantrelOne* panel, const QPoint& global) {
  QWidget* w = panel->childAt(panel->mapFromGlobal(global));
  while (w && w->parentWidget() != panel) w = w->parentWidget();
  if (!w) return 0;
  bool ok = false;
  const std::uint32_t id = w->objectName().toUInt(&ok);
  return ok ? id : 0;
}

}  // namespace

bool CVantrelOne::PreTranslateMessage(QObject*, QEvent* e) {
  // Propagated copies of an event that a child did not take are not
  // spontaneous; programmatic events are not operator input.
  if (!e->spontaneous()) return false;
  switch (e->type()) {
    // The second press of a double click comes as a press too; its
    // double-click event that follows is not sent again.
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) return false;
      const std::uint32_t id = ControlAt(this, m->globalPosition().toPoint());
      if (id == 1031) JogCarriage(2);
      else if (id == 1034) JogCarriage(1);
      else if (id == 1032) JogMedia(2);
      else if (id == 1033) JogMedia(1);
      pressed_jog_ = (IsCarriageButton(id) || IsMediaButton(id)) ? id : 0;
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) return false;
      const std::uint32_t id = ControlAt(this, m->globalPosition().toPoint());
      const std::uint32_t pressed = pressed_jog_;
      pressed_jog_ = 0;
      if (IsCarriageButton(id)) {
        StopCarriageJog();
      } else if (IsMediaButton(id)) {
        StopMediaJog();
      } else {
        if (gCarriageJog.load() != 0) StopCarriageJog();
        if (gMediaJog.load() != 0) StopMediaJog();
      }
      // The group of the pressed button stops wherever the release lands.
      if (IsCarriageButton(pressed) && gCarriageJog.load() != 0) StopCarriageJog();
      if (IsMediaButton(pressed) && gMediaJog.load() != 0) StopMediaJog();
      return false;
    }
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(e);
      // Without Ctrl the arrows are the dialog's; with it they jog, and the
      // dialog's own arrow handling (moving the focus) is skipped.
      if (!(k->modifiers() & Qt::ControlModifier)) return false;
      switch (k->key()) {
        case Qt::Key_Left:
          JogCarriage(1);
          if (QWidget* w = Control(1034)) w->setFocus();
          return true;
        case Qt::Key_Right:
          JogCarriage(2);
          if (QWidget* w = Control(1031)) w->setFocus();
          return true;
        case Qt::Key_Up:
          JogMedia(2);
          if (QWidget* w = Control(1032)) w->setFocus();
          return true;
        case Qt::Key_Down:
          JogMedia(1);
          if (QWidget* w = Control(1033)) w->setFocus();
          return true;
        default:
          return false;
      }
    }
    case QEvent::KeyRelease: {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->isAutoRepeat()) return false;  // the keyboard's repeat: the key is still held
      if (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right) StopCarriageJog();
      else if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) StopMediaJog();
      return false;
    }
    default:
      return false;
  }
}

}  // namespace palvor::panel
