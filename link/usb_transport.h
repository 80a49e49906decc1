// The USB packetizer: cuts a command or a data block into packets with a 32-byte
// header and a trailing sum, and hands each packet to a sink. Pure apart from the
// sink: the packets are built in one preallocated buffer, byte by byte,
// little-endian. Every fragment of a message carries the message's sequence
// number; the number grows by one after the last fragment went out, and stays
// when a packet fails (the message ends with -1).
//
// Command packet (128 bytes): header, 47 words of payload zero-filled behind the
// data, at 126 the 16-bit sum of the 63 words before it. Data packet: header, at
// most 32,222 payload words, the 32-bit sum of those words, then 32 zero bytes;
// 2 x (words + 34) bytes in all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace palvor::link {

inline constexpr std::size_t kUsbHeaderBytes = 32;
inline constexpr std::uint8_t kUsbSignature[12] = {0xA7, 0x4E, 0x91, 0xD2, 0x3B, 0x6C,
                                                   0xF0, 0x58, 0x1E, 0x8D, 0xC4, 0x63};
inline constexpr std::uint32_t kUsbDataMagic = 0x85B5DC35;
inline constexpr std::uint32_t kUsbCommandMagic = 0x0BAADC35;

inline constexpr std::uint16_t kUsbOnlyFragment = 0xF008;
inline constexpr std::uint16_t kUsbFirstFragment = 0xF001;
inline constexpr std::uint16_t kUsbMiddleFragment = 0xF004;
inline constexpr std::uint16_t kUsbLastFragment = 0xF002;

inline constexpr std::size_t kUsbCommandWords = 47;
inline constexpr std::size_t kUsbCommandPacketBytes = 128;
inline constexpr std::size_t kUsbDataMaxWords = 32222;
// Bytes of a data packet beyond its payload: header, sum and zero tail.
inline constexpr std::size_t kUsbDataOverheadWords = 34;
inline constexpr std::size_t kUsbDataPacketMaxBytes = 2 * (kUsbDataMaxWords + kUsbDataOverheadWords);
static_assert(kUsbHeaderBytes + 2 * kUsbCommandWords + 2 == kUsbCommandPacketBytes);
static_assert(kUsbDataPacketMaxBytes == 64512);

// Results of the senders.
inline constexpr int kUsbSendOk = 1;
inline constexpr int kUsbSendFailed = -1;

struct UsbPacketHeader {
  std::uint32_t magic = 0;
  std::uint16_t type = 0;
  std::uint16_t sequence = 0;
  std::uint16_t index = 0;
  std::uint16_t words_field = 0;  // data: words in this fragment - 1; command: 47
  std::uint16_t count = 0;
  std::uint32_t total_words = 0;
};

// Writes the header with its sum (the 16-bit sum of the fifteen words before it).
void EncodeUsbHeader(const UsbPacketHeader& h, std::span<std::uint8_t, kUsbHeaderBytes> out);
// 0xF008 for a single fragment, else first, middle or last.
std::uint16_t UsbFragmentType(std::uint32_t index, std::uint32_t count);
// Sums of little-endian 16-bit words, wrapping.
std::uint16_t UsbWordSum16(const std::uint8_t* bytes, std::size_t words);
std::uint32_t UsbWordSum32(const std::uint8_t* bytes, std::size_t words);

// Where packets go: the device in the program, a recorder in tests.
class UsbPacketSink {
public:
  virtual ~UsbPacketSink() = default;
  virtual bool WritePacket(const std::uint8_t* packet, std::size_t length) = 0;
};

class UsbPacketizer {
public:
  UsbPacketizer();

  // Sends length / 2 words (an odd last byte is not part of the message) as
  // command or data packets. 1 when every packet went out; -1 when one failed,
  // when there is no word to send, or when the message needs more than 65,535
  // fragments.
  int SendCommand(UsbPacketSink& sink, const std::uint8_t* data, std::uint32_t length);
  int SendData(UsbPacketSink& sink, const std::uint8_t* data, std::uint32_t length);

  std::uint16_t Sequence() const { return sequence_; }
  void SetSequence(std::uint16_t s) { sequence_ = s; }

private:
  int Send(UsbPacketSink& sink, const std::uint8_t* data, std::uint32_t length, bool command);
  std::size_t BuildCommandPacket(const std::uint8_t* words, std::size_t n, const UsbPacketHeader& h);
  std::size_t BuildDataPacket(const std::uint8_t* words, std::size_t n, const UsbPacketHeader& h);

  std::vector<std::uint8_t> packet_;
  std::uint16_t sequence_ = 0;
};

}  // namespace palvor::link
