// USB printer device: the device found by vendor and product id, opened through
// libusb-1.0, and written with bulk OUT transfers. Nothing outside this file pair
// includes <libusb.h>. The opener is replaceable so that the link's USB transport
// can be tested over a recording device.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace palvor::platform {

// The longest a single bulk write may take before it is reported as failed.
inline constexpr std::chrono::milliseconds kUsbWriteLimit{5000};

class UsbDevice {
public:
  virtual ~UsbDevice() = default;
  // Writes all len bytes to the bulk OUT endpoint; true when every byte went out
  // within kUsbWriteLimit.
  virtual bool write(const std::uint8_t* data, std::size_t len) = 0;
};

using UsbOpener = std::function<std::unique_ptr<UsbDevice>(std::uint16_t vendor,
                                                           std::uint16_t product,
                                                           std::string* error)>;

// The first present device with these ids that has a bulk OUT endpoint, its
// interface claimed (a kernel driver bound to it is detached for the handle's
// life). nullptr and *error (when given) when there is none or it cannot be opened.
std::unique_ptr<UsbDevice> open_usb_device(std::uint16_t vendor, std::uint16_t product,
                                           std::string* error = nullptr);
// Replaces the opener; an empty function restores libusb.
void set_usb_opener(UsbOpener opener);
// The libusb opener itself.
std::unique_ptr<UsbDevice> open_libusb_device(std::uint16_t vendor, std::uint16_t product,
                                              std::string* error);

}  // namespace palvor::platform
