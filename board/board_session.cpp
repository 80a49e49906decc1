// Open and close handshakes of the board. Requests are recognised by p0 and
// the control flags in p7; replies are built field by field into the caller's span.
#include "board/board_session.h"

namespace palvor::board {

std::string_view to_string(FrameKind k) {
  switch (k) {
    case FrameKind::kOpenRequest: return "open request";
    case FrameKind::kCloseRequest: return "close request";
    case FrameKind::kOther: return "other";
    case FrameKind::kInvalid: return "invalid";
    case FrameKind::kCommand: return "command";
    case FrameKind::kSwathCommand: return "swath command";
    case FrameKind::kBulkData: return "bulk data";
  }
  // Reached only for a value cast from outside the enumerators, since every named kind returns
  // inside the switch; the same holds for the two functions below.
  return "?";
}

std::string_view to_string(Answer a) {
  switch (a) {
    case Answer::kNone: return "nothing";
    case Answer::kOpenReply: return "open reply";
    case Answer::kCloseReply: return "close reply";
    case Answer::kAck: return "acknowledgement";
    case Answer::kReply: return "reply";
  }
  return "?";
}

std::string_view to_string(Note n) {
  switch (n) {
    case Note::kAnswered: return "answered";
    case Note::kIgnoredFirstOpen: return "ignored (first open)";
    case Note::kSilent: return "ignored (silent)";
    case Note::kNoCloseReply: return "ignored (no close reply)";
    case Note::kBadHostPort: return "ignored (host port 0)";
    case Note::kNoFreePort: return "ignored (no free printer port)";
    case Note::kNotForThisIp: return "ignored (another IPv4 address)";
    case Note::kNotHandled: return "not handled";
    case Note::kInvalidFrame: return "invalid frame";
    case Note::kNoSession: return "ignored (no such session)";
    case Note::kFragmentTaken: return "fragment taken";
    case Note::kDuplicateFragment: return "duplicate fragment";
    case Note::kBadFragment: return "bad fragment";
    case Note::kMessageComplete: return "message complete";
    case Note::kMessageRepeat: return "message repeated";
    case Note::kBulkTaken: return "bulk data taken";
    case Note::kBulkDuplicate: return "bulk data duplicate";
    case Note::kBulkLate: return "bulk data late";
    case Note::kDroppedByFault: return "dropped (fault injection)";
  }
  return "?";
}

Mac wrong_mac_for(Mac right) {
  // Flip bits of the sixth octet: still unicast, never equal to the right one.
  return right ^ (Mac{0x5A} << 40);
}

// A first port of 0 is raised to 1, so the counter never hands out 0, which callers read as "no
// port".
Handshake::Handshake(Mac board_mac, Ipv4 board_ip, std::uint8_t first_printer_port)
    : mac_(board_mac), ip_(board_ip), next_port_(first_printer_port == 0 ? 1 : first_printer_port) {}

bool Handshake::addressed_to_us(std::span<const std::uint8_t> frame) const {
  // The destination MAC needs the first six bytes, so shorter frames are refused before
  // peek_dst_mac reads them.
  if (frame.size() < 6) return false;
  const Mac dst = peek_dst_mac(frame);
  if (dst != mac_ && dst != kBroadcastMac) return false;
  // Other traffic to our MAC (ARP, ICMP from the namespace's own stack) is not
  // ours to judge; a frame too short to tell is, and fails the frame checks.
  if (frame.size() > kOffIpProtocol) {
    // The IPv4 and protocol test runs only when the frame reaches the protocol byte; a shorter
    // frame sent to our MAC passes here and is then refused by parse_frame as invalid.
    const bool ipv4 = frame[kOffEtherType] == 0x08 && frame[kOffEtherType + 1] == 0x00;
    if (!ipv4 || frame[kOffIpProtocol] != kProtocol) return false;
  }
  return true;
}

Outcome Handshake::handle(std::span<const std::uint8_t> frame, const Faults& faults,
                          std::span<std::uint8_t> reply) {
  FrameView f;
  const ParseError err = parse_frame(frame, &f);
  if (err != ParseError::kNone) {
    Outcome o;
    o.kind = FrameKind::kInvalid;
    o.note = Note::kInvalidFrame;
    o.error = err;
    return o;
  }
  const SessionHeader& h = f.session;
  const bool control = h.frame_type == kTypeControl;
  // Flags must match exactly: a control frame with any extra flag bit falls through to kOther, and
  // a close request also needs kCloseTag.
  if (control && h.control_flags() == kFlagOpenRequest) return on_open(f, faults, reply);
  if (control && h.control_flags() == kFlagCloseRequest && h.tag == kCloseTag)
    return on_close(f, faults, reply);
  return Outcome{};  // kOther, not handled
}

Outcome Handshake::on_open(const FrameView& f, const Faults& faults, std::span<std::uint8_t> reply) {
  Outcome o;
  o.kind = FrameKind::kOpenRequest;
  if (f.dst_ip != ip_) {
    o.note = Note::kNotForThisIp;
    return o;
  }
  // The checks run in a fixed order, so the note names the first reason to ignore the request; an
  // ignored or silent open never touches the session table.
  if (f.session.host_port == 0) {
    o.note = Note::kBadHostPort;
    return o;
  }
  if (faults.ignore_first_open) {
    o.note = Note::kIgnoredFirstOpen;
    return o;
  }
  if (faults.silent) {
    o.note = Note::kSilent;
    return o;
  }

  std::uint8_t port = 0;
  // With p3_zero no session is recorded, and the reply and Outcome carry port 0.
  if (!faults.p3_zero) {
    // A repeated open from the same host port replaces that session.
    sessions_.erase({f.src_mac, f.session.host_port});
    port = allocate_port();
    if (port == 0) {
      o.note = Note::kNoFreePort;
      return o;
    }
    sessions_[{f.src_mac, f.session.host_port}] = Session{f.src_mac, f.session.host_port, port, f.src_ip};
  }
  o.reply_len = write_reply(f, faults, port, kFlagOpenReply, reply);
  // A zero length from write_reply leaves answer at kNone even though the note says answered.
  o.answer = o.reply_len ? Answer::kOpenReply : Answer::kNone;
  o.note = Note::kAnswered;
  o.printer_port = port;
  return o;
}

Outcome Handshake::on_close(const FrameView& f, const Faults& faults, std::span<std::uint8_t> reply) {
  Outcome o;
  o.kind = FrameKind::kCloseRequest;
  if (f.dst_ip != ip_) {
    o.note = Note::kNotForThisIp;
    return o;
  }
  // p1 of the request is the printer port the host holds. A close of a session
  // the board no longer knows (a repeated close whose reply was lost) is still
  // answered with that port, so the host can finish.
  const std::uint8_t port = f.session.printer_port;
  // The session is removed only if the host's key and its printer port both match; otherwise the
  // table is untouched but the close is still answered.
  auto it = sessions_.find({f.src_mac, f.session.host_port});
  if (it != sessions_.end() && it->second.printer_port == port) {
    // Removal happens before the silent and no-close-reply checks, so those faults still end the
    // session.
    sessions_.erase(it);
    o.session_removed = true;
  }
  o.printer_port = port;
  if (faults.silent) {
    o.note = Note::kSilent;
    return o;
  }
  if (faults.no_close_reply) {
    o.note = Note::kNoCloseReply;
    return o;
  }
  if (port == 0) {
    o.note = Note::kBadHostPort;
    return o;
  }
  o.reply_len = write_reply(f, faults, port, kFlagCloseReply, reply);
  o.answer = o.reply_len ? Answer::kCloseReply : Answer::kNone;
  o.note = Note::kAnswered;
  return o;
}

std::size_t Handshake::write_reply(const FrameView& req, const Faults& faults, std::uint8_t p3,
                                   std::uint8_t flags, std::span<std::uint8_t> reply) const {
  FrameAddress a;
  a.dst_mac = faults.wrong_dst_mac ? wrong_mac_for(req.src_mac) : req.src_mac;
  a.src_mac = faults.wrong_src_mac ? wrong_mac_for(mac_) : mac_;
  // The request's addresses are swapped; the source IP is the request's destination, which the
  // callers have already checked equals the board's IP.
  a.src_ip = req.dst_ip;
  a.dst_ip = req.src_ip;
  const std::uint8_t host_port = req.session.host_port;
  // The cast wraps: with wrong_p1, host port 255 is answered with p1 = 0.
  const std::uint8_t p1 = faults.wrong_p1 ? static_cast<std::uint8_t>(host_port + 1) : host_port;
  return build_control_frame(reply, a, SessionHeader::control(kTypeReply, p1, 0, p3, flags));
}

std::uint8_t Handshake::allocate_port() {
  // The 255 tries visit each port 1..255 once, starting at the counter. For example, next_port_
  // 0x21 held by a session moves on to 0x22; after 255 the counter wraps to 1, skipping 0. If
  // every port is held, 0 is returned.
  for (int tries = 0; tries < 255; ++tries) {
    const std::uint8_t candidate = next_port_;
    next_port_ = static_cast<std::uint8_t>(next_port_ == 255 ? 1 : next_port_ + 1);
    bool taken = false;
    // A linear scan of all sessions per candidate; a port is free only if no session holds it.
    for (const auto& [key, s] : sessions_) taken = taken || s.printer_port == candidate;
    if (!taken) return candidate;
  }
  return 0;
}

std::optional<Session> Handshake::find(Mac host_mac, std::uint8_t host_port) const {
  auto it = sessions_.find({host_mac, host_port});
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::vector<Session> Handshake::sessions() const {
  std::vector<Session> out;
  out.reserve(sessions_.size());
  for (const auto& [key, s] : sessions_) out.push_back(s);
  return out;
}

}  // namespace palvor::board
