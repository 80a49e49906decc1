// The single 1,408-byte controller command record NetCommand, its state word
// CmdState, and the builder that fills it for every command code and update kind.
//
// Design: the record is bytes 0..1403 plus an atomic state word that is sent as
// bytes 1404..1407 (little-endian) by Hr_EncodeNetCommand; nothing overlays a
// struct on the wire. A build first clears bytes 2..1403, so no byte of an
// earlier command travels with a later one, and "build only when nothing is
// pending" is one atomic step (a build lock around the check and the write).
// Every build gets a serial number that is never reused: the sender takes a
// copy of the pending record together with its serial and marks exactly that
// command done, so a sender left behind by an earlier job can neither read nor
// finish the next job's command, and a caller knows its own command was done
// even when another command has been built since.
// Values that the print engine computes reach the builder through a hook the
// engine installs (SetJobCommandSource); the job id's date and time come from an
// injectable clock (SetCommandClock). Neither hook does I/O.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/net_link.h"

namespace palvor::link {

inline constexpr std::size_t kNetCommandSize = 1408;
inline constexpr std::size_t kCmdStateOffset = 1404;

// CmdState values.
inline constexpr std::uint32_t NET_COMMAND_IDLE = 0;
inline constexpr std::uint32_t NET_COMMAND_PENDING = 1;
inline constexpr std::uint32_t NET_COMMAND_END_ERROR = 2;
inline constexpr std::uint32_t NET_COMMAND_DONE = 3;

// Command codes the builder knows.
inline constexpr std::uint8_t NET_CMD_DEBUG = 1;
inline constexpr std::uint8_t NET_CMD_JOB_CREATE = 2;
inline constexpr std::uint8_t NET_CMD_GET_PARA = 3;
inline constexpr std::uint8_t NET_CMD_UPDATE_PARA = 7;
inline constexpr std::uint8_t NET_CMD_PRINT_START = 8;
inline constexpr std::uint8_t NET_CMD_SWATH_CREATE = 9;
inline constexpr std::uint8_t NET_CMD_GET_PARA_EX = 16;
inline constexpr std::uint8_t NET_CMD_PRINT_END = 18;
inline constexpr std::uint8_t NET_CMD_CODE_19 = 19;
inline constexpr std::uint8_t NET_DEBUG_PAUSE = 20;
inline constexpr std::uint8_t NET_DEBUG_CONTINUE = 21;
inline constexpr std::uint8_t NET_DEBUG_CANCEL = 22;
inline constexpr std::uint8_t NET_DEBUG_SYNCY = 23;
inline constexpr std::uint8_t NET_DEBUG_STEAM_DATA_CMD = 100;
inline constexpr std::uint8_t NET_OPTION_CMD = 161;
inline constexpr std::uint8_t NET_CMD_GET_WAVEINFO = 205;
inline constexpr std::uint8_t NET_CMD_CODE_224 = 224;
inline constexpr std::uint8_t NET_CMD_JOB_CREATE_UTC = 228;

// Update kinds of command 7 (gUpdateKind).
inline constexpr std::uint8_t kUpdateMain = 0;
inline constexpr std::uint8_t kUpdateResTable = 1;
inline constexpr std::uint8_t kUpdateKind2 = 2;
inline constexpr std::uint8_t kUpdateGeneral = 3;
inline constexpr std::uint8_t kUpdateAlign1 = 4;
inline constexpr std::uint8_t kUpdateAlign2 = 5;
inline constexpr std::uint8_t kUpdateSteps1 = 6;
inline constexpr std::uint8_t kUpdateSteps2 = 7;
inline constexpr std::uint8_t kUpdateKind13 = 13;
inline constexpr std::uint8_t kUpdateReadLamp = 14;
inline constexpr std::uint8_t kUpdateMulHeadWrite = 20;
inline constexpr std::uint8_t kUpdateMulHeadRead = 21;

// Tags at offset 4 of command 7.
inline constexpr std::uint16_t kTagMain = 0xB9ED;  // also the tag of commands 3 and 16
inline constexpr std::uint16_t kTagResTable = 0xABAD;
inline constexpr std::uint16_t kTagKind2 = 0xCBCD;
inline constexpr std::uint16_t kTagGeneral = 0xFECD;
inline constexpr std::uint16_t kTagAlign1 = 0xEBCD;
inline constexpr std::uint16_t kTagAlign2 = 0xFBCD;
inline constexpr std::uint16_t kTagSteps = 0xABDD;
inline constexpr std::uint32_t kTagKind13 = 0x000BABED;
inline constexpr std::uint32_t kTagReadLamp = 0x0003ABED;
inline constexpr std::uint16_t kTagMulHead = 0xACDD;

struct NetCommand {
  std::array<std::uint8_t, kCmdStateOffset> Bytes{};
  std::atomic<std::uint32_t> CmdState{NET_COMMAND_IDLE};
  std::atomic<std::uint32_t> Serial{0};      // serial of the last build (never reset)
  std::atomic<std::uint32_t> DoneSerial{0};  // serial of the last command marked done
};

extern NetCommand gNetCommand;
// The update kind that command 7 carries; set by the caller before the job.
extern std::atomic<std::uint8_t> gUpdateKind;

// ---- Option list of command 161 ----
inline constexpr std::size_t kOptionEntries = 8;
inline constexpr std::size_t kOptionDataSize = 512;
inline constexpr std::size_t kOptionPackOffset = 14;
inline constexpr std::uint32_t kOptionEndMarker = 0xFFFFFFFF;

struct NetOptionList {
  std::array<std::uint32_t, kOptionEntries> Id{};
  std::array<std::uint32_t, kOptionEntries> Len{};
  std::array<std::array<std::uint8_t, kOptionDataSize>, kOptionEntries> Data{};
  std::uint32_t Count = 0;
};
static_assert(sizeof(NetOptionList) == 4164);

extern NetOptionList gNetOptionReq;
extern NetOptionList gNetOptionReply;

// Packs Count entries (u32 id, u32 length, data) and the end marker into out.
// Returns the packed length, or 0 when the list does not fit (nothing usable).
std::size_t Hr_PackOptionList(const NetOptionList& list, std::span<std::uint8_t> out);

// ---- Hooks ----
struct BrokenDownTime {
  int year = 0;  // full year, e.g. 2024
  int month = 0; // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// Returns the local (utc false) or UTC (utc true) date and time.
using CommandClock = BrokenDownTime (*)(bool utc);
// Installs the clock of the job id; nullptr restores the system's.
void SetCommandClock(CommandClock clock);
// Job id: the four 16-bit halves of year*65536+month*256+day and
// hour*65536+minute*256+second added with end-around carry; never 0.
std::uint16_t Hr_ComputeJobId(const BrokenDownTime& t);

// The job values the print engine computes for commands 2, 8 and 228.
struct JobCommandValues {
  std::uint8_t PassCount = 0;       // the recorded pass count
  std::uint8_t YResIndex = 0;       // YRES class
  std::uint8_t XResClass = 0;       // XRES class
  std::uint16_t VsdWord = 0;
  std::uint8_t Colors = 0;
  std::uint16_t StepFactor = 1;     // for the recorded pass count
  std::uint32_t TotalFeedSteps = 0; // the job's total media feed
  std::uint8_t HighResFlag = 0;
  bool TestPrinting = false;
};
using JobCommandSource = JobCommandValues (*)();
// Installs the engine's provider; nullptr removes it (all values then read 0,
// the step factor 1).
void SetJobCommandSource(JobCommandSource source);

// ---- The record ----
// Builds the command for code into gNetCommand and marks it pending. Returns 1
// when built; 0 when the code builds nothing (CmdState unchanged), when a
// command is still pending, or when the request cannot be built whole (an
// option list that does not fit, a multi-head half selector other than 0 or 1).
// serial_out, when given, receives the build's serial (only when built).
int Hr_BuildNetCommand(NetLink* link, std::uint8_t code, std::uint32_t* serial_out = nullptr);
// True when the command of the given serial has been marked done (also when
// later commands have been built and done since).
bool Hr_NetCommandDone(std::uint32_t serial);
// The record when CmdState is pending, else nullptr.
NetCommand* Hr_GetPendingCommand();
// Swath queue head and tail 0, send-enable cleared, CmdState 0, 23 at offset 4.
void Hr_ResetQueueAndCommand();
// CmdState 0 unless a command is pending: a command the transmit thread was
// handed, or built itself (a cancel after a stop), still goes out.
void Hr_IdleCommandRecord();
// The job's own commands: job create (2, 228), print start (8), print end (18).
bool Hr_IsJobCommand(std::uint8_t code);
// ORs 0x47 into byte 1 of the record and writes the 1,408 bytes to send
// (bytes 0..1403 and the state word little-endian). Called by the sender while
// the record is pending, when no builder may touch it.
void Hr_EncodeNetCommand(std::span<std::uint8_t, kNetCommandSize> out);
// The sender's side. still_owner is asked under the build lock; when it says
// no, the record is not touched. Hr_TakeNetCommand encodes the pending record
// into out (as Hr_EncodeNetCommand) and returns its serial, or 0 when nothing
// is pending or the caller no longer owns the link. Hr_FinishNetCommand marks
// the command of that serial done (CmdState 3) when it is still the pending one.
using CommandOwnerCheck = bool (*)();
std::uint32_t Hr_TakeNetCommand(std::span<std::uint8_t, kNetCommandSize> out, CommandOwnerCheck still_owner);
bool Hr_FinishNetCommand(std::uint32_t serial, CommandOwnerCheck still_owner);
// After the operator's stop: a job command that is pending but has not gone
// out is withdrawn (CmdState 0, never marked done) and true is returned; any
// other record is left alone (false).
bool Hr_WithdrawJobCommand(CommandOwnerCheck still_owner);

// ---- Options ----
// Request list: ids 100, 101, 200..211 (201 with up to 512 bytes of data).
void Hr_SetOptionCmd(std::uint32_t id, const std::uint8_t* data, std::uint32_t length);
// Stores a reply's option (u32 id, u32 length, data from 8) into the reply list;
// the data is clamped to 512 bytes and to the length bytes received.
void Kest_ResolveOptCmd(const std::uint8_t* data, std::size_t length);
// 1 when the reply answers another id; for 101 copies the reply data (at most
// capacity bytes) and sets *lengthOut; for 202..211 1 when the first data word
// is 1, else 0; 1 otherwise.
int Hr_GetOptionReply(std::uint32_t id, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* lengthOut);

// ---- Small accessors ----
void SetDebugStreamCmdWord(std::uint16_t word);
std::uint16_t GetDebugStreamCmdWord();
void SetMulHeadParaSel(std::uint8_t selector);
std::uint8_t GetMulHeadParaSel();
// Copies half selector (0 or 1) of mulHeadPara (32 bytes) to target; false for
// another selector (nothing copied).
bool GetMulHeadParaHalf(std::uint8_t* target, std::uint8_t selector);

// Resets the record, the option lists, the update kind and the small words (tests).
void ResetNetCommand();

}  // namespace palvor::link
