// Fragment layout, fragment frames and reassembly of the board.
#include "board/board_fragments.h"

#include <algorithm>
#include <cstring>

namespace palvor::board {

// For example 5 bytes give 18, 19 give 20 and 20 stay 20; 0 gives 18.
std::uint32_t padded_fragment_length(std::uint32_t data_bytes) {
  if (data_bytes < kMinFragmentBytes) return kMinFragmentBytes;
  return data_bytes + (data_bytes & 1u);
}

FragmentLayout fragment_layout(std::uint64_t length) {
  FragmentLayout l;
  const std::uint64_t full = length / kFragmentBytes;
  const std::uint64_t rest = length % kFragmentBytes;
  // An exact multiple fills its last fragment: 2,944 bytes give 2 fragments of 1,472; otherwise
  // the remainder makes one more: 1,473 bytes give 2 with last_data 1, and 0 bytes give 1 with
  // last_data 0, padded to 18.
  if (length != 0 && rest == 0) {
    l.count = static_cast<std::uint32_t>(full);
    l.last_data = kFragmentBytes;
  } else {
    l.count = static_cast<std::uint32_t>(full + 1);
    l.last_data = static_cast<std::uint32_t>(rest);
  }
  l.last_padded = padded_fragment_length(l.last_data);
  return l;
}

std::size_t build_fragment(std::span<std::uint8_t> out, const FrameAddress& addr, const SessionHeader& h,
                           std::span<const std::uint8_t> data, bool last) {
  // Only the last fragment may be short; a last fragment of exactly 1,472 bytes is allowed.
  if (data.size() > kFragmentBytes || (!last && data.size() != kFragmentBytes)) return 0;
  const auto n = static_cast<std::uint32_t>(data.size());
  // Only the last fragment carries pad, and the IPv4 total length counts the padded size: 1 data
  // byte is carried as 18.
  const std::uint32_t carried = last ? padded_fragment_length(n) : n;
  const auto total = static_cast<std::uint16_t>(kIpHeaderLen + kSessionHeaderLen + carried);
  const std::size_t len = build_frame_headers(out, addr, h, total);
  if (len == 0) return 0;
  // For empty data the copy is skipped; the fill then writes the zero pad from kOffPayload+n up to
  // kOffPayload+carried.
  if (n != 0) std::memcpy(out.data() + kOffPayload, data.data(), n);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(kOffPayload + n),
            out.begin() + static_cast<std::ptrdiff_t>(kOffPayload + carried), std::uint8_t{0});
  return len;
}

std::vector<std::vector<std::uint8_t>> build_message_frames(const MessageAddress& to, std::uint8_t tag,
                                                            std::uint16_t id, std::span<const std::uint8_t> message) {
  std::vector<std::vector<std::uint8_t>> frames;
  // The size cap keeps the count at 255 or less, so index and count fit their one-byte session
  // fields.
  if (message.size() > kMaxMessageBytes) return frames;
  const FragmentLayout l = fragment_layout(message.size());
  frames.reserve(l.count);
  for (std::uint32_t i = 0; i < l.count; ++i) {
    const bool last = i + 1 == l.count;
    // Fragment i starts at i*1,472; only the last takes last_data bytes.
    const std::size_t at = static_cast<std::size_t>(i) * kFragmentBytes;
    const std::size_t n = last ? l.last_data : kFragmentBytes;
    SessionHeader h{kTypeMessage, to.host_port, tag, to.printer_port, static_cast<std::uint8_t>(i),
                    static_cast<std::uint8_t>(l.count), id};
    std::vector<std::uint8_t> f(kMaxFrameLen);
    const std::size_t len = build_fragment(f, to.frame, h, message.subspan(at, n), last);
    f.resize(len);
    frames.push_back(std::move(f));
  }
  return frames;
}

std::string_view to_string(FragmentStatus s) {
  switch (s) {
    case FragmentStatus::kTaken: return "taken";
    case FragmentStatus::kDuplicate: return "duplicate";
    case FragmentStatus::kComplete: return "complete";
    case FragmentStatus::kBad: return "bad";
  }
  return "?";
}

std::string_view to_string(FragmentFault f) {
  switch (f) {
    case FragmentFault::kNone: return "none";
    case FragmentFault::kZeroCount: return "fragment count 0";
    case FragmentFault::kIndexPastEnd: return "index past the count";
    case FragmentFault::kZeroId: return "message id 0";
    case FragmentFault::kBadTag: return "tag outside 1..254";
    case FragmentFault::kShortFragment: return "short fragment before the last";
    case FragmentFault::kBadLastLength: return "bad length of the last fragment";
    case FragmentFault::kCountChanged: return "fragment count changed";
  }
  return "?";
}

Reassembler::Reassembler(std::size_t max_partial, std::chrono::milliseconds idle_limit)
    : max_partial_(max_partial == 0 ? 1 : max_partial), idle_limit_(idle_limit) {}

FragmentFault Reassembler::check(const FragmentIn& f) {
  // Index is compared with count only after count is known nonzero.
  if (f.count == 0) return FragmentFault::kZeroCount;
  if (f.index >= f.count) return FragmentFault::kIndexPastEnd;
  if (f.id == 0) return FragmentFault::kZeroId;
  if (f.tag == 0 || f.tag == 0xFF) return FragmentFault::kBadTag;
  const std::size_t n = f.data.size();
  if (f.index + 1 < f.count) {
    if (n != kFragmentBytes) return FragmentFault::kShortFragment;
  } else if (n < kMinFragmentBytes || n > kFragmentBytes || (n & 1u) != 0) {
    return FragmentFault::kBadLastLength;
  }
  return FragmentFault::kNone;
}

AddResult Reassembler::add(const FragmentIn& f, Clock::time_point now) {
  AddResult r;
  r.fault = check(f);
  if (r.fault != FragmentFault::kNone) {
    r.status = FragmentStatus::kBad;
    return r;
  }
  const Key key{f.host_mac, f.host_port, f.frame_type, f.tag};
  auto [it, inserted] = entries_.try_emplace(key);
  Entry& e = it->second;
  // A new id on the same key restarts the entry; it counts as given up only while still partial,
  // and a completed marker is replaced without a count.
  if (!inserted && e.id != f.id) {
    if (!e.done) ++given_up_;  // the host has moved on to a new message on this tag
    e = Entry{};
    inserted = true;
  }
  if (inserted) {
    e.id = f.id;
    e.count = f.count;
    // Each fragment has a full 1,472-byte slot, so it is copied to index*1,472 in whatever order
    // the fragments arrive.
    e.data.assign(static_cast<std::size_t>(f.count) * kFragmentBytes, 0);
  } else if (e.count != f.count) {
    r.status = FragmentStatus::kBad;
    r.fault = FragmentFault::kCountChanged;
    return r;
  }
  // Refreshed even for duplicates, so arriving copies keep a partial from expiring.
  e.touched = now;
  if (e.have.test(f.index)) {
    r.status = FragmentStatus::kDuplicate;
    return r;
  }
  e.have.set(f.index);
  ++e.have_count;
  // Once done, copies only fill the bitmap; their bytes are not stored.
  if (!e.done) {
    std::memcpy(e.data.data() + static_cast<std::size_t>(f.index) * kFragmentBytes, f.data.data(), f.data.size());
    if (f.index + 1 == f.count) e.last_len = static_cast<std::uint32_t>(f.data.size());
  }
  if (e.have_count < e.count) {
    r.status = FragmentStatus::kTaken;
    // The cap is checked only when a new entry was started and is still partial; key shields that
    // entry from eviction.
    if (inserted) cap_partials(key);
    return r;
  }
  r.status = FragmentStatus::kComplete;
  // Read before done is set, so the first completion is not a repeat and each later one is.
  r.repeat = e.done;
  if (!e.done) {
    // Full slots plus the last fragment: count 2 with last_len 18 gives 1,472 + 18 = 1,490 bytes,
    // pad included.
    e.data.resize(static_cast<std::size_t>(e.count - 1) * kFragmentBytes + e.last_len);
    r.message = std::move(e.data);
    e.data = {};
    e.done = true;
  }
  // Watch for the next copy from scratch.
  e.have.reset();
  e.have_count = 0;
  return r;
}

void Reassembler::cap_partials(const Key& keep) {
  // Completed markers never count toward the cap and are never evicted; each round scans the map
  // for the partial touched longest ago, and stops when only keep is left.
  std::size_t partial = 0;
  for (const auto& [k, e] : entries_) partial += e.done ? 0 : 1;
  while (partial > max_partial_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.done || it->first == keep) continue;
      if (oldest == entries_.end() || it->second.touched < oldest->second.touched) oldest = it;
    }
    if (oldest == entries_.end()) break;
    entries_.erase(oldest);
    ++given_up_;
    --partial;
  }
}

std::size_t Reassembler::expire(Clock::time_point now) {
  std::size_t n = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Only partials expire, and only when idle strictly longer than the limit; completed markers
    // stay.
    if (!it->second.done && now - it->second.touched > idle_limit_) {
      it = entries_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  given_up_ += n;
  return n;
}

void Reassembler::drop_session(Mac host_mac, std::uint8_t host_port) {
  // Completed markers go too, so a resend with the same tag and id after the session reopens is
  // taken as a new message.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (std::get<0>(it->first) == host_mac && std::get<1>(it->first) == host_port)
      it = entries_.erase(it);
    else
      ++it;
  }
}

// Unlike expire and cap_partials, clear and drop_session leave given_up_ unchanged.
void Reassembler::clear() { entries_.clear(); }

std::size_t Reassembler::partial_count() const {
  std::size_t n = 0;
  for (const auto& [k, e] : entries_) n += e.done ? 0 : 1;
  return n;
}

}  // namespace palvor::board
