// The board's message and data handling: session check, reassembly, records,
// acknowledgements, replies and the hand-over of bulk frames to their blocks.
#include "board/board_protocol.h"

#include <algorithm>

namespace palvor::board {
namespace {

// Classifies only the data-path frame types. Control frames fall to kOther here and get their kind
// from the handshake or from note_dropped.
FrameKind kind_of(std::uint8_t frame_type) {
  switch (frame_type) {
    case kTypeCommand: return FrameKind::kCommand;
    case kTypeSwathCommand: return FrameKind::kSwathCommand;
    case kTypeBulk: return FrameKind::kBulkData;
    default: return FrameKind::kOther;
  }
}

// Matches when the message begins with kIdentityCommand, so a longer message with trailing bytes
// also counts.
bool is_identity_command(std::span<const std::uint8_t> m) {
  return m.size() >= kIdentityCommand.size() && std::equal(kIdentityCommand.begin(), kIdentityCommand.end(), m.begin());
}

// Addresses a reply back to the sender: its source MAC becomes the destination, and the frame's
// destination IP becomes the source IP.
FrameAddress back_to(const FrameView& f, Mac board_mac) { return FrameAddress{f.src_mac, board_mac, f.dst_ip, f.src_ip}; }

}  // namespace

BoardProtocol::BoardProtocol(Mac mac, Ipv4 ip, const Limits& limits)
    : mac_(mac),
      ip_(ip),
      limits_(limits),
      handshake_(mac, ip, limits.first_printer_port),
      reassembler_(limits.max_partial),
      bulk_(limits.max_block_bytes, limits.block_records, limits.kept_blocks) {}

// Statuses and the fallback are masked to two bits. The script applies only to messages numbered
// from the next seq onward, so late copies of earlier commands keep their old answer (see
// acknowledge).
void BoardProtocol::set_ack_script(std::vector<std::uint8_t> statuses, std::uint8_t then) {
  script_.assign(statuses.begin(), statuses.end());
  script_then_ = then & 3;
  script_from_seq_ = next_message_seq_;
}

// Pops the next scripted status, or returns script_then_ once the script is used up.
std::uint8_t BoardProtocol::next_status() {
  if (script_.empty()) return script_then_;
  const std::uint8_t s = script_.front() & 3;
  script_.pop_front();
  return s;
}

// Clears records, counts and bulk blocks, but not sessions, the tag/id counters or the remaining
// script. Resetting script_from_seq_ along with the seq makes a pending script apply to the next
// message.
void BoardProtocol::clear_records() {
  messages_.clear();
  next_message_seq_ = 0;
  script_from_seq_ = 0;
  counts_ = MessageCounts{};
  bulk_.clear();
  hooked_blocks_ = 0;
}

// Dispatches by p0: commands and swath commands go to on_message, bulk to on_bulk, and everything
// else to the handshake. silent_ keeps the latest silent setting for tick. After a message or bulk
// frame, replies for any newly closed blocks are collected.
Outcome BoardProtocol::handle(std::span<const std::uint8_t> frame, const Faults& faults, Clock::time_point now,
                              std::vector<OutFrame>& out) {
  FrameView f;
  const ParseError err = parse_frame(frame, &f);
  // A frame that fails to parse gets type 0, which is neither a command nor bulk, so it takes the
  // handshake path.
  const std::uint8_t type = err == ParseError::kNone ? f.session.frame_type : 0;
  silent_ = faults.silent;
  if (type == kTypeCommand || type == kTypeSwathCommand) {
    Outcome o = on_message(f, faults, now, out);
    replies_for_blocks(faults, out);  // a command may have closed the block on its tag
    return o;
  }
  if (type == kTypeBulk) {
    Outcome o = on_bulk(f, now);
    replies_for_blocks(faults, out);
    return o;
  }

  // Sized for the largest frame; only the first reply_len bytes are copied into the outgoing
  // frame.
  std::array<std::uint8_t, kMaxFrameLen> reply{};
  Outcome o = handshake_.handle(frame, faults, reply);
  if (o.reply_len != 0) {
    out.push_back(OutFrame{std::vector<std::uint8_t>(reply.begin(), reply.begin() + o.reply_len), false});
    o.reply_frames = 1;
  }
  // A session that ends or starts afresh takes its messages and blocks with it.
  if (err == ParseError::kNone && (o.session_removed || o.answer == Answer::kOpenReply))
    forget_session(f.src_mac, f.session.host_port, now);
  return o;
}

// Drops the session's partial messages and ends its blocks at now; completed message records are
// kept.
void BoardProtocol::forget_session(Mac mac, std::uint8_t port, Clock::time_point now) {
  reassembler_.drop_session(mac, port);
  bulk_.end_session(mac, port, now);
}

// A frame belongs to a session only if it is addressed to this board's IP, a session exists for
// the sender's MAC and host port, and its printer port is the one that session holds.
bool BoardProtocol::session_ok(const FrameView& f) const {
  if (f.dst_ip != ip_) return false;
  const auto s = handshake_.find(f.src_mac, f.session.host_port);
  return s && s->printer_port == f.session.printer_port;
}

// Searches newest first, so when several records share the key the latest one is returned. The
// cost is linear in the records kept.
MessageRecord* BoardProtocol::find_record(Mac mac, std::uint8_t port, std::uint8_t type, std::uint8_t tag,
                                          std::uint16_t id) {
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
    if (it->host_mac == mac && it->host_port == port && it->frame_type == type && it->tag == tag && it->id == id)
      return &*it;
  return nullptr;
}

Outcome BoardProtocol::on_message(const FrameView& f, const Faults& faults, Clock::time_point now,
                                  std::vector<OutFrame>& out) {
  Outcome o;
  o.kind = kind_of(f.session.frame_type);
  if (!session_ok(f)) {
    o.note = Note::kNoSession;
    ++counts_.no_session;
    return o;
  }
  const SessionHeader& h = f.session;
  // Partial messages are keyed by sender MAC, host port, type, tag and id, so interleaved messages
  // from different sessions or tags reassemble separately.
  FragmentIn in{f.src_mac, h.host_port, h.frame_type, h.tag, h.message_id, h.frag_index, h.frag_count, f.payload};
  AddResult r = reassembler_.add(in, now);
  switch (r.status) {
    case FragmentStatus::kBad:
      o.note = Note::kBadFragment;
      o.fragment_fault = r.fault;
      ++counts_.bad_fragments;
      return o;
    case FragmentStatus::kDuplicate:
      o.note = Note::kDuplicateFragment;
      ++counts_.duplicate_fragments;
      return o;
    case FragmentStatus::kTaken:
      o.note = Note::kFragmentTaken;
      return o;
    case FragmentStatus::kComplete:
      break;
  }
  const bool swath = h.frame_type == kTypeSwathCommand;
  // A repeat is a message the reassembler has already delivered whole. Only its copy count rises.
  // Swath commands are acknowledged again; plain commands get no second reply.
  if (r.repeat) {
    o.note = Note::kMessageRepeat;
    ++counts_.repeats;
    MessageRecord* rec = find_record(f.src_mac, h.host_port, h.frame_type, h.tag, h.message_id);
    if (rec != nullptr) ++rec->copies;
    if (swath) acknowledge(f, faults, now, rec, o, out);
    return o;
  }

  o.note = Note::kMessageComplete;
  MessageRecord rec;
  // seq numbers completed messages, not frames; acknowledge compares it with script_from_seq_.
  rec.seq = next_message_seq_++;
  rec.time = now;
  rec.host_mac = f.src_mac;
  rec.host_port = h.host_port;
  rec.frame_type = h.frame_type;
  rec.tag = h.tag;
  rec.id = h.message_id;
  rec.fragments = h.frag_count;
  rec.bytes = std::move(r.message);
  messages_.push_back(std::move(rec));
  while (messages_.size() > std::max<std::size_t>(limits_.message_records, 1)) messages_.pop_front();
  // Taken after trimming. Popping from the front of a deque leaves references to the remaining
  // elements valid, and the limit of at least 1 keeps the new record.
  MessageRecord& stored = messages_.back();

  // Both kinds tell the bulk store that data on this tag may follow; only a swath command supplies
  // a size, read from its header.
  BlockExpectation e;
  e.command_id = h.message_id;
  if (swath) {
    ++counts_.swath_commands;
    e.size = swath_header_size(stored.bytes);
    bulk_.expect(f.src_mac, h.host_port, h.tag, e, now);
    acknowledge(f, faults, now, &stored, o, out);
    // The swath reply hook runs only after an acknowledgement with status 0 was actually sent.
    if (o.answer == Answer::kAck && o.ack_status == 0) answer_swath(f, faults, stored, out);
  } else {
    ++counts_.commands;
    bulk_.expect(f.src_mac, h.host_port, h.tag, e, now);
    answer(f, faults, stored, o, out);
  }
  return o;
}

void BoardProtocol::acknowledge(const FrameView& f, const Faults& faults, Clock::time_point now,
                                MessageRecord* rec, Outcome& o, std::vector<OutFrame>& out) {
  if (faults.silent) return;
  const bool repeat = o.note == Note::kMessageRepeat;
  // A copy that crossed its command's last acknowledgement gets that answer
  // again, and neither the hook nor the script sees it.
  const bool crossed = repeat && rec != nullptr && !rec->statuses.empty() && now - rec->last_ack < kResendCrossing;
  // The status is chosen in this order: the ack hook, then the repeated answer for late or
  // crossing copies, then the script. For example, with script {1} and then 0, a new swath gets 1,
  // a copy arriving within kResendCrossing gets 1 again, and the next new one gets 0.
  std::optional<std::uint8_t> chosen;
  if (behaviour_.ack_hook && rec != nullptr && !crossed) chosen = behaviour_.ack_hook(*rec, repeat);
  // A late copy of a command from before the script (or one whose record is
  // gone) gets that command's answer again; the script is for what comes next.
  const bool before_script = repeat && (rec == nullptr || rec->seq < script_from_seq_);
  std::uint8_t status = 0;
  if (chosen)
    status = static_cast<std::uint8_t>(*chosen & 3);
  else if (before_script || crossed)
    status = rec != nullptr && !rec->statuses.empty() ? rec->statuses.back() : script_then_;
  else
    status = next_status();
  const SessionHeader& h = f.session;
  // p1 = the host's port, p2 = the tag acknowledged, p3 = the board's port, p4 = status.
  const SessionHeader ack{kTypeReply, h.host_port, h.tag, h.printer_port, status, 1,
                          static_cast<std::uint16_t>(kFlagAck << 8)};
  // The acknowledgement is a 60-byte control frame. Status is masked to 0..3 on every path, so it
  // indexes counts_.acks within range.
  std::vector<std::uint8_t> frame(kControlFrameLen);
  if (build_control_frame(frame, back_to(f, mac_), ack) == 0) return;
  out.push_back(OutFrame{std::move(frame), false});
  ++counts_.acks[status];
  if (rec != nullptr) {
    rec->statuses.push_back(status);
    rec->last_ack = now;
  }
  o.answer = Answer::kAck;
  o.ack_status = status;
  o.reply_len = kControlFrameLen;
  o.reply_frames = 1;
}

void BoardProtocol::answer(const FrameView& f, const Faults& faults, MessageRecord& rec, Outcome& o,
                           std::vector<OutFrame>& out) {
  // The reply source is the first that applies: the identity command, then the discovery settings,
  // then reply_hook, then echo. With none of them, no reply is sent.
  std::optional<std::vector<std::uint8_t>> reply;
  std::chrono::milliseconds hold{0};
  if (is_identity_command(rec.bytes)) {
    rec.identity = true;
    // Builds a zero-filled reply of the configured length with the identity word big-endian at
    // kIdentityWordOffset. A reply too short for one or both bytes simply omits them.
    std::vector<std::uint8_t> m(behaviour_.identity_reply_length, 0);
    if (m.size() > kIdentityWordOffset) m[kIdentityWordOffset] = static_cast<std::uint8_t>(behaviour_.identity >> 8);
    if (m.size() > kIdentityWordOffset + 1)
      m[kIdentityWordOffset + 1] = static_cast<std::uint8_t>(behaviour_.identity);
    reply = std::move(m);
  } else if (discovery_.on_command(rec.bytes, reply)) {
    // the search's identity command: answered (or not) by the discovery settings
  } else if (behaviour_.reply_hook) {
    reply = behaviour_.reply_hook(rec);
    hold = hook_hold();
  } else if (behaviour_.echo) {
    reply = rec.bytes;
  }
  // Hooks have already run even in silent mode; only the sending is skipped.
  if (!reply || faults.silent) return;
  if (reply->size() > kMaxMessageBytes) {
    ++counts_.reply_too_long;
    return;
  }
  // The index is remembered so that reply_len reports the size of the reply's first frame.
  const std::size_t first = out.size();
  const MessageAddress to{back_to(f, mac_), f.session.host_port, f.session.printer_port};
  const std::size_t n = send_message(to, *reply, out, &rec.reply_tag, &rec.reply_id, hold);
  if (n == 0) return;
  o.answer = Answer::kReply;
  o.reply_len = out[first].bytes.size();
  o.reply_frames = n;
  rec.reply_length = static_cast<std::uint32_t>(reply->size());
  ++counts_.replies;
}

void BoardProtocol::answer_swath(const FrameView& f, const Faults& faults, MessageRecord& rec,
                                 std::vector<OutFrame>& out) {
  // Runs the swath hook and its hold; too-long or silent replies are counted or skipped as in
  // answer, and the counts go to swath_replies.
  if (!behaviour_.swath_reply_hook) return;
  std::optional<std::vector<std::uint8_t>> reply = behaviour_.swath_reply_hook(rec);
  const std::chrono::milliseconds hold = hook_hold();
  if (!reply || faults.silent) return;
  if (reply->size() > kMaxMessageBytes) {
    ++counts_.reply_too_long;
    return;
  }
  const MessageAddress to{back_to(f, mac_), f.session.host_port, f.session.printer_port};
  if (send_message(to, *reply, out, &rec.reply_tag, &rec.reply_id, hold) == 0) return;
  rec.reply_length = static_cast<std::uint32_t>(reply->size());
  ++counts_.swath_replies;
}

std::chrono::milliseconds BoardProtocol::hook_hold() const {
  return behaviour_.hold_hook ? behaviour_.hold_hook() : std::chrono::milliseconds{0};
}

std::size_t BoardProtocol::send_message(const MessageAddress& to, std::span<const std::uint8_t> m,
                                        std::vector<OutFrame>& out, std::uint8_t* tag_out, std::uint16_t* id_out,
                                        std::chrono::milliseconds hold) {
  // The tag cycles 1..254 and the id cycles 1..65535, both skipping 0. They advance only when
  // frames were built, so a failed build reuses the same pair. For example, tag 254 is followed by
  // 1.
  const std::uint8_t tag = next_tag_;
  const std::uint16_t id = next_id_;
  auto frames = build_message_frames(to, tag, id, m);
  if (frames.empty()) return 0;
  next_tag_ = static_cast<std::uint8_t>(next_tag_ >= 254 ? 1 : next_tag_ + 1);
  next_id_ = static_cast<std::uint16_t>(next_id_ == 0xFFFF ? 1 : next_id_ + 1);
  if (tag_out != nullptr) *tag_out = tag;
  if (id_out != nullptr) *id_out = id;
  // Message frames are flagged true, whereas acknowledgements and handshake replies are flagged
  // false, and they carry the hook's hold.
  for (auto& fr : frames) out.push_back(OutFrame{std::move(fr), true, hold});
  return frames.size();
}

void BoardProtocol::replies_for_blocks(const Faults& faults, std::vector<OutFrame>& out) {
  const std::uint64_t closed = bulk_.closed();
  // hooked_blocks_ tracks how many closed blocks have been seen. It advances even without
  // block_hook, so blocks that close while no hook is set never get replies later.
  if (closed == hooked_blocks_) return;
  const std::uint64_t from = hooked_blocks_;
  hooked_blocks_ = closed;
  if (!behaviour_.block_hook) return;
  for (const BlockRecord& r : bulk_.records_since(from)) {
    if (behaviour_.block_data_hook && r.complete) behaviour_.block_data_hook(r, bulk_.data_view(r.seq));
    std::optional<std::vector<std::uint8_t>> reply = behaviour_.block_hook(r);
    const std::chrono::milliseconds hold = hook_hold();
    if (!reply || faults.silent) continue;
    // Replies go only to hosts whose session is still open, using that session's host IP and
    // printer port.
    const auto s = handshake_.find(r.host_mac, r.host_port);
    if (!s) continue;
    if (reply->size() > kMaxMessageBytes) {
      ++counts_.reply_too_long;
      continue;
    }
    const MessageAddress to{FrameAddress{r.host_mac, mac_, ip_, s->host_ip}, r.host_port, s->printer_port};
    if (send_message(to, *reply, out, nullptr, nullptr, hold) != 0) ++counts_.block_replies;
  }
}

Outcome BoardProtocol::on_bulk(const FrameView& f, Clock::time_point now) {
  Outcome o;
  o.kind = FrameKind::kBulkData;
  o.keep_bytes = false;
  if (!session_ok(f)) {
    o.note = Note::kNoSession;
    ++counts_.no_session;
    return o;
  }
  // p4..p7 hold the offset halved. For example, a data_offset of 0x300 gives byte offset 0x600
  // (1536). A frame counts as full only when its IPv4 total length is 1500.
  const std::uint64_t offset = static_cast<std::uint64_t>(f.session.data_offset()) * 2;
  const bool full = f.ip_total_len == kFullIpTotalLen;
  switch (bulk_.add(f.src_mac, f.session.host_port, f.session.tag, offset, f.payload, full, now)) {
    case BulkTake::kTaken: o.note = Note::kBulkTaken; break;
    case BulkTake::kDuplicate: o.note = Note::kBulkDuplicate; break;
    case BulkTake::kLate: o.note = Note::kBulkLate; break;
  }
  return o;
}

// Classifies a frame the board does not handle, for the log, and sends no answer. Control frames
// are split into open and close requests by p7, with p2 also required for close. Dropped bulk data
// is still reported to the bulk store when its session is valid.
Outcome BoardProtocol::note_dropped(std::span<const std::uint8_t> frame, Clock::time_point now) {
  Outcome o;
  o.note = Note::kDroppedByFault;
  FrameView f;
  o.error = parse_frame(frame, &f);
  if (o.error != ParseError::kNone) {
    o.kind = FrameKind::kInvalid;
    return o;
  }
  const std::uint8_t type = f.session.frame_type;
  o.kind = kind_of(type);
  if (type == kTypeControl) {
    const std::uint8_t flags = f.session.control_flags();
    if (flags == kFlagOpenRequest) o.kind = FrameKind::kOpenRequest;
    if (flags == kFlagCloseRequest && f.session.tag == kCloseTag) o.kind = FrameKind::kCloseRequest;
  }
  if (type == kTypeBulk) {
    o.keep_bytes = false;
    if (session_ok(f))
      bulk_.note_dropped(f.src_mac, f.session.host_port, f.session.tag,
                         static_cast<std::uint64_t>(f.session.data_offset()) * 2, f.payload, now);
  }
  return o;
}

// Expires stale partial messages and ticks the bulk store, then sends replies for blocks that
// closed on time alone. It uses the silent setting of the last handled frame.
void BoardProtocol::tick(Clock::time_point now, std::vector<OutFrame>& out) {
  reassembler_.expire(now);
  bulk_.tick(now);
  Faults f;
  f.silent = silent_;
  replies_for_blocks(f, out);
}

}  // namespace palvor::board
