// The USB transport's device side: the link routines that open and close the
// printer's USB device and send commands and data through the packetizer. The
// device is found by its vendor and product ids through platform/usb_device.h.
// The link never reads from the device, so one device handle serves as both the
// write and the read handle of the original two-handle design.
#pragma once
#include <chrono>
#include <cstdint>

namespace palvor::link {

inline constexpr std::uint16_t kUsbVendorId = 0x1201;
inline constexpr std::uint16_t kUsbProductId = 0x4852;
// Usb_CloseDevice waits this long before it lets go of a device that a write is using.
inline constexpr std::chrono::milliseconds kUsbCloseWritePause{500};
// Usb_WritePacket without a device or during a reconnect pauses this long, then fails.
inline constexpr std::chrono::milliseconds kUsbNotReadyPause{5};

// 1 when the device is open (an earlier one is closed first), else 0.
int Usb_OpenDevice();
// Lets go of the device (after kUsbCloseWritePause when a write is in progress; the
// write keeps the device alive until it returns). 1.
int Usb_CloseDevice();
// length / 2 words as command or data packets: 1, or -1 on failure.
int Usb_SendCommand(const std::uint8_t* data, std::uint32_t length);
int Usb_SendData(const std::uint8_t* data, std::uint32_t length);
// One packet to the device; false without a device or while a reconnect is under way.
bool Usb_WritePacket(const std::uint8_t* packet, std::uint32_t length);
// The message sequence number (tests).
std::uint16_t Usb_Sequence();

}  // namespace palvor::link
