// The board's bulk blocks: placement at DataOffset x 2 in any order, copies,
// completion by size from the test, the swath header or the short last fragment,
// and the cases that must never be reported complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board_bulk.h"
#include "board/board_fragments.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Mac kHost = 0x0100'0000'0002ull;
constexpr std::uint8_t kPort = 3;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(BoardBlockHash, GoldenValues) {
  // FNV-1a 64 over little-endian words, then the length; worked out apart from the code.
  Bytes twenty(20);
  for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(block_hash(Bytes{}), 0xAF63BD4C8601B7DFull);
  EXPECT_EQ(block_hash(text("a")), 0x089BE307B544F397ull);
  EXPECT_EQ(block_hash(text("abcdefgh")), 0xE8F7192949DAB24Cull);
  EXPECT_EQ(block_hash(text("abcdefghi")), 0xB7DBAA287FB4FA62ull);
  EXPECT_EQ(block_hash(twenty), 0xEC620AD0C7FDA9E1ull);
  EXPECT_NE(block_hash(Bytes(8, 0)), block_hash(Bytes(16, 0)));
}

TEST(BoardBlockHash, SwathHeaderSize) {
  Bytes h(1408, 0);
  h[0] = 0x09;
  h[1] = 0x47;
  h[4] = 0x00;
  h[5] = 0x00;
  h[6] = 0x10;
  h[7] = 0x00;
  EXPECT_EQ(swath_header_size(h), 1u << 20);
  h[1] = 0x46;
  EXPECT_FALSE(swath_header_size(h).has_value());
  EXPECT_FALSE(swath_header_size(Bytes{0x09, 0x47, 0, 0, 1}).has_value());
}

Bytes numbered(std::size_t n, std::uint32_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7) ^ (i >> 9));
  return b;
}

// A block cut into frames as the host sends it.
struct Block {
  Bytes bytes;
  std::uint32_t count() const { return fragment_layout(bytes.size()).count; }
  Bytes frame(std::uint32_t i) const {
    const FragmentLayout l = fragment_layout(bytes.size());
    const std::size_t at = std::size_t{i} * kFragmentBytes;
    const bool last = i + 1 == l.count;
    Bytes d(bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + (last ? l.last_data : kFragmentBytes)));
    if (last) d.resize(l.last_padded, 0);
    return d;
  }
  bool full(std::uint32_t i) const { return frame(i).size() == kFragmentBytes; }
  BulkTake send(BulkTracker& t, std::uint32_t i, std::uint8_t tag = 5, Clock::time_point at = Clock::now()) const {
    const Bytes d = frame(i);
    return t.add(kHost, kPort, tag, std::uint64_t{i} * kFragmentBytes, d, d.size() == kFragmentBytes, at);
  }
};

TEST(BoardBulk, InOrderBlockOfTheTestsSize) {
  BulkTracker t;
  t.set_block_size(10000);
  const Block b{numbered(10000)};  // 7 frames, the last 10000 - 8832 = 1168 bytes
  for (std::uint32_t i = 0; i < b.count(); ++i) EXPECT_EQ(b.send(t, i), BulkTake::kTaken);
  ASSERT_EQ(t.closed(), 1u);
  const BlockRecord r = t.records().at(0);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.end, BlockEnd::kComplete);
  EXPECT_EQ(r.size_source, SizeSource::kTest);
  EXPECT_EQ(r.size, 10000u);
  EXPECT_EQ(r.bytes, 10000u);
  EXPECT_EQ(r.frames, 7u);
  EXPECT_EQ(r.duplicate_frames, 0u);
  EXPECT_EQ(r.tag, 5);
  EXPECT_EQ(r.hash, block_hash(b.bytes));
  EXPECT_EQ(t.data(r.seq), b.bytes);
  EXPECT_EQ(t.open_blocks(), 0u);
}

TEST(BoardBulk, AnyOrderWithCopiesStillCompletesOnce) {
  BulkTracker t;
  t.expect(kHost, kPort, 5, BlockExpectation{std::uint64_t{6000}, 42}, Clock::now());
  const Block b{numbered(6000)};  // frames 0..4, the last 112 bytes
  for (std::uint32_t i : {4u, 2u, 2u, 0u, 3u, 0u}) b.send(t, i);
  EXPECT_EQ(t.closed(), 0u);
  EXPECT_EQ(b.send(t, 1), BulkTake::kTaken);
  ASSERT_EQ(t.closed(), 1u);
  const BlockRecord r = t.records().at(0);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.size_source, SizeSource::kSwathHeader);
  EXPECT_EQ(r.command_id, 42);
  EXPECT_EQ(r.frames, 7u);
  EXPECT_EQ(r.duplicate_frames, 2u);
  EXPECT_EQ(r.hash, block_hash(b.bytes));
  // A late copy of a frame of the closed block changes nothing.
  EXPECT_EQ(b.send(t, 3), BulkTake::kLate);
  EXPECT_EQ(b.send(t, 0), BulkTake::kLate);  // offset 0 with the same bytes: a copy, not a new block
  EXPECT_EQ(t.late_frames(), 2u);
  EXPECT_EQ(t.open_blocks(), 0u);
}

TEST(BoardBulk, BlocksThatMustNotBeReportedComplete) {
  const Block b{numbered(5000)};  // 4 frames
  struct Case {
    const char* name;
    void (*feed)(BulkTracker&, const Block&);
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"a frame missing",
       [](BulkTracker& t, const Block& b) {
         for (std::uint32_t i : {0u, 1u, 3u}) b.send(t, i);
       },
       5000 - 1472},
      {"a copy that disagrees",
       [](BulkTracker& t, const Block& b) {
         for (std::uint32_t i = 0; i < 3; ++i) b.send(t, i);
         Bytes bad = b.frame(1);
         bad[100] ^= 0xFF;
         t.add(kHost, kPort, 5, 1472, bad, true, Clock::now());
         b.send(t, 3);
       },
       5000},
      {"a frame beyond the end",
       [](BulkTracker& t, const Block& b) {
         b.send(t, 0);
         t.add(kHost, kPort, 5, 4 * 1472, Bytes(1472, 1), true, Clock::now());
         for (std::uint32_t i = 1; i < 4; ++i) b.send(t, i);
       },
       5000},
      {"dropped frames charged",
       [](BulkTracker& t, const Block& b) {
         b.send(t, 0);
         const Bytes f = b.frame(2);
         t.note_dropped(kHost, kPort, 5, 2 * 1472, f, Clock::now());
         b.send(t, 1);
       },
       2 * 1472},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulkTracker t;
    t.set_block_size(5000);
    c.feed(t, b);
    EXPECT_EQ(t.closed(), 0u);
    t.flush(Clock::now());
    ASSERT_EQ(t.closed(), 1u);
    const BlockRecord r = t.records().at(0);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.end, BlockEnd::kFlush);
    EXPECT_EQ(r.hash, 0u);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_FALSE(t.data(r.seq).has_value());
  }
}

TEST(BoardBulk, SizeFromTheShortLastFragment) {
  BulkTracker t;
  // 3001 bytes: the last fragment carries 57 bytes and one pad byte.
  const Block odd{numbered(3001)};
  for (std::uint32_t i = 0; i < odd.count(); ++i) odd.send(t, i, 8);
  ASSERT_EQ(t.closed(), 1u);
  BlockRecord r = t.records().at(0);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.size_source, SizeSource::kLastFragment);
  EXPECT_EQ(r.size, 3002u);
  Bytes carried = odd.bytes;
  carried.push_back(0);
  EXPECT_EQ(r.hash, block_hash(carried));

  // A whole number of full fragments looks the same as a block cut short: it is
  // closed by the idle limit and reported incomplete.
  const auto t0 = Clock::now();
  const Block even{numbered(2 * 1472, 1)};
  t.expect(kHost, kPort, 9, BlockExpectation{}, t0);
  for (std::uint32_t i = 0; i < even.count(); ++i) even.send(t, i, 9, t0);
  t.tick(t0 + kBlockIdleLimit);
  EXPECT_EQ(t.closed(), 1u);
  t.tick(t0 + kBlockIdleLimit + 1ms);
  ASSERT_EQ(t.closed(), 2u);
  r = t.records().at(1);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.end, BlockEnd::kIdle);
  EXPECT_EQ(r.size_source, SizeSource::kUnknown);
  EXPECT_EQ(r.bytes, 2u * 1472);
}

TEST(BoardBulk, BlocksBackToBackAndTheNextCommand) {
  BulkTracker t;
  t.set_block_size(3000);
  const Block a{numbered(3000, 1)};
  const Block b{numbered(3000, 2)};
  for (std::uint32_t i = 0; i < 3; ++i) a.send(t, i);
  // The next block on the tag starts with a frame at offset 0 that differs.
  EXPECT_EQ(b.send(t, 0), BulkTake::kTaken);
  EXPECT_EQ(t.open_blocks(), 1u);
  b.send(t, 1);
  // A new command on the tag ends the block that was still open there.
  t.expect(kHost, kPort, 5, BlockExpectation{std::uint64_t{100}, 7}, Clock::now());
  ASSERT_EQ(t.closed(), 2u);
  EXPECT_TRUE(t.records()[0].complete);
  EXPECT_FALSE(t.records()[1].complete);
  EXPECT_EQ(t.records()[1].end, BlockEnd::kNextCommand);
  // The test's size still wins over the header's.
  const Block c{numbered(3000, 3)};
  for (std::uint32_t i = 0; i < 3; ++i) c.send(t, i);
  ASSERT_EQ(t.closed(), 3u);
  EXPECT_TRUE(t.records()[2].complete);
  EXPECT_EQ(t.records()[2].command_id, 7);
  EXPECT_EQ(t.records()[2].size_source, SizeSource::kTest);
  // Bytes are kept for the newest complete blocks only (two by default).
  EXPECT_EQ(t.data(t.records()[0].seq), a.bytes);
  EXPECT_FALSE(t.data(t.records()[1].seq).has_value());
  EXPECT_EQ(t.data(t.records()[2].seq), c.bytes);
  t.set_kept_blocks(1);
  EXPECT_FALSE(t.data(t.records()[0].seq).has_value());
  EXPECT_EQ(t.data(t.records()[2].seq), c.bytes);
}

TEST(BoardBulk, EmptyOversizedAndEndedBlocks) {
  BulkTracker t(1 << 16, 2);
  // A block of 0 bytes: one fragment of 18 pad bytes.
  t.expect(kHost, kPort, 1, BlockExpectation{std::uint64_t{0}, 1}, Clock::now());
  EXPECT_EQ(t.add(kHost, kPort, 1, 0, Bytes(18, 0), false, Clock::now()), BulkTake::kTaken);
  ASSERT_EQ(t.closed(), 1u);
  EXPECT_TRUE(t.records()[0].complete);
  EXPECT_EQ(t.records()[0].hash, block_hash(Bytes{}));

  // Beyond the board's limit: never held, never complete.
  t.expect(kHost, kPort, 2, BlockExpectation{std::uint64_t{1} << 32, 2}, Clock::now());
  t.add(kHost, kPort, 2, 0, Bytes(1472, 1), true, Clock::now());
  // Open when its session ends.
  const Block b{numbered(3000)};
  t.set_block_size(3000);
  b.send(t, 0, 3);
  t.end_session(kHost, kPort, Clock::now());
  EXPECT_EQ(t.open_blocks(), 0u);
  ASSERT_EQ(t.closed(), 3u);
  const auto recs = t.records();
  ASSERT_EQ(recs.size(), 2u);  // bounded: the oldest record gave way
  EXPECT_EQ(recs[0].tag, 2);
  EXPECT_TRUE(recs[0].too_large);
  EXPECT_FALSE(recs[0].complete);
  EXPECT_EQ(recs[1].end, BlockEnd::kSessionEnd);
  EXPECT_FALSE(recs[1].complete);
  EXPECT_EQ(recs[1].bytes, 1472u);
}

}  // namespace
}  // namespace palvor::board

namespace palvor::board {
namespace {

// A block of unknown size whose short frame ends before bytes already held is
// damaged, in either order of arrival.
TEST(BoardBulk, AShortFrameBeforeBytesHeldIsNeverComplete) {
  const Bytes full = numbered(1472, 4);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> full_at;  // full frames first, at these offsets
    std::uint64_t short_at;
    std::size_t short_len;
  };
  const Case cases[] = {
      {"100 bytes at offset 0 over a full frame there", {0}, 0, 100},
      {"a short frame between full frames already held", {0, 2 * 1472}, 1472, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulkTracker t;
    for (std::uint64_t at : c.full_at) t.add(kHost, kPort, 2, at, full, true, Clock::now());
    t.add(kHost, kPort, 2, c.short_at, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.short_len)),
          false, Clock::now());
    EXPECT_EQ(t.completed(), 0u);
    t.flush(Clock::now());
    ASSERT_EQ(t.closed(), 1u);
    EXPECT_FALSE(t.records()[0].complete);
    EXPECT_TRUE(t.records()[0].overrun);
  }
}

// Announced sizes reserve nothing: memory follows the bytes that came, and all
// open blocks together stay within the budget.
TEST(BoardBulk, OpenBlocksHoldOnlyWhatArrivedWithinABudget) {
  BulkTracker t(64ull << 20, 16, 2, 1ull << 20);
  for (std::uint8_t tag = 1; tag <= 8; ++tag) {
    t.expect(kHost, kPort, tag, BlockExpectation{std::uint64_t{64} << 20, tag}, Clock::now());
    t.add(kHost, kPort, tag, 0, numbered(1472, tag), true, Clock::now());
  }
  EXPECT_EQ(t.open_blocks(), 8u);
  EXPECT_LE(t.open_bytes(), 8u * 1472);
  // A frame far into a block would pass the budget: that block is given up.
  t.add(kHost, kPort, 3, 2 * 1472 * 1000, numbered(1472, 9), true, Clock::now());
  EXPECT_LE(t.open_bytes(), 1ull << 20);
  // The other blocks still take bytes, and a block that fits the budget completes.
  t.expect(kHost, kPort, 9, BlockExpectation{std::uint64_t{3000}, 9}, Clock::now());
  const Block b{numbered(3000, 5)};
  for (std::uint32_t i = 0; i < b.count(); ++i) b.send(t, i, 9);
  t.flush(Clock::now());
  EXPECT_EQ(t.open_bytes(), 0u);
  bool dropped = false, whole = false;
  for (const BlockRecord& r : t.records()) {
    if (r.tag == 3) dropped = r.too_large && !r.complete;
    if (r.tag == 9) whole = r.complete && r.hash == block_hash(b.bytes);
  }
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace palvor::board
