// The closed-nozzle editor end to end: the main window connects to a virtual
// board in the lab's host namespace (search, parameter read), the setup panel's
// hidden 1007 opens the editor, "M1" is chosen and Nozzle Check runs the check print over the real
// link. The board must see a whole job: job create first, every swath taken in
// order, print end last. Skipped without a lab (root and namespaces), failing
// under CI.
#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "board/board.h"
#include "board/board_controller.h"
#include "engine/driver.h"
#include "gui_support.h"
#include "gui_wire_support.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/makeup_dlg.h"
#include "panel/panel_factory.h"
#include "panel/panel_link.h"
#include "panel/setup_panel.h"
#include "panel/vantrel_dlg.h"
#include "services/link_jobs.h"
#include "services/test_job.h"
#include "tools/lab/lab.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

board::BoardController* gController = nullptr;

class ConfirmedMarker final : public IdleMarkerStore {
public:
  int CheckMarker() override { return 1; }
  int SetMarker() override { return 1; }
};

}  // namespace

class PanelMakeupWire : public QObject {
  Q_OBJECT
private slots:
  void nozzleCheckPrintsTheChosenRow() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    SetIdleMarkerStore(&marker);
    gLanguage = 2;
    CVantrelDlg main;
    main.show();
    main.OnBnClickedConnect();
    SetIdleMarkerStore(nullptr);
    QCOMPARE(gConnected, 1u);
    gController->clear_logs();

    RegisterPanels();
    guitest::ModalGuard guard;  // an editor that does not close is closed, not waited for
    guard.enabled = false;
    QTimer::singleShot(60000, &guard, [&] { guard.enabled = true; });
    bool clicked = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<DlgMakeup*>(QApplication::activeModalWidget());
      if (!d) return;
      auto* rows = d->findChild<QComboBox*>("1202");
      rows->setCurrentIndex(rows->findText("M1"));
      d->findChild<QPushButton*>("1002")->click();  // returns when the print has ended
      clicked = true;
      d->findChild<QPushButton*>("2")->click();
    });
    CVantrelOne setup(&main);
    setup.show();
    qobject_cast<QAbstractButton*>(setup.Control(1007))->click();
    setup.reject();
    QCOMPARE(guard.closed, 0);
    QVERIFY(clicked);
    QCOMPARE(services::gMakeupChannel, 3);
    QVERIFY(prompter.asked.empty());

    QStringList codes;
    for (const auto& c : gController->commands())
      if (!(c.code == 1 && c.debug_code == board::kDebugSync)) codes << QString::number(c.code);
    QVERIFY2(codes.size() >= 3, qPrintable(codes.join(",")));
    QCOMPARE(codes.front(), QString("2"));
    QCOMPARE(codes.back(), QString("18"));
    const auto taken = gController->taken_swaths();
    QVERIFY(!taken.empty());
    QCOMPARE(taken.size(), gController->swaths().size());
    for (std::size_t i = 1; i < taken.size(); ++i) QCOMPARE(taken[i].serial, taken[i - 1].serial + 1);
    for (const auto& s : taken) QVERIFY(s.complete);
    CurrentPanelLink().StopPrnListener();
    RegisterPanelFactory(PanelKind::Makeup, {});
    RegisterPanelFactory(PanelKind::Setup, {});
  }
};

int main(int argc, char** argv) {
  if (const auto rc = guitest::NoLab()) return *rc;
  guitest::PrivateFolders folders;  // data folder and locks of this run only
  lab::Lab lab(1);
  board::BoardController controller;
  gController = &controller;
  board::Board b(guitest::BoardConfigOf(lab));
  if (!guitest::StartBoard(lab, 0, b, controller)) return 1;
  const int rc = guitest::RunInHost<PanelMakeupWire>(lab, argc, argv, {}, [] { engine::API_ClosePrint(); });
  b.stop();
  return rc;
}

#include "panel_makeup_wire.moc"
