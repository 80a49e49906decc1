// One palvor per user: the running panel listens on the engine's panel socket
// for its whole run, and a connection there (the driver's PopupOptUI, or a
// second palvor) shows and raises the main window. A second palvor that finds
// the socket answered sends "raise" and exits; a socket file nobody answers is
// left from a run that ended badly and is removed before listening.
#pragma once
#include <QLocalServer>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace palvor::panel {

// The engine's panel socket path; empty without a data folder.
QString PanelSocket();

// Sends "raise" to a panel listening on path; true when one answered.
bool RaiseRunningPanel(const QString& path);

class PanelInstanceServer : public QObject {
  Q_OBJECT
public:
  explicit PanelInstanceServer(QWidget* window, QObject* parent = nullptr);
  // Removes an unanswered socket file and listens; false when listening failed.
  bool Listen(const QString& path);
  int raised() const { return raised_; }

private:
  void OnConnection();
  QPointer<QWidget> window_;
  QLocalServer server_;
  int raised_ = 0;
};

}  // namespace palvor::panel
