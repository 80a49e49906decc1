// The printer-search dialog on the fake link: the list lines, the decisions
// taken before the dialog shows, and OK on busy and connectable lines.
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <functional>

#include "fake_panel_link.h"
#include "gui_support.h"
#include "panel/app.h"
#include "panel/search_printer_dlg.h"

using namespace palvor;
using namespace palvor::panel;
using guitest::MakeRecord;

namespace {
// Runs act on the search dialog once it is the active modal window (the search
// itself runs first, in the job runner's loop).
void WhenShown(QObject* owner, std::function<void(CSearchPrinterDlg*)> act) {
  // Polls every 10 ms until the search dialog is the active modal window. The timer is a child of
  // owner, so Qt deletes it with owner if the dialog never shows. It stops and schedules its own
  // deletion before calling act, so act runs at most once even if act spins the event loop.
  auto* poll = new QTimer(owner);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    // While the search runs, no modal window is active yet (or another one is), so the cast yields
    // null and the poll waits for the next tick.
    auto* dlg = qobject_cast<CSearchPrinterDlg*>(QApplication::activeModalWidget());
    if (!dlg) return;
    poll->stop();
    poll->deleteLater();
    act(dlg);
  });
  poll->start();
}
}  // namespace

class PanelSearchTest : public QObject {
  Q_OBJECT
private slots:
  // Each row is one list line for a record whose IP bytes are {0x12, 0x80, 0x0A, 0xFF} and whose
  // MAC is 00:1A:80:0B:FF:05. The IP prints as hex without padding (0x0A gives "A"), and the MAC
  // prints as two-digit hex pairs. Status 7, outside 0 to 2, gets the error text. Language 0 gives
  // Chinese words, while rows for languages 1 and 2 expect English ones.
  void lines_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("line");
    const QString q = "12.80.A.FF(MAC:00:1A:80:0B:FF:05:";
    QTest::newRow("0 zh") << 0 << 0 << q + QString::fromUtf8("不可联机)");
    QTest::newRow("1 zh") << 1 << 0 << q + QString::fromUtf8("可联机)");
    QTest::newRow("2 zh") << 2 << 0 << q + QString::fromUtf8("打印机忙)");
    QTest::newRow("7 zh") << 7 << 0 << q + QString::fromUtf8("错误)");
    QTest::newRow("0 tw") << 0 << 1 << q + "Unconnectable)";
    QTest::newRow("1 tw") << 1 << 1 << q + "Connectable)";
    QTest::newRow("2 en") << 2 << 2 << q + "Busy)";
    QTest::newRow("7 en") << 7 << 2 << q + "Error)";
  }
  void lines() {
    QFETCH(int, status);
    QFETCH(int, language);
    QFETCH(QString, line);
    const auto rec = MakeRecord("a", status, {0x12, 0x80, 0x0A, 0xFF}, {0x00, 0x1A, 0x80, 0x0B, 0xFF, 0x05});
    // The language is passed explicitly, so this check does not depend on gLanguage.
    QCOMPARE(SearchLine(rec, static_cast<std::uint8_t>(language)), line);
  }

  // One answer or none: the dialog ends before it shows.
  void decidesAlone_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("chosen");
    // With one connectable printer the dialog picks it by itself (kIdOk plus a SetOpenParams call
    // with its name). A busy (2) or other (9) status gives Cancel and one OK-only message in the
    // current language. The language-1 text starts with a space, and the comparison is exact. No
    // printers gives Cancel with NoPrinterText.
    QTest::newRow("one connectable") << 1 << 1 << 0 << kIdOk << QString() << "SetOpenParams veth-a";
    QTest::newRow("one busy zh") << 1 << 2 << 0 << kIdCancel << QString::fromUtf8("打印机不可联!") << "";
    QTest::newRow("one error tw") << 1 << 9 << 1 << kIdCancel << " The printer can not be connected!" << "";
    QTest::newRow("none zh") << 0 << 0 << 0 << kIdCancel << NoPrinterText(0) << "";
    QTest::newRow("none en") << 0 << 0 << 2 << kIdCancel << NoPrinterText(2) << "";
  }
  void decidesAlone() {
    QFETCH(int, count);
    QFETCH(int, status);
    QFETCH(int, language);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, chosen);
    // A global, set before the dialog is built so its texts and messages follow it. It is reset at
    // the end so later tests start in language 0.
    gLanguage = static_cast<std::uint8_t>(language);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    guitest::ModalGuard guard;
    if (count) fake.printers.push_back(MakeRecord("veth-a", status, {1, 2, 3, 4}, {1, 2, 3, 4, 5, 6}));
    {
      CSearchPrinterDlg dlg;
      QCOMPARE(dlg.DoModal(), code);
      QVERIFY(!dlg.isVisible());
      QCOMPARE(guard.closed, 0);
    }
    // QStringList::value returns an empty string past the end, so an empty chosen means no second
    // call after the search.
    QCOMPARE(fake.calls.value(0), QString("search 71 300"));
    QCOMPARE(fake.calls.value(1), chosen);
    if (message.isEmpty()) {
      QVERIFY(prompter.asked.empty());
    } else {
      QCOMPARE(prompter.asked.size(), size_t{1});
      QCOMPARE(prompter.asked[0].text, message);
      QCOMPARE(prompter.asked[0].buttons, PromptButtons::Ok);
    }
    QCOMPARE(fake.live_lists, 0);
    gLanguage = 0;
  }

  // Two printers, the first busy: line 0 selected, OK ignored until line 1.
  void twoPrinters() {
    // The first printer is busy (status 2) and the second connectable (1). gLanguage is 0 here, so
    // the captions checked below are the Chinese ones. The buttons are found by the object names
    // "1" (OK) and "2" (Cancel).
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    fake.printers.push_back(MakeRecord("veth-busy", 2, {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}));
    fake.printers.push_back(MakeRecord("veth-ok", 1, {2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}));
    int code = -1;
    {
      CSearchPrinterDlg dlg;
      WhenShown(&dlg, [&](CSearchPrinterDlg*) {
        QCOMPARE(dlg.list()->count(), 2);
        QCOMPARE(dlg.list()->currentIndex(), 0);
        QVERIFY(dlg.isVisible());
        auto* ok = dlg.findChild<QPushButton*>("1");
        QCOMPARE(ok->text(), QString::fromUtf8("确定"));
        QCOMPARE(dlg.findChild<QPushButton*>("2")->text(), QString::fromUtf8("取消"));
        QCOMPARE(dlg.windowTitle(), QString::fromUtf8("选择打印机"));
        guitest::Shot(&dlg, guitest::LanguageName(gLanguage), "search-list");
        ok->click();
        QVERIFY(dlg.isVisible());
        dlg.list()->setCurrentIndex(1);
        ok->click();
      });
      // DoModal first runs the search and only then shows the dialog, so the WhenShown callback
      // runs inside this call's loop.
      code = dlg.DoModal();
      // One list is alive while the dialog exists. After the scope it drops to 0.
      QCOMPARE(fake.live_lists, 1);
    }
    QCOMPARE(code, kIdOk);
    QCOMPARE(fake.calls, QStringList({"search 71 300", "SetOpenParams veth-ok"}));
    QCOMPARE(fake.live_lists, 0);
    QVERIFY(prompter.asked.empty());
  }

  // Two connectable printers keep the dialog from deciding alone, so it shows. Cancel returns
  // kIdCancel, and only the search call reaches the link.
  void cancel() {
    guitest::FakePanelLink fake;
    fake.printers.push_back(MakeRecord("veth-a", 1, {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}));
    fake.printers.push_back(MakeRecord("veth-b", 1, {2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}));
    CSearchPrinterDlg dlg;
    WhenShown(&dlg, [&](CSearchPrinterDlg*) { dlg.findChild<QPushButton*>("2")->click(); });
    QCOMPARE(dlg.DoModal(), kIdCancel);
    QCOMPARE(fake.calls, QStringList({"search 71 300"}));
  }
};

PALVOR_GUI_TEST_MAIN(PanelSearchTest)
#include "panel_search_test.moc"
