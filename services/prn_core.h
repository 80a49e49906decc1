// What the job receiver's two threads share (services/prn_receiver.cpp holds
// the receiver, services/prn_print_thread.cpp the print thread): the Core
// that both hold through a shared_ptr, and the small helpers both use. Not a
// public header: only those two files include it.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"
#include "services/print_file.h"
#include "services/prn_receiver.h"

namespace palvor::services {

struct PrnListener::Core {
  PrnListenerOptions opt;
  const DriverTable* driver = nullptr;
  bool (*printer_ready)() = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> printing{false};
  std::atomic<bool> waiting{false};          // the print thread waits for the link or the printer
  std::atomic<bool> waiting_printer{false};  // ... for the printer to take jobs again
  std::atomic<bool> cancel{false};           // the operator gave the waiting job up
  // Under wait_lock: the number of the job that waits (0: none), the last
  // number given, the job a question is still to be asked for and what it
  // waits for, and whether the question thread runs. cancel is set only
  // under the lock and only while waiting_job is set, so a late answer never
  // reaches a job that already has the printer, nor the next job.
  std::mutex wait_lock;
  std::uint64_t waiting_job = 0;
  std::uint64_t last_job = 0;
  std::uint64_t ask_job = 0;
  bool ask_printer = false;
  bool asking = false;
  bool listening = false;  // Listen() succeeded (listen_fd set)
  // The spool file of the job handed to the print thread: the descriptor it
  // was written through, and the file's identity for the delete by name.
  PrnFile spool;
  dev_t spool_dev = 0;
  ino_t spool_ino = 0;
  std::mutex fd_lock;
  int listen_fd = -1;
  int conn_fd = -1;
  std::uint32_t counter = 0;
  std::vector<std::uint8_t> buffer;
  platform::Thread listen_thread;
  platform::Thread print_thread;
  platform::Thread notice_thread;  // asks the waiting-job question without holding the print thread

  void CloseFd(int& fd);
  void ShutDownAll();
  bool Stopping() const { return stop.load(std::memory_order_acquire); }
};

inline constexpr std::string_view kTip = "Tip";
inline constexpr std::uint32_t kBusyPollMs = 100;

// A developer text on the receiver's log (stdout unless one is installed).
void Say(std::string_view text);
// What the operator must see: the log line and a box through the notifier.
void Tell(const std::string& text);
// Sets gPrnFileState and tells the sink (WM_PRINTFILE).
void SendState(std::uint32_t state);
// Why a header is refused ("width 7 (at least 8)"), or empty.
std::string HeaderRefusal(const PrnFileHeader& h);
// Deletes the spool file by name, but only while the name still is the file
// that was written (same device and inode): something put in its place is
// left alone. Waits `wait` before each of its tries.
void DeleteSpoolFile(PrnListener::Core& c, const std::string& name, dev_t dev, ino_t ino,
                     std::chrono::milliseconds wait);

// The print thread's body: prints the job the receiver handed over in
// c.spool, or keeps it waiting for the printer (see prn_receiver.h).
void PrintTmpPrnThread(const std::shared_ptr<PrnListener::Core>& core);
// Gives the waiting job with number job up: true when it still waited.
bool CancelJob(PrnListener::Core& c, std::uint64_t job);
// Whether the printer answers again: a fresh session with the printer chosen
// (or, with none chosen, the one the stored addresses name).
bool ProbePrinter();

}  // namespace palvor::services
