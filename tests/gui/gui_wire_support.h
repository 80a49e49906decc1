// The frame every gui-wire test's main shares: whether a lab can be built (a
// missing lab skips the test, and fails it under CI), a private lock folder,
// boards with controllers started in their namespaces, and the run of a test
// object with the panel's application in the lab's host namespace. The main
// thread enters the host namespace before the application object exists, so
// every thread the panel starts is there. Each test keeps its own specifics
// (how many boards, their settings, what runs before and after).
#pragma once
#include <QByteArray>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_controller.h"
#include "board/board_frames.h"
#include "board/command_decoder.h"
#include "link/printer_socket_lib.h"
#include "panel/app.h"
#include "panel/job_runner.h"
#include "panel/vantrel_dlg.h"
#include "services/link_jobs.h"
#include "tools/lab/lab.h"

namespace palvor::guitest {

// Empty when a lab can be built; otherwise the exit code of main: 0 (skipped),
// or 1 under CI, where a missing lab is a failure.
inline std::optional<int> NoLab() {
  std::string why;
  if (lab::Lab::available(&why)) return std::nullopt;
  const char* ci = std::getenv("CI");
  std::fprintf(stderr, "no lab: %s\n", why.c_str());
  return ci && std::string(ci) == "true" ? 1 : 0;
}

// A lock folder of this process only, so that runs side by side do not meet.
inline void UsePrivateLockDir() {
  qputenv("PALVOR_LOCK_DIR", QByteArray("/tmp/palvor-gui-wire-lock-") + QByteArray::number(::getpid()));
}

// The address of the lab's board `index` on its first link.
inline board::BoardConfig BoardConfigOf(const lab::Lab& lab, int index = 0) {
  board::BoardConfig c;
  c.ifname = lab.board_if(index);
  c.ip = lab.board_ipv4(index);
  c.mac = lab.board_mac(index);
  return c;
}

// Gives b the controller's behaviour and starts it in the namespace of board
// `index`; false, with the reason on stderr, when it does not start.
inline bool StartBoard(lab::Lab& lab, int index, board::Board& b, board::BoardController& controller) {
  b.set_behaviour(board::controller_behaviour(controller));
  std::string err;
  if (lab.in_board(index, [&] { return b.start(&err); })) return true;
  std::fprintf(stderr, "board %d: %s\n", index, err.c_str());
  return false;
}

// The progress window's Stop while the window shows, else nullptr.
inline QPushButton* JobStopButton() {
  QWidget* p = panel::JobProgressWindow();
  return p && p->isVisible() ? p->findChild<QPushButton*>("jobStop") : nullptr;
}

// The panel takes input: a click on minimise minimises the main window.
inline bool TakesInput(panel::CVantrelDlg& d) {
  d.showNormal();
  QTest::mouseClick(d.Control(1026), Qt::LeftButton);
  const bool minimised = d.isMinimized();
  d.showNormal();
  return minimised;
}

// What a board received, in order of arrival: command codes (a debug command
// by its code, so a cancel reads "22"; syncs left out), "9" for each swath
// header, "close" for a session close.
inline QStringList ReceivedInOrder(const board::Board& b) {
  struct Item {
    std::chrono::steady_clock::time_point time;
    QString what;
  };
  std::vector<Item> items;
  for (const auto& m : b.messages()) {
    if (m.frame_type == board::kTypeCommand && m.bytes.size() >= board::kCommandRecordSize) {
      const board::DecodedCommand c =
          board::decode_command(std::span<const std::uint8_t>(m.bytes.data(), board::kCommandRecordSize));
      if (c.code == 1 && c.debug_form == board::DebugForm::Code) {
        if (c.debug_code != board::kDebugSync) items.push_back({m.time, QString::number(c.debug_code)});
      } else {
        items.push_back({m.time, QString::number(c.code)});
      }
    } else if (m.frame_type == board::kTypeSwathCommand && m.bytes.size() >= 2 &&
               m.bytes[0] == (board::kSwathHeaderWord & 0xFF) && m.bytes[1] == (board::kSwathHeaderWord >> 8)) {
      items.push_back({m.time, "9"});
    }
  }
  for (const auto& e : b.log().snapshot())
    if (e.outcome.kind == board::FrameKind::kCloseRequest) items.push_back({e.time, "close"});
  std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.time < y.time; });
  QStringList out;
  for (const auto& i : items) out << i.what;
  return out;
}

// Runs the test object Test with the panel's application in the lab's host
// namespace and returns qExec's result. `before` runs once the application
// exists, `after` once the tests are done; the socket library is reset last.
template <class Test>
int RunInHost(lab::Lab& lab, int argc, char** argv, const std::function<void()>& before = {},
              const std::function<void()>& after = {}) {
  lab::EnterNamespace host(lab.host_ns());
  services::InstallParaReadHook();
  panel::CVantrelApp app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);
  if (before) before();
  Test tc;
  const int rc = QTest::qExec(&tc, argc, argv);
  if (after) after();
  link::gPrinterSocketLib().Reset();
  return rc;
}

// The whole main of a gui-wire test with one board and a private lock folder:
// the lab and the board's controller are handed to the test's globals through
// lab_out and controller_out before the test runs.
template <class Test>
int RunWithOneBoard(int argc, char** argv, lab::Lab** lab_out, board::BoardController** controller_out,
                    const std::function<void()>& before = {}) {
  if (const auto rc = NoLab()) return *rc;
  UsePrivateLockDir();
  lab::Lab lab(1);
  board::BoardController controller;
  if (lab_out) *lab_out = &lab;
  if (controller_out) *controller_out = &controller;
  board::Board b(BoardConfigOf(lab));
  if (!StartBoard(lab, 0, b, controller)) return 1;
  const int rc = RunInHost<Test>(lab, argc, argv, before);
  b.stop();
  if (lab_out) *lab_out = nullptr;
  if (controller_out) *controller_out = nullptr;
  return rc;
}

}  // namespace palvor::guitest
