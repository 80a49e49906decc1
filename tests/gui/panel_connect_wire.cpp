// The main window's Connect end to end: the real services link, the printer
// search, the command jobs and the job receiver in the lab's host namespace
// against two virtual boards with controllers: board 0 connectable with a
// block of chosen values, board 1 busy (it answers searches only where a test
// asks for it). The main thread enters the host namespace before the
// application object exists, so every thread the panel starts is there.
// Skipped without a lab (root and namespaces), failing under CI.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "board/board.h"
#include "board/board_controller.h"
#include "board/board_settings.h"
#include "gui_support.h"
#include "gui_wire_support.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/language.h"
#include "panel/panel_link.h"
#include "panel/search_printer_dlg.h"
#include "panel/vantrel_dlg.h"
#include "platform/adapters.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"
#include "services/prn_receiver.h"
#include "tests/helpers/loopback.h"
#include "tests/helpers/rip_card.h"
#include "tools/lab/lab.h"
#include "tools/rip/rip.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

constexpr int kJobLimitMs = 120000;

lab::Lab* gLab = nullptr;
board::ControllerSettings gBoardSettings;  // board 0's block, laid down afresh for each test
board::BoardController* gController = nullptr;  // board 0, connectable
board::BoardController* gBusyController = nullptr;
board::Board* gBusyBoard = nullptr;

const std::array<std::uint8_t, 4> kQuad{0x12, 0x80, 0x0A, 0xFF};
const std::array<std::uint8_t, 4> kBusyQuad{1, 2, 3, 4};

class ConfirmedMarker final : public IdleMarkerStore {
public:
  int CheckMarker() override { return 1; }
  int SetMarker() override { return 1; }
};

QString Text(CVantrelDlg& d, std::uint32_t id) {
  if (auto* b = qobject_cast<QAbstractButton*>(d.Control(id))) return b->text();
  if (auto* l = qobject_cast<QLabel*>(d.Control(id))) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(d.Control(id))) return e->text();
  return {};
}

// "MAC:12:34:..." of a lab MAC, as the search list writes it.
QString MacText(std::uint64_t mac) { return "MAC:" + QString::fromStdString(platform::mac_to_text(mac)).toUpper(); }

// Board 1 takes part in searches only while a test wants two printers.
void BusyBoardAnswers(bool on) {
  board::DiscoveryConfig c = gBusyBoard->discovery();
  c.answer_probes = on;
  c.answer_identity = on;
  gBusyBoard->set_discovery(c);
}

// The print states as the window saw them: each state, and the print-state
// line once the window had handled it (read on the window's thread, in order).
std::mutex gSeenLock;
std::vector<int> gStates;
QStringList gLines;
CVantrelDlg* gWindow = nullptr;

void RecordingSink(int state) {
  {
    std::lock_guard<std::mutex> l(gSeenLock);
    gStates.push_back(state);
  }
  PrintStateToWindow(state);
  if (CVantrelDlg* w = gWindow)
    QMetaObject::invokeMethod(
        w,
        [w] {
          std::lock_guard<std::mutex> l(gSeenLock);
          gLines << Text(*w, 1171);
        },
        Qt::QueuedConnection);
}

std::vector<int> States() {
  std::lock_guard<std::mutex> l(gSeenLock);
  return gStates;
}
QStringList Lines() {
  std::lock_guard<std::mutex> l(gSeenLock);
  return gLines;
}
void ClearSeen() {
  std::lock_guard<std::mutex> l(gSeenLock);
  gStates.clear();
  gLines.clear();
}

// A small six-plane job in the native format.
std::vector<std::uint8_t> PrintFileBytes() {
  const rip::Image img = test::DrawImage(200, 30, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint32_t, 3>{x, 8 * y, 90};
  });
  return test::CardFile(img, test::CardSpec(6, 360, 720));
}

// Sends bytes to 127.0.0.1:9100 of the host namespace (this thread is there),
// retrying the connection while the receiver is still coming up.
bool SendToReceiver(const std::vector<std::uint8_t>& bytes) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = test::ConnectLoopback(9100);
    if (fd < 0) {
      QTest::qWait(50);
      continue;
    }
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      ok = n > 0;
      if (ok) at += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
  }
  return false;
}

std::vector<std::uint8_t> CodesFrom(const board::BoardController& c, std::size_t first) {
  std::vector<std::uint8_t> out;
  const auto all = c.commands();
  for (std::size_t i = first; i < all.size(); ++i)
    if (!(all[i].code == 1 && all[i].debug_code == board::kDebugSync)) out.push_back(all[i].code);
  return out;
}

bool Contains(const std::vector<std::uint8_t>& codes, std::initializer_list<std::uint8_t> seq) {
  return std::search(codes.begin(), codes.end(), seq.begin(), seq.end()) != codes.end();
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
    gController->with_params([](board::ParaStore& p) {
      p.block.fill(0);
      return 0;
    });
    board::apply_settings(*gController, gBoardSettings);
    gBusyController->clear_logs();
    BusyBoardAnswers(false);
    ClearSeen();
  }
  void cleanup() {
    CurrentPanelLink().StopPrnListener();
    services::SetPrintStateSink(nullptr);
    RemovePrintStateSink();
    gWindow = nullptr;
  }

  void connectReadsTheBoard() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    SetIdleMarkerStore(&marker);
    gController->with_params([](board::ParaStore& p) {
      p.block[link::para_off::kPrintDir] = 20;
      p.block[link::para_off::kD4c] = 1;
      p.block[0xA4] = 7;                      // bidiSet1 byte 0
      p.block[0xCE] = 12;                     // cvHDistance
      p.block[0xCF] = 0;
      p.block[0xD0] = 0x22;                   // cwHDistance 0x122
      p.block[0xD1] = 0x01;
      return 0;
    });
    CVantrelDlg d;
    d.show();
    d.OnBnClickedConnect();
    SetIdleMarkerStore(nullptr);
    QCOMPARE(gConnected, 1u);
    QCOMPARE(prompter.asked.size(), size_t{0});
    QCOMPARE(d.windowTitle(), QString("Palvor Tolvex"));
    QCOMPARE(Text(d, 1009), QString("L to R"));
    QCOMPARE(Text(d, 1012), QString("#2(L) "));
    QCOMPARE(Text(d, 1044), QString("7"));
    QCOMPARE(Text(d, 1045), QString("12"));
    QCOMPARE(Text(d, 1046), QString("290"));
    QStringList seen;
    for (const auto& c : gController->commands())
      seen << (c.code == 7 ? QString("7 kind %1").arg(c.update_kind) : QString::number(c.code));
    QVERIFY2(seen.indexOf("3") >= 0 && seen.indexOf("3") < seen.indexOf("7 kind 14") &&
                 seen.indexOf("7 kind 14") < seen.indexOf("7 kind 21") &&
                 seen.indexOf("7 kind 21") < seen.indexOf("205"),
             qPrintable(seen.join(", ")));
  }

  // Two boards answer: the list shows both with quads, MACs and states, the
  // busy line is refused, and the connectable one is read.
  void twoBoardsListedAndTheConnectableChosen() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    SetIdleMarkerStore(&marker);
    BusyBoardAnswers(true);
    const QString good = QString("12.80.A.FF(%1:Connectable)").arg(MacText(gLab->board_mac(0)));
    const QString busy = QString("1.2.3.4(%1:Busy)").arg(MacText(gLab->board_mac(1)));
    QStringList lines;
    int busyLine = -1, goodLine = -1;
    CVantrelDlg d;
    QTimer poll;  // answers the list once it shows
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dlg = qobject_cast<CSearchPrinterDlg*>(QApplication::activeModalWidget());
      if (!dlg) return;
      poll.stop();
      for (int i = 0; i < dlg->list()->count(); ++i) lines << dlg->list()->itemText(i);
      guitest::Shot(dlg, "English", "search-two-boards");
      busyLine = static_cast<int>(lines.indexOf(busy));
      goodLine = static_cast<int>(lines.indexOf(good));
      if (busyLine >= 0 && goodLine >= 0) {
        dlg->list()->setCurrentIndex(busyLine);
        dlg->findChild<QPushButton*>("1")->click();  // ignored on a busy line
        if (!dlg->isVisible()) return;
        dlg->list()->setCurrentIndex(goodLine);
      }
      dlg->findChild<QPushButton*>(goodLine >= 0 && busyLine >= 0 ? "1" : "2")->click();
    });
    poll.start();
    d.OnBnClickedConnect();
    SetIdleMarkerStore(nullptr);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(goodLine >= 0 && busyLine >= 0, qPrintable(lines.join(" | ")));
    QCOMPARE(gConnected, 1u);
    QVERIFY(Contains(CodesFrom(*gController, 0), {3}));
    QVERIFY(CodesFrom(*gBusyController, 0).empty());  // no command for the busy board
  }

  // A print file sent to the receiver Connect started: "Printting", then the
  // line empties (states 1, 0, 2); the board took the job's swaths and its
  // end. After another Connect "Listen" shows again and a second job prints
  // through the one receiver on the port.
  void printFilesThroughTheReceiver() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    SetIdleMarkerStore(&marker);
    CVantrelDlg d;
    d.show();
    gWindow = &d;
    InstallPrintStateSink(&d);
    services::SetPrintStateSink(&RecordingSink);
    const std::vector<std::uint8_t> job = PrintFileBytes();

    for (int round = 0; round < 2; ++round) {
      const QString which = QString("job %1").arg(round + 1);
      ClearSeen();
      d.OnBnClickedConnect();
      QCOMPARE(gConnected, 1u);
      QCOMPARE(Text(d, 1171), QString("Listen"));
      const std::size_t first = gController->commands().size();
      const std::size_t swaths = gController->taken_swaths().size();
      QVERIFY2(SendToReceiver(job), qPrintable(which));
      QVERIFY2(QTest::qWaitFor([] { return Lines().size() >= 3; }, kJobLimitMs), qPrintable(which));
      QCOMPARE(States(), (std::vector<int>{1, 0, 2}));
      QCOMPARE(Lines(), (QStringList{"Printting", "Listen", ""}));
      QVERIFY2(Contains(CodesFrom(*gController, first), {2, 8}), qPrintable(which));
      QVERIFY2(Contains(CodesFrom(*gController, first), {18}), qPrintable(which));
      QVERIFY2(gController->taken_swaths().size() > swaths, qPrintable(which));
      QVERIFY(QTest::qWaitFor([] { return services::gPrnBusy.load() == 0; }, kJobLimitMs));
      QVERIFY(d.Control(1044)->isEnabled());  // state 2 enabled the controls
    }
    SetIdleMarkerStore(nullptr);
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
    QCOMPARE(prompter.asked.back().text, GetLangString(LangMessageKeys[kMsgConnectError]));
    QCOMPARE(prompter.asked.back().buttons, PromptButtons::OkCancel);
    QCOMPARE(d.windowTitle(), QString());  // offline: no title
  }
};

int main(int argc, char** argv) {
  if (const auto rc = guitest::NoLab()) return *rc;
  guitest::PrivateFolders folders;  // data, config, spool and lock folders of this run
  lab::Lab lab(2);
  gLab = &lab;

  // Board 0: connectable, a printable block (layout 4, no feathering, one
  // direction) and firmware 700, shown by the search as 12.80.A.FF.
  board::BoardController controller;
  gController = &controller;
  gBoardSettings.bytes = {{0xE6, 4}, {link::para_off::kOutputMode, 3}, {link::para_off::kPrintDir, 10}};
  gBoardSettings.firmware = 700;
  board::BoardController busy_controller;
  gBusyController = &busy_controller;

  std::vector<std::unique_ptr<board::Board>> boards;
  for (int i = 0; i < 2; ++i) {
    boards.push_back(std::make_unique<board::Board>(guitest::BoardConfigOf(lab, i)));
    board::Board& b = *boards.back();
    board::DiscoverySettings ds;
    ds.status = static_cast<std::uint8_t>(i == 0 ? 1 : 2);
    ds.quad = i == 0 ? kQuad : kBusyQuad;
    b.set_discovery(board::apply_settings(b.discovery(), ds));
    if (!guitest::StartBoard(lab, i, b, i == 0 ? controller : busy_controller)) return 1;
  }
  gBusyBoard = boards[1].get();
  const int rc = guitest::RunInHost<PanelConnectWire>(lab, argc, argv);
  for (auto& b : boards) b->stop();
  return rc;
}

#include "panel_connect_wire.moc"
