// The USB transport: the packetizer byte by byte against a recording sink
// (hand-written golden packets, fragment types, sequence numbers, sums, the
// data packet's size limit, failures), and the device routines over a fake
// device opener (no device present, writes, a reconnect under way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/net_link.h"
#include "link/printer_socket_lib.h"
#include "link/usb_link.h"
#include "link/usb_transport.h"
#include "platform/usb_device.h"

namespace palvor::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects each packet as its own byte vector, so tests check packet boundaries as well as
// content. The packet whose index equals fail_at is refused and not recorded, then fail_at resets
// to -1, so one failure can be injected and a retry succeeds.
class RecordingSink final : public UsbPacketSink {
public:
  std::vector<Bytes> packets;
  // Compared with the count of packets already recorded; -1 never matches, so by default nothing
  // fails.
  int fail_at = -1;  // index of the packet that fails
  bool WritePacket(const std::uint8_t* p, std::size_t n) override {
    if (static_cast<int>(packets.size()) == fail_at) {
      fail_at = -1;
      return false;
    }
    packets.emplace_back(p, p + n);
    return true;
  }
};

// Little-endian 16-bit read at a byte offset, the order every packet field uses.
std::uint16_t U16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// Low word first: bytes 35 DC AA 0B read as 0x0BAADC35, the command magic.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return U16(b, at) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

// Byte i is i*7+1 modulo 256, so neighbouring bytes always differ and a payload shifted by a byte
// or a word fails the comparison.
Bytes Words(std::size_t n) {
  Bytes b(2 * n);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

TEST(UsbPacketizer, ShortCommandGoldenPacket) {
  RecordingSink sink;
  UsbPacketizer u;
  const Bytes cmd = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};  // the odd byte is not sent
  // Command packets here are 128 bytes: 16 header words, 47 payload words and a 16-bit sum;
  // SendCommand returns 1 on success.
  ASSERT_EQ(u.SendCommand(sink, cmd.data(), static_cast<std::uint32_t>(cmd.size())), 1);
  ASSERT_EQ(sink.packets.size(), 1u);
  Bytes golden = {
      0xA7, 0x4E, 0x91, 0xD2, 0x3B, 0x6C, 0xF0, 0x58, 0x1E, 0x8D, 0xC4, 0x63,  // signature
      0x35, 0xDC, 0xAA, 0x0B,  // command magic 0x0BAADC35
      0x08, 0xF0,              // the only fragment
      0x00, 0x00,              // sequence 0
      0x00, 0x00,              // index 0
      0x2F, 0x00,              // 47
      0x01, 0x00,              // one fragment
      0x00, 0x00, 0x03, 0x00,  // three words, high half then low half
      0x5F, 0xAF,              // header sum
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
  };
  golden.resize(126, 0x00);  // payload zero-filled to 47 words
  golden.push_back(0xC7);    // sum of the 63 words before it: 0x6AC7
  golden.push_back(0x6A);
  EXPECT_EQ(sink.packets[0], golden);
  // The sequence starts at 0 and advances by one once the whole message has gone out.
  EXPECT_EQ(u.Sequence(), 1);
}

TEST(UsbPacketizer, CommandOf48WordsIsTwoPacketsOfOneMessage) {
  RecordingSink sink;
  UsbPacketizer u;
  u.SetSequence(0x1234);
  const Bytes cmd = Words(48);
  // 96 bytes are 48 words, one more than a command packet carries, so the message splits as 47
  // plus 1.
  ASSERT_EQ(u.SendCommand(sink, cmd.data(), 96), 1);
  ASSERT_EQ(sink.packets.size(), 2u);
  // First fragment 0xF001, last 0xF002; a lone packet is 0xF008 as in the golden packet.
  const std::uint16_t types[2] = {0xF001, 0xF002};
  for (std::size_t i = 0; i < 2; ++i) {
    const Bytes& p = sink.packets[i];
    ASSERT_EQ(p.size(), 128u);
    EXPECT_EQ(U32(p, 12), 0x0BAADC35u);
    EXPECT_EQ(U16(p, 16), types[i]);
    EXPECT_EQ(U16(p, 18), 0x1234) << "one sequence number for the message";
    EXPECT_EQ(U16(p, 20), i);
    // A command packet's word-count field stays 47 even when the fragment holds one word.
    EXPECT_EQ(U16(p, 22), 47);
    EXPECT_EQ(U16(p, 24), 2);
    EXPECT_EQ(U16(p, 26), 0);
    // The message's total word count is split high half at 26, low half at 28, repeated in every
    // fragment.
    EXPECT_EQ(U16(p, 28), 48);
    std::uint16_t hs = 0, ps = 0;
    // Both sums wrap at 16 bits: the header sum covers words 0 to 14, the payload sum words 0 to
    // 62, header included.
    for (std::size_t w = 0; w < 15; ++w) hs = static_cast<std::uint16_t>(hs + U16(p, 2 * w));
    for (std::size_t w = 0; w < 63; ++w) ps = static_cast<std::uint16_t>(ps + U16(p, 2 * w));
    EXPECT_EQ(U16(p, 30), hs);
    EXPECT_EQ(U16(p, 126), ps);
  }
  EXPECT_EQ(Bytes(sink.packets[0].begin() + 32, sink.packets[0].begin() + 126),
            Bytes(cmd.begin(), cmd.begin() + 94));
  EXPECT_EQ(Bytes(sink.packets[1].begin() + 32, sink.packets[1].begin() + 34),
            Bytes(cmd.begin() + 94, cmd.end()));
  // The second fragment carries the last word, then zeros for the other 46 words.
  EXPECT_EQ(Bytes(sink.packets[1].begin() + 34, sink.packets[1].begin() + 126), Bytes(92, 0));
  EXPECT_EQ(u.Sequence(), 0x1235) << "advances after the message";

  ASSERT_EQ(u.SendCommand(sink, cmd.data(), 2), 1);
  EXPECT_EQ(U16(sink.packets.back(), 18), 0x1235);
}

TEST(UsbPacketizer, DataPacketGolden) {
  RecordingSink sink;
  UsbPacketizer u;
  u.SetSequence(5);
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  // Data packets carry their own magic, a word-count field of words minus one, and a 32-bit
  // payload sum; the packet is 2*(words+34) bytes: 32 header bytes, payload, 4 sum bytes and a
  // 32-byte zero tail, here 74.
  ASSERT_EQ(u.SendData(sink, data.data(), 6), 1);
  Bytes golden = {
      0xA7, 0x4E, 0x91, 0xD2, 0x3B, 0x6C, 0xF0, 0x58, 0x1E, 0x8D, 0xC4, 0x63,
      0x35, 0xDC, 0xB5, 0x85,  // data magic 0x85B5DC35
      0x08, 0xF0, 0x05, 0x00, 0x00, 0x00,
      0x02, 0x00,              // words in this fragment - 1
      0x01, 0x00, 0x00, 0x00, 0x03, 0x00,
      0x42, 0x29,              // header sum
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
      0x09, 0x0C, 0x00, 0x00,  // 32-bit payload sum 0x0C09
  };
  golden.resize(2 * (3 + 34), 0x00);  // zero tail
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sink.packets[0], golden);
}

TEST(UsbPacketizer, DataPacketsHoldAtMost32222Words) {
  struct Case {
    std::size_t words;
    std::vector<std::size_t> sizes;
    std::vector<std::uint16_t> types;
    std::vector<std::uint16_t> words_field;
  };
  // 32222 words fill one packet of 2*(32222+34) = 64512 bytes; one word more spills into a 70-byte
  // second packet; middle fragments are type 0xF004.
  const std::vector<Case> cases = {
      {32222, {64512}, {0xF008}, {32221}},
      {32223, {64512, 70}, {0xF001, 0xF002}, {32221, 0}},
      {3 * 32222 + 5, {64512, 64512, 64512, 78}, {0xF001, 0xF004, 0xF004, 0xF002},
       {32221, 32221, 32221, 4}},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    UsbPacketizer u;
    const Bytes data = Words(c.words);
    ASSERT_EQ(u.SendData(sink, data.data(), static_cast<std::uint32_t>(data.size())), 1);
    ASSERT_EQ(sink.packets.size(), c.sizes.size()) << c.words;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const Bytes& p = sink.packets[i];
      EXPECT_EQ(p.size(), c.sizes[i]) << c.words << " packet " << i;
      EXPECT_EQ(U16(p, 16), c.types[i]) << c.words << " packet " << i;
      EXPECT_EQ(U16(p, 20), i);
      EXPECT_EQ(U16(p, 22), c.words_field[i]);
      EXPECT_EQ(U16(p, 24), c.sizes.size());
      // For 3*32222+5 = 96671 words the high field is 1 and the low field 31135.
      EXPECT_EQ(U16(p, 26), c.words >> 16);
      EXPECT_EQ(U16(p, 28), c.words & 0xFFFF);
      const std::size_t n = c.words_field[i] + 1u;
      EXPECT_TRUE(std::equal(p.begin() + 32, p.begin() + 32 + 2 * static_cast<long>(n),
                             data.begin() + static_cast<long>(offset)));
      std::uint32_t sum = 0;
      for (std::size_t w = 0; w < n; ++w) sum += U16(p, 32 + 2 * w);
      // The sum follows this fragment's payload and is 32 bits wide, since 32222 words can exceed
      // 16 bits.
      EXPECT_EQ(U32(p, 32 + 2 * n), sum);
      EXPECT_TRUE(std::all_of(p.begin() + 36 + 2 * static_cast<long>(n), p.end(),
                              [](std::uint8_t b) { return b == 0; }))
          << "zero tail";
      offset += 2 * n;
    }
  }
}

TEST(UsbPacketizer, AFailedPacketEndsTheMessageAndKeepsTheSequence) {
  RecordingSink sink;
  UsbPacketizer u;
  u.SetSequence(0xFFFF);
  const Bytes cmd = Words(100);  // three packets
  sink.fail_at = 1;
  // The failed write makes SendCommand return -1 at once, leaving the sequence at 0xFFFF.
  EXPECT_EQ(u.SendCommand(sink, cmd.data(), 200), -1);
  EXPECT_EQ(sink.packets.size(), 1u) << "nothing after the failed packet";
  EXPECT_EQ(u.Sequence(), 0xFFFF);
  // fail_at reset itself, so the retry sends all three packets: 47, 47 and 6 words.
  ASSERT_EQ(u.SendCommand(sink, cmd.data(), 200), 1);
  EXPECT_EQ(U16(sink.packets.back(), 18), 0xFFFF) << "the message goes again with the same number";
  EXPECT_EQ(u.Sequence(), 0) << "and the number wraps";

  EXPECT_EQ(u.SendCommand(sink, cmd.data(), 1), -1) << "no whole word";
  // A null buffer is refused with -1 and, like the odd-byte command, leaves the sequence alone.
  EXPECT_EQ(u.SendData(sink, nullptr, 10), -1);
  EXPECT_EQ(u.Sequence(), 0);
}

// A device that records what it was given.
struct FakeUsb {
  std::vector<Bytes> writes;
  bool present = true;
  // When set, writes return false and record nothing.
  bool fail = false;
  int opens = 0;
};

// Records each write in the shared FakeUsb unless fail is set; holding a reference means the
// FakeUsb must outlive the device.
class FakeUsbDevice final : public platform::UsbDevice {
public:
  explicit FakeUsbDevice(FakeUsb& f) : f_(f) {}
  bool write(const std::uint8_t* d, std::size_t n) override {
    if (f_.fail) return false;
    f_.writes.emplace_back(d, d + n);
    return true;
  }

private:
  FakeUsb& f_;
};

// For the scope's life the opener yields a FakeUsbDevice only for vendor 0x1201, product 0x4852
// while present is set, and otherwise nullptr with an error text.
class FakeUsbScope {
public:
  explicit FakeUsbScope(FakeUsb& f) {
    platform::set_usb_opener([&f](std::uint16_t vid, std::uint16_t pid, std::string* error)
                                 -> std::unique_ptr<platform::UsbDevice> {
      ++f.opens;
      if (!f.present || vid != 0x1201 || pid != 0x4852) {
        if (error) *error = "fake: no device";
        return nullptr;
      }
      return std::make_unique<FakeUsbDevice>(f);
    });
  }
  // Closes the device before dropping the opener, so no device pointing at this test's FakeUsb
  // stays open into the next test.
  ~FakeUsbScope() {
    Usb_CloseDevice();
    platform::set_usb_opener({});
  }
};

TEST(UsbDevice, WithoutTheDeviceOpenFailsAndNothingIsSent) {
  FakeUsb f;
  f.present = false;
  FakeUsbScope scope(f);
  EXPECT_EQ(Usb_OpenDevice(), 0);
  EXPECT_EQ(f.opens, 1);
  const Bytes cmd = Words(4);
  const std::uint16_t seq = Usb_Sequence();
  EXPECT_EQ(Usb_SendCommand(cmd.data(), 8), -1);
  EXPECT_EQ(Usb_Sequence(), seq);
  // Closing with no device open still returns 1.
  EXPECT_EQ(Usb_CloseDevice(), 1);
}

TEST(UsbDevice, LibusbOpenerFailsCleanlyWithoutTheDevice) {
  // No printer with these ids is attached where the tests run.
  std::string error;
  EXPECT_EQ(platform::open_libusb_device(0x1201, 0x4852, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(UsbDevice, CommandsAndDataReachTheDeviceAsPackets) {
  FakeUsb f;
  FakeUsbScope scope(f);
  ASSERT_EQ(Usb_OpenDevice(), 1);
  const std::uint16_t seq = Usb_Sequence();
  const Bytes cmd = Words(48);
  EXPECT_EQ(Usb_SendCommand(cmd.data(), 96), 1);
  const Bytes data = Words(10);
  EXPECT_EQ(Usb_SendData(data.data(), 20), 1);
  ASSERT_EQ(f.writes.size(), 3u);
  EXPECT_EQ(f.writes[0].size(), 128u);
  EXPECT_EQ(f.writes[1].size(), 128u);
  // 10 data words give 2*(10+34) = 88 bytes.
  EXPECT_EQ(f.writes[2].size(), 2u * (10 + 34));
  // The command took seq, so the data message carries seq+1; the cast keeps the check right when
  // seq is 0xFFFF.
  EXPECT_EQ(U16(f.writes[2], 18), static_cast<std::uint16_t>(seq + 1));
  EXPECT_EQ(Usb_Sequence(), static_cast<std::uint16_t>(seq + 2));

  f.fail = true;
  EXPECT_EQ(Usb_SendData(data.data(), 20), -1);
  EXPECT_EQ(Usb_Sequence(), static_cast<std::uint16_t>(seq + 2));
  f.fail = false;

  // While gReconnecting is set the send is refused before any write; the failed data write above
  // recorded nothing either, so the count stays 3.
  gReconnecting = 1;
  EXPECT_EQ(Usb_SendCommand(cmd.data(), 96), -1) << "no writes while a reconnect is under way";
  gReconnecting = 0;
  EXPECT_EQ(f.writes.size(), 3u);

  EXPECT_EQ(Usb_CloseDevice(), 1);
  EXPECT_EQ(Usb_SendCommand(cmd.data(), 96), -1) << "closed";
}

TEST(UsbDevice, LinkRoutinesChooseUsbWhenDeviceActiveIsZero) {
  FakeUsb f;
  FakeUsbScope scope(f);
  // With DeviceActive at 0 the Hr_ routines go through USB: connecting opens the device, and a
  // 4-byte record goes out as one command packet with payload at byte 32.
  DeviceActive = 0;
  EXPECT_EQ(Hr_ConnectTCPIP(), 1);
  std::uint8_t record[4] = {0x05, 0x00, 0x01, 0x00};
  EXPECT_EQ(Hr_SendCmdFrame(record, 4), 1);
  ASSERT_EQ(f.writes.size(), 1u);
  EXPECT_EQ(f.writes[0][32], 0x05);
  // The second payload byte is expected as 0x47, not the record's 0x00.
  EXPECT_EQ(f.writes[0][33], 0x47);
  EXPECT_EQ(Hr_CloseConnection(), 1);
  f.present = false;
  EXPECT_EQ(Hr_ConnectTCPIP(), 0);
  DeviceActive = 1;
}

}  // namespace
}  // namespace palvor::link
