// libusb-1.0 behind UsbDevice. Each device owns a libusb context of its own, so
// that opening and closing never disturb another user of the library in the
// process. The device is the first one whose descriptor carries the ids; its
// first interface with a bulk OUT endpoint is claimed. A write loops over
// partial transfers until every byte went out or kUsbWriteLimit has passed.
#include "platform/usb_device.h"

#include <libusb.h>

#include <algorithm>
#include <mutex>

namespace palvor::platform {

namespace {

// open_usb_device copies the opener under this lock and calls the copy after releasing it, so no
// open runs while the lock is held.
std::mutex g_usb_opener_mutex;
UsbOpener g_usb_opener;  // empty: libusb

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

class LibusbDevice final : public UsbDevice {
public:
  LibusbDevice(libusb_context* ctx, libusb_device_handle* h, int interface, unsigned char ep)
      : ctx_(ctx), h_(h), interface_(interface), ep_(ep) {}
  // The teardown order is fixed: the interface is released before its handle is closed, and the
  // handle is closed before the context that owns it is exited.
  ~LibusbDevice() override {
    libusb_release_interface(h_, interface_);
    libusb_close(h_);
    libusb_exit(ctx_);
  }
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  bool write(const std::uint8_t* data, std::size_t len) override {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole write. Each transfer gets only the time still left as its
    // timeout.
    const auto deadline = Clock::now() + kUsbWriteLimit;
    std::size_t done = 0;
    while (done < len) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The write fails once time is up, even if part of the data already went out.
      if (left.count() <= 0) return false;
      // Each transfer is capped at 1 MiB (1 << 20 bytes) so the length fits the int that libusb
      // takes. A 3 MiB write therefore takes at least three transfers.
      const int chunk = static_cast<int>(std::min<std::size_t>(len - done, 1u << 20));
      int sent = 0;
      // libusb takes a non-const buffer pointer even for an OUT transfer, hence the cast.
      const int rc = libusb_bulk_transfer(h_, ep_, const_cast<unsigned char*>(data + done), chunk,
                                          &sent, static_cast<unsigned int>(left.count()));
      // Bytes are counted before rc is judged, so a timeout that moved some data loops on with the
      // rest.
      if (sent > 0) done += static_cast<std::size_t>(sent);
      if (rc != 0 && rc != LIBUSB_ERROR_TIMEOUT) return false;
      // Only a timeout with no progress at all ends the write.
      if (rc == LIBUSB_ERROR_TIMEOUT && sent == 0) return false;
    }
    return true;
  }

private:
  libusb_context* ctx_;
  libusb_device_handle* h_;
  int interface_;
  unsigned char ep_;
};

// The first interface (alternate setting 0) with a bulk OUT endpoint; false when none.
bool find_bulk_out(libusb_device* dev, int& interface, unsigned char& ep) {
  libusb_config_descriptor* cfg = nullptr;
  // Only the active configuration is searched. The descriptor is freed after the loop whatever the
  // result.
  if (libusb_get_active_config_descriptor(dev, &cfg) != 0 || cfg == nullptr) return false;
  bool found = false;
  for (int i = 0; i < cfg->bNumInterfaces && !found; ++i) {
    const libusb_interface& itf = cfg->interface[i];
    // An interface without alternate settings has nothing to search and is skipped.
    if (itf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& d = alt.endpoint[e];
      const bool out = (d.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
      const bool bulk = (d.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
      if (out && bulk) {
        // The interface number comes from the descriptor, not the loop index i.
        interface = alt.bInterfaceNumber;
        ep = d.bEndpointAddress;
        found = true;
        break;
      }
    }
  }
  libusb_free_config_descriptor(cfg);
  return found;
}

}  // namespace

std::unique_ptr<UsbDevice> open_libusb_device(std::uint16_t vendor, std::uint16_t product,
                                              std::string* error) {
  libusb_context* ctx = nullptr;
  // Each open gets a fresh context. Every failure path below exits it, and a success passes it to
  // LibusbDevice.
  if (const int rc = libusb_init(&ctx); rc != 0) {
    set_error(error, std::string("usb: ") + libusb_error_name(rc));
    return nullptr;
  }
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  if (n < 0) {
    set_error(error, std::string("usb: ") + libusb_error_name(static_cast<int>(n)));
    libusb_exit(ctx);
    return nullptr;
  }
  // why keeps the reason of the last matching device that failed. The default remains when no
  // device carried the ids.
  std::string why = "usb: no device with these ids";
  std::unique_ptr<UsbDevice> result;
  // The search stops at the first device that opens and claims; later devices are not examined.
  for (ssize_t i = 0; i < n && !result; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    if (desc.idVendor != vendor || desc.idProduct != product) continue;
    int interface = 0;
    unsigned char ep = 0;
    if (!find_bulk_out(list[i], interface, ep)) {
      why = "usb: device has no bulk OUT endpoint";
      continue;
    }
    libusb_device_handle* h = nullptr;
    if (const int rc = libusb_open(list[i], &h); rc != 0) {
      why = std::string("usb: open: ") + libusb_error_name(rc);
      continue;
    }
    // Detaching the kernel driver lets the claim succeed on a device a driver holds. The return
    // value is ignored, so an unsupported platform simply goes on to the claim.
    libusb_set_auto_detach_kernel_driver(h, 1);
    if (const int rc = libusb_claim_interface(h, interface); rc != 0) {
      why = std::string("usb: claim: ") + libusb_error_name(rc);
      // Only the handle is closed here; the context stays open for the remaining devices.
      libusb_close(h);
      continue;
    }
    result = std::make_unique<LibusbDevice>(ctx, h, interface, ep);
  }
  libusb_free_device_list(list, 1);
  if (!result) {
    set_error(error, why);
    libusb_exit(ctx);
  }
  return result;
}

std::unique_ptr<UsbDevice> open_usb_device(std::uint16_t vendor, std::uint16_t product,
                                           std::string* error) {
  UsbOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_usb_opener_mutex);
    opener = g_usb_opener;
  }
  // An installed opener replaces libusb entirely.
  if (opener) return opener(vendor, product, error);
  return open_libusb_device(vendor, product, error);
}

void set_usb_opener(UsbOpener opener) {
  std::lock_guard<std::mutex> lock(g_usb_opener_mutex);
  g_usb_opener = std::move(opener);
}

}  // namespace palvor::platform
