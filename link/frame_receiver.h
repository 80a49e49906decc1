// Receiver: one capture handle (filtered on the printer's MAC as source) and a
// receive thread that copies every frame into a ring of 10 slots. Three readers
// (control, data, search) each keep their own cursor, so each sees every frame;
// a reader that falls behind keeps the nine newest unread frames, and frames more
// than 1000 ms old are skipped.
//
// The thread's state lives in a Core that the thread co-owns (engine_thread.h): a
// thread that does not stop within the join limit is left running on its own Core
// and can never touch a later session. Step() is one cycle of the thread, callable on its
// own (OpenHandle() without a thread) so tests can drive the ring deterministically.
// Only the thread (or Step()) reopens the handle; a reader that finds none returns -1.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "link/engine_thread.h"
#include "link/thread_lock.h"
#include "platform/capture.h"
#include "platform/thread.h"

namespace palvor::link {

inline constexpr int kRingSlots = 10;
inline constexpr std::size_t kRingSlotBytes = 1516;
inline constexpr std::chrono::milliseconds kRingFrameMaxAge{1000};

enum class ReaderId : int { Control = 0, Data = 1, Search = 2 };

class FrameReceiver {
public:
  FrameReceiver();
  virtual ~FrameReceiver();
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;

  // Stops a running thread, closes an earlier handle, keeps the parameters, opens
  // with the filter "ether src <mac>" when filter is set, and starts the thread.
  // True when both a handle and a thread exist.
  bool Open(const std::string& adapter, bool filter, std::uint64_t filter_mac);
  // The same without starting the thread (the caller drives Step()).
  bool OpenHandle(const std::string& adapter, bool filter, std::uint64_t filter_mac);
  // Stops the thread (bounded join), then closes the handle.
  void Close();
  // Stops the thread and hands the capture handle to the caller, who closes it
  // under the capture lock (the session closes its three handles together).
  std::unique_ptr<platform::Capture> StopAndTakeHandle();

  // Copies the oldest unread frame of that reader (at most cap bytes). Returns the
  // length copied, 0 when there is nothing to read, -1 without a capture handle.
  int Read(ReaderId reader, std::uint8_t* buf, std::size_t cap);
  int ReadControl(std::uint8_t* buf, std::size_t cap) { return Read(ReaderId::Control, buf, cap); }
  int ReadData(std::uint8_t* buf, std::size_t cap) { return Read(ReaderId::Data, buf, cap); }
  int ReadSearch(std::uint8_t* buf, std::size_t cap) { return Read(ReaderId::Search, buf, cap); }
  // Discards everything the reader has not read yet.
  void Drain(ReaderId reader);
  // Waits (up to limit) until the thread has found the capture empty at least once
  // since the open, so that every frame that was pending at the open is in the ring.
  bool WaitCaptureIdle(std::chrono::milliseconds limit);

  // One cycle of the receive thread; true when the thread should pause 1 ms.
  bool Step();

  bool Running() const;
  bool HasHandle() const;

  struct Core;

private:
  EngineThread<Core> engine_;
};

}  // namespace palvor::link
