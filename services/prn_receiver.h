// The TCP job receiver and its print thread. A RIP sends one print file per
// connection; the receiver (PrnListenThread) takes one job at a time, in the
// order the connections arrived, checks its header, spools the bytes to
// tmp<n>.prt in the spool folder and, when the sender closes, starts the print
// thread (PrintTmpPrnThread), which feeds the file into the driver, deletes it
// and reports the print state (1 printing, then 0 listening and 2 finished) to
// the sink the panel installs. Nothing is ever sent back to the sender.
//
// A job received whole is never deleted unprinted: when another job (a test
// print, a file printed from the panel) holds the printer link, the print
// thread waits for it as long as it takes, asks the operator through the
// notifier once the wait passes link_notice whether the job is still wanted
// (OK keeps it waiting, Cancel gives it up; the box never holds the print
// thread), and gives up only when the receiver stops or the operator cancels
// the waiting job. A job that cannot be printed is
// reported through the notifier with its reason. The print thread reads the
// spool file through the descriptor the receiver wrote it with, never by its
// name, so nothing put in its place meanwhile is printed.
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
  // Waiting for the link held by another job: the operator is asked after this.
  std::chrono::milliseconds link_notice{5000};
  const DriverTable* driver = nullptr;           // nullptr: the engine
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
  // joins both threads; false when a thread did not end within the bound.
  bool Stop();
  // The job received whole that waits for the printer link is given up (its
  // spool file deleted, the receiver free for the next one). False when no
  // job waits.
  bool CancelWaitingJob();
  // A received job waits for the printer link.
  bool WaitingForLink() const;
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
