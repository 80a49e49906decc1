// The setup panel's buttons: keypad stops and lamps, origin and home, the
// maintenance options with the head choice, the lamp read, the nozzle check
// and the closed-nozzle editor. Every job runs through the job runner; a
// refusal or a failed step ends the action without a message.
#include <QAbstractButton>
#include <QLineEdit>

#include <cstring>
#include <thread>

#include "link/printer_para.h"
#include "panel/idle_gate.h"
#include "panel/job_runner.h"
#include "panel/language.h"
#include "panel/app.h"
#include "panel/panel_factory.h"
#include "panel/panel_link.h"
#include "panel/prompter.h"
#include "panel/setup_motion.h"
#include "panel/setup_panel.h"
#include "panel/setup_texts.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"

namespace palvor::panel {
namespace {

// Option ids for command 161. The ready option is queried before each maintenance action, and its
// reply must be 1.
constexpr std::uint32_t kOptionReady = 202;
constexpr std::uint32_t kOptionHeadCount = 101;
constexpr std::uint32_t kOptionHeadMask = 201;
constexpr std::uint32_t kOptionCap = 211;
constexpr std::uint32_t kOptionStop = 205;
constexpr std::uint32_t kOptionStopEnd = 210;
constexpr std::uint8_t kDebugOrigin = 16;
constexpr std::uint8_t kDebugHome = 17;
// The pause between the two stop options.
constexpr auto kStopMaintPause = std::chrono::milliseconds(50);
// The head-count reply's field: the first word is the count.
constexpr std::uint32_t kHeadCountField = 8;
// The tip word shown when a lamp edit does not parse.
constexpr std::uint32_t kTipParaError = 2;
// Job numbers handed to SendNetCmdJob.
constexpr std::uint8_t kJobOptions = 161;
constexpr std::uint8_t kJobDebugStream = 100;

// A job of the panel. A held jog is stopped first: the job's progress window
// takes the mouse and the keys, so its release would never arrive.
int PanelJob(const std::function<int()>& job) {
  StopRunningJogs();
  return RunJob(job);
}

// Option id with no data as a command-161 job.
int OptionJob(std::uint32_t id, const std::uint8_t* data = nullptr, std::uint32_t length = 0) {
  // The option is set on the link first, so the job then sends it; callers treat a result of 1 as
  // success.
  PanelLink& link = CurrentPanelLink();
  link.Hr_SetOptionCmd(id, data, length);
  return PanelJob([&link] { return link.SendNetCmdJob(kJobOptions); });
}

// The word is stored on the link before the job sends it: 16 for the print-origin button, 17 for
// home.
int DebugStreamJob(std::uint16_t word) {
  PanelLink& link = CurrentPanelLink();
  link.SetDebugStreamCmdWord(word);
  return PanelJob([&link] { return link.SendNetCmdJob(kJobDebugStream); });
}

}  // namespace

void CVantrelOne::ConnectButtons() {
  // A control that is missing, or is not a button, is skipped without a connection. Ids 1004 and
  // 1056 accept and 1057 rejects; the four jog ids only reach OnBnClickedJog, while the motion
  // itself comes from the event filter's presses and releases.
  auto click = [this](std::uint32_t id, auto fn) {
    if (auto* b = qobject_cast<QAbstractButton*>(Control(id))) connect(b, &QAbstractButton::clicked, this, fn);
  };
  click(1004, [this] { accept(); });
  click(1056, [this] { accept(); });
  click(1057, [this] { reject(); });
  for (std::uint32_t id : {1031u, 1032u, 1033u, 1034u}) click(id, [this] { OnBnClickedJog(); });
  click(1021, [this] { OnBnClickedStopCarriage(); });
  click(1022, [this] { OnBnClickedStopMedia(); });
  click(1064, [this] { OnBnClickedPrintOrigin(); });
  click(1069, [this] { OnBnClickedHome(); });
  click(1047, [this] { OnBnClickedClean(); });
  click(1048, [this] { OnBnClickedInkUp(); });
  click(1052, [this] { OnBnClickedFlush(); });
  click(1051, [this] { OnBnClickedWipe(); });
  click(1050, [this] { OnBnClickedCap(); });
  click(1053, [this] { OnBnClickedStopMaint(); });
  click(1028, [this] { OnBnClickedLampRROn(); });
  click(1029, [this] { OnBnClickedLampRROff(); });
  click(1001, [this] { OnBnClickedLampLROn(); });
  click(1002, [this] { OnBnClickedLampLROff(); });
  click(1003, [this] { OnBnClickedLampDistance(); });
  click(1068, [this] { OnBnClickedLoadLampPos(); });
  click(1005, [this] { OnBnClickedNozzleTest(); });
  click(1007, [this] { OnBnClickedCloseNozzle(); });
}

void CVantrelOne::OnBnClickedStopCarriage() {
  {
    // The jog thread would start the carriage again.
    std::lock_guard<std::mutex> g(gJogLock);
    gCarriageJog.store(0);
  }
  // The word is cleared before the idle check, so the repeats stop even when the check refuses and
  // no keypad command is sent.
  if (ConfirmPrinterIdle() == 0) return;
  CurrentPanelLink().DoPCKeyPadCmd(services::kKeypadStopCarriage, 1, 0, 0);
}

void CVantrelOne::OnBnClickedStopMedia() {
  {
    std::lock_guard<std::mutex> g(gJogLock);
    // As with the carriage, the media word is cleared under gJogLock before the idle check.
    gMediaJog.store(0);
  }
  if (ConfirmPrinterIdle() == 0) return;
  CurrentPanelLink().DoPCKeyPadCmd(services::kKeypadStopMedia, 0, 0, 0);
}

void CVantrelOne::OnBnClickedPrintOrigin() { DebugStreamJob(kDebugOrigin); }
void CVantrelOne::OnBnClickedHome() { DebugStreamJob(kDebugHome); }

// Ready check, head-count query, the operator's head choice, the head mask, and then the action:
// any failed step, mismatched reply id or declined choice ends it with nothing sent after.
void CVantrelOne::RunMaintenance(std::uint32_t action) {
  PanelLink& link = CurrentPanelLink();
  // A reply that answers another option says nothing about this one.
  if (OptionJob(kOptionReady) != 1 || link.OptionReplyId() != kOptionReady ||
      link.Hr_GetOptionReply(kOptionReady, nullptr, 0, nullptr) != 1)
    return;
  if (OptionJob(kOptionHeadCount) != 1 || link.OptionReplyId() != kOptionHeadCount) return;
  std::uint8_t field[kHeadCountField] = {};
  std::uint32_t got = 0;
  link.Hr_GetOptionReply(kOptionHeadCount, field, sizeof field, &got);
  // The count is the first two bytes, little-endian: {3, 0, ...} gives 3 heads. A short reply
  // leaves the zeroed bytes, so the count reads 0.
  const std::uint32_t heads = static_cast<std::uint32_t>(field[0] | (field[1] << 8));
  std::uint32_t mask = 0;
  if (CurrentPrompter().HeadChoice(this, heads, &mask) != kIdOk) return;
  // The mask is sent as four little-endian bytes: 0x00000005 becomes {5, 0, 0, 0}.
  const std::uint8_t data[4] = {static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
                                static_cast<std::uint8_t>(mask >> 16), static_cast<std::uint8_t>(mask >> 24)};
  if (OptionJob(kOptionHeadMask, data, sizeof data) != 1) return;
  // The action's own result is not checked.
  OptionJob(action);
}

// Four actions share the sequence and differ only in the final option id; cap sends its option
// alone, without the ready check or a head choice.
void CVantrelOne::OnBnClickedClean() { RunMaintenance(203); }
void CVantrelOne::OnBnClickedInkUp() { RunMaintenance(204); }
void CVantrelOne::OnBnClickedFlush() { RunMaintenance(209); }
void CVantrelOne::OnBnClickedWipe() { RunMaintenance(208); }
void CVantrelOne::OnBnClickedCap() { OptionJob(kOptionCap); }

void CVantrelOne::OnBnClickedStopMaint() {
  // The 50 ms sleep runs on the calling thread, and the stop-end option is sent whatever the stop
  // option returned.
  OptionJob(kOptionStop);
  std::this_thread::sleep_for(kStopMaintPause);
  OptionJob(kOptionStopEnd);
}

void CVantrelOne::LampCommand(std::uint32_t edit, std::uint16_t code) {
  // The idle check comes first. A missing edit is parsed as empty text, and a parse failure shows
  // the tip in gLanguage.
  if (ConfirmPrinterIdle() == 0) return;
  auto* e = qobject_cast<QLineEdit*>(Control(edit));
  std::uint16_t value = 0;
  if (!ParseLampValue(e ? e->text() : QString(), value)) {
    ShowWordMessage(kTipParaError, gLanguage);
    return;
  }
  CurrentPanelLink().DoPCKeyPadCmd(services::kKeypadLamp, services::kKeypadLampArgument, code, value);
}

// Each lamp button pairs its edit (1130 to 1134) with a code in steps of 0x2000; ShowLampValues
// fills the same edits from PcAlignPara.
void CVantrelOne::OnBnClickedLampRROn() { LampCommand(1130, 0x2000); }
void CVantrelOne::OnBnClickedLampRROff() { LampCommand(1131, 0x4000); }
void CVantrelOne::OnBnClickedLampLROn() { LampCommand(1132, 0x6000); }
void CVantrelOne::OnBnClickedLampLROff() { LampCommand(1133, 0x8000); }
void CVantrelOne::OnBnClickedLampDistance() { LampCommand(1134, 0xA000); }

void CVantrelOne::OnBnClickedLoadLampPos() {
  PanelLink& link = CurrentPanelLink();
  // The block count is taken before the read so a fresh block can be told from an unchanged one.
  const std::uint32_t blocks = link.ParaBlockCount();
  const int r = PanelJob([&link] { return link.UpdatePara(14); });
  // Only a block that this read brought is fresh.
  if (r == 0 || link.ParaBlockCount() == blocks) return;
  // Only the lamp block is copied into PcAlignPara, and the edits are then redisplayed from it.
  std::memcpy(services::PcAlignPara.data() + services::align_off::kLampBlock,
              link::gPrinterPara.data() + link::para_off::kLampBlock, link::para_off::kLampBlockSize);
  ShowLampValues();
}

void CVantrelOne::OnBnClickedNozzleTest() {
  // The nozzle test needs the idle confirmation; the job's result is ignored.
  if (ConfirmPrinterIdle() == 0) return;
  PanelLink& link = CurrentPanelLink();
  PanelJob([&link] { return link.Hori2Test(1); });
}

// The closed-nozzle editor opens as the Makeup panel, with this panel as its parent.
void CVantrelOne::OnBnClickedCloseNozzle() { RunPanel(PanelKind::Makeup, this); }

}  // namespace palvor::panel
