// PrintTmpPrnThread: one received job from the spool file to the printer.
// The job first waits for the printer link; a start the printer did not take
// (no answer, busy) sends it back to waiting, now also for the printer: every
// printer_retry the thread takes the link, asks whether the printer answers
// (a fresh session, no message box) and, when it does, starts the job again.
// The link is held only for those tries, so the operator's own jobs run in
// between. Every wait is a poll on the platform clock with a stop and cancel
// check at least every 100 ms; the question to the operator runs on a thread
// of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "engine/driver_connect.h"
#include "engine/job_rules.h"
#include "link/notifier.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "platform/clock.h"
#include "services/link_owner.h"
#include "services/prn_core.h"
#include "services/prn_feed.h"

namespace palvor::services {

namespace {

using Core = PrnListener::Core;

constexpr int kDeleteTries = 30;
constexpr std::chrono::milliseconds kLinkPoll{100};
constexpr std::chrono::milliseconds kNoticeJoin{500};
// The questions shown while a received job waits.
constexpr std::string_view kLinkWaitKey = "IDS_STRING_PRN_WAITLINK";
constexpr std::string_view kLinkWaitQuestion =
    "A received job waits for the printer, which is busy with another job; it prints when that job ends.\n"
    "OK: keep waiting. Cancel: cancel the received job.";
constexpr std::string_view kPrinterWaitKey = "IDS_STRING_PRN_WAITPRINTER";
constexpr std::string_view kPrinterWaitQuestion =
    "A received job waits for the printer, which did not take it; it prints as soon as the printer takes jobs "
    "again.\nOK: keep waiting. Cancel: cancel the received job.";

void SleepUnlessStopped(Core& c, std::chrono::milliseconds d) {
  for (auto left = d.count(); left > 0 && !c.Stopping(); left -= kBusyPollMs)
    platform::sleep_ms(static_cast<std::uint32_t>(std::min<long long>(left, kBusyPollMs)));
}

// Asks the operator on a thread of its own whether the waiting job is still
// wanted: a box that waits for an answer (the panel's, while the operator's
// thread runs a test print) must not hold the job once it can print. OK
// keeps the job waiting; Cancel gives it up if it still waits. A job that got
// the printer before its turn to be asked is not asked about; while a box is
// open the next job's question waits for it.
void AskWhileWaiting(const std::shared_ptr<Core>& core, std::uint64_t job, bool printer) {
  Core& c = *core;
  {
    std::lock_guard<std::mutex> g(c.wait_lock);
    c.ask_job = job;
    c.ask_printer = printer;
    if (c.asking) return;  // the running question thread takes it
    c.asking = true;
  }
  // A thread that found nothing more to ask ends at once.
  c.notice_thread.join_for(kNoticeJoin);
  const bool started = !c.notice_thread.owned() && c.notice_thread.start([core] {
    Core& k = *core;
    for (;;) {
      std::uint64_t id = 0;
      bool for_printer = false;
      {
        std::lock_guard<std::mutex> g(k.wait_lock);
        std::swap(id, k.ask_job);
        for_printer = k.ask_printer;
        if (id == 0 || k.Stopping()) {
          k.asking = false;
          return;
        }
        if (k.waiting_job != id) continue;  // it has the printer already
      }
      const link::Answer a = for_printer ? link::AskQuestion(kPrinterWaitKey, kPrinterWaitQuestion, kTip)
                                         : link::AskQuestion(kLinkWaitKey, kLinkWaitQuestion, kTip);
      if (a == link::Answer::kCancel && CancelJob(k, id)) Say("the operator cancels the waiting job");
    }
  });
  if (!started) {
    std::lock_guard<std::mutex> g(c.wait_lock);
    c.asking = false;
    c.ask_job = 0;
    Say("the question on the waiting job cannot be asked: no thread");
  }
}

// One job's waits, across its tries: its number once it first waited (0:
// not yet), when that was, and whether the operator has been asked.
struct JobWait {
  std::uint64_t id = 0;
  platform::Tick start = 0;
  bool told = false;
};

void BeginWait(Core& c, JobWait& w, bool printer) {
  std::lock_guard<std::mutex> g(c.wait_lock);
  if (w.id == 0) {
    w.id = ++c.last_job;
    w.start = platform::tick_now();
  }
  c.waiting_job = w.id;
  c.cancel.store(false, std::memory_order_release);
  c.waiting_printer.store(printer, std::memory_order_release);
  c.waiting.store(true, std::memory_order_release);
}

// The wait ends; true when the operator cancelled the job before it did.
bool EndWait(Core& c) {
  std::lock_guard<std::mutex> g(c.wait_lock);
  const bool cancelled = c.cancel.load(std::memory_order_acquire);
  c.cancel.store(false, std::memory_order_release);
  c.waiting_job = 0;
  c.waiting.store(false, std::memory_order_release);
  c.waiting_printer.store(false, std::memory_order_release);
  return cancelled;
}

// Waits until the job may go to the printer: the link is free and, once the
// printer did not take the job (printer_down), the printer answers again. It
// waits while the job is wanted, with no time limit: until the receiver stops
// or the operator cancels; the operator is asked once per job, when its waits
// have lasted link_notice. No lease with *cancelled set: the operator gave
// the job up; without: the receiver stops.
LinkOwner::Lease WaitForPrinter(const std::shared_ptr<Core>& core, JobWait& w, bool printer_down, bool* cancelled) {
  Core& c = *core;
  *cancelled = false;
  if (!printer_down) {
    if (LinkOwner::Lease l = gLinkOwner().TryTake()) return l;
  }
  BeginWait(c, w, printer_down);
  const auto notice = static_cast<std::uint32_t>(c.opt.link_notice.count());
  const auto retry = static_cast<std::uint32_t>(c.opt.printer_retry.count());
  platform::Tick last_try = platform::tick_now();
  LinkOwner::Lease lease;
  while (!lease && !c.Stopping() && !c.cancel.load(std::memory_order_acquire)) {
    if (!w.told && platform::elapsed_ms(w.start) >= notice) {
      w.told = true;
      Say(printer_down ? "A received job waits for the printer, which did not take it"
                       : "A received job waits for the printer, which is busy with another job; it prints when "
                         "that job ends");
      AskWhileWaiting(core, w.id, printer_down);
    }
    if (!printer_down) {
      lease = gLinkOwner().Take(c.stop, kLinkPoll);
      continue;
    }
    if (platform::elapsed_ms(last_try) >= retry) {
      if (LinkOwner::Lease l = gLinkOwner().TryTake()) {
        if (c.printer_ready()) lease = std::move(l);
        last_try = platform::tick_now();
        continue;
      }
    }
    platform::sleep_for(std::min(kLinkPoll, std::max(c.opt.printer_retry, std::chrono::milliseconds(1))));
  }
  *cancelled = EndWait(c);
  if (*cancelled) lease.reset();
  return lease;
}

}  // namespace

bool ProbePrinter() {
  if (link::gPrinterSocketLib().HasOpenParams()) return link::Hr_ReopenLink() == 1;
  return engine::Kest_ConnectForJob() == 1;
}

bool CancelJob(Core& c, std::uint64_t job) {
  std::lock_guard<std::mutex> g(c.wait_lock);
  if (job == 0 || c.waiting_job != job) return false;
  c.cancel.store(true, std::memory_order_release);
  return true;
}

void DeleteSpoolFile(Core& c, const std::string& name, dev_t dev, ino_t ino, std::chrono::milliseconds wait) {
  for (int i = 0; i < kDeleteTries; ++i) {
    SleepUnlessStopped(c, wait);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) return;
      continue;
    }
    if (st.st_dev != dev || st.st_ino != ino) {
      Say("the spool file " + name + " was replaced; left in place");
      return;
    }
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
  }
  Say("cannot delete " + name + ": " + std::strerror(errno));
}

void PrintTmpPrnThread(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  const DriverTable& d = *c.driver;
  if (gPrnFileComplete.load(std::memory_order_acquire) != 1) {
    SendState(kPrnStateFinished);
    gPrnBusy.store(0, std::memory_order_release);
    return;
  }
  gPrnFileState.store(kPrnStateListen, std::memory_order_release);
  const std::string name = PrnFileName();
  PrnFile spool = std::move(c.spool);
  const dev_t dev = c.spool_dev;
  const ino_t ino = c.spool_ino;
  gPrnFileComplete.store(0, std::memory_order_release);

  PrnFileHeader h;
  std::size_t header_length = 0;
  PrnOpenFault fault = PrnOpenFault::kNone;
  std::optional<PrnFile> f = OpenPrintFile(std::move(spool), &h, &header_length, &fault);
  auto give_up = [&](const std::string& why) {
    if (!why.empty()) Tell("The received job was not printed: " + why);
    f.reset();
    DeleteSpoolFile(c, name, dev, ino, std::chrono::milliseconds(0));
    gPrnBusy.store(0, std::memory_order_release);
  };
  if (!f && fault == PrnOpenFault::kUnknownFormat) {
    Say("The received job was not printed: Unknown file format");  // its box is shown
    return give_up("");
  }
  if (!f) return give_up("its spool file cannot be read");
  if (std::string why = HeaderRefusal(h); !why.empty()) return give_up("its header is refused: " + why);
  const engine::JobProp job = PrnHeaderToJobProp(h);
  {
    JobWait wait;
    bool printer_down = false;
    LinkOwner::Lease lease;
    for (;;) {
      bool cancelled = false;
      lease = WaitForPrinter(core, wait, printer_down, &cancelled);
      if (cancelled) return give_up("the operator cancelled it while it waited for the printer");
      if (!lease) {
        // The receiver stops: the job stays for its next start.
        Say("The received job waits in the spool folder as " + name + "; it prints when the receiver starts again");
        f.reset();
        gPrnBusy.store(0, std::memory_order_release);
        return;
      }
      if (d.InitPrinter() != 0) {
        if (d.StartPrint(&job) != 0) break;
        if (d.PrinterDidNotTake == nullptr || !d.PrinterDidNotTake())
          return give_up("the printer driver refused it; it is deleted");
      }
      lease.reset();
      if (!printer_down)
        Say("The printer did not take the received job; it waits in the spool folder as " + name +
            " and prints when the printer takes jobs again");
      printer_down = true;
    }
    c.printing.store(true, std::memory_order_release);
    SendState(kPrnStatePrinting);
    if (engine::Kest_IsColorWhiteOrder(link::gPrinterPara) != 0)
      FeedReverseOrder(*f, h, header_length, d, c.stop);
    else
      FeedReadingOrder(*f, h, header_length, d, c.stop);
    c.printing.store(false, std::memory_order_release);
  }
  f.reset();
  DeleteSpoolFile(c, name, dev, ino, c.opt.delete_wait);
  SendState(kPrnStateListen);
  SendState(kPrnStateFinished);
  gPrnBusy.store(0, std::memory_order_release);
}

}  // namespace palvor::services
