// Batched transmission: the stand-in for the capture driver's send queues.
// A SendQueue is a block of frames prepared in memory (alloc / queue / destroy);
// a PacketSender owns a transmit-only AF_PACKET socket bound to one adapter and
// transmits a whole queue with sendmmsg(). transmit() returns the bytes that went
// out (frame bytes, headers excluded); fewer than queue.bytes() is a short transmission.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace palvor::platform {

class SendQueue {
public:
  // memsize: bytes of memory the queue may hold, counting a 16-byte header per frame
  // as the capture driver's queues do.
  explicit SendQueue(std::size_t memsize);
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  static constexpr std::size_t kFrameHeader = 16;

  // Appends one frame with its time stamp. False when it does not fit.
  bool queue(const std::uint8_t* frame, std::size_t len, std::uint32_t ts_sec = 0,
             std::uint32_t ts_usec = 0);
  void clear();

  std::size_t count() const { return offsets_.size(); }
  std::size_t bytes() const { return frame_bytes_; }          // frame bytes queued
  std::size_t memory_used() const { return used_; }           // frame bytes + headers
  std::size_t memsize() const { return memsize_; }
  const std::uint8_t* frame(std::size_t i) const { return data_.data() + offsets_[i]; }
  std::size_t frame_len(std::size_t i) const { return lengths_[i]; }

private:
  std::size_t memsize_;
  std::size_t used_ = 0;
  std::size_t frame_bytes_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<std::size_t> offsets_;
  std::vector<std::uint32_t> lengths_;
};

class PacketSender {
public:
  virtual ~PacketSender() = default;
  virtual bool send(const std::uint8_t* frame, std::size_t len) = 0;
  // Sends every frame of q in order; returns the frame bytes sent.
  virtual std::size_t transmit(const SendQueue& q) = 0;
};

using PacketSenderOpener =
    std::function<std::unique_ptr<PacketSender>(const std::string& device, std::string* error)>;

std::unique_ptr<PacketSender> open_packet_sender(const std::string& device,
                                                 std::string* error = nullptr);
void set_packet_sender_opener(PacketSenderOpener opener);  // empty: AF_PACKET
std::unique_ptr<PacketSender> open_afpacket_sender(const std::string& device, std::string* error);

}  // namespace palvor::platform
