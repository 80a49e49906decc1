// Packet building for the USB transport. Every byte of a packet is written here
// through explicit little-endian stores into the preallocated buffer; the zero
// fill behind a short command payload and the zero tail of a data packet are
// written each time, so no byte of an earlier packet ever leaks into a later one.
#include "link/usb_transport.h"

#include <cstring>

namespace palvor::link {

namespace {

// Stores the low byte first, so the packet layout does not depend on the host's byte order.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Low half first, each half little-endian: 0x12345678 becomes 78 56 34 12.
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The fragment count must fit the 16-bit count field of the header.
constexpr std::uint32_t kMaxFragments = 0xFFFF;

}  // namespace

void EncodeUsbHeader(const UsbPacketHeader& h, std::span<std::uint8_t, kUsbHeaderBytes> out) {
  std::uint8_t* p = out.data();
  std::memcpy(p, kUsbSignature, sizeof kUsbSignature);
  put32(p + 12, h.magic);
  put16(p + 16, h.type);
  put16(p + 18, h.sequence);
  put16(p + 20, h.index);
  put16(p + 22, h.words_field);
  put16(p + 24, h.count);
  // total_words goes high half first, at offset 26, then low half at 28, unlike the other fields.
  put16(p + 26, static_cast<std::uint16_t>(h.total_words >> 16));
  put16(p + 28, static_cast<std::uint16_t>(h.total_words));
  // The header checksum is the wrapping sum of the first 15 words (bytes 0 to 29), so it must be
  // written after every other header field.
  put16(p + 30, UsbWordSum16(p, 15));
}

// For count 3: index 0 first, 1 middle, 2 last; a count of 0 or 1 gives the only-fragment type.
std::uint16_t UsbFragmentType(std::uint32_t index, std::uint32_t count) {
  if (count <= 1) return kUsbOnlyFragment;
  if (index == 0) return kUsbFirstFragment;
  if (index + 1 == count) return kUsbLastFragment;
  return kUsbMiddleFragment;
}

std::uint16_t UsbWordSum16(const std::uint8_t* bytes, std::size_t words) {
  std::uint16_t s = 0;
  // The cast makes the sum wrap modulo 65536.
  for (std::size_t i = 0; i < words; ++i) s = static_cast<std::uint16_t>(s + get16(bytes + 2 * i));
  return s;
}

std::uint32_t UsbWordSum32(const std::uint8_t* bytes, std::size_t words) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < words; ++i) s += get16(bytes + 2 * i);
  return s;
}

UsbPacketizer::UsbPacketizer() : packet_(kUsbDataPacketMaxBytes, 0) {}

std::size_t UsbPacketizer::BuildCommandPacket(const std::uint8_t* words, std::size_t n,
                                              const UsbPacketHeader& h) {
  std::uint8_t* p = packet_.data();
  EncodeUsbHeader(h, std::span<std::uint8_t, kUsbHeaderBytes>(p, kUsbHeaderBytes));
  // A command packet always has the same size: n payload words, zeros up to kUsbCommandWords, then
  // a 16-bit sum over every word before it in the last two bytes.
  std::memcpy(p + kUsbHeaderBytes, words, 2 * n);
  std::memset(p + kUsbHeaderBytes + 2 * n, 0, 2 * (kUsbCommandWords - n));
  put16(p + kUsbCommandPacketBytes - 2, UsbWordSum16(p, (kUsbCommandPacketBytes - 2) / 2));
  return kUsbCommandPacketBytes;
}

std::size_t UsbPacketizer::BuildDataPacket(const std::uint8_t* words, std::size_t n,
                                           const UsbPacketHeader& h) {
  std::uint8_t* p = packet_.data();
  EncodeUsbHeader(h, std::span<std::uint8_t, kUsbHeaderBytes>(p, kUsbHeaderBytes));
  std::memcpy(p + kUsbHeaderBytes, words, 2 * n);
  std::uint8_t* tail = p + kUsbHeaderBytes + 2 * n;
  // The 32-bit sum covers the payload words only, not the header, and sits right after the
  // payload.
  put32(tail, UsbWordSum32(words, n));
  const std::size_t total = 2 * (n + kUsbDataOverheadWords);
  std::memset(tail + 4, 0, total - (kUsbHeaderBytes + 2 * n + 4));
  return total;
}

int UsbPacketizer::Send(UsbPacketSink& sink, const std::uint8_t* data, std::uint32_t length,
                        bool command) {
  // An odd trailing byte is dropped: length 7 gives 3 words.
  const std::uint32_t words = length / 2;
  if (data == nullptr || words == 0) return kUsbSendFailed;
  const std::uint32_t per = command ? kUsbCommandWords : kUsbDataMaxWords;
  // Ceiling division: 10 words at 4 per packet give 3 fragments, the last holding 10 - 2 * 4 = 2
  // words.
  const std::uint32_t count = (words + per - 1) / per;
  if (count > kMaxFragments) return kUsbSendFailed;

  UsbPacketHeader h;
  h.magic = command ? kUsbCommandMagic : kUsbDataMagic;
  // Every fragment of one message carries the same sequence number.
  h.sequence = sequence_;
  h.count = static_cast<std::uint16_t>(count);
  h.total_words = words;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t n = (i + 1 == count) ? words - i * per : per;
    h.type = UsbFragmentType(i, count);
    h.index = static_cast<std::uint16_t>(i);
    // Command packets carry the fixed word count, data packets one less than their payload words.
    h.words_field = static_cast<std::uint16_t>(command ? kUsbCommandWords : n - 1);
    const std::uint8_t* src = data + 2 * static_cast<std::size_t>(i) * per;
    const std::size_t len = command ? BuildCommandPacket(src, n, h) : BuildDataPacket(src, n, h);
    if (!sink.WritePacket(packet_.data(), len)) return kUsbSendFailed;
  }
  // Only a fully written message advances the sequence; a failed one leaves the number for the
  // next send.
  ++sequence_;
  return kUsbSendOk;
}

int UsbPacketizer::SendCommand(UsbPacketSink& sink, const std::uint8_t* data,
                               std::uint32_t length) {
  return Send(sink, data, length, true);
}

int UsbPacketizer::SendData(UsbPacketSink& sink, const std::uint8_t* data, std::uint32_t length) {
  return Send(sink, data, length, false);
}

}  // namespace palvor::link
