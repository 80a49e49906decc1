// The device is held in a shared_ptr: a writer copies it before writing, so a
// close that lets go of the device while a write is still in progress never
// frees it under the writer. One mutex serialises whole messages through the
// single packetizer, so the command and the data senders never interleave
// fragments or race on the sequence number.
#include "link/usb_link.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "link/net_link.h"
#include "link/usb_transport.h"
#include "platform/clock.h"
#include "platform/usb_device.h"

namespace palvor::link {

namespace {

struct UsbState {
  std::mutex device_mutex;
  std::shared_ptr<platform::UsbDevice> device;
  std::atomic<bool> command_busy{false};
  std::atomic<bool> data_busy{false};
  std::mutex message_mutex;
  UsbPacketizer packetizer;
};

UsbState& State() {
  static UsbState s;
  return s;
}

std::shared_ptr<platform::UsbDevice> Device() {
  UsbState& s = State();
  std::lock_guard<std::mutex> g(s.device_mutex);
  return s.device;
}

class DeviceSink final : public UsbPacketSink {
public:
  bool WritePacket(const std::uint8_t* packet, std::size_t length) override {
    return Usb_WritePacket(packet, static_cast<std::uint32_t>(length));
  }
};

class BusyFlag {
public:
  explicit BusyFlag(std::atomic<bool>& f) : f_(f) { f_.store(true, std::memory_order_release); }
  ~BusyFlag() { f_.store(false, std::memory_order_release); }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

private:
  std::atomic<bool>& f_;
};

}  // namespace

int Usb_OpenDevice() {
  Usb_CloseDevice();
  std::shared_ptr<platform::UsbDevice> d = platform::open_usb_device(kUsbVendorId, kUsbProductId);
  if (!d) return 0;
  UsbState& s = State();
  std::lock_guard<std::mutex> g(s.device_mutex);
  s.device = std::move(d);
  return 1;
}

int Usb_CloseDevice() {
  UsbState& s = State();
  if (s.command_busy.load(std::memory_order_acquire) || s.data_busy.load(std::memory_order_acquire))
    platform::sleep_for(kUsbCloseWritePause);
  std::shared_ptr<platform::UsbDevice> old;
  {
    std::lock_guard<std::mutex> g(s.device_mutex);
    old = std::move(s.device);
    s.device.reset();
  }
  return 1;  // old goes here, or with the last writer still holding it
}

bool Usb_WritePacket(const std::uint8_t* packet, std::uint32_t length) {
  std::shared_ptr<platform::UsbDevice> d = Device();
  if (!d || gReconnecting.load(std::memory_order_acquire) != 0) {
    platform::sleep_for(kUsbNotReadyPause);
    return false;
  }
  return d->write(packet, length);
}

int Usb_SendCommand(const std::uint8_t* data, std::uint32_t length) {
  UsbState& s = State();
  BusyFlag busy(s.command_busy);
  DeviceSink sink;
  std::lock_guard<std::mutex> g(s.message_mutex);
  return s.packetizer.SendCommand(sink, data, length);
}

int Usb_SendData(const std::uint8_t* data, std::uint32_t length) {
  UsbState& s = State();
  BusyFlag busy(s.data_busy);
  DeviceSink sink;
  std::lock_guard<std::mutex> g(s.message_mutex);
  return s.packetizer.SendData(sink, data, length);
}

std::uint16_t Usb_Sequence() {
  UsbState& s = State();
  std::lock_guard<std::mutex> g(s.message_mutex);
  return s.packetizer.Sequence();
}

}  // namespace palvor::link
