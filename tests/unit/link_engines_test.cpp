// The frame engines over fake adapters: the receiver's ring and its three readers,
// the batch sender's buffers and transmit cycle, the single-frame sender's retries,
// and the adapter throughput test. Ring and batch sender are driven one cycle at a
// time (Step) on a fake clock; one test each runs the real thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fake_adapter.h"
#include "link/adapter_test.h"
#include "link/capture_lock.h"
#include "link/frame_big_sender.h"
#include "link/frame_receiver.h"
#include "link/frame_small_sender.h"
#include "link/psocket_api.h"

#include "tests/unit/eventually.h"

namespace palvor::link {
namespace {

using test::FakeAdapterScope;
using test::FakeNet;
using test::Frame;

// Writes `n` little-endian into the first four bytes of a zero frame, so order and loss can be
// read back with NumberOf.
Frame Numbered(std::uint32_t n, std::size_t len = 64) {
  Frame f(len, 0);
  for (int i = 0; i < 4; ++i) f[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return f;
}

std::uint32_t NumberOf(const std::uint8_t* f) {
  // The top byte is widened first because shifting an int-promoted byte by 24 could overflow a
  // signed int.
  return f[0] | (f[1] << 8) | (f[2] << 16) | (static_cast<std::uint32_t>(f[3]) << 24);
}

// Waits in real time for a condition the link's own thread brings about.
using test::Eventually;

class ReceiverTest : public ::testing::Test {
protected:
  void SetUp() override {
    // No delay per fetch, so every Step returns at once.
    net.next_wait = std::chrono::microseconds(0);
    // The MAC value holds the address bytes lowest first: 0x190000000002 becomes the filter "ether
    // src 02:00:00:00:00:19".
    ASSERT_TRUE(rx.OpenHandle("fake0", true, 0x190000000002ull));
  }
  // Delivers the frames and lets the receiver take each of them.
  void Capture(std::uint32_t from, std::uint32_t to) {
    // One Step per delivered frame, so the receiver takes each frame in its own cycle.
    for (std::uint32_t n = from; n <= to; ++n) {
      net.Deliver(Numbered(n));
      rx.Step();
    }
  }
  std::vector<std::uint32_t> ReadAll(ReaderId r) {
    std::vector<std::uint32_t> got;
    std::uint8_t buf[kFrameBytesForTest];
    // Reading stops at 0 (nothing left) or -1 (no handle).
    for (int n; (n = rx.Read(r, buf, sizeof buf)) > 0;) got.push_back(NumberOf(buf));
    return got;
  }
  static constexpr std::size_t kFrameBytesForTest = 1514;

  // Member order matters: the fake net comes before the scope that installs it and the clock
  // before its scope. `rx` is destroyed first, while the fakes are still installed.
  FakeNet net;
  FakeAdapterScope scope{net};
  platform::FakeClock clock{1000};
  platform::ScopedClock use_clock{clock};
  FrameReceiver rx;
};

TEST_F(ReceiverTest, OpensWithTheSourceFilterOnThePrinterMac) {
  const auto opens = net.CaptureOpens();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].filter, "ether src 02:00:00:00:00:19");
  // Per the recorded open: read timeout 1 ms, promiscuous, receive-only.
  EXPECT_EQ(opens[0].read_timeout_ms, 1);
  EXPECT_TRUE(opens[0].promiscuous);
  EXPECT_FALSE(opens[0].for_sending);
}

TEST_F(ReceiverTest, EachReaderSeesEveryFrameIndependently) {
  Capture(1, 3);
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{1, 2, 3}));
  Capture(4, 4);
  EXPECT_EQ(ReadAll(ReaderId::Data), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(ReadAll(ReaderId::Search), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  std::uint8_t buf[64];
  // With nothing unread the read returns 0 rather than -1, because the handle is still open.
  EXPECT_EQ(rx.Read(ReaderId::Data, buf, sizeof buf), 0);
}

TEST_F(ReceiverTest, AnOverrunKeepsTheNineNewestFrames) {
  Capture(1, 3);
  EXPECT_EQ(ReadAll(ReaderId::Data), (std::vector<std::uint32_t>{1, 2, 3}));
  // The ring holds nine frames. The control reader had 15 unread and the data reader 12, so each
  // loses its oldest and keeps 7..15.
  Capture(4, 15);  // twelve more: the control reader has 15 unread, the data reader 12
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(ReadAll(ReaderId::Data), (std::vector<std::uint32_t>{7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // Exactly nine unread frames are all kept.
  Capture(16, 24);
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{16, 17, 18, 19, 20, 21, 22, 23, 24}));
}

TEST_F(ReceiverTest, FramesOlderThan1000msAreSkipped) {
  Capture(1, 2);
  clock.advance(500);
  Capture(3, 3);
  // Age is compared strictly: a frame exactly 1000 ms old is still returned.
  clock.advance(500);  // frames 1 and 2 are exactly 1000 ms old: still readable
  std::uint8_t buf[64];
  ASSERT_EQ(rx.Read(ReaderId::Control, buf, sizeof buf), 64);
  EXPECT_EQ(NumberOf(buf), 1u);
  // The read above moved the control reader past frame 1, so its next frame is 2. At 1001 ms old
  // it is skipped, and only 3 remains.
  clock.advance(1);    // now 1 and 2 are older than 1000 ms; 3 is 501 ms old
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(ReadAll(ReaderId::Data), (std::vector<std::uint32_t>{3}));
  clock.advance(1000);
  // All three frames are now over 1000 ms old, so the search reader gets none.
  EXPECT_EQ(ReadAll(ReaderId::Search), (std::vector<std::uint32_t>{}));
}

TEST_F(ReceiverTest, LongFramesAreCutToTheSnapshotAndToTheCallersBuffer) {
  net.Deliver(Frame(1600, 0x5A));
  rx.Step();
  std::vector<std::uint8_t> big(2000, 0);
  // The stored copy is cut to 1514 bytes, and the byte after it in the caller's buffer stays zero.
  EXPECT_EQ(rx.Read(ReaderId::Control, big.data(), big.size()), 1514);
  EXPECT_EQ(big[1514], 0);
  std::uint8_t small[100];
  // The data reader still has its own unread copy, which is cut to the caller's 100 bytes.
  EXPECT_EQ(rx.Read(ReaderId::Data, small, sizeof small), 100);
}

TEST_F(ReceiverTest, OnlyTheReceiveCycleReopensALostHandle) {
  Capture(1, 1);
  net.capture_errors = 1;
  net.fail_capture_open = true;
  // One capture error closes the handle, and the failed open leaves the receiver without one.
  rx.Step();  // the fetch fails: the handle is closed, the reopen fails
  EXPECT_FALSE(rx.HasHandle());
  std::uint8_t buf[64];
  const std::size_t opens = net.CaptureOpens().size();
  // Readers report -1 while there is no handle, and they never attempt a reopen themselves.
  EXPECT_EQ(rx.Read(ReaderId::Control, buf, sizeof buf), -1);
  EXPECT_EQ(rx.Read(ReaderId::Data, buf, sizeof buf), -1);
  EXPECT_EQ(net.CaptureOpens().size(), opens);  // readers never reopen
  EXPECT_EQ(net.live_captures, 0);
  net.fail_capture_open = false;
  rx.Step();
  EXPECT_TRUE(rx.HasHandle());
  EXPECT_EQ(net.CaptureOpens().size(), opens + 1);
  EXPECT_EQ(net.CaptureOpens().back().filter, "ether src 02:00:00:00:00:19");
  // Frame 1 was captured before the loss and is still unread after the reopen.
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{1}));  // the ring survives
}

TEST_F(ReceiverTest, DrainDiscardsOnlyThatReadersBacklog) {
  Capture(1, 3);
  rx.Drain(ReaderId::Control);
  // Drain moves only the control reader to the write position, so the data reader's three frames
  // remain.
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(ReadAll(ReaderId::Data), (std::vector<std::uint32_t>{1, 2, 3}));
  Capture(4, 4);
  EXPECT_EQ(ReadAll(ReaderId::Control), (std::vector<std::uint32_t>{4}));
}

TEST(ReceiverThread, CapturesInTheBackgroundAndStopsOnClose) {
  FakeNet net;
  FakeAdapterScope scope(net);
  FrameReceiver rx;
  ASSERT_TRUE(rx.Open("fake0", false, 0));
  EXPECT_TRUE(rx.Running());
  // Opened with `false` and MAC 0, the capture carries no source filter.
  EXPECT_EQ(net.CaptureOpens().at(0).filter, "");
  net.Deliver(Numbered(7));
  std::uint8_t buf[64];
  int n = 0;
  // The frame is taken by the receiver's own thread, so the read is polled until it succeeds.
  ASSERT_TRUE(Eventually([&] { return (n = rx.Read(ReaderId::Data, buf, sizeof buf)) > 0; }));
  EXPECT_EQ(NumberOf(buf), 7u);
  EXPECT_TRUE(rx.WaitCaptureIdle(std::chrono::milliseconds(1000)));
  rx.Close();
  EXPECT_FALSE(rx.Running());
  EXPECT_EQ(net.live_captures, 0);
  // After Close there is no handle, so reads return -1.
  EXPECT_EQ(rx.Read(ReaderId::Data, buf, sizeof buf), -1);
}

TEST(ReceiverThread, OpenFailureLeavesNoThread) {
  FakeNet net;
  FakeAdapterScope scope(net);
  net.fail_capture_open = true;
  FrameReceiver rx;
  EXPECT_FALSE(rx.Open("fake0", true, 1));
  // A failed open starts no thread.
  EXPECT_FALSE(rx.Running());
}

class BigSenderTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(tx.OpenHandle("fake0")); }
  void QueueFrames(std::uint32_t from, std::uint32_t count, std::size_t len = 1514) {
    for (std::uint32_t n = from; n < from + count; ++n) {
      const Frame f = Numbered(n, len);
      ASSERT_TRUE(tx.Queue(f.data(), f.size())) << "frame " << n;
    }
  }

  FakeNet net;
  FakeAdapterScope scope{net};
  platform::FakeClock clock{5000};
  platform::ScopedClock use_clock{clock};
  FrameBigSender tx;
};

TEST_F(BigSenderTest, The4416thFrameHandsTheBufferOverAndTheThreadSendsIt) {
  // kBatchFrames - 1 frames fill buffer 0 without handing it over.
  QueueFrames(0, kBatchFrames - 1);
  EXPECT_FALSE(tx.BufferReady(0));
  EXPECT_EQ(tx.FillIndex(), 0);
  QueueFrames(kBatchFrames - 1, 1);
  EXPECT_TRUE(tx.BufferReady(0));
  EXPECT_EQ(tx.FillIndex(), 1);
  // Once buffer 0 is handed over, the fill index has moved, so frame kBatchFrames lands in buffer
  // 1.
  QueueFrames(kBatchFrames, 1);  // the 4,417th goes into the next buffer
  EXPECT_EQ(tx.BufferCount(1), 1u);
  EXPECT_FALSE(tx.BufferReady(1));

  tx.Step();
  const auto events = net.SenderEvents();
  ASSERT_EQ(events.size(), 2u);
  // Each transmission is preceded by a single 60-byte all-zero frame.
  EXPECT_EQ(events[0].kind, test::SenderEvent::kSend);  // the zero frame first
  EXPECT_EQ(events[1].kind, test::SenderEvent::kTransmit);
  EXPECT_EQ(net.SenderFrames().at(0), Frame(60, 0));
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].frames, kBatchFrames);
  EXPECT_EQ(t[0].bytes, std::size_t{kBatchFrames} * 1514);
  EXPECT_EQ(NumberOf(t[0].first.data()), 0u);
  EXPECT_EQ(NumberOf(t[0].last.data()), kBatchFrames - 1);
  EXPECT_FALSE(tx.BufferReady(0));
  // After sending buffer 0 the transmit index advances to 1.
  EXPECT_EQ(tx.TransmitIndex(), 1);
  EXPECT_FALSE(tx.Busy());

  // Buffer 1 holds one frame but was never handed over, so the cycle skips it.
  tx.Step();  // buffer 1 is still being filled: nothing goes out
  EXPECT_EQ(net.Transmissions().size(), 1u);
}

TEST_F(BigSenderTest, FlushHandsOverAPartialBufferAndBuffersRotate) {
  // Flush on an empty fill buffer hands nothing over.
  tx.Flush();  // nothing queued: nothing handed over
  EXPECT_FALSE(tx.BufferReady(0));
  for (int round = 0; round < 4; ++round) {
    QueueFrames(100 * round, 3, 100);
    tx.Flush();
    // Three buffers rotate: rounds 0..3 use buffers 0, 1, 2, 0.
    EXPECT_TRUE(tx.BufferReady(round % 3));
    EXPECT_EQ(tx.FillIndex(), (round + 1) % 3);
    tx.Step();
    EXPECT_EQ(tx.TransmitIndex(), (round + 1) % 3);
  }
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 4u);
  for (int round = 0; round < 4; ++round) {
    EXPECT_EQ(t[round].frames, 3u);
    // Three frames of 100 bytes give 300 bytes per transmission.
    EXPECT_EQ(t[round].bytes, 300u);
    EXPECT_EQ(NumberOf(t[round].first.data()), 100u * round);
  }
}

TEST_F(BigSenderTest, OneStepSendsEveryReadyBufferInTurn) {
  QueueFrames(10, 2);
  tx.Flush();
  QueueFrames(20, 2);
  tx.Flush();
  // One cycle sends both ready buffers in order, each with its own zero frame.
  tx.Step();
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(NumberOf(t[0].first.data()), 10u);
  EXPECT_EQ(NumberOf(t[1].first.data()), 20u);
  EXPECT_EQ(net.SenderFrames().size(), 2u);  // a zero frame before each
}

TEST_F(BigSenderTest, AFullRingMakesQueueingFailAfterTheWaitLimit) {
  // Each Flush hands over one single-frame buffer, so after three none of the three buffers is
  // free.
  for (int b = 0; b < 3; ++b) {
    QueueFrames(b, 1, 60);
    tx.Flush();
  }
  const Frame f = Numbered(99, 60);
  const platform::Tick t0 = clock.now();
  EXPECT_FALSE(tx.Queue(f.data(), f.size()));
  const std::uint32_t waited = clock.now() - t0;
  // On the fake clock the wait lasts just over 500 ms before failing.
  EXPECT_GT(waited, 500u);
  EXPECT_LT(waited, 520u);

  // A zero limit makes a full ring fail without waiting.
  tx.SetWaitLimit(std::chrono::milliseconds(0));
  const platform::Tick t1 = clock.now();
  EXPECT_FALSE(tx.Queue(f.data(), f.size()));
  EXPECT_EQ(clock.now(), t1);  // fails at once

  // The cycle sends and frees the ready buffers, after which Queue succeeds again.
  tx.Step();  // the thread frees the buffers: queueing works again
  EXPECT_TRUE(tx.Queue(f.data(), f.size()));
}

TEST_F(BigSenderTest, RefusesFramesItCannotHold) {
  // 1514 bytes is the largest accepted length. A zero length or a null pointer is refused as well.
  const Frame big(1515, 0);
  EXPECT_FALSE(tx.Queue(big.data(), big.size()));
  EXPECT_FALSE(tx.Queue(big.data(), 0));
  EXPECT_FALSE(tx.Queue(nullptr, 60));
  EXPECT_EQ(tx.BufferCount(0), 0u);
}

TEST_F(BigSenderTest, ShortTransmissionIsResentWhileTheFlagIsSet) {
  EXPECT_TRUE(tx.Resend());  // set from construction
  QueueFrames(1, 5, 200);
  tx.Flush();
  // The next transmission sends one byte fewer than the buffer holds.
  net.short_transmissions = 1;
  tx.Step();
  // With resend on, the short buffer stays ready and the transmit index does not move.
  EXPECT_TRUE(tx.BufferReady(0));  // kept for the next cycle
  EXPECT_FALSE(tx.Busy());
  tx.Step();
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].sent, t[0].bytes - 1);
  EXPECT_EQ(t[1].frames, 5u);
  EXPECT_EQ(t[1].first, t[0].first);
  EXPECT_EQ(t[1].last, t[0].last);
  EXPECT_EQ(t[1].sent, t[1].bytes);
  EXPECT_FALSE(tx.BufferReady(0));
}

TEST_F(BigSenderTest, ShortTransmissionIsDroppedWhileTheFlagIsClear) {
  // With resend off, a short transmission still frees the buffer and advances the transmit index.
  tx.SetResend(false);
  QueueFrames(1, 5, 200);
  tx.Flush();
  net.short_transmissions = 1;
  tx.Step();
  EXPECT_FALSE(tx.BufferReady(0));
  EXPECT_EQ(tx.TransmitIndex(), 1);
  tx.Step();
  EXPECT_EQ(net.Transmissions().size(), 1u);
}

TEST_F(BigSenderTest, TheThirdShortTransmissionReopensTheAdapter) {
  QueueFrames(1, 2, 100);
  tx.Flush();
  // Three short transmissions in a row. The first two leave the adapter open, and the third
  // reopens it, bringing the open count to 2 with still only one live sender.
  net.short_transmissions = 3;
  tx.Step();
  tx.Step();
  EXPECT_EQ(net.sender_opens, 1);
  tx.Step();
  EXPECT_EQ(net.sender_opens, 2);
  EXPECT_EQ(net.live_senders, 1);
  tx.Step();  // the fourth attempt goes out whole
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[3].sent, t[3].bytes);
  EXPECT_FALSE(tx.BufferReady(0));
}

TEST_F(BigSenderTest, AFailedZeroFrameReopensAndKeepsTheBuffer) {
  QueueFrames(1, 2, 100);
  tx.Flush();
  // Failing the zero frame reopens the adapter, keeps the buffer ready and skips the transmission.
  net.pre_frame_failures = 1;
  tx.Step();
  EXPECT_EQ(net.sender_opens, 2);
  EXPECT_TRUE(tx.BufferReady(0));
  EXPECT_TRUE(net.Transmissions().empty());
  EXPECT_FALSE(tx.Busy());
  tx.Step();
  EXPECT_EQ(net.Transmissions().size(), 1u);
}

TEST_F(BigSenderTest, CloseAndOpenResetAllThreeBuffers) {
  // kBatchFrames + 2 frames fill buffer 0 and put two frames in buffer 1.
  QueueFrames(1, kBatchFrames + 2, 60);  // buffer 0 ready, buffer 1 filling
  ASSERT_TRUE(tx.BufferReady(0));
  tx.Close();
  EXPECT_EQ(net.live_senders, 0);
  for (int b = 0; b < 3; ++b) {
    EXPECT_FALSE(tx.BufferReady(b));
    EXPECT_EQ(tx.BufferCount(b), 0u);
  }
  ASSERT_TRUE(tx.OpenHandle("fake0"));
  EXPECT_EQ(tx.FillIndex(), 0);
  EXPECT_EQ(tx.TransmitIndex(), 0);
  QueueFrames(500, 1, 60);
  tx.Flush();
  tx.Step();
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 1u);  // nothing of the earlier session went out
  EXPECT_EQ(t[0].frames, 1u);
  EXPECT_EQ(NumberOf(t[0].first.data()), 500u);

  // Reopening while frames wait drops them as well.
  QueueFrames(600, 2, 60);
  tx.Flush();
  // Reopening drops the two flushed frames in buffer 1 as well, so the next cycle sends nothing.
  ASSERT_TRUE(tx.OpenHandle("fake0"));
  EXPECT_FALSE(tx.BufferReady(1));
  tx.Step();
  EXPECT_EQ(net.Transmissions().size(), 1u);
}

TEST(BigSenderThread, TransmitsHandedOverBuffersAndStopsOnClose) {
  FakeNet net;
  FakeAdapterScope scope(net);
  FrameBigSender tx;
  ASSERT_TRUE(tx.Open("fake0"));
  EXPECT_TRUE(tx.Running());
  for (int i = 0; i < 3; ++i) {
    const Frame f = Numbered(i, 1514);
    ASSERT_TRUE(tx.Queue(f.data(), f.size()));
  }
  tx.Flush();
  // The thread sends in the background, so the test polls until the transmission is recorded and
  // the sender is idle.
  ASSERT_TRUE(Eventually([&] { return net.Transmissions().size() == 1 && !tx.Busy(); }));
  EXPECT_EQ(net.Transmissions()[0].frames, 3u);
  tx.Close();
  EXPECT_FALSE(tx.Running());
  EXPECT_EQ(net.live_senders, 0);
}

TEST(SmallSender, SendsOnceOrReopensUntilTheTimerExpires) {
  FakeNet net;
  FakeAdapterScope scope(net);
  platform::FakeClock clock(100);
  platform::ScopedClock use_clock(clock);
  FrameSmallSender s;
  // The interval sets how long one Send keeps retrying.
  s.Timer().SetInterval(1000);
  ASSERT_TRUE(s.Open("fake0"));
  ASSERT_EQ(net.CaptureOpens().size(), 1u);
  EXPECT_TRUE(net.CaptureOpens()[0].for_sending);
  const Frame f = Numbered(1, 60);

  EXPECT_TRUE(s.Send(f.data(), f.size()));
  EXPECT_EQ(net.CaptureOpens().size(), 1u);

  // Each failed inject is followed by a reopen: two failures add two opens to the first, for three
  // in all.
  net.inject_failures = 2;  // the first try and the first retry fail
  EXPECT_TRUE(s.Send(f.data(), f.size()));
  EXPECT_EQ(net.CaptureOpens().size(), 3u);
  EXPECT_EQ(net.InjectedCount(), 2u);
  EXPECT_EQ(net.live_captures, 1);

  net.inject_failures = 1000000;
  const platform::Tick t0 = clock.now();
  EXPECT_FALSE(s.Send(f.data(), f.size()));
  const std::uint32_t took = clock.now() - t0;
  // A send that never succeeds gives up once the 1000 ms timer has expired, between 1000 and 1100
  // ms on the fake clock.
  EXPECT_GT(took, 1000u);
  EXPECT_LT(took, 1100u);
  net.inject_failures = 0;

  // When the adapter cannot be reopened the send gives up with the timer and the
  // next send only opens a new handle: that frame is reported lost.
  net.inject_failures = 1;
  // The inject fails and every reopen fails, so the send ends with no handle.
  net.fail_capture_open = true;
  EXPECT_FALSE(s.Send(f.data(), f.size()));
  EXPECT_FALSE(s.HasHandle());
  net.fail_capture_open = false;
  // This send only opens a new handle and reports its frame as lost. The send after it succeeds.
  EXPECT_FALSE(s.Send(f.data(), f.size()));  // opens, but this frame is lost
  EXPECT_TRUE(s.HasHandle());
  EXPECT_TRUE(s.Send(f.data(), f.size()));
  s.Close();
  EXPECT_EQ(net.live_captures, 0);
}

TEST(AdapterThroughputTest, CountsShortTransmissions) {
  FakeNet net;
  FakeAdapterScope scope(net);
  // Zero transmissions: the adapter opens once, nothing is sent, the sender closes, and the result
  // 0 counts no short transmissions.
  EXPECT_EQ(PSocketTestAdapter("fake0", 0), 0);
  EXPECT_EQ(net.sender_opens, 1);
  EXPECT_EQ(net.live_senders, 0);
  EXPECT_TRUE(net.Transmissions().empty());

  net.short_transmissions = 2;
  // Three transmissions of 4416 zero frames of 1514 bytes, two of them short, so the result is 2.
  EXPECT_EQ(PSocketTestAdapter("fake0", 3), 2);
  const auto t = net.Transmissions();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].frames, 4416u);
  EXPECT_EQ(t[0].bytes, 4416u * 1514u);
  EXPECT_EQ(t[0].first, Frame(1514, 0));
  EXPECT_EQ(net.SenderFrames().size(), 3u);  // a zero frame before each transmission
  // One open from the earlier call, one for this call, and two reopens, one after each short
  // transmission.
  EXPECT_EQ(net.sender_opens, 1 + 1 + 2);    // reopened after each short one
  EXPECT_EQ(net.live_senders, 0);

  net.fail_sender_open = true;
  // The result is -1 when the sender cannot be opened and when the adapter name is null.
  EXPECT_EQ(PSocketTestAdapter("fake0", 1), -1);
  EXPECT_EQ(PSocketTestAdapter(nullptr, 1), -1);
}

// The session's close: both threads stop, then the handles they hand over close
// together. Every handle given is closed, whichever of them are missing.
TEST(SessionHandles, StoppedEnginesHandOverHandlesThatAllClose) {
  struct Case {
    bool batch, single, receive;
  };
  // Four mixes of open engines. The single sender and the receiver both count as live captures.
  for (const Case c : {Case{true, true, true}, Case{true, false, true}, Case{false, true, false},
                       Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.batch << c.single << c.receive);
    FakeNet net;
    FakeAdapterScope scope(net);
    FrameBigSender tx;
    FrameSmallSender small;
    FrameReceiver rx;
    if (c.batch) {
      ASSERT_TRUE(tx.Open("fake0"));
    }
    if (c.single) {
      ASSERT_TRUE(small.Open("fake0"));
    }
    if (c.receive) {
      ASSERT_TRUE(rx.Open("fake0", true, 0x190000000002ull));
    }
    EXPECT_EQ(net.live_senders, c.batch ? 1 : 0);
    EXPECT_EQ(net.live_captures, (c.single ? 1 : 0) + (c.receive ? 1 : 0));

    // Threads are stopped before their handles are taken, so no engine still uses a handle when it
    // is closed below.
    auto batch = tx.StopAndTakeHandle();
    auto single = small.TakeHandle();
    auto receive = rx.StopAndTakeHandle();
    EXPECT_FALSE(tx.Running());
    EXPECT_FALSE(rx.Running());
    EXPECT_FALSE(tx.HasHandle());
    EXPECT_FALSE(rx.HasHandle());
    EXPECT_EQ(batch != nullptr, c.batch);
    EXPECT_EQ(receive != nullptr, c.receive);
    // Null handles are skipped. Whatever was handed over is closed, leaving no live sender or
    // capture.
    CloseSessionHandlesLocked(std::move(batch), std::move(single), std::move(receive));
    EXPECT_EQ(net.live_senders, 0);
    EXPECT_EQ(net.live_captures, 0);
  }
}

}  // namespace
}  // namespace palvor::link
