// The step and alignment panel end to end: the real services link in the
// lab's host namespace against a virtual board with a controller. Each case
// reads the board's parameters as Connect does, works the panel's edits and
// buttons, and checks the command 7 records the board logged and the block it
// stores. Skipped without a lab (root and namespaces), failing under CI.
#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <map>

#include "board/board.h"
#include "board/board_controller.h"
#include "engine/driver.h"
#include "gui_support.h"
#include "gui_wire_support.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/idle_gate.h"
#include "panel/language.h"
#include "panel/panel_link.h"
#include "panel/search_printer_dlg.h"
#include "panel/step_panel.h"
#include "panel/vantrel_dlg.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"
#include "services/test_job.h"
#include "tools/lab/lab.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

lab::Lab* gLab = nullptr;
board::BoardController* gController = nullptr;

using guitest::ConfirmedMarker;

constexpr std::size_t kTable = link::para_off::kMulParas1;  // block 298

// The board's block before the read: printer soften code and round mode, a
// fresh table, the step words in force and the alignment groups cleared (the
// board keeps its store from case to case).
void BoardParams(unsigned code, bool round) {
  gController->with_params([code, round](board::ParaStore& p) {
    std::fill(p.block.begin() + 0x24, p.block.begin() + 0x30, std::uint8_t{0});
    std::fill(p.block.begin() + 0xEA, p.block.begin() + 0x12A, std::uint8_t{0});
    p.block[link::para_off::kOutputMode] = static_cast<std::uint8_t>(code);
    p.block[0xE6] = round ? 0x40 : 0x00;
    for (std::size_t b = 0; b + 1 < 100; b += 2) {
      p.block[kTable + b] = static_cast<std::uint8_t>(100 + b);
      p.block[kTable + b + 1] = 0;
    }
    return 0;
  });
}

// The board as the printer search found it once.
OpenParams gBoard;
bool gFound = false;

// What Connect does: the chosen printer, then the parameter read that fills the three copies.
bool Connect() {
  if (!gFound) return false;
  gBoard.Apply(CurrentPanelLink());
  if (CurrentPanelLink().GetPrinterPara() != 1) return false;
  gConnected = 1;
  return true;
}

std::uint16_t BoardWord(std::size_t at) {
  return gController->with_params(
      [at](board::ParaStore& p) { return static_cast<std::uint16_t>(p.block[at] | (p.block[at + 1] << 8)); });
}

// The command 7 records since the last clear: kind, and the block bytes each wrote.
struct Update {
  int kind;
  std::map<std::uint16_t, std::uint8_t> writes;
  std::uint16_t word(std::size_t at) const {
    const auto lo = writes.find(static_cast<std::uint16_t>(at));
    const auto hi = writes.find(static_cast<std::uint16_t>(at + 1));
    if (lo == writes.end() || hi == writes.end()) return 0xFFFF;
    return static_cast<std::uint16_t>(lo->second | (hi->second << 8));
  }
};
std::vector<Update> Updates() {
  std::vector<Update> out;
  for (const auto& c : gController->commands()) {
    if (c.code != 7) continue;
    Update u{c.update_kind, {}};
    for (const auto& w : c.writes) u.writes[w.offset] = w.value;
    out.push_back(u);
  }
  return out;
}
QList<int> Kinds(const std::vector<Update>& u) {
  QList<int> k;
  for (const Update& x : u) k << x.kind;
  return k;
}

void Type(CVantrelTwo& d, std::uint32_t id, const QString& text) {
  if (auto* e = qobject_cast<QLineEdit*>(d.Control(id))) e->setText(text);
}
void Click(CVantrelTwo& d, std::uint32_t id) {
  if (auto* b = qobject_cast<QAbstractButton*>(d.Control(id))) b->click();
}

}  // namespace

class StepPanelWire : public QObject {
  Q_OBJECT
private slots:
  void initTestCase() {
    CSearchPrinterDlg search;
    gFound = search.DoModal() == kIdOk;
    QVERIFY(gFound);
    gBoard = search.chosen();
  }
  void init() {
    gConnected = 0;
    gLanguage = 2;
    gMenuId = 178;
    link::gPrinterSocketLib().Reset();
    engine::ResetEngine();
    link::ResetPrinterPara();
    services::ResetParaCopies();
    services::ResetTestJob();
    gController->set_faults({});
  }
  void cleanup() {
    engine::API_ClosePrint();
    engine::ResetDriverState();
    services::ResetTestJob();
  }

  void twoPassCoefficientAtThePrintersLevel() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    BoardParams(2, false);  // Low
    QVERIFY(Connect());
    CVantrelTwo d;
    Type(d, 1025, "1234");
    gController->clear_logs();
    Click(d, 1072);
    const std::vector<Update> u = Updates();
    QCOMPARE(Kinds(u), QList<int>({6, 3}));
    QCOMPARE(u[0].word(kTable + 12 * 1 + 2), std::uint16_t{1234});
    QCOMPARE(u[1].word(0x28), std::uint16_t{1234});
    QCOMPARE(gController->commands().size(), std::size_t{2});
    QCOMPARE(BoardWord(kTable + 14), std::uint16_t{1234});
    QCOMPARE(BoardWord(0x28), std::uint16_t{1234});
    QVERIFY(prompter.asked.empty());
  }

  void roundModeLowEightPassBySecondSet() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    BoardParams(3, true);  // the printer at Close; the panel is moved to Low
    QVERIFY(Connect());
    CVantrelTwo d;
    prompter.Choose(32872);
    Click(d, 1006);
    QCOMPARE(d.findChild<QLineEdit*>("1023")->text(), QString::number(100 + 50 + 12 + 10));
    Type(d, 1023, "2345");
    gController->clear_logs();
    Click(d, 1072);
    const std::vector<Update> u = Updates();
    QCOMPARE(Kinds(u), QList<int>({7}));
    QCOMPARE(u[0].word(370), std::uint16_t{2345});
    QCOMPARE(BoardWord(370), std::uint16_t{2345});
  }

  void channelThreeLeftAlone() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    BoardParams(3, false);
    QVERIFY(Connect());
    CVantrelTwo d;
    Type(d, 1048, "-56");
    gController->clear_logs();
    Click(d, 1005);
    const std::vector<Update> u = Updates();
    QCOMPARE(Kinds(u), QList<int>({4}));
    QCOMPARE(int(u[0].writes.at(237)), 0xC8);
    QCOMPARE(gController->with_params([](board::ParaStore& p) { return int(p.block[237]); }), 0xC8);
    QCOMPARE(services::IsAlignGroupsChanged(), 0);
  }

  void failedTableSendStaysPending() {
    guitest::ScriptedPrompter prompter;
    prompter.Answer(kIdOk);  // the link message
    ConfirmedMarker marker;
    BoardParams(2, false);
    QVERIFY(Connect());
    CVantrelTwo d;
    Type(d, 1025, "1234");
    board::ControllerFaults f;
    f.bad_status_replies = 1000;
    gController->set_faults(f);
    gController->clear_logs();
    Click(d, 1072);
    QCOMPARE(Kinds(Updates()).value(0), 6);
    QCOMPARE(prompter.asked.size(), std::size_t{1});
    QCOMPARE(prompter.asked[0].text, GetLangString(LangMessageKeys[kMsgConnectError]));
    QCOMPARE(services::IsMulParasChanged(), 1);
    gController->set_faults({});
    gController->clear_logs();
    Click(d, 1072);
    const std::vector<Update> u = Updates();
    QStringList seen;
    for (const auto& c : gController->commands()) seen << QString("%1/%2").arg(c.code).arg(c.update_kind);
    QVERIFY2(Kinds(u) == QList<int>({6, 3}), qPrintable(seen.join(" ")));
    QCOMPARE(BoardWord(kTable + 14), std::uint16_t{1234});
    QCOMPARE(services::IsMulParasChanged(), 0);
  }

  void fourPassPatternIsAFourPassJob() {
    guitest::ScriptedPrompter prompter;
    ConfirmedMarker marker;
    BoardParams(2, false);
    QVERIFY(Connect());
    CVantrelTwo d;
    gController->clear_logs();
    Click(d, 1075);
    int jobs = 0;
    for (const auto& c : gController->commands())
      if (c.code == 2) {
        ++jobs;
        QCOMPARE(int(c.pass_count), 4);
      }
    QCOMPARE(jobs, 1);
    QCOMPARE(int(services::gSoftTypeStep), 2);
  }
};

int main(int argc, char** argv) {
  return guitest::RunWithOneBoard<StepPanelWire>(argc, argv, &gLab, &gController, [] {
    gLanguageFile = QStringLiteral(PALVOR_SOURCE_DIR "/resources/Language/LanguageEnglish.ini");
  });
}

#include "step_panel_wire.moc"
