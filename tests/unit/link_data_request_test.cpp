// The data-request side channel on a fake socket layer behind the process-wide
// facade: the request's bytes against hand-written ones, the results of one
// request for each kind of reply, the busy word after every return, two callers
// that must not overlap, and the jog wrappers' results.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/data_request.h"
#include "link/printer_socket_lib.h"

namespace palvor::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bit-wise CRC-16/MODBUS, independent of the table-driven one in the link.
std::uint16_t ModbusCrc(const std::uint8_t* p, std::size_t n) {
  std::uint16_t r = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    r ^= p[i];
    for (int b = 0; b < 8; ++b) r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001) : r >> 1;
  }
  return r;
}

// Fake socket layer installed behind the facade: it records each request sent through SendSwathCMD
// along with its reuse id, and returns whatever `reply` holds from Receive. Other calls succeed
// without doing anything, except Open, Close and IsOpen, which track `open`.
class ReplyLayer final : public PSocketLayer {
public:
  std::mutex m;
  std::vector<Bytes> sent;
  std::vector<std::uint8_t> reuse_ids;
  int swath_result = 1;
  Bytes reply;                 // the message the printer sends back
  std::uint32_t receives = 0;  // Receive calls
  std::uint32_t last_size = 0, last_timeout = 0;
  std::chrono::milliseconds hold{0};  // time each send takes
  std::atomic<int> in_flight{0};
  std::atomic<int> overlaps{0};
  bool open = false;
  int token = 0;

  // The address of `token` serves as a non-null handle for the facade to pass back into every
  // call.
  void* Create() override { return &token; }
  void Delete(void*) override {}
  int Open(void*, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {
    open = true;
    return 1;
  }
  void Close(void*) override { open = false; }
  bool IsOpen(void*) override { return open; }
  int SendCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathCMD(void*, const void* d, std::uint32_t n, std::uint8_t reuse) override {
    // A nonzero count before the increment means another thread is still inside this send, so the
    // overlap is recorded.
    if (in_flight.fetch_add(1) != 0) overlaps.fetch_add(1);
    // Sleeping with the count raised widens the window in which a second caller would be caught
    // overlapping.
    std::this_thread::sleep_for(hold);
    {
      // Separate threads append here at the same time, so the vectors are guarded by the mutex.
      std::lock_guard<std::mutex> g(m);
      const auto* b = static_cast<const std::uint8_t*>(d);
      sent.emplace_back(b, b + n);
      reuse_ids.push_back(reuse);
    }
    in_flight.fetch_sub(1);
    return swath_result;
  }
  int SendSwathData(void*, const void*, std::uint32_t) override { return 1; }
  // Like the real receive: returns the message's full length; a message of one
  // fragment is copied only when it fits whole.
  std::uint32_t Receive(void*, void* buf, std::uint32_t size, std::uint8_t* flag,
                        std::uint32_t timeout) override {
    std::lock_guard<std::mutex> g(m);
    ++receives;
    last_size = size;
    last_timeout = timeout;
    // Every reply is reported as a single fragment with a zero flag.
    if (flag) *flag = 0;
    // A reply longer than `size` copies nothing, yet its length is still returned. For example, a
    // 513-byte reply against a 512-byte limit leaves the buffer untouched and returns 513.
    if (!reply.empty() && reply.size() <= size) std::memcpy(buf, reply.data(), reply.size());
    return static_cast<std::uint32_t>(reply.size());
  }
  PrinterRecord* SearchPrinterList(std::uint16_t, std::uint32_t) override { return nullptr; }
  void ReleasePrinterList(PrinterRecord*) override {}
};

// A reply: zero bytes 0..3, the magic (or another), the sub-id, then the words given.
Bytes MakeReply(std::uint16_t sub_id, std::vector<std::uint16_t> words = {},
                bool good_magic = true, std::size_t pad_to = 0) {
  // Layout: bytes 0..3 are zero, 4..7 the magic, 8..9 the sub-id low byte first, and the words
  // follow from byte 10, each low byte first. MakeReply(14, {1, 3}) is therefore 14 bytes long.
  Bytes r(4, 0);
  // An alternative four-byte pattern used when `good_magic` is false.
  const std::uint8_t bad[4] = {0x01, 0x9C, 0xAE, 0x1B};
  r.insert(r.end(), good_magic ? kDataRequestMagic : bad, (good_magic ? kDataRequestMagic : bad) + 4);
  r.push_back(static_cast<std::uint8_t>(sub_id));
  r.push_back(static_cast<std::uint8_t>(sub_id >> 8));
  for (std::uint16_t w : words) {
    r.push_back(static_cast<std::uint8_t>(w));
    r.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  // Padding bytes take their own index as their value, so a copy that starts at the wrong offset
  // shows up as a mismatch.
  if (r.size() < pad_to) {
    const std::size_t from = r.size();
    r.resize(pad_to);
    for (std::size_t i = from; i < pad_to; ++i) r[i] = static_cast<std::uint8_t>(i);
  }
  return r;
}

class DataRequestTest : public ::testing::Test {
protected:
  ReplyLayer layer;
  void SetUp() override {
    // A word left set by an earlier test would otherwise be seen as a request still under way.
    gDataRequestBusy.store(0);
    // Routes the facade to this fixture's layer. TearDown puts the native layer back so the facade
    // is not left pointing at a destroyed fixture.
    gPrinterSocketLib().Reset(&layer);
    gPrinterSocketLib().SetOpenParams("lab0", 1, 2, 3, 4);
    ASSERT_EQ(gPrinterSocketLib().Open(), 1);
  }
  void TearDown() override { gPrinterSocketLib().Reset(&NativePSocketLayer()); }
};

TEST(DataRequestEncode, RequestsMatchHandWrittenBytes) {
  std::array<std::uint8_t, kDataRequestBytes> out{};
  // Pre-filling with 0xEE lets the zero checks below prove that the encoder clears every byte it
  // does not set.
  out.fill(0xEE);

  // Sub-id 14, no data: the CRC over 01 9C AE 1A 0E 00 00 00 is 0x6A9F.
  ASSERT_TRUE(EncodeDataRequest(out, 0x47, 14, nullptr, 0));
  // Byte 0 is fixed, byte 1 is the command byte, 2..5 the magic, 6..7 the sub-id and 8..9 the
  // length, both low byte first, followed by the CRC high byte first.
  const Bytes head14{0xC6, 0x47, 0x01, 0x9C, 0xAE, 0x1A, 0x0E, 0x00, 0x00, 0x00, 0x6A, 0x9F};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), head14);
  EXPECT_TRUE(std::all_of(out.begin() + 12, out.end(), [](std::uint8_t b) { return b == 0; }))
      << "everything else is zero";

  // Sub-id 0x1234 with three bytes and another command byte: CRC 0x4FCB.
  const std::uint8_t three[3] = {0x11, 0x22, 0x33};
  ASSERT_TRUE(EncodeDataRequest(out, 0x48, 0x1234, three, 3));
  // With three data bytes the CRC moves to 13..14, right after the data, and byte 15 is the first
  // zero.
  const Bytes head3{0xC6, 0x48, 0x01, 0x9C, 0xAE, 0x1A, 0x34, 0x12, 0x03, 0x00,
                    0x11, 0x22, 0x33, 0x4F, 0xCB, 0x00};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), head3);

  // 1,024 bytes: the data fills 10..1033, the CRC sits right behind it.
  Bytes big(1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_TRUE(EncodeDataRequest(out, 0x47, 50, big.data(), 1024));
  // A length of 1,024 is 0x0400, so byte 8 holds 0x00 and byte 9 holds 0x04.
  EXPECT_EQ(out[8], 0x00);
  EXPECT_EQ(out[9], 0x04);
  EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 1034), big);
  // The CRC covers bytes 2 through 1033: four magic bytes, two sub-id bytes, two length bytes and
  // 1,024 data bytes, making 1,032 in total.
  const std::uint16_t crc = ModbusCrc(out.data() + 2, 1032);
  EXPECT_EQ(out[1034], crc >> 8) << "high byte first";
  EXPECT_EQ(out[1035], crc & 0xFF);
  EXPECT_TRUE(std::all_of(out.begin() + 1036, out.end(), [](std::uint8_t b) { return b == 0; }));

  // 1,025 bytes: refused, the buffer untouched.
  std::array<std::uint8_t, kDataRequestBytes> keep{};
  keep.fill(0x5A);
  Bytes over(1025, 1);
  // The limit is 1,024 data bytes. One more is refused before any byte of `keep` is written.
  EXPECT_FALSE(EncodeDataRequest(keep, 0x47, 50, over.data(), 1025));
  EXPECT_EQ(keep[0], 0x5A);
}

struct SendCase {
  const char* name;
  int swath_result;
  Bytes reply;
  std::uint16_t length;       // data bytes of the request
  std::uint32_t capacity;     // of replyOut
  int result;
  std::size_t sends;          // requests that went out
  // 0xFFFF is the preset value of the out-parameter, so seeing it afterwards means the call never
  // wrote it.
  std::uint16_t reply_length; // copied bytes reported (0xFFFF: not written)
};

TEST_F(DataRequestTest, OneRequestForEachKindOfReply) {
  // Copied lengths count from reply byte 8. A 14-byte reply gives 6, a 512-byte reply 504, and a
  // 9-byte reply 1. Other sub-id and a reply that ends inside the sub-id give -2 but still copy.
  // Fewer than 8 bytes, wrong magic, silence, an uncopied reply and a send result other than 1 all
  // give 0 and leave the length unwritten. Too much data gives -1 with nothing sent.
  const SendCase cases[] = {
      {"good", 1, MakeReply(14, {1, 3}), 0, 64, 1, 1, 6},
      {"wrong magic, same sub-id", 1, MakeReply(14, {1, 3}, false), 0, 64, 0, 1, 0xFFFF},
      {"other sub-id", 1, MakeReply(15, {1, 3}), 0, 64, -2, 1, 6},
      {"reply under 8 bytes", 1, Bytes{0, 0, 0, 0, 0x01, 0x9C, 0xAE}, 0, 64, 0, 1, 0xFFFF},
      {"magic but no sub-id", 1, Bytes{0, 0, 0, 0, 0x01, 0x9C, 0xAE, 0x1A, 0x0E}, 0, 64, -2, 1, 1},
      {"512 bytes, all copied", 1, MakeReply(14, {1, 1}, true, 512), 0, 3000, 1, 1, 504},
      {"513 bytes, not copied", 1, MakeReply(14, {1, 1}, true, 513), 0, 3000, 0, 1, 0xFFFF},
      {"longer than capacity", 1, MakeReply(14, {1, 1}, true, 100), 0, 10, 1, 1, 10},
      {"silence", 1, Bytes{}, 0, 64, 0, 1, 0xFFFF},
      {"failed send", 0, MakeReply(14, {1, 1}), 0, 64, 0, 1, 0xFFFF},
      {"rejected send", -1, MakeReply(14, {1, 1}), 0, 64, 0, 1, 0xFFFF},
      {"1,024 bytes", 1, MakeReply(14, {1, 1}), 1024, 64, 1, 1, 6},
      {"1,025 bytes", 1, MakeReply(14, {1, 1}), 1025, 64, -1, 0, 0xFFFF},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    layer.sent.clear();
    layer.swath_result = c.swath_result;
    layer.reply = c.reply;
    Bytes data(c.length, 0x3C);
    // Sixteen extra 0xEE bytes past the capacity catch any write beyond it.
    Bytes out(c.capacity + 16, 0xEE);
    std::uint16_t got = 0xFFFF;
    // The request is sent with sub-id 14, which matches the reply sub-id in every case except
    // "other sub-id".
    EXPECT_EQ(API_NetSendData(&gDataRequestCmdByte, 14, data.data(), c.length, out.data(), c.capacity, &got),
              c.result);
    EXPECT_EQ(gDataRequestBusy.load(), 0) << "the busy word is free after every return";
    ASSERT_EQ(layer.sent.size(), c.sends);
    if (c.sends != 0) {
      EXPECT_EQ(layer.sent[0].size(), kDataRequestBytes);
      // Zero is the reuse id of the most recent SendSwathCMD call.
      EXPECT_EQ(layer.reuse_ids.back(), 0) << "a new message id";
      // The length field carries the data length exactly as passed, up to the accepted maximum of
      // 1,024.
      EXPECT_EQ(layer.sent[0][8] | (layer.sent[0][9] << 8), c.length);
    }
    EXPECT_EQ(got, c.reply_length);
    if (c.reply_length != 0xFFFF && c.reply_length != 0) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.reply_length, c.reply.begin() + 8))
          << "the reply from its byte 8 on";
    }
    // When the length was left unwritten, the sentinel check starts at offset 0, so the whole
    // buffer must still read 0xEE.
    EXPECT_TRUE(std::all_of(out.begin() + std::min<std::uint32_t>(c.capacity, got == 0xFFFF ? 0 : got),
                            out.end(), [](std::uint8_t b) { return b == 0xEE; }))
        << "nothing written past what was copied";
  }
  // Only the last case's values remain here, but they show the size and timeout the link passes to
  // Receive.
  EXPECT_EQ(layer.last_size, 512u) << "at most 512 bytes of a reply are copied";
  EXPECT_EQ(layer.last_timeout, 10000u);
}

TEST_F(DataRequestTest, ReplyLengthsAroundTheHeader) {
  // Replies of 0 to 20 bytes with the magic and sub-id in place as far as they reach.
  const Bytes full = MakeReply(14, {1, 1, 0x0807, 0x0A09, 0x0C0B});
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    layer.reply.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes out(16, 0xEE);
    std::uint16_t got = 0xFFFF;
    const int r = API_NetSendData(nullptr, 14, nullptr, 0, out.data(), 4, &got);
    // Under 8 bytes gives 0. At 8 or 9 bytes the sub-id is incomplete and gives -2. From 10 bytes
    // on the result is 1. For example, n = 9 gives -2 with 1 byte copied.
    EXPECT_EQ(r, n < 8 ? 0 : n < 10 ? -2 : 1);
    // The copied length is min(n - 8, 4) because the capacity is 4. For n = 20 that gives 4, and
    // for n = 8 it gives 0.
    EXPECT_EQ(got, n < 8 ? 0xFFFF : std::min<std::size_t>(n - 8, 4));
    EXPECT_EQ(out[4], 0xEE) << "never past the capacity";
  }
}

TEST_F(DataRequestTest, JogWrappersResultFromTakenAndState) {
  struct Case {
    const char* name;
    Bytes reply;
    int result;
  };
  // The reply echoes the wrapper's sub-id (set below); the words are taken, state.
  const Case cases[] = {
      {"state 1", MakeReply(0, {1, 1}), 1},
      {"state 3", MakeReply(0, {1, 3}), 3},
      {"state 7", MakeReply(0, {1, 7}), 2},
      {"state 0", MakeReply(0, {1, 0}), 2},
      {"not taken", MakeReply(0, {0, 1}), 0},
      {"taken 2", MakeReply(0, {2, 1}), 0},
      {"reply without the state", MakeReply(0, {1}), 0},
  };
  struct Wrapper {
    int (*fn)();
    std::uint16_t sub_id;
  };
  // Each wrapper is paired with the sub-id it must place in its request.
  const Wrapper wrappers[] = {{API_NetMediaFeed, 50},     {API_NetMediaBack, 51},
                              {API_NetMediaStop, 52},     {API_NetCarriageLeft, 13},
                              {API_NetCarriageRight, 14}, {API_NetCarriageStop, 15}};
  for (const Wrapper& w : wrappers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " sub-id " + std::to_string(w.sub_id));
      layer.sent.clear();
      layer.reply = c.reply;
      // Only byte 8 is patched, which is enough because every wrapper sub-id fits in one byte and
      // byte 9 stays zero.
      layer.reply[8] = static_cast<std::uint8_t>(w.sub_id);
      EXPECT_EQ(w.fn(), c.result);
      ASSERT_EQ(layer.sent.size(), 1u);
      const Bytes& req = layer.sent[0];
      // The sub-id sits in request bytes 6..7, low byte first.
      EXPECT_EQ(req[6] | (req[7] << 8), w.sub_id);
      EXPECT_EQ(req[8] | req[9], 0) << "no data";
      EXPECT_EQ(gDataRequestBusy.load(), 0);
    }
  }

  // A request that did not give 1 yields 0 whatever the reply's words say.
  const Case bad[] = {
      {"other sub-id", MakeReply(99, {1, 1}), 0},
      {"wrong magic", MakeReply(13, {1, 1}, false), 0},
      {"silence", Bytes{}, 0},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    layer.reply = c.reply;
    EXPECT_EQ(API_NetCarriageLeft(), 0);
  }
  // A matching reply with a failed send (result 0) must still give 0.
  layer.reply = MakeReply(13, {1, 1});
  layer.swath_result = 0;
  EXPECT_EQ(API_NetCarriageLeft(), 0) << "failed send";
}

TEST_F(DataRequestTest, TwoThreadsNeverOverlap) {
  layer.reply = MakeReply(14, {1, 1});
  // Each send holds the layer for 20 ms, so unserialized callers would be caught overlapping.
  layer.hold = std::chrono::milliseconds(20);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        // Null output buffer, zero capacity and null length pointer are all accepted when the
        // caller wants only the result.
        if (API_NetSendData(nullptr, 14, nullptr, 0, nullptr, 0, nullptr) == 1) ok.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(layer.overlaps.load(), 0) << "a second caller waits for the first";
  // 4 threads × 5 requests = 20 successes.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(layer.sent.size(), 20u);
  EXPECT_EQ(gDataRequestBusy.load(), 0);
}

TEST_F(DataRequestTest, TooLongIsRefusedWithoutWaitingForTheBusyWord) {
  // Stands in for a request already holding the busy word.
  gDataRequestBusy.store(1);  // another request under way
  Bytes over(1025);
  // The length check has to come before the busy word is taken. Otherwise this call would contend
  // for a word that stays 1 until the end of the test.
  EXPECT_EQ(API_NetSendData(nullptr, 14, over.data(), 1025, nullptr, 0, nullptr), -1);
  EXPECT_EQ(gDataRequestBusy.load(), 1) << "the other request's word is left alone";
  EXPECT_TRUE(layer.sent.empty());
  // Releases the word set above.
  gDataRequestBusy.store(0);
}

}  // namespace
}  // namespace palvor::link
