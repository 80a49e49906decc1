// The services' unit-test fixture: the link's scripted transport for command
// jobs, a fake printer-socket layer behind the facade for opening the link and
// for keypad packets, and a paced fake clock. The scripted printer answers
// every command well; a parameter read returns a patterned block.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "link/net_command.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "link/printer_socket_lib.h"
#include "services/engine_para.h"
#include "services/link_jobs.h"
#include "services/para_copies.h"
#include "tests/unit/fake_adapter.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor::test {

// The facade's printer sockets: opens succeed unless told otherwise; every
// command frame sent outside the transmit thread (keypad packets) is kept.
class FakeSocketLayer final : public link::PSocketLayer {
public:
  int open_result = 1;
  int send_result = 1;

  void* Create() override { return &token_; }
  void Delete(void*) override {}
  int Open(void*, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {
    std::lock_guard<std::mutex> g(m_);
    ++opens_;
    open_ = open_result != 0;
    return open_result;
  }
  void Close(void*) override { open_ = false; }
  // Refusing opens also drops the session the facade may still hold.
  bool IsOpen(void*) override { return open_ && open_result != 0; }
  int SendCMD(void*, const void* d, std::uint32_t n, std::uint8_t) override {
    std::lock_guard<std::mutex> g(m_);
    const auto* b = static_cast<const std::uint8_t*>(d);
    frames_.emplace_back(b, b + n);
    return send_result;
  }
  int SendSwathCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 0; }
  int SendSwathData(void*, const void*, std::uint32_t) override { return 0; }
  std::uint32_t Receive(void*, void*, std::uint32_t, std::uint8_t*, std::uint32_t) override { return 0; }
  link::PrinterRecord* SearchPrinterList(std::uint16_t, std::uint32_t) override { return nullptr; }
  void ReleasePrinterList(link::PrinterRecord*) override {}

  std::vector<Bytes> frames() {
    std::lock_guard<std::mutex> g(m_);
    return frames_;
  }
  int opens() {
    std::lock_guard<std::mutex> g(m_);
    return opens_;
  }

private:
  int token_ = 0;
  std::mutex m_;
  std::vector<Bytes> frames_;
  int opens_ = 0;
  bool open_ = false;
};

// A parameter reply whose block bytes follow a pattern (first-generation layout).
inline Bytes ParaReply() {
  Bytes r(link::kNetReplySize, 0);
  for (std::size_t i = 4; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 7 + 3);
  r[0] = link::NET_CMD_GET_PARA;
  r[1] = 0;
  r[2] = 0;
  r[3] = 0;
  return r;
}

class ServicesTest : public ::testing::Test {
protected:
  void SetUp() override {
    link::gPrinterSocketLib().Reset(&layer);
    link::ResetPrinterPara();
    services::ResetParaCopies();
    services::InstallParaReadHook();
    Answer();
  }
  void TearDown() override {
    link::SetParaReadHook(nullptr);
    link::gPrinterSocketLib().Reset(&link::NativePSocketLayer());
    link::gUpdateKind = link::kUpdateMain;
  }

  // The scripted printer: every command answered well; the update kind of each
  // command 7 is noted.
  void Answer() {
    fx.transport.on_command = [this](const Bytes& r) {
      if (r[0] == link::NET_CMD_UPDATE_PARA) {
        std::lock_guard<std::mutex> g(m);
        kinds.push_back(link::gUpdateKind.load());
      }
      if (r[0] == link::NET_CMD_GET_PARA) return std::vector<Bytes>{ParaReply()};
      return std::vector<Bytes>{Reply(r[0], 0)};
    };
  }
  std::vector<std::uint8_t> Kinds() {
    std::lock_guard<std::mutex> g(m);
    return kinds;
  }
  // Command codes sent (debug commands by their code inside command 1).
  std::vector<std::uint16_t> SentCodes() {
    std::vector<std::uint16_t> out;
    for (const auto& c : fx.transport.commands()) out.push_back(CommandCode(c));
    return out;
  }
  // P, W and B in step after a good read.
  void Synced() {
    ASSERT_EQ(services::GetPrinterPara(), 1);
    fx.transport.Clear();
    Answer();
    std::lock_guard<std::mutex> g(m);
    kinds.clear();
  }

  PacedClock clock{0, std::chrono::microseconds(20)};
  platform::ScopedClock scoped{clock};
  TxFixtureState fx;
  FakeSocketLayer layer;
  std::mutex m;
  std::vector<std::uint8_t> kinds;
};

}  // namespace palvor::test
