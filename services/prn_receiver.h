// The TCP job receiver and its print thread. A RIP sends one print file per
// connection; the receiver (PrnListenThread) takes one job at a time, in the
// order the connections arrived, checks its header and the room left in the
// spool folder, spools the bytes to tmp<n>.prt in the spool folder and, when
// the sender closes, starts the print thread (PrintTmpPrnThread), which feeds
// the file into the driver, deletes it and reports the print state (1
// printing, then 0 listening and 2 finished) to the sink the panel installs.
// Nothing is ever sent back to the sender.
//
// A received job is printed, cancelled by the operator, or refused with its
// reason; it is never set aside for good. A job that ended early, or whose
// header is refused, is deleted with its message and sends the printer
// nothing. A job the printer cannot take (another job holds the printer link;
// the printer does not answer or is busy) waits in the spool folder, before
// every job that came after it: the print thread waits for the link, and
// after a start the printer did not take it asks every printer_retry whether
// the printer answers again and then starts the job again. Once the waits
// pass link_notice the operator is asked through the notifier whether the job
// is still wanted (OK keeps it waiting, Cancel gives it up; the box never
// holds the print thread). A job the driver refuses for its own content
// (resolution, size, memory, colour count) is deleted with its message. A
// waiting job stays in the spool folder when the receiver stops, and the
// jobs a receiver finds in the spool folder at its start are printed first
// (or reported and deleted when they cannot be). The spool folder is bounded
// (spool_limit, and never more than half its file system's free space): a job
// whose announced size does not fit is refused before its data is read. The
// print thread reads the spool file through the descriptor the receiver wrote
// it with, never by its name, so nothing put in its place meanwhile is printed.
//
// The shared words are atomics; gPrnBusy is 1 from the header until the print
// thread has sent its last state, and falls on every path. Every receive has
// an idle limit, every wait a stop check, and Stop() shuts the sockets down,
// aborts a running job and joins both threads within a bound.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/print_file.h"

namespace palvor::services {

inline constexpr std::uint32_t WM_PRINTFILE = 0x4C8;

inline constexpr std::uint32_t kPrnRecvNone = 0;   // still receiving, or a failed spool write
inline constexpr std::uint32_t kPrnRecvWhole = 1;  // every announced line arrived
inline constexpr std::uint32_t kPrnRecvShort = 2;  // the connection ended early

inline constexpr std::uint32_t kPrnStateListen = 0;
inline constexpr std::uint32_t kPrnStatePrinting = 1;
inline constexpr std::uint32_t kPrnStateFinished = 2;

extern std::atomic<std::uint32_t> gPrnBusy;
extern std::atomic<std::uint32_t> gPrnRecvResult;
extern std::atomic<std::uint64_t> gPrnLinesReceived;
extern std::atomic<std::uint32_t> gPrnFileComplete;
extern std::atomic<std::uint32_t> gPrnFileState;
// The whole path of the spooled file of the job to print.
std::string PrnFileName();
void SetPrnFileName(const std::string& name);

// WM_PRINTFILE: called synchronously on the print thread with the new state.
// nullptr removes the sink.
using PrintStateSink = void (*)(int state);
void SetPrintStateSink(PrintStateSink sink);

// Where the receiver's developer texts go ("bind error !", the peer line...):
// stdout unless a log is installed (tests).
using PrnListenerLog = void (*)(std::string_view text);
void SetPrnListenerLog(PrnListenerLog log);

struct PrnListenerOptions {
  std::uint16_t port = 9100;
  std::uint32_t bind_address = 0;  // IPv4 in host order; 0 any
  std::string spool_dir;           // empty: the spool folder
  std::chrono::milliseconds idle_limit{60000};   // per receive
  std::chrono::milliseconds delete_wait{1000};   // before each delete attempt
  // Waiting for the link or the printer: the operator is asked after this.
  std::chrono::milliseconds link_notice{5000};
  // While a job waits for the printer: how often it is asked whether it answers again.
  std::chrono::milliseconds printer_retry{5000};
  // Bytes the spool folder may hold (also never more than half the free space
  // of its file system); 0: kDefaultSpoolLimit.
  std::uint64_t spool_limit = 0;
  const DriverTable* driver = nullptr;           // nullptr: the engine
  // Whether the printer answers again (called holding the link); nullptr: a
  // fresh session with the printer.
  bool (*printer_ready)() = nullptr;
};

class PrnListener {
public:
  explicit PrnListener(PrnListenerOptions options);
  ~PrnListener();
  PrnListener(const PrnListener&) = delete;
  PrnListener& operator=(const PrnListener&) = delete;

  // Binds and listens (port reserved, connections queued) without taking jobs
  // yet; false with the reason in *error when the port cannot be had. Start()
  // does it when it has not been done.
  bool Listen(std::string* error = nullptr);
  // Starts PrnListenThread once listening; false when the port cannot be had
  // (reason in *error), the thread cannot start, or it already runs.
  bool Start(std::string* error = nullptr);
  // Shuts the sockets down, aborts a running job, deletes its spool file and
  // joins both threads; false when a thread did not end within the bound. A
  // job that waits for the link or the printer stays in the spool folder.
  bool Stop();
  // The job received whole that waits for the printer link or the printer is
  // given up (its spool file deleted, the receiver free for the next one).
  // False when no job waits.
  bool CancelWaitingJob();
  // A received job waits for the printer link or the printer.
  bool WaitingForLink() const;
  // A received job waits for the printer to take jobs again.
  bool WaitingForPrinter() const;
  // The port listened on once listening (0 before, and after the receiver ended).
  std::uint16_t Port() const;
  // The listener thread has ended (stopped, or a socket step failed).
  bool Ended() const;

  struct Core;

private:
  std::shared_ptr<Core> core_;
};

// The process's receiver (the panel starts it at Connect): 1 when it listens,
// 0 when one is still running, -1 when the port cannot be had or the thread
// cannot start (the reason in *error, and on the receiver's log).
int StartPrnListener(std::uint16_t port = 9100, std::string* error = nullptr);
void StopPrnListener();
// The process receiver's CancelWaitingJob (false without a receiver).
bool CancelWaitingPrnJob();

}  // namespace palvor::services
