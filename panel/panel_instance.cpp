// The panel socket (QLocalServer / QLocalSocket on a file path).
#include "panel/panel_instance.h"

#include <QFile>
#include <QLocalSocket>

#include "engine/driver_popup.h"

namespace palvor::panel {

namespace {
// The same one-second limit covers connecting and writing, so a panel that does not answer within
// it counts as absent.
constexpr int kConnectWaitMs = 1000;
}

QString PanelSocket() { return QString::fromStdString(engine::PanelSocketPath()); }

bool RaiseRunningPanel(const QString& path) {
  if (path.isEmpty() || !QFile::exists(path)) return false;
  QLocalSocket s;
  s.connectToServer(path);
  if (!s.waitForConnected(kConnectWaitMs)) return false;
  s.write(engine::kPanelRaiseMessage);
  const bool sent = s.waitForBytesWritten(kConnectWaitMs);
  s.disconnectFromServer();
  return sent;
}

PanelInstanceServer::PanelInstanceServer(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
  connect(&server_, &QLocalServer::newConnection, this, &PanelInstanceServer::OnConnection);
}

bool PanelInstanceServer::Listen(const QString& path) {
  if (path.isEmpty()) return false;
  // A socket file that nobody answers is removed so that listen can bind. When another panel
  // answers, the file is kept, so this listen does not take over that panel's socket.
  if (QFile::exists(path) && !RaiseRunningPanel(path)) QLocalServer::removeServer(path);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  return server_.listen(path);
}

void PanelInstanceServer::OnConnection() {
  // The loop drains every pending connection, since one newConnection signal can stand for
  // several.
  while (QLocalSocket* s = server_.nextPendingConnection()) {
    // Each socket is freed once its peer disconnects.
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    // Any connection raises: the message carries nothing more.
    ++raised_;
    // window_ is a QPointer, so it reads null once the window has been destroyed and the raise is
    // skipped.
    if (window_) {
      if (window_->isMinimized()) window_->showNormal();
      window_->show();
      window_->raise();
      window_->activateWindow();
    }
  }
}

}  // namespace palvor::panel
