// The main window's Save buttons and a calibration print end to end: the real
// services link in the lab's host namespace against a virtual board with a
// controller, after a real Connect. The main thread enters the host namespace
// before the application object exists, so every thread the panel starts is
// there. Skipped without a lab (root and namespaces), failing under CI.
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include "board/board.h"
#include "board/board_controller.h"
#include "gui_support.h"
#include "gui_wire_support.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/panel_link.h"
#include "panel/vantrel_dlg.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"
#include "services/test_job.h"
#include "tools/lab/lab.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

board::BoardController* gController = nullptr;

using guitest::ConfirmedMarker;

QString Caption(CVantrelDlg& d, std::uint32_t id) {
  if (auto* b = qobject_cast<QAbstractButton*>(d.Control(id))) return b->text();
  return {};
}

void Click(CVantrelDlg& d, std::uint32_t id) {
  auto* b = qobject_cast<QAbstractButton*>(d.Control(id));
  QVERIFY(b);
  b->click();
}

// The command codes the board took, command 7 as "7 kind <k>[ half <h>]".
QStringList Seen() {
  QStringList seen;
  for (const auto& c : gController->commands()) {
    if (c.code != 7) seen << QString::number(c.code);
    else if (c.update_kind == 20) seen << QString("7 kind 20 half %1").arg(c.mulhead_half);
    else seen << QString("7 kind %1").arg(c.update_kind);
  }
  return seen;
}

}  // namespace

class PanelSettingsWire : public QObject {
  Q_OBJECT

  // Connects d to the board and forgets what the connect sent.
  void Connect(CVantrelDlg& d) {
    d.OnBnClickedConnect();
    QCOMPARE(gConnected, 1u);
    gController->clear_logs();
  }

private slots:
  void init() {
    gConnected = 0;
    gSkinBitmapId = 180;
    gLanguage = 2;
    gMenuId = kMenuEnglish;
    link::gPrinterSocketLib().Reset();
    gController->clear_logs();
    gController->set_faults({});
    gController->with_params([](board::ParaStore& p) {
      p.block[link::para_off::kPrintDir] = 10;
      return 0;
    });
  }
  void cleanup() { CurrentPanelLink().StopPrnListener(); }

  void bidiThenSaveReachesTheBoard() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    Connect(d);
    prompter.Choose(32825);
    Click(d, 1009);
    QCOMPARE(Caption(d, 1000), QString("Save?"));
    Click(d, 1000);
    QVERIFY(prompter.asked.empty());
    bool found = false;
    for (const auto& c : gController->commands())
      if (c.code == 7 && c.update_kind == 3)
        for (const auto& w : c.writes) found |= w.offset == link::para_off::kPrintDir && w.value == 11;
    QVERIFY2(found, qPrintable(Seen().join(", ")));
    QCOMPARE(Caption(d, 1000), QString("Save"));
    QCOMPARE(services::IsPrintModeChanged(), 0);
  }

  void saveAlignSendsTheBlockThenTheHalves() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    Connect(d);
    qobject_cast<QLineEdit*>(d.Control(1044))->setText("21");
    qobject_cast<QLineEdit*>(d.Control(1047))->setText("-4");
    QCOMPARE(Caption(d, 1020), QString("Save?"));
    Click(d, 1020);
    QVERIFY(prompter.asked.empty());
    const QStringList seen = Seen();
    const auto general = seen.indexOf("7 kind 3");
    QVERIFY2(general >= 0 && seen.indexOf("7 kind 20 half 1") > general, qPrintable(seen.join(", ")));
    QCOMPARE(seen.indexOf("7 kind 20 half 0"), -1);  // m_hPara unchanged: only the m_vPara half goes
    QCOMPARE(Caption(d, 1020), QString("Save"));
    QCOMPARE(services::IsAlignParaChanged(), 0);
  }

  void verticalAlignPrintsAWholeJob() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    Connect(d);
    Click(d, 1003);
    const QStringList seen = Seen();
    const auto start = seen.indexOf("2");
    const auto feed = seen.indexOf("8");
    const auto end = seen.lastIndexOf("18");
    QVERIFY2(start >= 0 && feed > start && end > feed, qPrintable(seen.join(", ")));
    QVERIFY(!gController->taken_swaths().empty());
    QVERIFY(prompter.asked.empty());
  }

  void silentBoardKeepsSaveMarked() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    CVantrelDlg d;
    Connect(d);
    prompter.Choose(32824);
    Click(d, 1009);
    board::ControllerFaults f;
    f.silent_commands = 1000;
    gController->set_faults(f);
    prompter.Answer(kIdOk);
    Click(d, 1000);
    gController->set_faults({});
    QCOMPARE(prompter.asked.size(), std::size_t{1});
    QCOMPARE(Caption(d, 1000), QString("Save?"));
    QCOMPARE(services::IsPrintModeChanged(), 1);
    QCOMPARE(int(services::gPrinterParaSync[link::para_off::kPrintDir]), 10);
  }
};

int main(int argc, char** argv) {
  return guitest::RunWithOneBoard<PanelSettingsWire>(argc, argv, nullptr, &gController);
}

#include "panel_settings_wire.moc"
