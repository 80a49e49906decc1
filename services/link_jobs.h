// Command jobs and keypad packets: every exchange with the printer outside a
// print job. A command job opens the link (up to eight attempts 500 ms apart),
// starts a transmit thread, hands one command over, waits for it, stops the
// thread and closes the link; its job status lands in pLink->ErrorCode (0 ok,
// 5 link not ready, 6 command failed; the first failure noticed stays).
// A keypad packet is 64 bytes sent straight through the link, no reply awaited.
//
// Every job and packet holds the LinkOwner for its run: while someone else holds
// it (a print), the job sends nothing and reports status 5.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace palvor::services {

// ---- Keypad packets ----
inline constexpr std::size_t kKeyPadPacketSize = 64;
namespace keypad_off {
inline constexpr std::size_t kCommand = 0;    // u16; the link ORs 0x4700 into it
inline constexpr std::size_t kArgument3 = 18; // u16
inline constexpr std::size_t kArgument1 = 22; // u16
inline constexpr std::size_t kArgument2 = 38; // u16
}  // namespace keypad_off
using KeyPadPacket = std::array<std::uint8_t, kKeyPadPacketSize>;

// The packet of a keypad command with its three arguments; every other byte 0.
KeyPadPacket BuildKeyPadPacket(std::uint8_t command, std::uint16_t argument1, std::uint16_t argument2,
                               std::uint16_t argument3);

inline constexpr std::uint8_t kKeypadVoltage = 6;
inline constexpr std::uint8_t kKeypadLamp = 11;
inline constexpr std::uint8_t kKeypadStopCarriage = 13;
inline constexpr std::uint8_t kKeypadStopMedia = 15;
inline constexpr std::uint8_t kKeypadVoltageNew = 236;
inline constexpr std::uint16_t kKeypadLampArgument = 512;

// Opens the link, up to eight attempts 500 ms apart: 1 or 0.
int DoPCKeyPadCmdStart();
// Sends one keypad packet: 1 when it went out; 0 when the link did not open,
// the send failed or the link is held by someone else.
int DoPCKeyPadCmd(std::uint8_t command, std::uint16_t argument1, std::uint16_t argument2, std::uint16_t argument3);
// The five lamp values of PcAlignPara's lamp block, selectors 0x2000..0xA000.
// 1 when all five went out.
int SendKeyPadParams();

// ---- The operator's stop of the job that holds the link (any thread) ----
// A print (a test print or a print file from its start, any print once it is
// open) gets the engine's abort request: no job command goes out any more, the
// engine takes no more lines and the transmit thread sends the printer a
// cancel. A command job is left to run.
void AbortJob();
// Set while PrintFile runs, so that a stop before its job is open aborts it.
inline std::atomic<bool> gPrintFileRunning{false};
// Ends the running job on the link (PrintEndFlag): every wait of the link and
// the engine for it returns and the transmit thread leaves. A command job is
// ended at once (it fails); a print only once the printer has stopped
// answering (an answer awaited for kNotAnsweringMs), never while it answers:
// that printer takes the cancel, and the print ends by itself.
inline constexpr std::uint32_t kNotAnsweringMs = 2000;
void EndStoppedJob();

// ---- Command jobs (1 success, 0 failure; status in pLink->ErrorCode) ----
// Resets the engine's output state, opens the link and starts a transmit thread.
int UL_CommStart();
// Command 7 with the kind in gUpdateKind.
int UpdatePara();
// Command 161 (option record filled before) or 100 (debug stream).
int SendNetCmdJob(std::uint8_t code);
// Clears gWaveInfoValid, then command 205.
int ReadWaveInfo();
// Command 3; then W := P field by field whatever the outcome, B := P on status 0.
int GetPrinterPara();
// Kind 20 (write half 0 or 1 of mulHeadPara) or 21 (read it; W's copy follows P).
int SaveOrGetMulHeadPara(std::uint8_t kind, std::uint8_t half);
// The local time and the label, to the trace.
void LogJobTime(const char* label);

// The link's parameter-read hook: B := P, the speed-and-direction hook,
// ApplyParaToEngine. Installed by InstallParaReadHook.
void OnParaRead();
void InstallParaReadHook();
// Called by OnParaRead with the printer's speed and direction bytes; no panel
// reads them today, so the default does nothing.
using SpeedDirectionHook = void (*)(std::uint8_t speed, std::uint8_t direction);
void SetSpeedDirectionHook(SpeedDirectionHook hook);

}  // namespace palvor::services
