// The transport facade over a fake socket layer that records every call: when
// it creates, opens, closes and reopens, what it forwards, what it returns
// without a socket, and the Hr_ link routines on the process-wide instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/printer_socket_lib.h"

namespace palvor::link {
namespace {

// Arguments of one Open call, kept in order in FakeLayer::opens so a test can check which adapter
// and addresses a later reopen used.
struct OpenCall {
  std::string adapter;
  std::uint64_t host_mac, printer_mac;
  std::uint32_t host_ip, printer_ip;
};

// The handle it gives out is the address of socket_token, so Delete and Open can check that the
// facade passes back the very handle Create returned; each call's name is appended to calls in
// order.
class FakeLayer final : public PSocketLayer {
public:
  // Guards calls and sent, which the concurrency test reaches from a second thread while the main
  // thread keeps opening.
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<OpenCall> opens;
  std::vector<std::vector<std::uint8_t>> sent;
  // Starts at a value no test passes, so a check of 0 or 1 shows that a reuse byte really came
  // through.
  std::uint8_t last_reuse = 0xEE;
  bool create_ok = true;
  int open_result = 1;
  bool session_open = false;
  int sendcmd_result = 1, swath_result = 1, data_result = 1;
  std::uint32_t receive_result = 77;
  // Only its address is used, as the socket handle.
  int socket_token = 0;

  void Log(std::string c) {
    std::lock_guard<std::mutex> g(m);
    calls.push_back(std::move(c));
  }
  int Count(const std::string& c) {
    std::lock_guard<std::mutex> g(m);
    return static_cast<int>(std::count(calls.begin(), calls.end(), c));
  }

  void* Create() override {
    Log("create");
    return create_ok ? &socket_token : nullptr;
  }
  void Delete(void* s) override {
    EXPECT_EQ(s, &socket_token);
    Log("delete");
  }
  int Open(void* s, const char* adapter, std::uint64_t hm, std::uint64_t pm, std::uint32_t hi,
           std::uint32_t pi) override {
    EXPECT_EQ(s, &socket_token);
    Log("open");
    opens.push_back({adapter, hm, pm, hi, pi});
    // A zero result leaves IsOpen false, so the facade sees a failed open as a closed session and
    // opens again on the next Open.
    session_open = open_result != 0;
    return open_result;
  }
  void Close(void*) override {
    Log("close");
    session_open = false;
  }
  bool IsOpen(void*) override { return session_open; }
  int SendCMD(void*, const void* d, std::uint32_t n, std::uint8_t reuse) override {
    Log("sendcmd");
    // Taken after Log returns, because Log locks the same non-recursive mutex; locking first would
    // deadlock.
    std::lock_guard<std::mutex> g(m);
    const auto* b = static_cast<const std::uint8_t*>(d);
    sent.emplace_back(b, b + n);
    last_reuse = reuse;
    return sendcmd_result;
  }
  int SendSwathCMD(void*, const void*, std::uint32_t, std::uint8_t reuse) override {
    Log("swathcmd");
    last_reuse = reuse;
    return swath_result;
  }
  int SendSwathData(void*, const void*, std::uint32_t) override {
    Log("swathdata");
    return data_result;
  }
  std::uint32_t Receive(void*, void*, std::uint32_t, std::uint8_t* flag, std::uint32_t) override {
    Log("receive");
    // Receive clears the flag when one is given.
    if (flag) *flag = 0;
    return receive_result;
  }
  PrinterRecord* SearchPrinterList(std::uint16_t, std::uint32_t) override {
    Log("search");
    return nullptr;
  }
  void ReleasePrinterList(PrinterRecord*) override { Log("release"); }
};

// The second Open finds the session open and calls nothing; leaving the scope closes before it
// deletes.
TEST(Facade, OpenTwiceCreatesOneSocketAndOpensItOnce) {
  FakeLayer layer;
  {
    PrinterSocketLIBImporter f(layer);
    EXPECT_EQ(f.Open(), 1);
    EXPECT_EQ(f.Open(), 1);
    EXPECT_EQ(layer.calls, (std::vector<std::string>{"create", "open"}));
  }
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"create", "open", "close", "delete"}))
      << "destruction closes and deletes";
}

TEST(Facade, NewOpenParamsCloseAndReopenWithTheNewAddresses) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  f.SetOpenParams("vethA", 0xA1, 0xB1, 0x0101A8C0, 0x1901A8C0);
  ASSERT_EQ(f.Open(), 1);
  EXPECT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"create", "open"}))
      << "parameters stored before the first Open are used by it and need no second open";

  // Changed parameters make the next Open close and open the same socket again, without a second
  // create.
  f.SetOpenParams("vethB", 0xA2, 0xB2, 0x0201A8C0, 0x1A01A8C0);
  EXPECT_EQ(f.Open(), 1);
  EXPECT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"create", "open", "close", "open"}));
  ASSERT_EQ(layer.opens.size(), 2u);
  EXPECT_EQ(layer.opens[0].adapter, "vethA");
  const OpenCall& b = layer.opens[1];
  EXPECT_EQ(b.adapter, "vethB");
  EXPECT_EQ(b.host_mac, 0xA2u);
  EXPECT_EQ(b.printer_mac, 0xB2u);
  EXPECT_EQ(b.host_ip, 0x0201A8C0u);
  EXPECT_EQ(b.printer_ip, 0x1A01A8C0u);
}

// A failed create leaves no socket and is retried; a failed open keeps the socket, so the later
// Opens only open. The log reads create, create, open, open.
TEST(Facade, FailedCreateOrOpenIsRetriedByTheNextOpen) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  layer.create_ok = false;
  EXPECT_EQ(f.Open(), 0);
  EXPECT_FALSE(f.HasSocket());
  layer.create_ok = true;
  layer.open_result = 0;
  EXPECT_EQ(f.Open(), 0);
  EXPECT_TRUE(f.HasSocket());
  layer.open_result = 1;
  EXPECT_EQ(f.Open(), 1) << "a session that is not open is opened again";
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"create", "create", "open", "open"}));
}

TEST(Facade, ASessionClosedUnderneathIsReopened) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  ASSERT_EQ(f.Open(), 1);
  // The facade asks IsOpen instead of trusting its own record, so a session closed below it is
  // opened again on the same socket.
  layer.session_open = false;  // e.g. closed by a failed handshake elsewhere
  EXPECT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.Count("open"), 2);
  EXPECT_EQ(layer.Count("create"), 1);
}

TEST(Facade, CloseSessionKeepsTheParametersAndTheNextOpenOpensAgain) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  f.CloseSession();  // without a socket: nothing
  EXPECT_TRUE(layer.calls.empty());
  f.SetOpenParams("vethA", 0xA1, 0xB1, 0x0101A8C0, 0x1901A8C0);
  ASSERT_EQ(f.Open(), 1);
  f.CloseSession();
  EXPECT_TRUE(f.HasOpenParams());
  EXPECT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"create", "open", "close", "open"}));
  EXPECT_EQ(layer.opens[1].adapter, "vethA");
}

// Reopen closes and opens whenever a socket exists, even if its session is still open.
TEST(Facade, ReopenGivesAFreshSessionEvenWhenThisSideStillHoldsOne) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  f.SetOpenParams("vethA", 0xA1, 0xB1, 0x0101A8C0, 0x1901A8C0);
  EXPECT_EQ(f.Reopen(), 1) << "without a socket it creates one";
  EXPECT_EQ(f.Reopen(), 1);
  EXPECT_EQ(layer.calls, (std::vector<std::string>{"create", "open", "close", "open"}));
  ASSERT_EQ(layer.opens.size(), 2u);
  EXPECT_EQ(layer.opens[1].adapter, "vethA");
  EXPECT_EQ(layer.opens[1].printer_mac, 0xB1u);
  EXPECT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.Count("open"), 2) << "a plain Open after it opens nothing new";
}

// Each forwarder has its own failure value without a socket: false, -1, false and 0. Receive also
// sets the flag from 0x55 to 0, and the layer is never called.
TEST(Facade, ForwardersWithoutASocketReportTheirOwnFailure) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  std::uint8_t buf[32];
  std::uint8_t flag = 0x55;
  EXPECT_FALSE(f.SendCMD(data, 4, 0));
  EXPECT_EQ(f.SendSwathCMD(data, 4, 0), -1);
  EXPECT_FALSE(f.SendSwathData(data, 4));
  EXPECT_EQ(f.Receive(buf, sizeof buf, &flag, 10), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(layer.calls.empty());
}

// Results are passed on as they are: sendcmd_result 0 becomes false and swath_result -2 comes back
// as -2.
TEST(Facade, ForwardersPassArgumentsAndResults) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  ASSERT_EQ(f.Open(), 1);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  std::uint8_t buf[32];
  layer.sendcmd_result = 0;
  EXPECT_FALSE(f.SendCMD(data, 4, 1));
  EXPECT_EQ(layer.last_reuse, 1);
  layer.swath_result = -2;
  EXPECT_EQ(f.SendSwathCMD(data, 4, 0), -2);
  EXPECT_EQ(layer.last_reuse, 0);
  EXPECT_TRUE(f.SendSwathData(data, 4));
  EXPECT_EQ(f.Receive(buf, sizeof buf, nullptr, 10), 77u);
  EXPECT_EQ(f.SearchPrinterList(71, 300), nullptr);
  f.ReleasePrinterList(nullptr);
  EXPECT_EQ(layer.Count("search"), 1);
  EXPECT_EQ(layer.Count("release"), 1);
}

// A 300-character name arrives as 259 characters, one place being left for the terminator. The
// shorter "ab" arrives with nothing left over from the long name, and nullptr arrives as an empty
// name.
TEST(Facade, AdapterNameIsCutWithItsTerminatorAndClearedBetweenCalls) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  const std::string long_name(300, 'n');
  f.SetOpenParams(long_name.c_str(), 1, 2, 3, 4);
  ASSERT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.opens.back().adapter, std::string(259, 'n'));
  f.SetOpenParams("ab", 1, 2, 3, 4);
  ASSERT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.opens.back().adapter, "ab");
  f.SetOpenParams(nullptr, 1, 2, 3, 4);
  ASSERT_EQ(f.Open(), 1);
  EXPECT_EQ(layer.opens.back().adapter, "");
}

// Sends and receives run on another thread while the main thread changes parameters and reopens
// 200 times. After Reset they find no socket and take the failure path, and the one socket is
// deleted exactly once.
TEST(Facade, SendsRunWhileParametersChangeAndTheSocketIsReset) {
  FakeLayer layer;
  PrinterSocketLIBImporter f(layer);
  ASSERT_EQ(f.Open(), 1);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::uint8_t d[2] = {0, 0};
    std::uint8_t b[8];
    while (!stop) {
      f.SendCMD(d, 2, 0);
      f.Receive(b, sizeof b, nullptr, 1);
    }
  });
  for (int i = 0; i < 200; ++i) {
    f.SetOpenParams("x", static_cast<std::uint64_t>(i), 2, 3, 4);
    f.Open();
  }
  f.Reset();
  EXPECT_FALSE(f.HasSocket());
  stop = true;
  sender.join();
  EXPECT_EQ(layer.Count("delete"), 1);
}

// The Hr_ routines work on the process-wide facade, whose Reset here both drops any socket and
// switches it to the fake layer.
TEST(LinkRoutines, EthernetPathGoesThroughTheProcessWideFacade) {
  FakeLayer layer;
  gPrinterSocketLib().Reset(&layer);
  ASSERT_EQ(DeviceActive.load(), 1);

  std::uint8_t record[6] = {0x05, 0x10, 0xAA, 0xBB, 0xCC, 0xDD};
  // Before any connect there is no socket, so the frame is refused.
  EXPECT_EQ(Hr_SendCmdFrame(record, sizeof record), 0) << "no socket yet";
  EXPECT_EQ(Hr_ConnectTCPIP(), 1);
  layer.open_result = 0;
  layer.session_open = false;
  // With the session closed and open_result 0, the connect reopens, fails and reports 0.
  EXPECT_EQ(Hr_ConnectTCPIP(), 0);
  // It reports success but never reaches the layer's Close.
  EXPECT_EQ(Hr_CloseConnection(), 1);
  EXPECT_EQ(layer.Count("close"), 0) << "closing the Ethernet path does nothing";

  std::uint8_t rec2[6] = {0x05, 0x10, 0xAA, 0xBB, 0xCC, 0xDD};
  // The socket still exists after the failed open, so the frame reaches the layer. The first word,
  // little-endian 0x1005, ORed with 0x4700 gives 0x5705, sent as 05 57.
  EXPECT_EQ(Hr_SendCmdFrame(rec2, sizeof rec2), 1);
  ASSERT_FALSE(layer.sent.empty());
  EXPECT_EQ(layer.sent.back(), (std::vector<std::uint8_t>{0x05, 0x57, 0xAA, 0xBB, 0xCC, 0xDD}))
      << "0x4700 ORed into the first little-endian word";
  EXPECT_EQ(layer.last_reuse, 0);
  // A null record is refused with 0.
  EXPECT_EQ(Hr_SendCmdFrame(nullptr, 4), 0);

  // Switching back to the native layer deletes the fake's socket, exactly once.
  gPrinterSocketLib().Reset(&NativePSocketLayer());
  EXPECT_EQ(layer.Count("delete"), 1);
}

}  // namespace
}  // namespace palvor::link
