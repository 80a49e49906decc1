// The main window's Connect end to end: the real services link, the printer
// search and the command jobs in the lab's host namespace against a virtual
// board with a controller. The main thread enters the host namespace before
// the application object exists, so every thread the panel starts is there.
// Skipped without a lab (root and namespaces), failing under CI.
#include <QAbstractButton>
#include <QTest>

#include <cstdio>
#include <memory>

#include "board/board.h"
#include "board/board_controller.h"
#include "gui_support.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/panel_link.h"
#include "panel/vantrel_dlg.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"
#include "tools/lab/lab.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

lab::Lab* gLab = nullptr;
board::BoardController* gController = nullptr;

class ConfirmedMarker final : public IdleMarkerStore {
public:
  int CheckMarker() override { return 1; }
  int SetMarker() override { return 1; }
};

QString Caption(CVantrelDlg& d, std::uint32_t id) {
  if (auto* b = qobject_cast<QAbstractButton*>(d.Control(id))) return b->text();
  return {};
}

}  // namespace

class PanelConnectWire : public QObject {
  Q_OBJECT
private slots:
  void init() {
    gConnected = 0;
    gSkinBitmapId = 180;
    gLanguage = 2;
    link::gPrinterSocketLib().Reset();
    gController->clear_logs();
    gController->set_faults({});
  }

  void connectReadsTheBoard() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    SetIdleMarkerStore(&marker);
    gController->with_params([](board::ParaStore& p) {
      p.block[link::para_off::kPrintDir] = 20;
      p.block[link::para_off::kD4c] = 1;
      return 0;
    });
    CVantrelDlg d;
    d.show();
    d.OnBnClickedConnect();
    SetIdleMarkerStore(nullptr);
    QCOMPARE(gConnected, 1u);
    QCOMPARE(prompter.asked.size(), size_t{0});
    QCOMPARE(d.windowTitle(), QString("Palvor Tolvex"));
    QCOMPARE(Caption(d, 1009), QString("L to R"));
    QCOMPARE(Caption(d, 1012), QString("#2(L) "));
    QStringList seen;
    for (const auto& c : gController->commands())
      seen << (c.code == 7 ? QString("7 kind %1").arg(c.update_kind) : QString::number(c.code));
    QVERIFY2(seen.indexOf("3") >= 0 && seen.indexOf("3") < seen.indexOf("7 kind 14") &&
                 seen.indexOf("7 kind 14") < seen.indexOf("7 kind 21") &&
                 seen.indexOf("7 kind 21") < seen.indexOf("205"),
             qPrintable(seen.join(", ")));
    CurrentPanelLink().StopPrnListener();
  }

  void badParameterReplyStaysOffline() {
    guitest::ScriptedPrompter prompter;
    prompter.Answer(kIdOk);
    ConfirmedMarker marker;
    SetIdleMarkerStore(&marker);
    board::ControllerFaults f;
    f.bad_status_replies = 1000;  // every reply: the job gives up after its retries
    gController->set_faults(f);
    CVantrelDlg d;
    d.OnBnClickedConnect();
    SetIdleMarkerStore(nullptr);
    QCOMPARE(gConnected, 0u);
    QCOMPARE(gSkinBitmapId, 180u);
    QVERIFY(!prompter.asked.empty());
    QCOMPARE(prompter.asked.back().buttons, PromptButtons::OkCancel);  // the language message
  }
};

int main(int argc, char** argv) {
  std::string why;
  if (!lab::Lab::available(&why)) {
    const char* ci = std::getenv("CI");
    std::fprintf(stderr, "no lab: %s\n", why.c_str());
    return ci && std::string(ci) == "true" ? 1 : 0;
  }
  qputenv("PALVOR_LOCK_DIR", QByteArray("/tmp/palvor-gui-wire-lock-") + QByteArray::number(::getpid()));
  lab::Lab lab(1);
  gLab = &lab;
  board::BoardController controller;
  gController = &controller;
  board::BoardConfig c;
  c.ifname = lab.board_if();
  c.ip = lab.board_ipv4();
  c.mac = lab.board_mac();
  board::Board b(c);
  b.set_behaviour(board::controller_behaviour(controller));
  std::string err;
  if (!lab.in_board(0, [&] { return b.start(&err); })) {
    std::fprintf(stderr, "board: %s\n", err.c_str());
    return 1;
  }
  int rc = 0;
  {
    lab::EnterNamespace host(lab.host_ns());
    services::InstallParaReadHook();
    palvor::panel::CVantrelApp app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    PanelConnectWire tc;
    rc = QTest::qExec(&tc, argc, argv);
    link::gPrinterSocketLib().Reset();
  }
  b.stop();
  return rc;
}

#include "panel_connect_wire.moc"
