// The command builder: one function per command layout, one per update kind of
// command 7, all writing explicit little-endian fields into the record's bytes.
// Hr_BuildNetCommand takes the build lock, refuses while a command is pending,
// clears bytes 2..1403 and only then writes, so a record on the wire holds
// exactly the bytes of its own command.
#include "link/net_command.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "link/checksum.h"
#include "link/printer_para.h"
#include "link/swath_queue.h"
#include "platform/trace.h"

namespace palvor::link {

// The one command record shared by the builders and the sending side; its state, Serial and
// DoneSerial fields carry the pending/done handshake that the functions below keep.
NetCommand gNetCommand;
// Picks the layout BuildUpdatePara writes for NET_CMD_UPDATE_PARA; it is set before the build and
// put back to kUpdateMain by ResetNetCommand.
std::atomic<std::uint8_t> gUpdateKind{kUpdateMain};
// The request is packed by BuildOption; the reply holds only the last answer parsed by
// Kest_ResolveOptCmd.
NetOptionList gNetOptionReq;
NetOptionList gNetOptionReply;

namespace {

using platform::TraceOut;

using bytes_le::get16;
using bytes_le::get32;
using bytes_le::put16;
using bytes_le::put32;

// The builder, the encoders, take, finish, withdraw and the resets all hold this lock, so a take
// or finish from the sending side cannot see a half-written record.
std::mutex gBuildLock;  // guards the record's bytes against concurrent builds
// Written at offset 10 of the debug stream command and read as the half selector of the multi-head
// write update; both are set through the accessors at the end.
std::atomic<std::uint16_t> gDebugStreamWord{0};
std::atomic<std::uint8_t> gMulHeadSel{0};

// Uses POSIX gmtime_r or localtime_r, then turns tm's 1900-based year and 0-based month into
// calendar values.
BrokenDownTime SystemClock(bool utc) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (utc)
    gmtime_r(&now, &t);
  else
    localtime_r(&now, &t);
  return BrokenDownTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// Optional hooks: a null clock means the system clock and a null source means default job values;
// stores use release and loads acquire, so a hook set on another thread is seen whole.
std::atomic<CommandClock> gClock{nullptr};
std::atomic<JobCommandSource> gJobSource{nullptr};

BrokenDownTime Now(bool utc) {
  const CommandClock c = gClock.load(std::memory_order_acquire);
  return c ? c(utc) : SystemClock(utc);
}

// Without a source the job commands still build, from default values, with a trace.
JobCommandValues JobValues() {
  const JobCommandSource s = gJobSource.load(std::memory_order_acquire);
  if (s) return s();
  TraceOut("no job value source\n");
  return JobCommandValues{};
}

// Pass count fills the high byte, the low nibbles of the y and x values fill the low byte; e.g.
// PassCount 2, YResIndex 3, XResClass 5 give 512 + 48 + 5 = 565 (0x235).
std::uint16_t PackedResolution(const JobCommandValues& v) {
  return static_cast<std::uint16_t>(v.PassCount * 256 + (v.YResIndex & 15) * 16 + (v.XResClass & 15));
}

// ---- Command layouts ----

void BuildJobCreate(std::uint8_t* c, NetLink& link) {
  // Each job create makes a fresh id from local time and stores it in the link, so later print
  // start, print end and debug commands carry the same id.
  const std::uint16_t id = Hr_ComputeJobId(Now(false));
  link.JobId = id;
  const JobCommandValues v = JobValues();
  c[0] = NET_CMD_JOB_CREATE;
  put16(c, 4, id);
  c[6] = 3;
  c[7] = 15;
  put16(c, 8, v.HighResFlag ? 0 : 128);
  put16(c, 10, 0x2B3C);
  put16(c, 12, PackedResolution(v));
  put16(c, 14, v.VsdWord);
  put16(c, 26, 0);
  put16(c, 28, 110);
  c[30] = 'f';
  put16(c, 38, 0);
  TraceOut("job create id:%u\n", id);
}

void BuildJobCreateUtc(std::uint8_t* c, NetLink& link) {
  const std::uint16_t id = Hr_ComputeJobId(Now(true));
  link.JobId = id;
  const JobCommandValues v = JobValues();
  // The host's IPv4 address is split: low 16 bits at offset 14 and high 16 bits at offset 26,
  // where the local-time layout writes VsdWord and 0.
  const std::uint32_t host = GetLocalIPAddr();
  c[0] = NET_CMD_JOB_CREATE_UTC;
  put16(c, 4, id);
  c[6] = 3;
  put16(c, 8, 0);
  put16(c, 10, 0x2B3C);
  put16(c, 12, PackedResolution(v));
  put16(c, 14, host & 0xFFFF);
  put16(c, 26, host >> 16);
  put16(c, 28, 110);
  c[30] = 'e';
  put16(c, 38, 0);
}

void BuildPrintStart(std::uint8_t* c, NetLink& link) {
  const JobCommandValues v = JobValues();
  std::uint32_t steps = v.TotalFeedSteps;
  // Two flag bits over the step count: bit 31 when the white order's low two bits equal 1, bit 30
  // for test printing or a nonzero top two bits of the base dpi selector; e.g. 1000 steps with
  // only test printing give 0x400003E8.
  if ((gPrinterPara[para_off::kWhiteOrder] & 3) == 1) steps |= 1u << 31;
  if (v.TestPrinting || (gPrinterPara[para_off::kBaseDpiSel] >> 6) != 0) steps |= 1u << 30;
  c[0] = NET_CMD_PRINT_START;
  put16(c, 4, link.JobId);
  c[6] = 3;
  c[7] = 15;
  put16(c, 8, v.HighResFlag ? 0 : 128);
  put16(c, 10, 0x2B3C);
  put16(c, 12, PackedResolution(v));
  put16(c, 14, v.VsdWord);
  put32(c, 16, steps);
  put32(c, 20, 35860);
  put16(c, 26, 0);
  put16(c, 28, 110);
  c[30] = 'h';
  c[31] = v.Colors;
  c[32] = 15;
  c[33] = 0x30;
  put16(c, 36, v.StepFactor);
  put16(c, 38, 0);
}

// Only the code, the job id and three fixed bytes are written; the rest stays as cleared by
// Hr_BuildNetCommand.
void BuildPrintEnd(std::uint8_t* c, NetLink& link) {
  c[0] = NET_CMD_PRINT_END;
  put16(c, 4, link.JobId);
  c[6] = 3;
  c[7] = 15;
  c[30] = 'e';
}

void BuildGetPara(std::uint8_t* c, std::uint8_t code) {
  c[0] = code;
  put16(c, 4, kTagMain);
  c[30] = 'e';
}

// Packs the request between kOptionPackOffset and kCmdStateOffset, then writes its 32-bit length
// at offset 2 and a CRC16 of the packed bytes at offset 6; a list that does not fit fails the
// whole build.
bool BuildOption(std::uint8_t* c) {
  c[0] = NET_OPTION_CMD;
  const std::size_t len =
      Hr_PackOptionList(gNetOptionReq, std::span<std::uint8_t>(c + kOptionPackOffset, kCmdStateOffset - kOptionPackOffset));
  if (len == 0) {
    TraceOut("option list does not fit\n");
    return false;
  }
  put32(c, 2, static_cast<std::uint32_t>(len));
  put16(c, 6, CalcCRC16(c + kOptionPackOffset, static_cast<std::uint32_t>(len)));
  return true;
}

void BuildDebug(std::uint8_t* c, NetLink& link, std::uint8_t code) {
  c[0] = NET_CMD_DEBUG;
  put16(c, 4, code);
  put16(c, 6, link.JobId);
}

void BuildDebugStream(std::uint8_t* c) {
  c[0] = NET_CMD_DEBUG;
  c[4] = 0x64;
  c[5] = 0x00;
  c[6] = 0x01;
  c[7] = 0x9C;
  c[8] = 0xAE;
  c[9] = 0x1A;
  put16(c, 10, gDebugStreamWord.load());
  put32(c, 12, 4);
  std::uint8_t state[2] = {0xFF, 0xFF};
  // The checksum covers the 12 bytes from offset 6 through 17, seeded with two 0xFF bytes, so it
  // must come after every write to those bytes.
  put16(c, 18, CalcCRC16Ex(state, c + 6, 12, 1));
}

// ---- Command 7 update kinds (p is gPrinterPara) ----

void UpdateMain(std::uint8_t* c, std::uint8_t* p) {
  put16(c, 4, kTagMain);
  c[6] = p[2];
  c[7] = p[105];
  // Eleven 16-bit words from block offsets 4..24 go to command offsets 8..28 in the same order.
  for (std::size_t j = 0; j <= 10; ++j) put16(c, 8 + 2 * j, get16(p, 4 + 2 * j));
  // Block byte 68 becomes the high byte and byte 70 the low byte; offset 34 likewise pairs 72 high
  // with 71 low.
  put16(c, 30, p[68] * 256 + p[70]);
  put16(c, 32, get16(p, 28));
  put16(c, 34, p[72] * 256 + p[71]);
  put16(c, 36, get16(p, 32));
  // Voltage type fills the high byte, p[73] with bit 7 set the low byte; e.g. volt 2 and p[73] 5
  // give 0x0285. The voltage type is also written back into gPrinterPara, so building this update
  // changes the block.
  const std::uint32_t volt = gVoltType.load();
  put16(c, 38, (volt * 256) | p[73] | 0x80);
  put16(p, para_off::kHori2Ch7, volt * 256);
  std::memcpy(c + 40, p + 36, 12);
  c[52] = p[48];
  std::uint8_t speed = p[49];
  // Only 14 and 15 are clamped, to 7, with a trace; every other speed passes unchanged.
  if (speed == 14 || speed == 15) {
    TraceOut("speed exceed limit, %d-(%d)\n", speed, 7);
    speed = 7;
  }
  c[53] = speed;
  c[54] = p[50];
  c[55] = p[67];
  c[56] = p[69];
  c[57] = 0xFF;
  put16(c, 58, p[102]);
  put16(c, 60, get16(p, 100));
  put16(c, 62, p[88]);
}

void UpdateResTable(std::uint8_t* c, const std::uint8_t* p) {
  put16(c, 4, kTagResTable);
  std::memcpy(c + 6, p + 154, 48);
  put16(c, 54, get16(p, 202));
  std::memcpy(c + 56, p + 76, 8);
}

void UpdateGeneral(std::uint8_t* c, const std::uint8_t* p) {
  put16(c, 4, kTagGeneral);
  // The 62 cleared bytes cover offsets 6..67, so command bytes absent from the map, such as 23, go
  // out as zero; block bytes 100 and 101 are each copied twice.
  std::memset(c + 6, 0, 62);
  // Pairs of (command offset, block offset), single bytes.
  static constexpr std::uint8_t kMap[][2] = {
      {6, 46},    {7, 47},    {8, 40},    {9, 41},    {10, 42},   {11, 43},   {12, 44},   {13, 45},
      {14, 36},   {15, 37},   {16, 38},   {17, 39},   {18, 100},  {19, 101},  {20, 100},  {21, 101},
      {22, 128},  {24, 222},  {25, 223},  {26, 224},  {27, 225},  {28, 226},  {29, 227},  {30, 228},
      {31, 229},  {32, 32},   {33, 28},   {34, 4},    {35, 8},    {36, 164},  {37, 165},  {38, 163},
      {39, 161},  {40, 176},  {41, 177},  {42, 175},  {43, 173},  {44, 206},  {45, 207},  {46, 208},
      {47, 209},  {48, 67},   {49, 68},   {50, 69},   {51, 70},   {52, 71},   {53, 72},   {54, 73},
      {55, 74},   {56, 50},   {57, 49},   {58, 90},   {59, 105},  {60, 64},   {61, 104},  {62, 230},
      {63, 231},  {64, 232},  {65, 233}};
  for (const auto& m : kMap) c[m[0]] = p[m[1]];
}

// The block holds x360 left, x360 right, x720 left, x720 right in 8-byte steps from base; the
// command reorders them to both left groups, then both right groups.
void UpdateAlign(std::uint8_t* c, const std::uint8_t* p, std::uint16_t tag, std::size_t base) {
  put16(c, 4, tag);
  std::memset(c + 6, 0, 62);
  std::memcpy(c + 6, p + base, 8);        // x360 left
  std::memcpy(c + 14, p + base + 16, 8);  // x720 left
  std::memcpy(c + 22, p + base + 8, 8);   // x360 right
  std::memcpy(c + 30, p + base + 24, 8);  // x720 right
}

// Set 0 sends the first multi-step block, any other value the second; the set byte itself goes out
// at offset 6.
void UpdateSteps(std::uint8_t* c, const std::uint8_t* p, std::uint8_t set) {
  put16(c, 4, kTagSteps);
  c[6] = set;
  std::memcpy(c + 7, p + (set ? para_off::kMulParas2 : para_off::kMulParas1), 50);
}

bool BuildUpdatePara(std::uint8_t* c) {
  c[0] = NET_CMD_UPDATE_PARA;
  std::uint8_t* p = gPrinterPara.data();
  // The kind is loaded once, so a concurrent change cannot mix two layouts in one record.
  const std::uint8_t kind = gUpdateKind.load();
  switch (kind) {
    case kUpdateMain: UpdateMain(c, p); break;
    case kUpdateResTable: UpdateResTable(c, p); break;
    case kUpdateKind2: put16(c, 4, kTagKind2); break;
    case kUpdateGeneral: UpdateGeneral(c, p); break;
    case kUpdateAlign1: UpdateAlign(c, p, kTagAlign1, para_off::kAlignGroup1); break;
    case kUpdateAlign2: UpdateAlign(c, p, kTagAlign2, para_off::kAlignGroup2); break;
    case kUpdateSteps1: UpdateSteps(c, p, 0); break;
    case kUpdateSteps2: UpdateSteps(c, p, 1); break;
    // These two kinds write a 32-bit tag at offset 4 where the others write 16 bits.
    case kUpdateKind13: put32(c, 4, kTagKind13); break;
    case kUpdateReadLamp: put32(c, 4, kTagReadLamp); break;
    case kUpdateMulHeadWrite: {
      const std::uint8_t sel = gMulHeadSel.load();
      // Only halves 0 and 1 exist; a larger selector fails the build, so Hr_BuildNetCommand
      // returns 0 without marking anything pending.
      if (sel > 1) {
        TraceOut("multi-head half %d refused\n", sel);
        return false;
      }
      put16(c, 4, kTagMulHead);
      c[6] = 1;
      c[7] = sel;
      GetMulHeadParaHalf(c + 8, sel);
      break;
    }
    case kUpdateMulHeadRead:
      put16(c, 4, kTagMulHead);
      c[6] = 0;
      c[7] = 1;
      break;
    // An unknown kind still builds: the record carries only the code over zeroed bytes.
    default: TraceOut("unknown update kind %d\n", kind); break;
  }
  return true;
}

// Writes the command into c (bytes 2.. already cleared). Returns false when the
// code builds nothing or the request cannot be built whole.
bool BuildInto(std::uint8_t* c, NetLink& link, std::uint8_t code) {
  switch (code) {
    case NET_CMD_JOB_CREATE: BuildJobCreate(c, link); return true;
    case NET_CMD_JOB_CREATE_UTC: BuildJobCreateUtc(c, link); return true;
    case NET_CMD_PRINT_START: BuildPrintStart(c, link); return true;
    case NET_CMD_PRINT_END: BuildPrintEnd(c, link); return true;
    case NET_CMD_GET_PARA:
    case NET_CMD_GET_PARA_EX: BuildGetPara(c, code); return true;
    case NET_CMD_GET_WAVEINFO:
      // Clears bytes 0 and 1 as well, unlike the shared clear that starts at byte 2.
      std::memset(c, 0, kCmdStateOffset);
      c[0] = NET_CMD_GET_WAVEINFO;
      return true;
    case NET_OPTION_CMD: return BuildOption(c);
    case NET_DEBUG_PAUSE:
    case NET_DEBUG_CONTINUE:
    case NET_DEBUG_CANCEL:
    case NET_DEBUG_SYNCY: BuildDebug(c, link, code); return true;
    case NET_DEBUG_STEAM_DATA_CMD: BuildDebugStream(c); return true;
    case NET_CMD_UPDATE_PARA: return BuildUpdatePara(c);
    case NET_CMD_SWATH_CREATE:
      c[0] = NET_CMD_SWATH_CREATE;
      put32(c, 4, 0);
      put16(c, 46, 0x83E8);
      return true;
    // This code goes out with NET_CMD_DEBUG in byte 0, so byte 0 of the record differs from the
    // code asked for.
    case NET_CMD_CODE_19:
      c[0] = NET_CMD_DEBUG;
      put32(c, 4, 0x00140000);
      put16(c, 38, 0);
      put32(c, 52, 1);
      return true;
    case NET_CMD_CODE_224: c[0] = NET_CMD_CODE_224; return true;
    default: return false;
  }
}

// Must name exactly the codes BuildInto handles; a code listed here but not there would clear the
// record and then return 0.
bool IsKnownCode(std::uint8_t code) {
  switch (code) {
    case NET_CMD_JOB_CREATE: case NET_CMD_JOB_CREATE_UTC: case NET_CMD_PRINT_START: case NET_CMD_PRINT_END:
    case NET_CMD_GET_PARA: case NET_CMD_GET_PARA_EX: case NET_CMD_GET_WAVEINFO: case NET_OPTION_CMD:
    case NET_DEBUG_PAUSE: case NET_DEBUG_CONTINUE: case NET_DEBUG_CANCEL: case NET_DEBUG_SYNCY:
    case NET_DEBUG_STEAM_DATA_CMD: case NET_CMD_UPDATE_PARA: case NET_CMD_SWATH_CREATE: case NET_CMD_CODE_19:
    case NET_CMD_CODE_224:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- Hooks ----

void SetCommandClock(CommandClock clock) { gClock.store(clock, std::memory_order_release); }
void SetJobCommandSource(JobCommandSource source) { gJobSource.store(source, std::memory_order_release); }

// Adds the 16-bit halves of both packed values with end-around carry: the halves are
// month*256+day, year, minute*256+second and hour. Hour 1, minute 2, second 3 give 515 and 1; a
// sum of 0x12345 folds to 0x2345 + 1 = 0x2346. A zero result becomes 1, so an id is never 0.
std::uint16_t Hr_ComputeJobId(const BrokenDownTime& t) {
  const std::uint32_t a = static_cast<std::uint32_t>(t.year) * 65536u + static_cast<std::uint32_t>(t.month) * 256u +
                          static_cast<std::uint32_t>(t.day);
  const std::uint32_t b = static_cast<std::uint32_t>(t.hour) * 65536u +
                          static_cast<std::uint32_t>(t.minute) * 256u + static_cast<std::uint32_t>(t.second);
  std::uint32_t sum = (a & 0xFFFF) + (a >> 16) + (b & 0xFFFF) + (b >> 16);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum ? static_cast<std::uint16_t>(sum) : 1;
}

// ---- The record ----

int Hr_BuildNetCommand(NetLink* link, std::uint8_t code, std::uint32_t* serial_out) {
  if (!IsKnownCode(code)) {
    TraceOut("unknown command %d\n", code);
    return 0;
  }
  // A null link falls back to the global gNetLink.
  NetLink& l = link ? *link : gNetLink;
  std::lock_guard<std::mutex> guard(gBuildLock);
  // Only one command may be in flight; the caller builds again after the sending side finishes or
  // withdraws it.
  if (gNetCommand.CmdState.load(std::memory_order_acquire) == NET_COMMAND_PENDING) {
    TraceOut("command %d refused: a command is pending\n", code);
    return 0;
  }
  std::uint8_t* c = gNetCommand.Bytes.data();
  // Bytes 0 and 1 are kept: every layout rewrites byte 0, and byte 1 keeps the bits set by
  // encoding.
  std::memset(c + 2, 0, kCmdStateOffset - 2);
  // On failure the state and serial stay as they were, but the record's bytes are already cleared.
  if (!BuildInto(c, l, code)) return 0;
  // Serials count up and skip 0 on wrap: 0xFFFFFFFF + 1 gives 0, stored as 1.
  std::uint32_t serial = gNetCommand.Serial.load(std::memory_order_relaxed) + 1;
  if (serial == 0) serial = 1;  // 0 means "none"
  gNetCommand.Serial.store(serial, std::memory_order_release);
  // Pending is stored last, with release, so a reader that sees pending through an acquire load
  // also sees the finished bytes and serial.
  gNetCommand.CmdState.store(NET_COMMAND_PENDING, std::memory_order_release);
  if (serial_out != nullptr) *serial_out = serial;
  return 1;
}

// The signed difference survives wrap: done 5 and serial 3 give 2, true; serial 7 gives -2, false;
// done 1 after serial 0xFFFFFFFF gives 2, true. Only the newest DoneSerial is kept, so any earlier
// serial also counts as done.
bool Hr_NetCommandDone(std::uint32_t serial) {
  if (serial == 0) return false;
  const std::uint32_t done = gNetCommand.DoneSerial.load(std::memory_order_acquire);
  return done != 0 && static_cast<std::int32_t>(done - serial) >= 0;
}

// Reads the state without the build lock and returns the shared record itself.
NetCommand* Hr_GetPendingCommand() {
  return gNetCommand.CmdState.load(std::memory_order_acquire) == NET_COMMAND_PENDING ? &gNetCommand : nullptr;
}

// Empties the swath queue and drops a pending command without setting DoneSerial, so
// Hr_NetCommandDone for it stays false; NET_DEBUG_SYNCY goes into bytes 4..5.
void Hr_ResetQueueAndCommand() {
  std::lock_guard<std::mutex> guard(gBuildLock);
  gSwathQueue.Head = 0;
  gSwathQueue.Tail = 0;
  gSwathQueue.SendEnable = 0;
  gNetCommand.CmdState.store(NET_COMMAND_IDLE, std::memory_order_release);
  put16(gNetCommand.Bytes.data(), 4, NET_DEBUG_SYNCY);
}

// Turns a done record back to idle; a pending one is left for the sender.
void Hr_IdleCommandRecord() {
  std::lock_guard<std::mutex> guard(gBuildLock);
  if (gNetCommand.CmdState.load(std::memory_order_acquire) != NET_COMMAND_PENDING)
    gNetCommand.CmdState.store(NET_COMMAND_IDLE, std::memory_order_release);
}

bool Hr_IsJobCommand(std::uint8_t code) {
  return code == NET_CMD_JOB_CREATE || code == NET_CMD_JOB_CREATE_UTC || code == NET_CMD_PRINT_START ||
         code == NET_CMD_PRINT_END;
}

namespace {

// Sets bits in byte 1 of the stored record itself, not only the copy, then copies the bytes before
// kCmdStateOffset and appends the state as a 32-bit little-endian word.
void EncodeLocked(std::span<std::uint8_t, kNetCommandSize> out) {
  gNetCommand.Bytes[1] |= 0x47;
  std::memcpy(out.data(), gNetCommand.Bytes.data(), kCmdStateOffset);
  put32(out.data(), kCmdStateOffset, gNetCommand.CmdState.load(std::memory_order_acquire));
}

}  // namespace

void Hr_EncodeNetCommand(std::span<std::uint8_t, kNetCommandSize> out) {
  std::lock_guard<std::mutex> guard(gBuildLock);
  EncodeLocked(out);
}

// Returns the serial to pass to Hr_FinishNetCommand, or 0 when ownership is lost or nothing is
// pending; a pending record never has serial 0.
std::uint32_t Hr_TakeNetCommand(std::span<std::uint8_t, kNetCommandSize> out, CommandOwnerCheck still_owner) {
  std::lock_guard<std::mutex> guard(gBuildLock);
  if (still_owner != nullptr && !still_owner()) return 0;
  if (gNetCommand.CmdState.load(std::memory_order_acquire) != NET_COMMAND_PENDING) return 0;
  EncodeLocked(out);
  return gNetCommand.Serial.load(std::memory_order_acquire);
}

bool Hr_FinishNetCommand(std::uint32_t serial, CommandOwnerCheck still_owner) {
  std::lock_guard<std::mutex> guard(gBuildLock);
  if (still_owner != nullptr && !still_owner()) return false;
  // Finishes only the serial taken while it is still pending; after a withdraw, a reset or a
  // rebuild under a new serial it fails and DoneSerial is unchanged.
  if (serial == 0 || gNetCommand.Serial.load(std::memory_order_acquire) != serial ||
      gNetCommand.CmdState.load(std::memory_order_acquire) != NET_COMMAND_PENDING) {
    return false;
  }
  gNetCommand.DoneSerial.store(serial, std::memory_order_release);
  gNetCommand.CmdState.store(NET_COMMAND_DONE, std::memory_order_release);
  return true;
}

bool Hr_WithdrawJobCommand(CommandOwnerCheck still_owner) {
  std::lock_guard<std::mutex> guard(gBuildLock);
  if (still_owner != nullptr && !still_owner()) return false;
  // Only the four job commands are withdrawn; the record goes to idle without a done serial, so
  // waiters on it never see it done.
  if (gNetCommand.CmdState.load(std::memory_order_acquire) != NET_COMMAND_PENDING) return false;
  const std::uint8_t code = gNetCommand.Bytes[0];
  if (!Hr_IsJobCommand(code)) return false;
  TraceOut("command %d withdrawn: the job is stopped\n", code);
  gNetCommand.CmdState.store(NET_COMMAND_IDLE, std::memory_order_release);
  return true;
}

// ---- Options ----

std::size_t Hr_PackOptionList(const NetOptionList& list, std::span<std::uint8_t> out) {
  // Each entry is a 32-bit id, a 32-bit length and the data, followed by a 4-byte end marker whose
  // room every check reserves; lengths 3 and 0 take 11 + 8 + 4 = 23 bytes. Overflow returns 0, and
  // count and lengths are clamped first.
  const std::size_t count = std::min<std::size_t>(list.Count, kOptionEntries);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t len = std::min<std::size_t>(list.Len[i], kOptionDataSize);
    if (pos + 8 + len + 4 > out.size()) return 0;
    put32(out.data(), pos, list.Id[i]);
    put32(out.data(), pos + 4, static_cast<std::uint32_t>(len));
    std::memcpy(out.data() + pos + 8, list.Data[i].data(), len);
    pos += 8 + len;
  }
  if (pos + 4 > out.size()) return 0;
  put32(out.data(), pos, kOptionEndMarker);
  return pos + 4;
}

void Hr_SetOptionCmd(std::uint32_t id, const std::uint8_t* data, std::uint32_t length) {
  // The request is reset first, so a refused id leaves no entry from an earlier call; only id 201
  // carries data, clamped to kOptionDataSize.
  gNetOptionReq = NetOptionList{};
  const bool accepted = id == 100 || id == 101 || (id >= 200 && id <= 211);
  if (!accepted) {
    TraceOut("option %u not accepted\n", id);
    return;
  }
  gNetOptionReq.Id[0] = id;
  gNetOptionReq.Len[0] = 0;
  gNetOptionReq.Count = 1;
  if (id == 201 && data) {
    const std::uint32_t n = std::min<std::uint32_t>(length, kOptionDataSize);
    std::memcpy(gNetOptionReq.Data[0].data(), data, n);
    gNetOptionReq.Len[0] = n;
  }
}

// The reply is a 32-bit id, a 32-bit length and data, copied into a zeroed buffer. The length is
// limited by the stated value, kOptionDataSize and the bytes after the header; 12 bytes stating
// length 100 keep 4. Null data or 8 bytes or fewer keep no data.
void Kest_ResolveOptCmd(const std::uint8_t* data, std::size_t length) {
  gNetOptionReply = NetOptionList{};
  std::array<std::uint8_t, 8 + kOptionDataSize> r{};
  const std::size_t got = data ? std::min(length, r.size()) : 0;
  if (got) std::memcpy(r.data(), data, got);
  const std::size_t received = got > 8 ? got - 8 : 0;
  const std::size_t n = std::min<std::size_t>({get32(r.data(), 4), kOptionDataSize, received});
  gNetOptionReply.Id[0] = get32(r.data(), 0);
  gNetOptionReply.Len[0] = static_cast<std::uint32_t>(n);
  std::memcpy(gNetOptionReply.Data[0].data(), r.data() + 8, n);
  gNetOptionReply.Count = 1;
}

// Returns 1 except for ids 202..211 whose reply's first data word is not 1; for 101 it copies at
// most capacity bytes and reports the length, 0 with a null buffer.
int Hr_GetOptionReply(std::uint32_t id, std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* lengthOut) {
  if (gNetOptionReply.Id[0] != id) return 1;
  if (id == 101) {
    std::uint32_t n = std::min<std::uint32_t>({gNetOptionReply.Len[0], static_cast<std::uint32_t>(kOptionDataSize), capacity});
    if (!buffer) n = 0;
    if (n) std::memcpy(buffer, gNetOptionReply.Data[0].data(), n);
    if (lengthOut) *lengthOut = n;
    return 1;
  }
  if (id >= 202 && id <= 211) return get32(gNetOptionReply.Data[0].data(), 0) == 1 ? 1 : 0;
  return 1;
}

// ---- Small accessors ----

void SetDebugStreamCmdWord(std::uint16_t word) { gDebugStreamWord = word; }
std::uint16_t GetDebugStreamCmdWord() { return gDebugStreamWord; }
void SetMulHeadParaSel(std::uint8_t selector) { gMulHeadSel = selector; }
std::uint8_t GetMulHeadParaSel() { return gMulHeadSel; }

// Copies one half of the multi-head block; a null target or a selector above 1 returns false and
// copies nothing.
bool GetMulHeadParaHalf(std::uint8_t* target, std::uint8_t selector) {
  if (!target || selector > 1) return false;
  std::memcpy(target, gPrinterPara.data() + para_off::kMulHeadPara + selector * para_off::kMulHeadHalf,
              para_off::kMulHeadHalf);
  return true;
}

// Clears all bytes including 0 and 1, drops a pending command and resets the selectors; Serial and
// DoneSerial keep counting, so serials from before the reset are not reused.
void ResetNetCommand() {
  std::lock_guard<std::mutex> guard(gBuildLock);
  gNetCommand.Bytes.fill(0);
  gNetCommand.CmdState = NET_COMMAND_IDLE;
  gNetOptionReq = NetOptionList{};
  gNetOptionReply = NetOptionList{};
  gUpdateKind = kUpdateMain;
  gDebugStreamWord = 0;
  gMulHeadSel = 0;
}

}  // namespace palvor::link
