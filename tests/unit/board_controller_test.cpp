// The board's controller against the host's own records and dispatcher: every
// command the host builds gets the reply the host expects, swaths are tracked by
// serial, keypad packets are recorded without reply, and the fault settings
// give the replies that lead to the host's outcomes.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "board/board_controller.h"
#include "link/net_command.h"
#include "link/net_reply.h"
#include "link/printer_para.h"
#include "link/swath_header.h"
#include "tests/unit/tx_fake_transport.h"

namespace palvor {
namespace {

using link::pLink;

// Builds the host's own command record for code and returns its wire bytes, so the controller is
// fed exactly what the host would send. CmdState is forced back to idle first, so each build
// starts fresh whatever the previous call left. The build must report 1 for every code these tests
// use.
std::vector<std::uint8_t> HostRecord(std::uint8_t code) {
  link::gNetCommand.CmdState = link::NET_COMMAND_IDLE;
  EXPECT_EQ(link::Hr_BuildNetCommand(pLink, code), 1) << int(code);
  std::array<std::uint8_t, link::kNetCommandSize> wire{};
  link::Hr_EncodeNetCommand(wire);
  return {wire.begin(), wire.end()};
}

// Runs the board's reply through the host's dispatcher, awaiting code's command id.
void Dispatch(const board::ControllerReply& r, std::uint8_t awaited) {
  // The awaited id tells the host's dispatcher which command this reply answers. The reply and
  // retry flags are cleared so the values checked afterwards come from this reply alone.
  // PrintEndFlag and PrintStopFlag are left as they are, so callers that check them clear them
  // before dispatching.
  pLink->AwaitedCmd = awaited;
  pLink->CmdReplyFlag = 0;
  pLink->CmdReTryFlag = 0;
  link::Hr_ResolveReply(r.bytes.data(), pLink, static_cast<std::uint32_t>(r.bytes.size()));
}

// Every test gets a fresh controller and a reset host parameter block. JobId is set to a known
// nonzero value so the controller's copy of the job id can be compared with it. fx is declared
// before ctl, so it is constructed first and destroyed last.
class Controller : public ::testing::Test {
protected:
  void SetUp() override {
    link::ResetPrinterPara();
    pLink->JobId = 0x1234;
  }
  test::TxFixtureState fx;
  board::BoardController ctl;
};

TEST_F(Controller, EveryCommandGetsTheReplyTheHostAccepts) {
  // There are nine codes with one record each. The count of nine recorded commands checked after
  // the loop needs every command to be logged once.
  for (std::uint8_t code : {link::NET_CMD_JOB_CREATE, link::NET_CMD_PRINT_START, link::NET_CMD_PRINT_END,
                            link::NET_CMD_GET_PARA, link::NET_CMD_UPDATE_PARA, link::NET_CMD_GET_WAVEINFO,
                            link::NET_OPTION_CMD, link::NET_DEBUG_SYNCY, link::NET_DEBUG_STEAM_DATA_CMD}) {
    const auto rec = HostRecord(code);
    const auto r = ctl.on_command(rec);
    ASSERT_TRUE(r.has_value()) << int(code);
    // PrintEndFlag is cleared on each pass so a flag raised by an earlier code's reply does not
    // carry into the next check.
    pLink->PrintEndFlag = 0;
    // The record's first byte is passed as the awaited id, so the reply must carry the same id for
    // the host to accept it.
    Dispatch(*r, rec[0]);
    EXPECT_EQ(pLink->CmdReplyFlag.load(), 1u) << int(code);
    EXPECT_EQ(pLink->CmdReTryFlag.load(), 0u) << int(code);
    EXPECT_EQ(pLink->PrintStopFlag.load(), 0u) << int(code);
  }
  EXPECT_EQ(ctl.commands().size(), 9u);
  // After the loop the controller holds the host's JobId, and job_ended is true once the loop's
  // commands, print end among them, have been answered.
  EXPECT_EQ(ctl.job_id(), pLink->JobId.load());
  EXPECT_TRUE(ctl.job_ended());
}

TEST_F(Controller, ParameterReadFillsTheHostBlockWithTheBoardsFirmware) {
  // Both parameter generations are run, with firmware values 300 and 670. A reply that ignored the
  // generation or the version fails one of the two passes.
  for (auto gen : {board::ParaGeneration::First, board::ParaGeneration::Second}) {
    ctl.with_params([gen](board::ParaStore& p) {
      p.generation = gen;
      p.firmware_version = gen == board::ParaGeneration::First ? 300 : 670;
      p.block[56] = 4;
      return 0;
    });
    // The host block is reset inside the loop, so the version read at the end can only come from
    // this pass's reply.
    link::ResetPrinterPara();
    const auto r = ctl.on_command(HostRecord(link::NET_CMD_GET_PARA));
    ASSERT_TRUE(r.has_value());
    Dispatch(*r, link::NET_CMD_GET_PARA);
    EXPECT_EQ(pLink->CmdReplyFlag.load(), 1u);
    // The host keeps the version as a 16-bit little-endian value at para_off::kVersion. It must
    // equal the firmware_version set in the store.
    EXPECT_EQ(link::bytes_le::get16(link::gPrinterPara.data(), link::para_off::kVersion),
              gen == board::ParaGeneration::First ? 300 : 670);
  }
}

TEST_F(Controller, LampBlockAndMultiHeadTableReachTheHost) {
  // Two distinct byte patterns sit at different offsets: 42 bytes from 484 and 64 bytes from 420.
  // A reply that copied the wrong range, or to the wrong offset, shows up as a mismatch at the
  // first wrong byte.
  ctl.with_params([](board::ParaStore& p) {
    for (int i = 0; i < 42; ++i) p.block[484 + i] = static_cast<std::uint8_t>(0x40 + i);
    for (int i = 0; i < 64; ++i) p.block[420 + i] = static_cast<std::uint8_t>(0x90 + i);
    return 0;
  });
  // gUpdateKind selects which part the update-parameter exchange reads. The same command code
  // gives the lamp block here and the multi-head table at the second dispatch.
  link::gUpdateKind = link::kUpdateReadLamp;
  Dispatch(*ctl.on_command(HostRecord(link::NET_CMD_UPDATE_PARA)), 7);
  for (int i = 0; i < 42; ++i) ASSERT_EQ(link::gPrinterPara[484 + i], 0x40 + i);
  link::gUpdateKind = link::kUpdateMulHeadRead;
  Dispatch(*ctl.on_command(HostRecord(link::NET_CMD_UPDATE_PARA)), 7);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(link::gPrinterPara[420 + i], 0x90 + i);
}

TEST_F(Controller, WaveAndOptionRepliesAreStoredByTheHost) {
  // There is one wave entry, letter C with value 0x11223344. The host lists exactly one name, made
  // of the letter, a space and the value as eight hex digits.
  ctl.set_waves({{'C', 0x11223344}});
  Dispatch(*ctl.on_command(HostRecord(link::NET_CMD_GET_WAVEINFO)), 205);
  std::array<link::WaveName, 4> names{};
  ASSERT_EQ(link::GetWaveNameList(names), 1);
  EXPECT_STREQ(names[0].data(), "C 11223344");

  // Option 101 is sent without data. The reply the host stores for it is two bytes long, with 4 in
  // the first byte.
  link::Hr_SetOptionCmd(101, nullptr, 0);
  Dispatch(*ctl.on_command(HostRecord(link::NET_OPTION_CMD)), 161);
  std::array<std::uint8_t, 16> buf{};
  std::uint32_t len = 0;
  EXPECT_EQ(link::Hr_GetOptionReply(101, buf.data(), 16, &len), 1);
  EXPECT_EQ(len, 2u) << "the head count alone";
  EXPECT_EQ(buf[0], 4);
  // A second option id goes through the same path and is also stored, so the host keeps replies
  // per id.
  link::Hr_SetOptionCmd(205, nullptr, 0);
  Dispatch(*ctl.on_command(HostRecord(link::NET_OPTION_CMD)), 161);
  EXPECT_EQ(link::Hr_GetOptionReply(205, buf.data(), 16, &len), 1);
}

TEST_F(Controller, PauseContinueCancelAndKeypad) {
  // Pause, continue and cancel are each answered. The controller keeps their debug codes 20, 21
  // and 22 in the order sent.
  for (std::uint8_t code : {link::NET_DEBUG_PAUSE, link::NET_DEBUG_CONTINUE, link::NET_DEBUG_CANCEL}) {
    Dispatch(*ctl.on_command(HostRecord(code)), 1);
  }
  EXPECT_EQ(ctl.debug_codes(), (std::vector<std::uint16_t>{20, 21, 22}));
  EXPECT_TRUE(ctl.cancelled());
  EXPECT_EQ(pLink->PrintStopFlag.load(), 1u) << "the cancel is confirmed with print status 1";

  // This is a 64-byte packet with 13 in byte 0 and 0x47 in byte 1. It goes through on_command like
  // any command but gets no reply; the controller keeps it as a keypad packet instead.
  std::vector<std::uint8_t> keypad(64, 0);
  keypad[0] = 13;
  keypad[1] = 0x47;
  EXPECT_FALSE(ctl.on_command(keypad).has_value());
  ASSERT_EQ(ctl.keypad_packets().size(), 1u);
}

// Encodes a swath header the way the host does, with DataSize set to size and the serial placed in
// the header input, and returns its bytes.
std::vector<std::uint8_t> Header(std::uint32_t serial, std::uint32_t size) {
  link::SwathRecord rec;
  rec.DataSize = size;
  std::array<std::uint8_t, link::kSwathHeaderSize> h{};
  link::Hr_EncodeSwathHeader(h, rec, link::SwathHeaderInput{670, 0, serial, {}});
  return {h.begin(), h.end()};
}

TEST_F(Controller, SwathsAreTakenOnceInSerialOrder) {
  // JOB_CREATE starts the job, so the controller expects serial 1 for the first swath.
  ctl.on_command(HostRecord(link::NET_CMD_JOB_CREATE));
  struct Step {
    std::uint32_t serial;
    bool complete;
    std::uint8_t status;
    std::uint16_t state;
    bool taken;
    std::uint32_t reply, retry, stop;  // host flags after dispatch
  } steps[] = {
      {1, true, 0, 1, true, 1, 0, 0},   // first of the job
      {2, false, 2, 2, false, 0, 1, 0}, // incomplete: resend
      {2, true, 0, 1, true, 1, 0, 0},   // the resend
      {2, true, 0, 4, false, 1, 0, 0},  // a repeat: good, not taken again
      {4, true, 0, 3, false, 1, 0, 1},  // a gap: serial error stops the job
  };
  // Traced: serial 1 arrives as expected and is taken (status 0, state 1). Serial 2 with 700 of
  // its 1,000 bytes gets status 2 and state 2, which makes the host retry. The complete resend of
  // 2 is taken. A second complete 2 gets state 4: the host counts it good, but it is not taken
  // again. Serial 4, while 3 is expected, gets state 3, which raises the host's stop flag.
  for (const auto& s : steps) {
    // The host's stop and end flags are cleared on each step, because Dispatch leaves them as they
    // are.
    pLink->PrintStopFlag = 0;
    pLink->PrintEndFlag = 0;
    // A return of 0 means the header is accepted, while 1 is the busy answer seen in the fault
    // test. After it the controller awaits the data block.
    EXPECT_EQ(ctl.on_swath_header(Header(s.serial, 1000)), 0);
    EXPECT_TRUE(ctl.expects_data());
    // The arguments are completeness, the bytes received and a hash. An incomplete block reports
    // 700 of the header's 1,000 bytes.
    const auto r = ctl.on_swath_data(s.complete, s.complete ? 1000 : 700, 42);
    // Byte 2 of the reply carries the status and byte 6 the state that the table lists.
    EXPECT_EQ(r.bytes[2], s.status) << s.serial;
    EXPECT_EQ(r.bytes[6], s.state) << s.serial;
    Dispatch(r, 9);
    EXPECT_EQ(pLink->CmdReplyFlag.load(), s.reply) << s.serial;
    EXPECT_EQ(pLink->CmdReTryFlag.load(), s.retry) << s.serial;
    EXPECT_EQ(pLink->PrintStopFlag.load(), s.stop) << s.serial;
  }
  // Only the first serial 1 and the complete resend of 2 are taken, in that order.
  const auto taken = ctl.taken_swaths();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].serial, 1u);
  EXPECT_EQ(taken[1].serial, 2u);
  // A new job starts again at 1.
  ctl.on_command(HostRecord(link::NET_CMD_JOB_CREATE));
  EXPECT_EQ(ctl.expected_serial(), 1u);
}

TEST_F(Controller, FaultSwitchesGiveTheHostsOutcomes) {
  board::ControllerFaults f;
  // Each count is used up one reply at a time. The first two headers get the busy answer 1 and the
  // third is accepted.
  f.busy_acks = 2;
  f.bad_status_replies = 1;
  f.silent_commands = 1;
  ctl.set_faults(f);
  EXPECT_EQ(ctl.on_swath_header(Header(1, 10)), 1);
  EXPECT_EQ(ctl.on_swath_header(Header(1, 10)), 1);
  EXPECT_EQ(ctl.on_swath_header(Header(1, 10)), 0);
  // The silent fault is spent on the first command after the headers and the bad status on the
  // second. The third reply is normal again.
  EXPECT_FALSE(ctl.on_command(HostRecord(link::NET_CMD_PRINT_START)).has_value()) << "silent";
  Dispatch(*ctl.on_command(HostRecord(link::NET_CMD_PRINT_START)), 8);
  EXPECT_EQ(pLink->CmdReTryFlag.load(), 1u) << "bad status";
  Dispatch(*ctl.on_command(HostRecord(link::NET_CMD_PRINT_START)), 8);
  EXPECT_EQ(pLink->CmdReplyFlag.load(), 1u) << "then good again";

  struct {
    void (*set)(board::ControllerFaults&);
    std::uint32_t end, stop;
  } cases[] = {
      {[](board::ControllerFaults& x) { x.width_error = true; }, 1, 1},
      {[](board::ControllerFaults& x) { x.cancel_status = true; }, 1, 1},
      {[](board::ControllerFaults& x) { x.serial_error = true; }, 1, 1},
      {[](board::ControllerFaults& x) { x.printer_cancel = true; }, 0, 1},
  };
  // Each case sets one fault on a default ControllerFaults, so set_faults replaces the previous
  // set. A width error, a cancel status or a serial error in the reply makes the host set both its
  // end and stop flags. A printer cancel sets only the stop flag.
  for (const auto& c : cases) {
    board::ControllerFaults g;
    c.set(g);
    ctl.set_faults(g);
    pLink->PrintEndFlag = 0;
    pLink->PrintStopFlag = 0;
    // The header uses the controller's own expected serial, so the block is in order and only the
    // fault decides the outcome.
    ctl.on_swath_header(Header(ctl.expected_serial(), 10));
    Dispatch(ctl.on_swath_data(true, 10, 1), 9);
    EXPECT_EQ(pLink->PrintEndFlag.load(), c.end);
    EXPECT_EQ(pLink->PrintStopFlag.load(), c.stop);
  }
  board::ControllerFaults stall;
  // A stall shows up as the delay on the swath reply itself, 300 ms here.
  stall.stall = std::chrono::milliseconds(300);
  ctl.set_faults(stall);
  ctl.on_swath_header(Header(ctl.expected_serial(), 10));
  EXPECT_EQ(ctl.on_swath_data(true, 10, 1).delay, std::chrono::milliseconds(300));
}

// The hooks that wire the controller into a board: a block is answered only when
// it follows the header last acknowledged good, on the same session, once.
TEST_F(Controller, BoardHooksAnswerOnlyTheBlockOfTheLastGoodHeader) {
  // The job is created so that the header's serial 1 is the one expected.
  ctl.on_command(HostRecord(link::NET_CMD_JOB_CREATE));
  // controller_behaviour wraps the controller into board hooks. The test needs the reply,
  // acknowledgement and block hooks all to be set.
  const board::Behaviour b = board::controller_behaviour(ctl);
  ASSERT_TRUE(b.reply_hook && b.ack_hook && b.block_hook);
  board::MessageRecord hdr;
  hdr.host_mac = 0x0A;
  hdr.host_port = 3;
  hdr.id = 77;
  hdr.bytes = Header(1, 1000);
  board::BlockRecord blk;
  // The block matches the header on host MAC, port and id 77, which is what block_hook checks it
  // against.
  blk.host_mac = 0x0A;
  blk.host_port = 3;
  blk.command_id = 77;
  blk.bytes = 1000;
  blk.complete = true;
  blk.hash = 9;

  board::ControllerFaults f;
  f.busy_acks = 1;
  ctl.set_faults(f);
  // The second argument is false for the header's first arrival and true for the copy sent after
  // the busy answer. The busy answer uses up the single busy fault and leaves no block awaited.
  EXPECT_EQ(b.ack_hook(hdr, false), 1) << "busy";
  EXPECT_FALSE(b.block_hook(blk).has_value()) << "no data follows a busy acknowledgement";
  EXPECT_EQ(b.ack_hook(hdr, true), 0) << "the copy is taken";

  struct {
    std::uint16_t command_id;
    board::Mac mac;
  } strangers[] = {{76, 0x0A}, {77, 0x0B}, {0, 0x0A}};
  // A block with another id (76), another host MAC (0x0B) or id 0 is not answered. None of them
  // uses up the block the header awaits, since the matching block is still answered afterwards.
  for (const auto& s : strangers) {
    board::BlockRecord other = blk;
    other.command_id = s.command_id;
    other.host_mac = s.mac;
    EXPECT_FALSE(b.block_hook(other).has_value()) << s.command_id;
  }
  // The matching block is answered with status 0 in byte 2 and kStateOk in byte 6.
  const auto reply = b.block_hook(blk);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)[0], 9);
  EXPECT_EQ((*reply)[2], 0);
  EXPECT_EQ((*reply)[6], board::reply::kStateOk);
  // A second copy of the same block gets nothing. The taken swath carries the block's hash 9.
  EXPECT_FALSE(b.block_hook(blk).has_value()) << "answered once";
  ASSERT_EQ(ctl.taken_swaths().size(), 1u);
  EXPECT_EQ(ctl.taken_swaths()[0].hash, 9u);

  // A command message goes to the controller's command table.
  board::MessageRecord cmd;
  cmd.bytes = HostRecord(link::NET_CMD_PRINT_START);
  const auto r = b.reply_hook(cmd);
  ASSERT_TRUE(r.has_value());
  // The reply's first byte is the command code, which is the id the host awaits.
  EXPECT_EQ((*r)[0], link::NET_CMD_PRINT_START);
}

// The host resends a header every 50 ms until it is acknowledged, so copies of
// an earlier header can arrive late: they are answered as before and neither take
// a busy acknowledgement nor change the block the board awaits.
TEST_F(Controller, BoardHooksAnswerLateHeaderCopiesAsBefore) {
  ctl.on_command(HostRecord(link::NET_CMD_JOB_CREATE));
  const board::Behaviour b = board::controller_behaviour(ctl);
  // The header builder reads expected_serial when it is called. So header(1, 11) is made after the
  // first block is taken and carries serial 2.
  const auto header = [&](std::uint64_t seq, std::uint16_t id) {
    board::MessageRecord m;
    m.seq = seq;
    m.host_mac = 0x0A;
    m.host_port = 3;
    m.id = id;
    m.bytes = Header(ctl.expected_serial(), 100);
    return m;
  };
  const auto block = [](std::uint16_t id) {
    board::BlockRecord blk;
    blk.host_mac = 0x0A;
    blk.host_port = 3;
    blk.command_id = id;
    blk.bytes = 100;
    blk.complete = true;
    return blk;
  };
  board::MessageRecord first = header(0, 10);
  ASSERT_EQ(b.ack_hook(first, false), 0);
  // Each acknowledgement status is appended to the message's statuses after it is given, so later
  // copies carry the answers already sent.
  first.statuses.push_back(0);
  ASSERT_TRUE(b.block_hook(block(10)).has_value());

  board::ControllerFaults f;
  f.busy_acks = 1;
  ctl.set_faults(f);
  // With a busy fault pending, a late copy of the first header is answered 0 as before and does
  // not use up the fault.
  EXPECT_EQ(b.ack_hook(first, true), 0) << "a late copy of the first header";
  board::MessageRecord second = header(1, 11);
  // The new header takes the busy answer, and the resend that follows is accepted.
  EXPECT_EQ(b.ack_hook(second, false), 1) << "the busy acknowledgement is the second header's";
  second.statuses.push_back(1);
  EXPECT_EQ(b.ack_hook(second, true), 0) << "the retry after busy is taken";
  second.statuses.push_back(0);
  // Late copies of the first header, and of the second after its good answer, get 0 again. They
  // leave the second header's block awaited.
  EXPECT_EQ(b.ack_hook(first, true), 0);
  EXPECT_EQ(b.ack_hook(second, true), 0) << "a resend that crossed its acknowledgement";
  EXPECT_TRUE(b.block_hook(block(11)).has_value()) << "the second header's block is still awaited";
  // One swath per header is taken, two in all.
  EXPECT_EQ(ctl.taken_swaths().size(), 2u);
}

// The hold the board applies: the reply delay for command replies, delay plus
// stall for swath replies, taken once per reply; nothing held without faults.
TEST_F(Controller, BoardHoldHookGivesEachReplysDelayOnce) {
  using std::chrono::milliseconds;
  // The job is created so the swath header below has the expected serial.
  ctl.on_command(HostRecord(link::NET_CMD_JOB_CREATE));
  const board::Behaviour b = board::controller_behaviour(ctl);
  ASSERT_TRUE(b.hold_hook);
  board::MessageRecord cmd;
  cmd.bytes = HostRecord(link::NET_CMD_PRINT_START);
  ASSERT_TRUE(b.reply_hook(cmd).has_value());
  // Without faults the hold after a command reply is zero.
  EXPECT_EQ(b.hold_hook(), milliseconds(0));

  board::ControllerFaults f;
  f.reply_delay = milliseconds(40);
  f.stall = milliseconds(300);
  ctl.set_faults(f);
  ASSERT_TRUE(b.reply_hook(cmd).has_value());
  // With a 40 ms reply delay and a 300 ms stall, a command reply holds 40 ms, and reading the hold
  // again returns 0.
  EXPECT_EQ(b.hold_hook(), milliseconds(40)) << "a command reply is not stalled";
  EXPECT_EQ(b.hold_hook(), milliseconds(0)) << "taken once";

  board::MessageRecord hdr;
  hdr.host_mac = 0x0A;
  hdr.host_port = 3;
  hdr.id = 5;
  hdr.bytes = Header(ctl.expected_serial(), 100);
  ASSERT_EQ(b.ack_hook(hdr, false), 0);
  board::BlockRecord blk;
  blk.host_mac = 0x0A;
  blk.host_port = 3;
  blk.command_id = 5;
  blk.bytes = 100;
  blk.complete = true;
  ASSERT_TRUE(b.block_hook(blk).has_value());
  // A swath reply holds the delay plus the stall, 40 + 300 = 340 ms, and again only once.
  EXPECT_EQ(b.hold_hook(), milliseconds(340));
  EXPECT_EQ(b.hold_hook(), milliseconds(0));
}

// One reply held back: the next to a command of the code, or for swaths the
// reply to the swath of the serial; taken once, nothing else held.
TEST_F(Controller, OneHeldReplyIsHeldOnce) {
  using std::chrono::milliseconds;
  // No job is created first here. A hold_code on its own matches the next reply to a command of
  // that code.
  const board::Behaviour b = board::controller_behaviour(ctl);
  board::MessageRecord start;
  start.bytes = HostRecord(link::NET_CMD_PRINT_START);
  board::MessageRecord create;
  create.bytes = HostRecord(link::NET_CMD_JOB_CREATE);
  board::ControllerFaults f;
  f.hold_code = link::NET_CMD_PRINT_START;
  f.hold_by = milliseconds(700);
  ctl.set_faults(f);
  // The job-create reply is not held. The first print-start reply holds 700 ms and the next one
  // nothing.
  ASSERT_TRUE(b.reply_hook(create).has_value());
  EXPECT_EQ(b.hold_hook(), milliseconds(0)) << "another command";
  ASSERT_TRUE(b.reply_hook(start).has_value());
  EXPECT_EQ(b.hold_hook(), milliseconds(700));
  ASSERT_TRUE(b.reply_hook(start).has_value());
  EXPECT_EQ(b.hold_hook(), milliseconds(0)) << "held once";

  // hold_code 9 together with hold_serial 2 selects the swath reply to serial 2 instead. 9 is the
  // id the host awaits for swath replies in these tests.
  f.hold_code = 9;
  f.hold_serial = 2;
  ctl.set_faults(f);
  ASSERT_TRUE(b.reply_hook(create).has_value());  // a new job: serial 1 expected
  // Any hold from the job-create reply is read and dropped, so it cannot mix with the swath
  // checks.
  b.hold_hook();
  // For swaths the hold is carried as the reply's delay: serials 1 and 3 get 0 ms and serial 2
  // gets 700 ms.
  for (std::uint32_t serial : {1u, 2u, 3u}) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(ctl.on_swath_header(Header(serial, 100)), 0);
    const board::ControllerReply r = ctl.on_swath_data(true, 100, 0);
    EXPECT_EQ(r.delay, serial == 2 ? milliseconds(700) : milliseconds(0));
  }
}

}  // namespace
}  // namespace palvor
