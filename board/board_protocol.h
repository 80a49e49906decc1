// The board's protocol beyond the handshake, free of I/O: one frame addressed to
// the board in, the frames to send out, and the decision in an Outcome.
//
// - Control frames go to the handshake (board_session.h).
// - Fragments of command (0x81) and swath command (0xC1) messages of a session
//   the board holds are reassembled by tag, id and index (board_fragments.h).
//   A whole message is recorded once; copies of it (the host's resends with the
//   same tag and id, duplicated frames) are counted on its record, never as new
//   messages. Every whole copy of a swath command is acknowledged, each time
//   with the next status of the acknowledgement script (0 when it runs out).
//   The script belongs to the swath commands that arrive new after it was set:
//   a late copy of an older one is answered with the status that one last got,
//   and leaves the script alone. So is a copy that crossed its command's last
//   acknowledgement (within kResendCrossing of it): the host resends every 50 ms
//   until an acknowledgement arrives, but waits 500 ms after a busy one, so only
//   a copy sent after that wait is a new question.
// - A new command message may be answered: the identity command with the
//   board's identity word, otherwise through the test's reply hook or in echo
//   mode. Replies are messages of any length up to 255 fragments, sent with a
//   gap between fragments so that the host's small receive ring keeps up.
// - Bulk data goes to the block tracker (board_bulk.h); each swath command
//   announces the block that follows it on its tag.
// - Hooks let a test (or the board's controller) choose each acknowledgement's
//   status, answer a new swath command accepted with status 0 (the data
//   requests) and answer each closed block with a message.
//
// Not thread-safe: the Board calls it under its lock. The reply hook runs under
// that lock too and must not call back into the Board.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "board/board_bulk.h"
#include "board/board_discovery.h"
#include "board/board_fragments.h"
#include "board/board_frames.h"
#include "board/board_session.h"

namespace palvor::board {

inline constexpr std::uint16_t kDefaultIdentity = 0x0342;
inline constexpr std::uint32_t kDefaultIdentityReplyLength = 64;
inline constexpr std::chrono::microseconds kDefaultReplyGap{1000};
// The host keeps the nine newest unread frames per reader and has no way to say
// what it has read: a reply leaves in bursts of at most four fragments (room to
// spare for frames of other kinds), each burst a pause after the one before, so
// that a host reader held up for less than the pause loses nothing. A host on a
// busy machine may not run its receive thread or its reader for a few hundred
// milliseconds: the pause is long enough for that, and short of the host's
// one-second age limit for unread frames.
inline constexpr std::uint32_t kDefaultReplyBurst = 4;
inline constexpr std::chrono::milliseconds kDefaultReplyBurstPause{250};
inline constexpr std::size_t kDefaultMessageRecords = 4096;
inline constexpr std::chrono::milliseconds kResendCrossing{250};
// The identity command: a 16-bit 7, the 32-bit 0xABED0007, the byte 9.
inline constexpr std::array<std::uint8_t, 7> kIdentityCommand = {0x07, 0x00, 0x07, 0x00, 0xED, 0xAB, 0x09};
inline constexpr std::size_t kIdentityWordOffset = 16;  // high byte first

struct MessageRecord {
  std::uint64_t seq = 0;  // 0, 1, 2 ... in order of completion
  std::chrono::steady_clock::time_point time;
  Mac host_mac = 0;
  std::uint8_t host_port = 0;
  std::uint8_t frame_type = 0;  // kTypeCommand or kTypeSwathCommand
  std::uint8_t tag = 0;
  std::uint16_t id = 0;
  std::uint8_t fragments = 0;
  std::vector<std::uint8_t> bytes;     // as carried: the host's pad bytes included
  std::uint32_t copies = 1;            // times seen whole
  std::vector<std::uint8_t> statuses;  // acknowledgements sent, in order
  std::chrono::steady_clock::time_point last_ack;
  bool identity = false;               // the identity command
  std::optional<std::uint32_t> reply_length;  // the reply sent (before padding)
  std::uint8_t reply_tag = 0;
  std::uint16_t reply_id = 0;
};

// Asked for each new command message (not swath commands); a value is sent as the reply.
using ReplyHook = std::function<std::optional<std::vector<std::uint8_t>>(const MessageRecord&)>;
// Asked for every acknowledgement of a swath command, copies included (repeat
// true); a value is the status to send, nothing leaves it to the script.
using AckHook = std::function<std::optional<std::uint8_t>(const MessageRecord&, bool repeat)>;
// Asked after a new swath command was acknowledged with status 0 (copies are
// not asked again); a value is sent to the host as a message (data requests).
using SwathReplyHook = std::function<std::optional<std::vector<std::uint8_t>>(const MessageRecord&)>;
// Asked when a bulk block closes, complete or not; a value is sent to the block's
// session as a message.
using BlockHook = std::function<std::optional<std::vector<std::uint8_t>>(const BlockRecord&)>;
// Told the bytes of a complete block just before the block hook is asked about
// it; the span is valid during the call only.
using BlockDataHook = std::function<void(const BlockRecord&, std::span<const std::uint8_t>)>;

// What the board answers; settable while it runs.
struct Behaviour {
  std::uint16_t identity = kDefaultIdentity;
  std::uint32_t identity_reply_length = kDefaultIdentityReplyLength;  // below 28 fails the host's check
  bool echo = false;         // answer each command message with its own bytes
  ReplyHook reply_hook;      // takes precedence over echo
  AckHook ack_hook;
  SwathReplyHook swath_reply_hook;
  BlockHook block_hook;
  BlockDataHook block_data_hook;
  // How long the reply the reply or block hook just gave is held back (none: 0).
  std::function<std::chrono::milliseconds()> hold_hook;
  std::chrono::microseconds reply_gap = kDefaultReplyGap;  // between the fragments of a reply
  std::uint32_t reply_burst = kDefaultReplyBurst;          // fragments per burst (0: no bursts)
  std::chrono::microseconds reply_burst_pause = kDefaultReplyBurstPause;  // after each burst
};

struct MessageCounts {
  std::uint64_t commands = 0;        // distinct command messages
  std::uint64_t swath_commands = 0;  // distinct swath command messages
  std::uint64_t repeats = 0;         // whole copies of messages seen before
  std::uint64_t duplicate_fragments = 0;
  std::uint64_t bad_fragments = 0;
  std::uint64_t no_session = 0;
  std::uint64_t replies = 0;         // replies to commands
  std::uint64_t swath_replies = 0;   // replies to swath commands (data requests)
  std::uint64_t block_replies = 0;   // messages sent for closed blocks
  std::uint64_t reply_too_long = 0;
  std::array<std::uint64_t, 4> acks{};  // acknowledgements sent, by status
};

struct OutFrame {
  std::vector<std::uint8_t> bytes;
  bool paced = false;  // a fragment of a reply: sent in turn, reply_gap apart
  std::chrono::milliseconds hold{0};  // a reply's fragment: joins the paced queue this late
};

class BoardProtocol {
public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::uint8_t first_printer_port = Handshake::kDefaultFirstPrinterPort;
    std::size_t message_records = kDefaultMessageRecords;
    std::size_t max_partial = kDefaultMaxPartial;
    std::uint64_t max_block_bytes = kDefaultMaxBlockBytes;
    std::size_t block_records = kDefaultBlockRecords;
    std::size_t kept_blocks = kDefaultKeptBlocks;
  };

  BoardProtocol(Mac mac, Ipv4 ip, const Limits& limits);

  bool addressed_to_us(std::span<const std::uint8_t> frame) const { return handshake_.addressed_to_us(frame); }
  // Handles one frame addressed to the board; appends what to send to out.
  Outcome handle(std::span<const std::uint8_t> frame, const Faults& faults, Clock::time_point now,
                 std::vector<OutFrame>& out);
  // A frame the fault injection threw away: classified, and charged to its block.
  Outcome note_dropped(std::span<const std::uint8_t> frame, Clock::time_point now);
  // Gives up idle partial messages, closes idle blocks and sends what the block
  // hook has for blocks closed since the last frame (a flush, say).
  void tick(Clock::time_point now, std::vector<OutFrame>& out);

  Behaviour& behaviour() { return behaviour_; }
  // The search's side: probe answers (ARP frames) and the identity command 0x34.
  Discovery& discovery() { return discovery_; }
  const Discovery& discovery() const { return discovery_; }
  // Statuses for the next acknowledgements, in order; `then` once they are used up.
  // Copies of messages completed before the call do not take from the script.
  void set_ack_script(std::vector<std::uint8_t> statuses, std::uint8_t then = 0);

  const Handshake& handshake() const { return handshake_; }
  BulkTracker& bulk() { return bulk_; }
  const BulkTracker& bulk() const { return bulk_; }
  const Reassembler& reassembler() const { return reassembler_; }
  std::vector<MessageRecord> messages() const { return {messages_.begin(), messages_.end()}; }
  std::uint64_t messages_total() const { return next_message_seq_; }
  const MessageCounts& counts() const { return counts_; }
  void clear_records();

private:
  Outcome on_message(const FrameView& f, const Faults& faults, Clock::time_point now, std::vector<OutFrame>& out);
  Outcome on_bulk(const FrameView& f, Clock::time_point now);
  bool session_ok(const FrameView& f) const;
  void forget_session(Mac mac, std::uint8_t port, Clock::time_point now);
  MessageRecord* find_record(Mac mac, std::uint8_t port, std::uint8_t type, std::uint8_t tag, std::uint16_t id);
  std::uint8_t next_status();
  void acknowledge(const FrameView& f, const Faults& faults, Clock::time_point now, MessageRecord* rec,
                   Outcome& o, std::vector<OutFrame>& out);
  void answer(const FrameView& f, const Faults& faults, MessageRecord& rec, Outcome& o, std::vector<OutFrame>& out);
  void answer_swath(const FrameView& f, const Faults& faults, MessageRecord& rec, std::vector<OutFrame>& out);
  // Builds the frames of a message to the host under a fresh tag and id; the number of frames.
  std::size_t send_message(const MessageAddress& to, std::span<const std::uint8_t> m, std::vector<OutFrame>& out,
                           std::uint8_t* tag = nullptr, std::uint16_t* id = nullptr,
                           std::chrono::milliseconds hold = std::chrono::milliseconds{0});
  std::chrono::milliseconds hook_hold() const;
  void replies_for_blocks(const Faults& faults, std::vector<OutFrame>& out);

  Mac mac_;
  Ipv4 ip_;
  Limits limits_;
  Handshake handshake_;
  Reassembler reassembler_;
  BulkTracker bulk_;
  Behaviour behaviour_;
  Discovery discovery_;
  std::deque<std::uint8_t> script_;
  std::uint8_t script_then_ = 0;
  std::uint64_t script_from_seq_ = 0;  // the first message record the script is for
  std::deque<MessageRecord> messages_;
  std::uint64_t next_message_seq_ = 0;
  MessageCounts counts_;
  std::uint64_t hooked_blocks_ = 0;  // closed blocks already shown to the block hook
  bool silent_ = false;              // the last frame's silence, for replies sent from tick()
  std::uint8_t next_tag_ = 1;   // 1..254
  std::uint16_t next_id_ = 1;   // never 0
};

}  // namespace palvor::board
