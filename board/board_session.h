// The board's handshake logic, free of I/O: one received frame in, at most one
// reply frame out, with the decision recorded in an Outcome (shared with the
// message and data handling of board_protocol.h). The session table
// is keyed by (host MAC, host port); printer ports are handed out from a
// counter, never 0 and never one that a live session holds. Fault switches come
// in as a plain snapshot so that every case can be driven from a unit test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board_fragments.h"
#include "board/board_frames.h"

namespace palvor::board {

// What the board does wrong on purpose, read once per frame.
struct Faults {
  bool ignore_first_open = false;  // drop the open request (the board then clears the switch)
  bool silent = false;             // answer nothing at all
  bool p3_zero = false;            // open reply carries p3 = 0
  bool wrong_src_mac = false;      // replies come from a MAC that is not the board's
  bool wrong_dst_mac = false;      // replies go to a MAC that is not the requester's
  bool wrong_p1 = false;           // replies carry a p1 that is not the host's port
  bool no_close_reply = false;     // close requests are taken but not answered
};

enum class FrameKind : std::uint8_t {
  kOpenRequest,
  kCloseRequest,
  kOther,    // a well-formed frame of the protocol that this board does not handle (yet)
  kInvalid,  // addressed to the board but failing the frame checks
  kCommand,       // fragment of a command message (0x81)
  kSwathCommand,  // fragment of a swath command message (0xC1)
  kBulkData,      // bulk data (0x82): counted, never kept frame by frame
};
inline constexpr std::size_t kFrameKindCount = 7;
std::string_view to_string(FrameKind k);

enum class Answer : std::uint8_t {
  kNone,
  kOpenReply,
  kCloseReply,
  kAck,    // acknowledgement of a swath command
  kReply,  // a message of one or more fragments
};
inline constexpr std::size_t kAnswerCount = 5;
std::string_view to_string(Answer a);

enum class Note : std::uint8_t {
  kAnswered,
  kIgnoredFirstOpen,
  kSilent,
  kNoCloseReply,
  kBadHostPort,     // open request with p3 = 0: no port slot to answer to
  kNoFreePort,      // every printer port is held by a session
  kNotForThisIp,    // a control request for another IPv4 address
  kNotHandled,
  kInvalidFrame,
  kNoSession,         // a message or data frame of a session the board does not hold
  kFragmentTaken,     // a fragment stored, its message not yet whole
  kDuplicateFragment, // a fragment already held
  kBadFragment,       // a fragment that breaks the rules (Outcome::fragment_fault)
  kMessageComplete,   // the last missing fragment: the message is whole
  kMessageRepeat,     // a copy of a message completed before (same tag and id)
  kBulkTaken,
  kBulkDuplicate,
  kBulkLate,          // a copy of a frame of a block already closed
  kDroppedByFault,    // thrown away by the board's fault injection before it looked
};
std::string_view to_string(Note n);

struct Outcome {
  FrameKind kind = FrameKind::kOther;
  Answer answer = Answer::kNone;
  Note note = Note::kNotHandled;
  ParseError error = ParseError::kNone;
  std::size_t reply_len = 0;      // bytes written to the reply span
  std::uint8_t printer_port = 0;  // port given by an open reply / closed by a close
  bool session_removed = false;   // a close that ended a session the board knew
  std::size_t reply_frames = 0;   // frames sent in answer (a reply message may have many)
  std::uint8_t ack_status = 0;    // Answer::kAck: the status sent
  FragmentFault fragment_fault = FragmentFault::kNone;
  bool keep_bytes = true;         // false for bulk data: counted, not kept
};

struct Session {
  Mac host_mac = 0;
  std::uint8_t host_port = 0;
  std::uint8_t printer_port = 0;
  Ipv4 host_ip = 0;
};

// The MAC that wrong-address replies use in place of the right one.
Mac wrong_mac_for(Mac right);

class Handshake {
public:
  static constexpr std::uint8_t kDefaultFirstPrinterPort = 0x21;

  Handshake(Mac board_mac, Ipv4 board_ip, std::uint8_t first_printer_port = kDefaultFirstPrinterPort);

  Mac mac() const { return mac_; }
  Ipv4 ip() const { return ip_; }

  // Whether a captured frame is meant for this board at all: sent to its MAC (or
  // broadcast) and, as far as its length shows, IPv4 of protocol 233.
  bool addressed_to_us(std::span<const std::uint8_t> frame) const;

  // Handles a frame addressed to the board. A reply, if any, is written to reply
  // (which must hold kMaxFrameLen bytes) and its length returned in Outcome::reply_len.
  Outcome handle(std::span<const std::uint8_t> frame, const Faults& faults, std::span<std::uint8_t> reply);

  std::optional<Session> find(Mac host_mac, std::uint8_t host_port) const;
  std::vector<Session> sessions() const;
  std::size_t session_count() const { return sessions_.size(); }

private:
  Outcome on_open(const FrameView& f, const Faults& faults, std::span<std::uint8_t> reply);
  Outcome on_close(const FrameView& f, const Faults& faults, std::span<std::uint8_t> reply);
  std::size_t write_reply(const FrameView& req, const Faults& faults, std::uint8_t p3, std::uint8_t flags,
                          std::span<std::uint8_t> reply) const;
  std::uint8_t allocate_port();

  Mac mac_;
  Ipv4 ip_;
  std::uint8_t next_port_;
  std::map<std::pair<Mac, std::uint8_t>, Session> sessions_;
};

}  // namespace palvor::board
