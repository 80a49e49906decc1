// The reply handling of API_NetSendData: the request goes to a fake socket
// layer behind the process-wide facade, whose receive hands back the reply as
// the printer socket would, from fragments the input gives (each copied to its
// place only when it fits the receive's size, the full length returned). The
// caller's reply buffer is exactly its stated capacity, so a copy past it is
// caught; the result, the length handed out and the busy word are checked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "link/data_request.h"
#include "link/printer_socket_lib.h"
#include "tests/fuzz/fuzz_input.h"

using namespace palvor;

namespace {

constexpr std::size_t kFragmentBytes = 1472;
constexpr std::size_t kMaxFragments = 255;

class ReplyLayer final : public link::PSocketLayer {
public:
  int send_result = 1;
  bool time_out = false;
  std::vector<std::vector<std::uint8_t>> fragments;
  int sends = 0;

  void* Create() override { return &token_; }
  void Delete(void*) override {}
  int Open(void*, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override { return 1; }
  void Close(void*) override {}
  bool IsOpen(void*) override { return true; }
  int SendCMD(void*, const void*, std::uint32_t, std::uint8_t) override { return 1; }
  int SendSwathCMD(void*, const void*, std::uint32_t length, std::uint8_t) override {
    if (length != link::kDataRequestBytes) std::abort();
    ++sends;
    return send_result;
  }
  int SendSwathData(void*, const void*, std::uint32_t) override { return 1; }
  std::uint32_t Receive(void*, void* buffer, std::uint32_t size, std::uint8_t* flag, std::uint32_t) override {
    if (flag != nullptr) *flag = 0;
    if (time_out || fragments.empty() || size < 18) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      const auto& f = fragments[i];
      const std::size_t at = i * kFragmentBytes;
      if (!f.empty() && at + f.size() <= size) std::memcpy(out + at, f.data(), f.size());
      total += static_cast<std::uint32_t>(f.size());
    }
    return total;
  }
  link::PrinterRecord* SearchPrinterList(std::uint16_t, std::uint32_t) override { return nullptr; }
  void ReleasePrinterList(link::PrinterRecord*) override {}

private:
  int token_ = 0;
};

ReplyLayer& Layer() {
  static ReplyLayer* layer = [] {
    auto* l = new ReplyLayer;
    link::gPrinterSocketLib().Reset(l);
    link::gPrinterSocketLib().SetOpenParams("fuzz0", 1, 2, 3, 4);
    if (link::gPrinterSocketLib().Open() != 1) std::abort();
    return l;
  }();
  return *layer;
}

}  // namespace

// Input: flags (bit 0 a jog wrapper, bits 1-2 the send result 1, 0, -1, -2,
// bit 3 no reply, bit 4 no reply buffer, bit 5 no length output), the sub-id,
// the request's data length, the reply capacity, then the reply's fragments as
// records.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReplyLayer& layer = Layer();
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.u8();
  const std::uint16_t sub_id = in.u16();
  const std::uint16_t length = in.u16();
  const std::uint16_t capacity = in.u16();
  static const int kResults[] = {1, 0, -1, -2};
  layer.send_result = kResults[(flags >> 1) & 3];
  layer.time_out = (flags & 8) != 0;
  layer.sends = 0;
  layer.fragments.clear();
  while (!in.empty() && layer.fragments.size() < kMaxFragments) {
    const auto r = in.record(kFragmentBytes);
    layer.fragments.emplace_back(r.begin(), r.end());
  }

  if ((flags & 1) != 0) {
    int r = 0;
    switch (sub_id % 6) {
      case 0: r = link::API_NetMediaFeed(); break;
      case 1: r = link::API_NetMediaBack(); break;
      case 2: r = link::API_NetMediaStop(); break;
      case 3: r = link::API_NetCarriageLeft(); break;
      case 4: r = link::API_NetCarriageRight(); break;
      default: r = link::API_NetCarriageStop(); break;
    }
    if (r < link::kJogNotTaken || r > link::kJogState3) std::abort();
    if (layer.sends != 1) std::abort();
    if (link::gDataRequestBusy.load() != 0) std::abort();
    return 0;
  }

  const std::vector<std::uint8_t> request(length, 0x5A);
  // Exactly capacity bytes on the heap, so that a write past them is caught.
  std::unique_ptr<std::uint8_t[]> out((flags & 16) != 0 ? nullptr : new std::uint8_t[capacity == 0 ? 1 : capacity]);
  std::uint16_t out_length = 0xFFFF;
  std::uint16_t* length_out = (flags & 32) != 0 ? nullptr : &out_length;
  const int r = link::API_NetSendData(&link::gDataRequestCmdByte, sub_id, request.empty() ? nullptr : request.data(),
                                      length, out.get(), capacity, length_out);
  if (link::gDataRequestBusy.load() != 0) std::abort();
  if (length > link::kDataRequestMaxData) {
    if (r != link::kDataRequestTooLong || layer.sends != 0) std::abort();
    return 0;
  }
  if (r != link::kDataRequestOk && r != link::kDataRequestFailed && r != link::kDataRequestOtherSubId) std::abort();
  if (layer.sends != 1) std::abort();
  if (layer.send_result < 1 && r != link::kDataRequestFailed) std::abort();
  if (layer.time_out && r != link::kDataRequestFailed) std::abort();
  if (length_out != nullptr && out_length != 0xFFFF) {
    if (out.get() != nullptr && out_length > capacity) std::abort();
    if (out_length > link::kDataReplyReceiveLimit) std::abort();
  }
  if (r == link::kDataRequestOk && out.get() != nullptr && length_out != nullptr && out_length >= 2) {
    if ((out[0] | out[1] << 8) != sub_id) std::abort();
  }
  return 0;
}
