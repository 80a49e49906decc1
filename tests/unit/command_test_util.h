// Shared fixture of the command-record tests: gPrinterPara filled with byte
// i = f(i), a fixed clock, injected job values, and an expected-record builder
// that starts from zeros (every byte a command does not write must be 0).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "link/net_command.h"
#include "link/checksum.h"
#include "link/printer_para.h"
#include "link/swath_queue.h"

namespace command_test {

using namespace palvor::link;

inline std::uint8_t f(std::size_t i) { return static_cast<std::uint8_t>((i * 7 + 3) & 0xFF); }
inline unsigned F16(std::size_t i) { return f(i) | (f(i + 1) << 8); }

inline BrokenDownTime FixedClock(bool utc) {
  return utc ? BrokenDownTime{2024, 5, 17, 8, 20, 30} : BrokenDownTime{2024, 5, 17, 10, 20, 30};
}
// Job ids of the fixed clock: 0x07E8 + 0x0511 + 0x000A + 0x141E and with hour 8.
inline constexpr std::uint16_t kLocalJobId = 0x2121;
inline constexpr std::uint16_t kUtcJobId = 0x211F;

inline JobCommandValues gValues;
inline JobCommandValues InjectedValues() { return gValues; }

struct Rec {
  std::array<std::uint8_t, kCmdStateOffset> b{};
  Rec& u8(std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    return *this;
  }
  Rec& u16(std::size_t at, unsigned v) { return u8(at, v & 0xFF).u8(at + 1, (v >> 8) & 0xFF); }
  Rec& u32(std::size_t at, std::uint32_t v) { return u16(at, v & 0xFFFF).u16(at + 2, v >> 16); }
  // n bytes of gPrinterPara from block offset from, at record offset at.
  Rec& para(std::size_t at, std::size_t from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b[at + i] = f(from + i);
    return *this;
  }
};

inline void ExpectRecord(const Rec& want) {
  int shown = 0;
  for (std::size_t i = 0; i < want.b.size(); ++i) {
    if (gNetCommand.Bytes[i] != want.b[i] && shown++ < 20)
      ADD_FAILURE() << "record offset " << i << ": got " << int(gNetCommand.Bytes[i]) << " want " << int(want.b[i]);
  }
}

class CommandFixture : public ::testing::Test {
protected:
  void SetUp() override {
    savedLocalIP_ = gLocalIPText;
    ResetNetCommand();
    ResetPrinterPara();
    for (std::size_t i = 0; i < gPrinterPara.size(); ++i) gPrinterPara[i] = f(i);
    ClearNetLinkWords(*pLink);
    SetCommandClock(&FixedClock);
    gValues = JobCommandValues{};
    SetJobCommandSource(&InjectedValues);
  }
  void TearDown() override {
    SetCommandClock(nullptr);
    SetJobCommandSource(nullptr);
    ResetNetCommand();
    ResetPrinterPara();
    ClearNetLinkWords(*pLink);
    UpdateLocalIPAddr(savedLocalIP_.c_str());
  }
  // Builds code and marks the record done so the next build may run.
  int Build(std::uint8_t code) {
    const int r = Hr_BuildNetCommand(pLink, code);
    if (r) {
      EXPECT_EQ(gNetCommand.CmdState.load(), NET_COMMAND_PENDING);
    }
    return r;
  }
  void Done() { gNetCommand.CmdState = NET_COMMAND_DONE; }

private:
  std::string savedLocalIP_;
};

}  // namespace command_test
