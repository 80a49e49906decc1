// The panel socket and the print thread's state sink, on the fake link.
#include <QLocalServer>
#include <QTest>

#include <atomic>
#include <thread>

#include "engine/driver_popup.h"
#include "fake_panel_link.h"
#include "gui_support.h"
#include "panel/main_window.h"
#include "panel/panel_instance.h"
#include "panel/vantrel_dlg.h"
#include "services/prn_receiver.h"

using namespace palvor;
using namespace palvor::panel;

class PanelInstanceTest : public QObject {
  Q_OBJECT
private slots:
  void socketRaisesMinimisedWindow() {
    guitest::PrivateFolders folders;
    guitest::FakePanelLink fake;
    const QString path = PanelSocket();
    QVERIFY(!path.isEmpty());
    // A file nobody answers, left by a run that ended badly.
    {
      QLocalServer stale;
      QVERIFY(stale.listen(path));
    }
    QFile(path).open(QIODevice::WriteOnly);
    QVERIFY(QFile::exists(path));
    QVERIFY(!RaiseRunningPanel(path));
    std::unique_ptr<QDialog> dlg = MakeMainWindowFactory()();
    auto* server = dlg->findChild<PanelInstanceServer*>();
    QVERIFY(server);
    dlg->showMinimized();
    QVERIFY(dlg->isMinimized());
    // The engine's PopupOptUI finds it listening: raised, nothing started.
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", "");
    std::atomic<int> result{-1};
    std::thread popup([&] { result = static_cast<int>(engine::Kest_PopupOperatorProgram()); });
    QTRY_COMPARE_WITH_TIMEOUT(server->raised(), 1, 20000);
    popup.join();
    qputenv("PATH", old_path);
    QCOMPARE(result.load(), static_cast<int>(engine::PopupResult::kRaised));
    QVERIFY(!dlg->isMinimized());
    QVERIFY(dlg->isVisible());
    // A second palvor's check.
    std::atomic<bool> answered{false};
    std::thread second([&] { answered = RaiseRunningPanel(path); });
    QTRY_COMPARE_WITH_TIMEOUT(server->raised(), 2, 20000);
    second.join();
    QVERIFY(answered.load());
  }

  // The sink hands each state to the window on its own thread and waits for it.
  void sinkQueuesAndWaits() {
    guitest::FakePanelLink fake;
    gLanguage = 2;
    auto dlg = std::make_unique<CVantrelDlg>();
    InstallPrintStateSink(dlg.get());
    std::vector<bool> printing_seen;
    std::atomic<bool> finished{false};
    std::thread print([&] {
      services::gPrnFileState = 1;
      PrintStateToWindow(1);
      finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 20000);
    print.join();
    QVERIFY(dlg->printing());
    // The window goes while the thread waits: it returns at once.
    std::atomic<bool> returned{false};
    std::thread late([&] {
      services::gPrnFileState = 2;
      PrintStateToWindow(2);
      returned = true;
    });
    dlg.reset();  // before the posted call could run
    late.join();
    QVERIFY(returned.load());
    // Without a window the sink does nothing.
    PrintStateToWindow(0);
    services::SetPrintStateSink(nullptr);
  }
};

PALVOR_GUI_TEST_MAIN(PanelInstanceTest)
#include "panel_instance_test.moc"
