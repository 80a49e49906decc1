// Bulk data on the board: blocks of frames of type 0x82, each placed at its
// DataOffset x 2 in the block of its tag, checked by byte count and reported
// with a hash.
//
// One state per (host MAC, host port, tag). A command message on a tag closes
// the block open there and says what the next block on it expects: its size
// comes from the test when one is set, else from the swath header the command
// carries (command 9, `DataSize` at byte 4), else from the block's short last
// fragment. A block is opened by its first frame and closed when every byte of
// its size is held (complete), when the next command arrives on its tag, after
// kBlockIdleLimit without a frame, on a flush, or when its session ends. Only a
// block whose every byte arrived, with no copy disagreeing with the bytes held and
// nothing beyond its end, is reported complete; everything else is reported with
// the bytes it got. A block whose size is known from nothing but a full last
// fragment cannot be proved whole and is reported incomplete.
//
// Copies of a frame (duplicates, resends) are tolerated: bytes already held are
// compared, not counted again. After a block closes, a frame at offset 0 whose
// bytes differ from the closed block's first fragment starts the next block on
// the tag (blocks sent back to back); other frames are late copies of the closed
// block and change nothing.
//
// Coverage is a set of byte intervals, so frames may come in any order; in order
// they extend one interval in place. Block buffers grow with the bytes that
// arrive (never zero-filled ahead for an announced size), are capped per block
// (max_block_bytes) and as a whole over the open blocks (max_open_bytes; a block
// that would pass it is dropped and reported too large), and are recycled; the
// bytes of the newest complete blocks are kept for tests. A block of unknown size
// whose short last fragment ends before bytes already held is damaged, never
// complete.
// Not thread-safe: the board's protocol owns it under the board's lock.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "board/board_frames.h"

namespace palvor::board {

inline constexpr std::chrono::milliseconds kBlockIdleLimit{1000};
inline constexpr std::uint64_t kDefaultMaxBlockBytes = 64ull << 20;
// What all open blocks together may hold.
inline constexpr std::uint64_t kDefaultMaxOpenBytes = 2 * kDefaultMaxBlockBytes;
inline constexpr std::size_t kDefaultBlockRecords = 4096;
inline constexpr std::size_t kDefaultKeptBlocks = 2;

// FNV-1a 64 over the bytes taken as 8-byte little-endian words (the last 0..7
// bytes one by one), with the length mixed in at the end.
std::uint64_t block_hash(std::span<const std::uint8_t> bytes);

enum class SizeSource : std::uint8_t { kTest, kSwathHeader, kLastFragment, kUnknown };
std::string_view to_string(SizeSource s);

enum class BlockEnd : std::uint8_t { kComplete, kNextCommand, kIdle, kFlush, kSessionEnd };
std::string_view to_string(BlockEnd e);

struct BlockRecord {
  std::uint64_t seq = 0;            // 0, 1, 2 ... in order of closing
  Mac host_mac = 0;
  std::uint8_t host_port = 0;
  std::uint8_t tag = 0;
  std::uint16_t command_id = 0;     // id of the command that announced the block (0: none)
  SizeSource size_source = SizeSource::kUnknown;
  std::uint64_t size = 0;           // the block's length (when known)
  std::uint64_t bytes = 0;          // distinct bytes received within the block
  std::uint64_t frames = 0;         // frames taken, copies included
  std::uint64_t duplicate_frames = 0;
  std::uint64_t dropped_frames = 0; // frames of this block dropped by the board's own fault injection
  bool complete = false;
  bool conflict = false;            // a copy disagreed with the bytes held
  bool overrun = false;             // a frame reached beyond the block's size
  bool too_large = false;           // beyond max_block_bytes or the budget of open blocks: not held, never complete
  std::uint64_t hash = 0;           // block_hash of the block when complete, else 0
  BlockEnd end = BlockEnd::kIdle;
  std::chrono::steady_clock::time_point first, last;  // first and last frame
};

struct BlockExpectation {
  std::optional<std::uint64_t> size;  // from the swath header
  std::uint16_t command_id = 0;
};

// The swath header's `DataSize` when the message is a swath-create command
// (bytes 0-1 = 0x09 0x47, at least 8 bytes).
std::optional<std::uint64_t> swath_header_size(std::span<const std::uint8_t> message);

enum class BulkTake : std::uint8_t { kTaken, kDuplicate, kLate };

class BulkTracker {
public:
  using Clock = std::chrono::steady_clock;

  explicit BulkTracker(std::uint64_t max_block_bytes = kDefaultMaxBlockBytes,
                       std::size_t record_capacity = kDefaultBlockRecords,
                       std::size_t kept_blocks = kDefaultKeptBlocks,
                       std::uint64_t max_open_bytes = kDefaultMaxOpenBytes);

  // The size every new block takes from the test (empty: from the command or the frames).
  void set_block_size(std::optional<std::uint64_t> size) { size_override_ = size; }
  std::optional<std::uint64_t> block_size() const { return size_override_; }
  void set_kept_blocks(std::size_t n);

  // A new command message on the tag.
  void expect(Mac mac, std::uint8_t port, std::uint8_t tag, const BlockExpectation& e, Clock::time_point now);
  // One bulk frame: its byte offset (DataOffset x 2), its data (IPv4 total length -
  // 28 bytes) and whether it is a full frame (total length 1500).
  BulkTake add(Mac mac, std::uint8_t port, std::uint8_t tag, std::uint64_t offset,
               std::span<const std::uint8_t> data, bool full, Clock::time_point now);
  // A bulk frame the board's fault injection threw away, charged to its block.
  void note_dropped(Mac mac, std::uint8_t port, std::uint8_t tag, std::uint64_t offset,
                    std::span<const std::uint8_t> data, Clock::time_point now);
  void tick(Clock::time_point now);   // closes blocks idle past the limit
  void flush(Clock::time_point now);  // closes every open block
  void end_session(Mac mac, std::uint8_t port, Clock::time_point now);
  void clear();

  std::vector<BlockRecord> records() const { return {records_.begin(), records_.end()}; }
  // The records of the blocks closed as seq or later (those still kept).
  std::vector<BlockRecord> records_since(std::uint64_t seq) const;
  std::size_t open_blocks() const;
  std::uint64_t open_bytes() const { return open_bytes_; }  // held by open blocks
  std::uint64_t closed() const { return closed_; }
  std::uint64_t completed() const { return completed_; }
  std::uint64_t late_frames() const { return late_; }
  // The bytes of a complete block, while it is among the newest kept.
  std::optional<std::vector<std::uint8_t>> data(std::uint64_t seq) const;
  // The same without a copy: valid until the next frame or setting changes the tracker.
  std::span<const std::uint8_t> data_view(std::uint64_t seq) const;

private:
  using Key = std::tuple<Mac, std::uint8_t, std::uint8_t>;
  struct Open {
    BlockRecord rec;
    std::vector<std::uint8_t> data;
    std::map<std::uint64_t, std::uint64_t> covered;  // start -> end
    std::optional<std::uint64_t> end_hint;           // end of a short last fragment (size unknown)
    std::optional<std::uint64_t> first_print;        // block_hash of the frame at offset 0
    bool zero_seen = false;                          // the fragment of a block of 0 bytes came
  };
  struct TagState {
    BlockExpectation expectation;
    std::optional<Open> open;
    bool closed_before = false;
    std::optional<std::uint64_t> closed_first_print;
  };

  TagState& state(Mac mac, std::uint8_t port, std::uint8_t tag);
  Open* route(TagState& t, const Key& key, std::uint64_t offset, std::span<const std::uint8_t> data,
              Clock::time_point now);
  void open_block(TagState& t, const Key& key, Clock::time_point now);
  bool hold(Open& b, std::uint64_t end, std::uint64_t cap);
  void place(Open& b, std::uint64_t offset, std::span<const std::uint8_t> data, bool full);
  void check_complete(TagState& t, Clock::time_point now);
  void close(TagState& t, BlockEnd end, Clock::time_point now);

  std::uint64_t max_block_bytes_;
  std::uint64_t max_open_bytes_;
  std::uint64_t open_bytes_ = 0;
  std::size_t record_capacity_;
  std::size_t kept_blocks_;
  std::optional<std::uint64_t> size_override_;
  std::map<Key, TagState> tags_;
  TagState* cached_ = nullptr;
  Key cached_key_{};
  std::deque<BlockRecord> records_;
  std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> kept_;
  std::vector<std::uint8_t> spare_;
  std::uint64_t closed_ = 0;
  std::uint64_t completed_ = 0;
  std::uint64_t late_ = 0;
};

}  // namespace palvor::board
