// Address texts, the capture filter text, and the replaceable capture opener.
// Nothing here opens an adapter: the libpcap path is exercised in the wire tests.
#include <gtest/gtest.h>

#include "platform/adapters.h"
#include "platform/capture.h"

namespace palvor::platform {
namespace {

// ether_src_filter reads the 64-bit value lowest byte first, so 0x0000060504030201 becomes
// 01:02:03:04:05:06. Only the low 48 bits count, which is why 0xFFFF000000000000 gives all zeros.
// Hex digits come out upper-case.
TEST(PlatformCapture, EtherSourceFilterPutsTheLowByteFirst) {
  struct Case {
    std::uint64_t mac;
    const char* filter;
  };
  const Case cases[] = {
      {0x0000060504030201ull, "ether src 01:02:03:04:05:06"},
      {0x00001F8EA0B0C0D0ull, "ether src D0:C0:B0:A0:8E:1F"},
      {0xFFFF000000000000ull, "ether src 00:00:00:00:00:00"},  // only six octets count
      {0x0000FFFFFFFFFFFFull, "ether src FF:FF:FF:FF:FF:FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ether_src_filter(c.mac), c.filter);
}

// mac_to_text uses the same low-byte-first order as the filter. ipv4_to_text instead reads its
// value most significant byte first: 0xC0A801BC gives 192.168.1.188.
TEST(PlatformAdapters, AddressTexts) {
  EXPECT_EQ(mac_to_text(0x0000060504030201ull), "01:02:03:04:05:06");
  EXPECT_EQ(mac_to_text(0x0000ABCDEF000000ull), "00:00:00:EF:CD:AB");
  EXPECT_EQ(ipv4_to_text(0xC0A801BCu), "192.168.1.188");
  EXPECT_EQ(ipv4_to_text(0u), "0.0.0.0");
  EXPECT_EQ(ipv4_to_text(0xFFFFFFFFu), "255.255.255.255");

  EXPECT_EQ(mac_from_text("01:02:03:04:05:06"), 0x0000060504030201ull);
  // Lower-case hex digits are accepted on input, even though output is upper-case.
  EXPECT_EQ(mac_from_text("d0:c0:b0:a0:8e:1f"), 0x00001F8EA0B0C0D0ull);
  // Each text must give an empty optional: too few or too many octets, a dash separator, a non-hex
  // digit, or a space at either end.
  for (const char* bad : {"", "01:02:03:04:05", "01:02:03:04:05:06:07", "01-02-03-04-05-06",
                          "0g:02:03:04:05:06", "01:02:03:04:05:6 ", " 1:02:03:04:05:06"})
    EXPECT_FALSE(mac_from_text(bad).has_value()) << '"' << bad << '"';
  // Parsing the text of a 48-bit value gives the same value back, zero included.
  for (const std::uint64_t mac : {0x0000060504030201ull, 0x0000FFFFFFFFFFFFull, 0ull})
    EXPECT_EQ(mac_from_text(mac_to_text(mac)), mac);
}

// Reads nothing and accepts every injection, so open_capture can return a non-null capture with no
// adapter present.
class FakeCapture final : public Capture {
public:
  int next(std::uint8_t*, std::size_t) override { return 0; }
  bool inject(const std::uint8_t*, std::size_t) override { return true; }
};

TEST(PlatformCapture, OpenerCanBeReplacedAndRestored) {
  CaptureParams seen;
  // The replacement opener records what it receives, so the checks below show that open_capture
  // passes the parameters on unchanged.
  set_capture_opener([&](const CaptureParams& p, std::string*) {
    seen = p;
    return std::unique_ptr<Capture>(new FakeCapture);
  });
  CaptureParams params;
  params.device = "lab0";
  params.read_timeout_ms = 0;
  params.filter = ether_src_filter(0x0000060504030201ull);
  params.for_sending = true;
  EXPECT_NE(open_capture(params), nullptr);
  EXPECT_EQ(seen.device, "lab0");
  EXPECT_EQ(seen.filter, "ether src 01:02:03:04:05:06");
  EXPECT_TRUE(seen.for_sending);

  // An empty function puts the default opener back.
  set_capture_opener({});
  // libpcap again: an open without an adapter name fails before touching anything.
  std::string error;
  // Default parameters have an empty device name, and the reason for the failure is written into
  // error.
  EXPECT_EQ(open_capture(CaptureParams{}, &error), nullptr);
  EXPECT_NE(error.find("no adapter name"), std::string::npos) << error;
}

}  // namespace
}  // namespace palvor::platform
