// The driver interface on the link's fake transport: a facade whose printer
// socket always opens (or never, when told), the scripted transport of the
// transmit thread answering every command well, a paced fake clock, a
// recording notifier, and a parameter block held as if read from the printer.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/driver.h"
#include "engine/driver_jobparts.h"
#include "engine/head_geometry.h"
#include "engine/job_rules.h"
#include "engine/pass_info.h"
#include "link/net_command.h"
#include "link/notifier.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "tests/unit/fake_adapter.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor::test {

class AlwaysOpenLayer final : public link::PSocketLayer {
public:
  int open_result = 1;
  int token = 0;
  std::atomic<int> closes{0};  // sessions closed
  void* Create() override { return &token; }
  void Delete(void*) override {}
  int Open(void*, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {
    return open_result;
  }
  void Close(void*) override { ++closes; }
  bool IsOpen(void*) override { return open_result == 1; }
  int SendCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathData(void*, const void*, std::uint32_t) override { return 1; }
  std::uint32_t Receive(void*, void*, std::uint32_t, std::uint8_t*, std::uint32_t) override { return 0; }
  link::PrinterRecord* SearchPrinterList(std::uint16_t, std::uint32_t) override { return nullptr; }
  void ReleasePrinterList(link::PrinterRecord*) override {}
};

class MessageRecorder final : public link::Notifier {
public:
  void MessageBox(std::string_view text, std::string_view caption) override {
    std::lock_guard<std::mutex> l(mu_);
    shown_.push_back(std::string(text) + "|" + std::string(caption));
  }
  std::vector<std::string> shown() const {
    std::lock_guard<std::mutex> l(mu_);
    return shown_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    shown_.clear();
  }

private:
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
};

// A printer that answers every command well and confirms a cancel.
inline void GoodPrinter(FakeTxTransport& t) {
  t.on_command = [](const Bytes& r) {
    const bool cancel = r[0] == 1 && r[4] == link::NET_DEBUG_CANCEL;
    Bytes reply = Reply(r[0], 0, cancel ? 1 : 0);
    if (r[0] == link::NET_CMD_GET_PARA) reply.resize(572, 0);
    return std::vector<Bytes>{reply};
  };
  // Every swath is printed.
  t.on_swath_data = [](const Bytes&, std::uint32_t) {
    return std::vector<Bytes>{Reply(9, 0, 0, link::SWATH_CREAT_OK)};
  };
}

// A job that every default layout accepts: 360 x 720 dpi, 6 colours, 2 bits.
inline engine::JobProp GoodJob() {
  engine::JobProp j;
  j.Signature = engine::kJobSignature;
  j.XDPI = 360;
  j.YDPI = 720;
  j.Width = 800;
  j.BytesPerLine = 200;
  j.Height = 100;
  j.Colors = 6;
  j.Bits = 2;
  j.Pass = 4;
  return j;
}

class DriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "C", 1);
    engine::ResetEngine();
    link::gPrinterPara.fill(0);
    link::gPrinterPara[link::para_off::kDecoded] = 1;
    link::gPrinterSocketLib().Reset(&layer);
    link::gPrinterSocketLib().SetOpenParams("fake0", 0x112233445566, 0x665544332211, 0x0100007F, 0x0200007F);
    link::SetNotifier(&messages);
    GoodPrinter(fx.transport);
  }
  void TearDown() override {
    engine::API_ClosePrint();
    link::SetNotifier(nullptr);
    link::gPrinterSocketLib().Reset(&link::NativePSocketLayer());
    engine::ResetDriverState();
    engine::ResetJobRules();
    link::gPrinterPara.fill(0);
  }

  void SetLayout(std::uint8_t nibble) {
    link::gPrinterPara[0xE6] = static_cast<std::uint8_t>((link::gPrinterPara[0xE6] & 0xF0) | nibble);
  }

  // Command codes the printer received since the last Clear.
  std::vector<std::uint16_t> Codes() const {
    std::vector<std::uint16_t> out;
    for (const auto& c : fx.transport.commands()) {
      const std::uint16_t code = CommandCode(c);
      if (code != link::NET_DEBUG_SYNCY) out.push_back(code);
    }
    return out;
  }
  const Bytes* LastCommand(std::uint8_t code) const {
    last_ = fx.transport.commands();
    for (auto it = last_.rbegin(); it != last_.rend(); ++it) {
      if ((*it)[0] == code) return &*it;
    }
    return nullptr;
  }

  PacedClock clock{0, std::chrono::microseconds(20)};
  platform::ScopedClock scoped{clock};
  AlwaysOpenLayer layer;
  TxFixtureState fx;
  MessageRecorder messages;
  mutable std::vector<Bytes> last_;
};

}  // namespace palvor::test
