// Bulk blocks of the board: routing of frames to blocks, placement with copy
// checks, completion and the block records.
#include "board/board_bulk.h"

#include "board/board_fragments.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace palvor::board {
namespace {

constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

// Builds a 64-bit value from p[0..7] with p[0] as the lowest byte: the loop starts at p[7] and
// shifts it up each time, so bytes 01 02 00 00 00 00 00 00 give 0x0201.
std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Only a size set by the test or taken from the swath header counts as known ahead; a size learnt
// from a short last fragment is written only at completion, so until then place() takes the
// unknown-size path.
bool size_known(const BlockRecord& r) {
  return r.size_source == SizeSource::kTest || r.size_source == SizeSource::kSwathHeader;
}

}  // namespace

// Each whole 8-byte word is one xor-and-multiply round and each of the 0..7 tail bytes one more;
// the final length round keeps an empty span and a single zero byte from hashing alike.
std::uint64_t block_hash(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = kFnvOffset;
  const std::size_t words = bytes.size() / 8;
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < words; ++i, p += 8) {
    h ^= le64(p);
    h *= kFnvPrime;
  }
  for (std::size_t i = words * 8; i < bytes.size(); ++i) {
    h ^= bytes[i];
    h *= kFnvPrime;
  }
  h ^= static_cast<std::uint64_t>(bytes.size());
  h *= kFnvPrime;
  return h;
}

std::string_view to_string(SizeSource s) {
  switch (s) {
    case SizeSource::kTest: return "set by the test";
    case SizeSource::kSwathHeader: return "swath header";
    case SizeSource::kLastFragment: return "short last fragment";
    case SizeSource::kUnknown: return "unknown";
  }
  return "?";
}

std::string_view to_string(BlockEnd e) {
  switch (e) {
    case BlockEnd::kComplete: return "complete";
    case BlockEnd::kNextCommand: return "next command";
    case BlockEnd::kIdle: return "idle";
    case BlockEnd::kFlush: return "flush";
    case BlockEnd::kSessionEnd: return "session end";
  }
  return "?";
}

std::optional<std::uint64_t> swath_header_size(std::span<const std::uint8_t> message) {
  // The 8-byte minimum makes bytes 4-7 readable; they are read little-endian, so bytes 00 10 00 00
  // give a DataSize of 4096.
  if (message.size() < 8 || message[0] != 0x09 || message[1] != 0x47) return std::nullopt;
  return static_cast<std::uint64_t>(message[4]) | static_cast<std::uint64_t>(message[5]) << 8 |
         static_cast<std::uint64_t>(message[6]) << 16 | static_cast<std::uint64_t>(message[7]) << 24;
}

// A record capacity of 0 is raised to 1, so close() always keeps at least the newest block record.
BulkTracker::BulkTracker(std::uint64_t max_block_bytes, std::size_t record_capacity, std::size_t kept_blocks,
                         std::uint64_t max_open_bytes)
    : max_block_bytes_(max_block_bytes),
      max_open_bytes_(max_open_bytes),
      record_capacity_(record_capacity == 0 ? 1 : record_capacity),
      kept_blocks_(kept_blocks) {}

// Shrinking drops the bytes of the oldest kept blocks at once; their block records stay.
void BulkTracker::set_kept_blocks(std::size_t n) {
  kept_blocks_ = n;
  while (kept_.size() > kept_blocks_) kept_.pop_front();
}

// Consecutive frames mostly share one tag, so the last state looked up is cached. The pointer
// stays valid because map nodes do not move on insert; end_session() and clear() erase nodes and
// therefore reset it. A key not seen before gets a fresh state.
BulkTracker::TagState& BulkTracker::state(Mac mac, std::uint8_t port, std::uint8_t tag) {
  const Key key{mac, port, tag};
  if (cached_ != nullptr && cached_key_ == key) return *cached_;
  cached_ = &tags_[key];  // map nodes stay put until erased
  cached_key_ = key;
  return *cached_;
}

void BulkTracker::expect(Mac mac, std::uint8_t port, std::uint8_t tag, const BlockExpectation& e,
                         Clock::time_point now) {
  TagState& t = state(mac, port, tag);
  // A new command ends the block open on the tag, then sets what the next block expects. It also
  // forgets the closed block, so the next frame at any offset opens a block instead of being taken
  // as a late copy.
  if (t.open) close(t, BlockEnd::kNextCommand, now);
  t.expectation = e;
  t.closed_before = false;
  t.closed_first_print.reset();
}

void BulkTracker::open_block(TagState& t, const Key& key, Clock::time_point now) {
  Open b;
  b.rec.host_mac = std::get<0>(key);
  b.rec.host_port = std::get<1>(key);
  b.rec.tag = std::get<2>(key);
  b.rec.command_id = t.expectation.command_id;
  b.rec.first = now;
  b.rec.last = now;
  std::optional<std::uint64_t> size;
  // The test's size wins over the swath header's; with neither, size stays 0 and the source
  // unknown. An announced size over max_block_bytes marks the block too large, and hold() then
  // stores nothing for it.
  if (size_override_) {
    size = size_override_;
    b.rec.size_source = SizeSource::kTest;
  } else if (t.expectation.size) {
    size = t.expectation.size;
    b.rec.size_source = SizeSource::kSwathHeader;
  }
  if (size) {
    b.rec.size = *size;
    if (*size > max_block_bytes_) b.rec.too_large = true;
  }
  // The buffer grows as frames arrive (hold()); a recycled one keeps its capacity.
  b.data = std::move(spare_);
  // spare_ is reset so its moved-from state is defined; clear() keeps the recycled capacity but
  // empties the buffer.
  spare_ = {};
  b.data.clear();
  t.open = std::move(b);
}

// Grows the buffer to at least `end` by doubling, never past `cap`: with 2900 bytes held, end 4400
// and cap 10000, it grows to min(10000, max(4400, 5800)) = 5800. Only the growth is charged to the
// open-block budget. Returns false when the block can hold nothing more.
bool BulkTracker::hold(Open& b, std::uint64_t end, std::uint64_t cap) {
  if (b.rec.too_large) return false;
  if (b.data.size() >= end) return true;
  const std::uint64_t grown = std::min(cap, std::max<std::uint64_t>(end, b.data.size() * 2));
  const std::uint64_t more = grown - b.data.size();
  if (open_bytes_ + more > max_open_bytes_) {
    // Over the budget of all open blocks: this block is no longer held.
    b.rec.too_large = true;
    open_bytes_ -= b.data.size();
    b.data = {};
    return false;
  }
  b.data.resize(static_cast<std::size_t>(grown), 0);
  open_bytes_ += more;
  return true;
}

BulkTracker::Open* BulkTracker::route(TagState& t, const Key& key, std::uint64_t offset,
                                      std::span<const std::uint8_t> data, Clock::time_point now) {
  // An open block takes every frame. After a close, only a frame at offset 0 whose hash differs
  // from the closed block's first fragment opens the next block; nullptr marks a late copy. With
  // no earlier close on the tag, any frame opens a block.
  if (t.open) return &*t.open;
  if (t.closed_before) {
    if (offset != 0) return nullptr;
    if (t.closed_first_print && *t.closed_first_print == block_hash(data)) return nullptr;
  }
  open_block(t, key, now);
  return &*t.open;
}

void BulkTracker::place(Open& b, std::uint64_t offset, std::span<const std::uint8_t> data, bool full) {
  BlockRecord& r = b.rec;
  const std::uint64_t a = offset;
  const std::uint64_t e_frame = offset + data.size();
  std::uint64_t limit = 0;  // bytes of the block held in b.data
  // For a known size, a frame ending past the padded end of the last fragment is an overrun. Bytes
  // are stored only up to the size, and only when the frame starts inside it; otherwise limit
  // stays 0 and nothing is copied.
  if (size_known(r)) {
    // The last fragment may carry pad bytes behind the block's end, and nothing else may.
    const FragmentLayout l = fragment_layout(r.size);
    const std::uint64_t padded_end = static_cast<std::uint64_t>(l.count - 1) * kFragmentBytes + l.last_padded;
    if (e_frame > padded_end) r.overrun = true;
    const std::uint64_t want = std::min(e_frame, r.size);
    limit = a < want && hold(b, want, r.size) ? r.size : 0;
  } else {
    // Without a known size, a short frame marks where the block ends. A second short frame with
    // another end, or bytes already held past that end, set overrun.
    if (!full) {
      if (b.end_hint && *b.end_hint != e_frame) r.overrun = true;
      // Bytes already held past the end this short frame gives: not one block.
      if (!b.covered.empty() && b.covered.rbegin()->second > e_frame) r.overrun = true;
      if (!b.end_hint) b.end_hint = e_frame;
    }
    if (b.end_hint && e_frame > *b.end_hint) r.overrun = true;
    if (e_frame > max_block_bytes_) r.too_large = true;
    limit = hold(b, e_frame, max_block_bytes_) ? e_frame : 0;
  }
  // Each frame at offset 0 replaces first_print, so the latest copy wins. close() hands it to the
  // tag so route() can tell a resend of this block's first frame from the start of a new block.
  if (a == 0) b.first_print = block_hash(data);
  const std::uint64_t e = std::min(e_frame, limit);
  if (a >= e) {
    // Nothing to hold: the one fragment of a block of 0 bytes, or a frame beyond the end.
    if (a == 0 && size_known(r) && r.size == 0) {
      // In a block of 0 bytes the single fragment is its only evidence, so any further sighting of
      // it counts as a duplicate.
      if (b.zero_seen) ++r.duplicate_frames;
      b.zero_seen = true;
    }
    return;
  }
  const std::uint8_t* src = data.data();
  std::uint8_t* dst = b.data.data();

  // Fast path: the frame continues the interval that ends where it starts.
  auto it = b.covered.upper_bound(a);
  if (it != b.covered.begin()) {
    auto p = std::prev(it);
    if (p->second == a && (it == b.covered.end() || it->first >= e)) {
      std::memcpy(dst + a, src, static_cast<std::size_t>(e - a));
      p->second = e;
      r.bytes += e - a;
      // Joins a neighbour that starts exactly at e, so intervals stay disjoint and never touch:
      // {0→1472, 2944→4416} plus frame [1472,2944) becomes {0→4416}. The fast path adds at least
      // one byte, so it never counts a duplicate.
      if (it != b.covered.end() && it->first == e) {
        p->second = it->second;
        b.covered.erase(it);
      }
      return;
    }
    // When that interval overlaps a, the comparison walk starts from it.
    if (p->second > a) it = p;
  }
  // General case: compare what is held, copy the gaps, merge the interval.
  std::uint64_t fresh = 0;
  std::uint64_t pos = a;
  // Gaps are copied and counted as fresh, and overlapped bytes are compared with memcmp. A
  // mismatch sets conflict but keeps the bytes already held, so the first copy wins.
  for (auto c = it; pos < e;) {
    if (c == b.covered.end() || c->first >= e) {
      std::memcpy(dst + pos, src + (pos - a), static_cast<std::size_t>(e - pos));
      fresh += e - pos;
      pos = e;
      break;
    }
    if (c->first > pos) {
      std::memcpy(dst + pos, src + (pos - a), static_cast<std::size_t>(c->first - pos));
      fresh += c->first - pos;
      pos = c->first;
    }
    const std::uint64_t held_end = std::min(c->second, e);
    if (held_end > pos && std::memcmp(dst + pos, src + (pos - a), static_cast<std::size_t>(held_end - pos)) != 0)
      r.conflict = true;
    pos = std::max(pos, held_end);
    ++c;
  }
  r.bytes += fresh;
  if (fresh == 0) ++r.duplicate_frames;
  std::uint64_t s = a;
  std::uint64_t en = e;
  // Every interval that overlaps or touches [a,e) is replaced by their union: {0→100, 200→300}
  // plus frame [50,250) becomes {0→300}.
  auto m = b.covered.upper_bound(a);
  if (m != b.covered.begin() && std::prev(m)->second >= a) m = std::prev(m);
  while (m != b.covered.end() && m->first <= en) {
    s = std::min(s, m->first);
    en = std::max(en, m->second);
    m = b.covered.erase(m);
  }
  b.covered.emplace(s, en);
}

void BulkTracker::check_complete(TagState& t, Clock::time_point now) {
  Open& b = *t.open;
  BlockRecord& r = b.rec;
  // A damaged block is never completed here; it ends only on the next command, idle, flush or
  // session end.
  if (r.too_large || r.overrun || r.conflict) return;
  const bool whole_from_zero = b.covered.size() == 1 && b.covered.begin()->first == 0;
  if (size_known(r)) {
    // Whole means one interval from 0 that reaches the size; a block of 0 bytes needs its fragment
    // seen instead.
    const bool whole = r.size == 0 ? b.zero_seen : whole_from_zero && b.covered.begin()->second >= r.size;
    if (!whole) return;
  } else {
    // With an unknown size, the block completes when one interval from 0 reaches the short
    // fragment's end, which then becomes the size.
    if (!b.end_hint || !whole_from_zero || b.covered.begin()->second < *b.end_hint) return;
    r.size = *b.end_hint;
    r.size_source = SizeSource::kLastFragment;
  }
  // Doubling may have grown the buffer past the size, so it is trimmed and the excess returned to
  // the open-byte budget.
  open_bytes_ -= b.data.size() - r.size;
  b.data.resize(static_cast<std::size_t>(r.size));
  r.complete = true;
  close(t, BlockEnd::kComplete, now);
}

BulkTake BulkTracker::add(Mac mac, std::uint8_t port, std::uint8_t tag, std::uint64_t offset,
                          std::span<const std::uint8_t> data, bool full, Clock::time_point now) {
  TagState& t = state(mac, port, tag);
  Open* b = route(t, Key{mac, port, tag}, offset, data, now);
  // Late frames are counted only in late_, not in any block record.
  if (b == nullptr) {
    ++late_;
    return BulkTake::kLate;
  }
  // place() signals a duplicate only by raising duplicate_frames, so the count is compared before
  // and after.
  const std::uint64_t dups = b->rec.duplicate_frames;
  ++b->rec.frames;
  b->rec.last = now;
  place(*b, offset, data, full);
  const bool duplicate = b->rec.duplicate_frames != dups;
  // May close the block on this very frame.
  check_complete(t, now);
  return duplicate ? BulkTake::kDuplicate : BulkTake::kTaken;
}

void BulkTracker::note_dropped(Mac mac, std::uint8_t port, std::uint8_t tag, std::uint64_t offset,
                               std::span<const std::uint8_t> data, Clock::time_point now) {
  TagState& t = state(mac, port, tag);
  // Routes as add() does, so a dropped frame can open a block, but it stores no bytes. A frame
  // that would be late is not charged anywhere.
  Open* b = route(t, Key{mac, port, tag}, offset, data, now);
  if (b == nullptr) return;
  ++b->rec.dropped_frames;
  b->rec.last = now;
}

void BulkTracker::close(TagState& t, BlockEnd end, Clock::time_point now) {
  (void)now;
  Open& b = *t.open;
  BlockRecord r = b.rec;
  r.end = end;
  // An incomplete block without a known size reports the short fragment's end, or 0, as its size.
  if (!r.complete && !size_known(r)) {
    r.size = b.end_hint.value_or(0);
    r.size_source = SizeSource::kUnknown;
  }
  open_bytes_ -= b.data.size();
  std::vector<std::uint8_t> data = std::move(b.data);
  if (r.complete) {
    // Only a complete block is hashed, and only over its first `size` bytes.
    r.hash = block_hash(std::span<const std::uint8_t>(data.data(), static_cast<std::size_t>(r.size)));
    ++completed_;
  }
  r.seq = closed_++;
  // Buffers that are not kept, and those pushed out of kept_, become the spare when their capacity
  // is larger. open_block() therefore reuses the largest buffer seen.
  if (r.complete && kept_blocks_ > 0) {
    kept_.emplace_back(r.seq, std::move(data));
    while (kept_.size() > kept_blocks_) {
      if (kept_.front().second.capacity() > spare_.capacity()) spare_ = std::move(kept_.front().second);
      kept_.pop_front();
    }
  } else if (data.capacity() > spare_.capacity()) {
    spare_ = std::move(data);
  }
  records_.push_back(r);
  while (records_.size() > record_capacity_) records_.pop_front();
  // The tag remembers the closed block and its first fragment's hash for route().
  t.closed_before = true;
  t.closed_first_print = b.first_print;
  t.open.reset();
}

void BulkTracker::tick(Clock::time_point now) {
  // Idle time runs from the block's last frame, taken or dropped.
  for (auto& [key, t] : tags_)
    if (t.open && now - t.open->rec.last > kBlockIdleLimit) close(t, BlockEnd::kIdle, now);
}

void BulkTracker::flush(Clock::time_point now) {
  for (auto& [key, t] : tags_)
    if (t.open) close(t, BlockEnd::kFlush, now);
}

void BulkTracker::end_session(Mac mac, std::uint8_t port, Clock::time_point now) {
  for (auto it = tags_.begin(); it != tags_.end();) {
    // The session's tag states are erased outright, so its next frames start with no memory of
    // closed blocks.
    if (std::get<0>(it->first) == mac && std::get<1>(it->first) == port) {
      if (it->second.open) close(it->second, BlockEnd::kSessionEnd, now);
      it = tags_.erase(it);
    } else {
      ++it;
    }
  }
  cached_ = nullptr;
}

void BulkTracker::clear() {
  // Forgets everything without producing records; the size override, the kept-block setting and
  // the spare buffer remain.
  tags_.clear();
  cached_ = nullptr;
  records_.clear();
  kept_.clear();
  open_bytes_ = 0;
  closed_ = completed_ = late_ = 0;
}

std::size_t BulkTracker::open_blocks() const {
  std::size_t n = 0;
  for (const auto& [key, t] : tags_) n += t.open ? 1 : 0;
  return n;
}

std::vector<BlockRecord> BulkTracker::records_since(std::uint64_t seq) const {
  auto it = records_.end();
  while (it != records_.begin() && std::prev(it)->seq >= seq) --it;
  return {it, records_.end()};
}

std::span<const std::uint8_t> BulkTracker::data_view(std::uint64_t seq) const {
  // A kept block of 0 bytes also yields an empty span, just as an unknown seq does; data() tells
  // the two apart.
  for (const auto& [s, bytes] : kept_)
    if (s == seq) return bytes;
  return {};
}

std::optional<std::vector<std::uint8_t>> BulkTracker::data(std::uint64_t seq) const {
  for (const auto& [s, bytes] : kept_)
    if (s == seq) return bytes;
  return std::nullopt;
}

}  // namespace palvor::board
