// The search's frames and records, without threads: golden probe and identity
// command bytes (written out by hand, CRC included), the classification of
// captured frames as a table, the identity answer, the map's merge rule, the
// returned list and the record layout.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "link/printer_record.h"
#include "link/printer_search.h"
#include "link/printer_search_frames.h"

namespace palvor::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Octets are stored low byte first, and ArpFrame shifts by 8*i to lay them out in that order. So
// 0x...02 goes out with 0x02 first, which matches the MAC bytes in the golden probe.
constexpr std::uint64_t kOwnMac = 0x554433221102;  // 02:11:22:33:44:55
// The address is held most significant octet first (0xC0 is 192). These are the same four bytes
// the fallback sender writes at 28..31 below.
constexpr std::uint32_t kOwnIp = 0xC0A801BC;       // 192.168.1.188
constexpr std::uint64_t kBoardMac = 0x0F0E0D0C0B0A;  // 0A:0B:0C:0D:0E:0F

// The probe carries the adapter's own address as both sender and target, with random value 0x1234.
// Every byte is compared, including the CRC. Then only the sender field is rewritten for the
// second copy.
TEST(SearchProbe, GoldenBytesWithOwnAddressThenFallbackSender) {
  std::array<std::uint8_t, kProbeBytes> p{};
  // The arguments are: buffer, adapter MAC, sender IPv4, target IPv4 and the random value that
  // appears little-endian at 48..49.
  BuildDiscoveryProbe(p, kOwnMac, 0x0A000005 /*10.0.0.5*/, 0x0A000005, 0x1234);
  const Bytes golden = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // broadcast
      0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // adapter MAC
      0x08, 0x06,                          // ARP
      0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,  // Ethernet, IPv4, request
      0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // sender MAC
      0x0A, 0x00, 0x00, 0x05,              // sender IPv4
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // target MAC
      0x0A, 0x00, 0x00, 0x05,              // target IPv4
      0xCD, 0x9A, 0x01, 0x08, 0x00, 0xFF,  // marks
      0x34, 0x12,                          // random, little-endian
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x89, 0x4A,  // CRC-16/MODBUS of 42..57 = 0x4A89, low byte first
  };
  EXPECT_EQ(Bytes(p.begin(), p.end()), golden);

  // The second copy differs only in the sender address; the CRC does not cover it.
  SetProbeSender(p, kFallbackHostIpv4);
  // The second copy starts from the golden bytes and patches only 28..31, leaving the CRC bytes at
  // 58..59 untouched. If SetProbeSender recomputed the CRC, or changed anything else, this
  // comparison would fail.
  Bytes second = golden;
  second[28] = 0xC0;
  second[29] = 0xA8;
  second[30] = 0x01;
  second[31] = 0xBC;
  EXPECT_EQ(Bytes(p.begin(), p.end()), second);
}

// An adapter with no IPv4 address passes the fallback as both sender and target, so both address
// fields must hold the same four bytes.
TEST(SearchProbe, AdapterWithoutAddressCarriesFallbackInBothFields) {
  std::array<std::uint8_t, kProbeBytes> p{};
  BuildDiscoveryProbe(p, kOwnMac, kFallbackHostIpv4, kFallbackHostIpv4, 0);
  EXPECT_EQ(Bytes(p.begin() + 28, p.begin() + 32), (Bytes{0xC0, 0xA8, 0x01, 0xBC}));
  EXPECT_EQ(Bytes(p.begin() + 38, p.begin() + 42), (Bytes{0xC0, 0xA8, 0x01, 0xBC}));
}

// The identity command is 64 bytes long. Only its first 26 bytes are non-zero; everything after
// the CRC must stay zero.
TEST(SearchIdentityCommand, GoldenBytes) {
  std::array<std::uint8_t, kIdentityCommandBytes> c{};
  // 0x1247 shows up as 0x47 at byte 1. The random value 0xABCD is written low byte first, as CD AB
  // at 14..15.
  BuildIdentityCommand(c, 0x1247 /*only the low byte goes out*/, 0xABCD);
  // Starting from 64 zeros and copying the head in makes any stray non-zero byte past offset 25
  // fail the comparison.
  Bytes golden(64, 0);
  const Bytes head = {0x34, 0x47, 0, 0, 0, 0, 0, 0,              // command, parameter
                      0xCD, 0x9A, 0x01, 0x08, 0x00, 0xFF, 0xCD, 0xAB,  // marks, random
                      0, 0, 0, 0, 0, 0, 0, 0,
                      0x03, 0x31};  // CRC of 8..23 = 0x3103, low byte first
  std::copy(head.begin(), head.end(), golden.begin());
  EXPECT_EQ(Bytes(c.begin(), c.end()), golden);
}

// A captured ARP frame as a board or another PC would send it.
Bytes ArpFrame(std::uint64_t src_mac, std::uint32_t sender_ip, std::uint32_t target_ip,
               bool marks, std::uint8_t status = 1) {
  // The frame is 60 bytes with a zeroed payload, addressed to our own MAC. The ARP type fields at
  // 14..21 stay zero, and the table below still expects Printer or Other for such frames.
  Bytes f(60, 0);
  // The source MAC is written twice: in the Ethernet header (6..11) and in the ARP sender hardware
  // field (22..27). Both are low byte first.
  for (int i = 0; i < 6; ++i) {
    f[i] = static_cast<std::uint8_t>(kOwnMac >> (8 * i));
    f[6 + i] = static_cast<std::uint8_t>(src_mac >> (8 * i));
    f[22 + i] = static_cast<std::uint8_t>(src_mac >> (8 * i));
  }
  f[12] = 0x08;
  f[13] = 0x06;
  // Sender and target IPv4 are written most significant octet first, at 28..31 and 38..41.
  for (int i = 0; i < 4; ++i) {
    f[28 + i] = static_cast<std::uint8_t>(sender_ip >> (24 - 8 * i));
    f[38 + i] = static_cast<std::uint8_t>(target_ip >> (24 - 8 * i));
  }
  // These are the answer marks at 42..44, the status at 46, the quad at 50..53 and the word at
  // 54..57. The record test reads the last two back into BoardQuad and AnswerWord.
  if (marks) {
    f[42] = 0xEF;
    f[43] = 0xB8;
    f[44] = 0x01;
    f[46] = status;
    f[50] = 0x0A, f[51] = 0x0B, f[52] = 0x0C, f[53] = 0x0D;
    f[54] = 0x11, f[55] = 0x22, f[56] = 0x33, f[57] = 0x44;
  }
  return f;
}

// Each row is one captured frame, the length passed to the classifier, and the kind expected back.
TEST(SearchClassify, FramesAsATable) {
  const std::uint32_t board_ip = 0xC0A80119;
  struct Case {
    const char* name;
    Bytes frame;
    std::size_t length;
    SearchFrameKind kind;
  };
  // Zeroing byte 13 turns the EtherType into 0x0800, so the frame is no longer ARP.
  Bytes ipv4 = ArpFrame(kBoardMac, board_ip, kOwnIp, true);
  ipv4[13] = 0x00;
  // Only the third mark byte changes, so two of three marks still match. The frame is classed as
  // plain, not as a printer answer.
  Bytes half_marks = ArpFrame(kBoardMac, board_ip, kOwnIp, true);
  half_marks[44] = 0x02;
  // The length column passes the same 60-byte frame as 58 or 57. A length of 58 ends right after
  // AnswerWord at 57 and is still a printer answer; 57 cuts the word short and is ignored.
  const std::vector<Case> cases = {
      {"printer answer", ArpFrame(kBoardMac, board_ip, kOwnIp, true), 60, SearchFrameKind::Printer},
      {"printer answer, exactly 58 bytes", ArpFrame(kBoardMac, board_ip, kOwnIp, true), 58,
       SearchFrameKind::Printer},
      {"57 bytes", ArpFrame(kBoardMac, board_ip, kOwnIp, true), 57, SearchFrameKind::Ignore},
      {"not ARP", ipv4, 60, SearchFrameKind::Ignore},
      {"plain ARP of another host", ArpFrame(kBoardMac, 0xC0A8011B, kOwnIp, false), 60,
       SearchFrameKind::Other},
      {"plain ARP from our own address", ArpFrame(kBoardMac, kOwnIp, kOwnIp, false), 60,
       SearchFrameKind::Ignore},
      {"answer sent from our own MAC", ArpFrame(kOwnMac, board_ip, kOwnIp, true), 60,
       SearchFrameKind::Ignore},
      {"our own probe", ArpFrame(kOwnMac, kFallbackHostIpv4, kOwnIp, false), 60,
       SearchFrameKind::Ignore},
      {"two of three marks is plain", half_marks, 60, SearchFrameKind::Other},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh record, so a fill left by an earlier row cannot affect the next one.
    PrinterRecord rec = EmptyPrinterRecord();
    EXPECT_EQ(ClassifySearchFrame(c.frame.data(), c.length, kOwnMac, kOwnIp, rec), c.kind) << c.name;
  }
}

// This answer has status 2 and a target of 192.168.1.5. The record must take the host IP from the
// answer's target, not from kOwnIp, and map status 2 to kPrinterBusy.
TEST(SearchClassify, PrinterAnswerFillsTheRecord) {
  PrinterRecord rec = EmptyPrinterRecord();
  const Bytes f = ArpFrame(kBoardMac, 0xC0A80119, 0xC0A80105, true, 2);
  ASSERT_EQ(ClassifySearchFrame(f.data(), f.size(), kOwnMac, kOwnIp, rec), SearchFrameKind::Printer);
  const std::uint8_t printer_ip[4] = {192, 168, 1, 25};
  const std::uint8_t host_ip[4] = {192, 168, 1, 5};  // the answer's target, not our own
  // Record IPs are compared byte by byte in network order: 0xC0A80119 becomes 192, 168, 1, 25.
  EXPECT_EQ(std::memcmp(&rec.PrinterIp, printer_ip, 4), 0);
  EXPECT_EQ(std::memcmp(&rec.HostIp, host_ip, 4), 0);
  EXPECT_EQ(rec.PrinterMac, kBoardMac);
  EXPECT_EQ(rec.HostMac, kOwnMac);
  EXPECT_EQ(rec.Status, kPrinterBusy);
  EXPECT_EQ(rec.IsPrinter, 1);
  EXPECT_EQ(Bytes(rec.BoardQuad, rec.BoardQuad + 4), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ(Bytes(rec.AnswerWord, rec.AnswerWord + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));

  // A plain ARP frame still fills the printer IP. It leaves IsPrinter at 0 and the status at
  // kPrinterUnconnectable.
  PrinterRecord plain = EmptyPrinterRecord();
  const Bytes g = ArpFrame(kBoardMac, 0xC0A8011B, kOwnIp, false);
  ASSERT_EQ(ClassifySearchFrame(g.data(), g.size(), kOwnMac, kOwnIp, plain), SearchFrameKind::Other);
  EXPECT_EQ(plain.IsPrinter, 0);
  EXPECT_EQ(plain.Status, kPrinterUnconnectable);
  EXPECT_EQ(AddressFromRecordIp(plain.PrinterIp), 0xC0A8011Bu);
}

// The good answer has command 0x34 at byte 0 with byte 1 zero, marks at 4..6, the status at 8 and
// the quad at 12..15.
TEST(SearchIdentityAnswer, MarksDecide) {
  Bytes a(64, 0);
  a[0] = 0x34;
  a[4] = 0xEF, a[5] = 0xB8, a[6] = 0x01;
  a[8] = 9;
  a[12] = 1, a[13] = 2, a[14] = 3, a[15] = 4;
  PrinterRecord rec = EmptyPrinterRecord();
  ASSERT_TRUE(ReadIdentityAnswer(a.data(), a.size(), rec));
  EXPECT_EQ(rec.IsPrinter, 1);
  EXPECT_EQ(rec.Status, 9u);
  EXPECT_EQ(Bytes(rec.BoardQuad, rec.BoardQuad + 4), (Bytes{1, 2, 3, 4}));

  // Each bad case changes one byte of the good answer. A rejected answer must return false and
  // leave IsPrinter at 0 in a fresh record.
  struct Bad {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  for (const Bad& b : {Bad{"other command", 0, 0x35}, Bad{"high byte of the command", 1, 0x01},
                       Bad{"mark", 5, 0x00}}) {
    Bytes x = a;
    x[b.at] = b.value;
    PrinterRecord r = EmptyPrinterRecord();
    EXPECT_FALSE(ReadIdentityAnswer(x.data(), x.size(), r)) << b.name;
    EXPECT_EQ(r.IsPrinter, 0) << b.name;
  }
  // Fifteen bytes stop before the quad's last byte at offset 15, so the length alone must cause
  // the rejection.
  EXPECT_FALSE(ReadIdentityAnswer(a.data(), 15, rec)) << "shorter than the quad";
}

// For each r, bit 0 of the first octet is cleared (unicast) and bit 1 is set (locally
// administered). Bits 8..31 of r fill octets two to four, and the top two octets are zero. For
// example, r = 0x01020304 gives middle octets 0x010203.
TEST(SearchFallbackMac, LocallyAdministeredUnicastFromFourRandomBytes) {
  for (std::uint32_t r : {0u, 0xFFFFFFFFu, 0x01020304u, 0xABCDEF01u}) {
    const std::uint64_t mac = FallbackMac(r);
    const auto first = static_cast<std::uint8_t>(mac);
    EXPECT_EQ(first & 0x01, 0) << "multicast bit, r=" << r;
    EXPECT_EQ(first & 0x02, 0x02) << "local bit, r=" << r;
    EXPECT_EQ((mac >> 8) & 0xFFFFFF, (r >> 8) & 0xFFFFFF) << "r=" << r;
    EXPECT_EQ(mac >> 32, 0u) << "last two octets zero, r=" << r;
  }
}

// Builds a record keyed by PrinterMac, since the map holds one entry per printer MAC.
PrinterRecord Rec(std::uint64_t mac, std::uint8_t is_printer, std::uint32_t status,
                  const char* adapter) {
  PrinterRecord r = EmptyPrinterRecord();
  r.PrinterMac = mac;
  r.IsPrinter = is_printer;
  r.Status = status;
  SetAdapterName(r, adapter);
  return r;
}

// The result map is shared state. It is cleared before and after the test so no other test sees
// these entries.
TEST(SearchResultMap, MergeKeepsOneRecordPerMacAndNeverDowngrades) {
  struct Step {
    PrinterRecord rec;
    const char* adapter_after;  // the map entry's adapter for this MAC afterwards
    std::uint8_t printer_after;
  };
  // One MAC is walked through four stores. The expected adapter and printer flag after each store
  // spell out the merge rule.
  const std::vector<Step> steps = {
      {Rec(1, 0, 0, "veth-a"), "veth-a", 0},
      {Rec(1, 1, 1, "veth-b"), "veth-b", 1},   // a printer answer replaces a plain entry
      {Rec(1, 1, 2, "veth-c"), "veth-c", 1},   // the later answer wins
      {Rec(1, 0, 0, "veth-d"), "veth-c", 1},   // a plain frame never downgrades it
  };
  ClearSearchResults();
  for (const Step& s : steps) {
    StoreSearchResult(s.rec);
    const SearchResultMap m = SearchResultsSnapshot();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_STREQ(m.at(1).AdapterName, s.adapter_after);
    EXPECT_EQ(m.at(1).IsPrinter, s.printer_after);
  }
  // The status 2 from veth-c survives the later plain store from veth-d, and 2 reads back as
  // kPrinterBusy.
  EXPECT_EQ(SearchResultsSnapshot().at(1).Status, kPrinterBusy);
  // A second MAC gets its own entry instead of merging into the first.
  StoreSearchResult(Rec(2, 1, 1, "veth-a"));
  EXPECT_EQ(SearchResultsSnapshot().size(), 2u);
  ClearSearchResults();
}

// The record is read as raw bytes, the way a caller of the exported list sees it. The test checks
// each field's offset and width.
TEST(PrinterRecordLayout, FieldsAtTheirOffsets) {
  PrinterRecord r = EmptyPrinterRecord();
  r.PrinterIp = RecordIp(0xC0A80119);
  r.HostIp = RecordIp(0xC0A801BC);
  r.PrinterMac = kBoardMac;
  r.HostMac = kOwnMac;
  r.Status = 2;
  r.IsPrinter = 1;
  std::memcpy(r.BoardQuad, "\x01\x02\x03\x04", 4);
  std::memcpy(r.AnswerWord, "\x05\x06\x07\x08", 4);
  SetAdapterName(r, "veth0");
  // The test assumes the record spans at least 312 bytes.
  std::uint8_t raw[312];
  std::memcpy(raw, &r, sizeof raw);
  // AdapterName starts at offset 8 and keeps its terminator.
  EXPECT_EQ(Bytes(raw + 8, raw + 14), (Bytes{'v', 'e', 't', 'h', '0', 0}));
  EXPECT_EQ(Bytes(raw + 268, raw + 272), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(raw + 272, raw + 276), (Bytes{192, 168, 1, 25}));
  EXPECT_EQ(Bytes(raw + 276, raw + 280), (Bytes{192, 168, 1, 188}));
  // Each MAC takes an 8-byte field, low byte first, with the two upper bytes zero.
  EXPECT_EQ(Bytes(raw + 280, raw + 288), (Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0, 0}));
  EXPECT_EQ(Bytes(raw + 288, raw + 296), (Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0}));
  // Status is a 4-byte little-endian field at 296 and IsPrinter is one byte at 300. BoardQuad and
  // AnswerWord follow back to back at 301..308 without alignment, and 309..311 stay zero.
  EXPECT_EQ(Bytes(raw + 296, raw + 300), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(raw[300], 1);
  EXPECT_EQ(Bytes(raw + 301, raw + 309), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(raw + 309, raw + 312), (Bytes{0, 0, 0}));
}

// The name field runs from 8 to 267, which is 260 bytes: 259 characters plus the terminator. A
// name that is too long returns false, but the field still ends in a terminator at 259.
TEST(PrinterRecordLayout, AdapterNameAlwaysKeepsItsTerminator) {
  PrinterRecord r = EmptyPrinterRecord();
  const std::string exact(259, 'x');
  EXPECT_TRUE(SetAdapterName(r, exact.c_str()));
  EXPECT_EQ(std::string(r.AdapterName), exact);
  const std::string too_long(300, 'y');
  EXPECT_FALSE(SetAdapterName(r, too_long.c_str()));
  EXPECT_EQ(r.AdapterName[259], '\0');
  EXPECT_EQ(std::strlen(r.AdapterName), 259u);
  // Setting a shorter name must clear what follows it. Byte 3 has to be zero, not left as a
  // character of the earlier 259-character name.
  EXPECT_TRUE(SetAdapterName(r, "ab"));
  EXPECT_EQ(r.AdapterName[3], '\0') << "no tail of the longer name stays";
}

// This test has no assertions. Releasing null must not crash, and the two-record list linked
// through Next must be freed exactly once; under a sanitizer, a leak or double free is reported.
TEST(PrinterList, ReleaseOfNullDoesNothingAndAListIsFreedWhole) {
  PSocketReleasePrinterList(nullptr);
  auto* a = new PrinterRecord(EmptyPrinterRecord());
  auto* b = new PrinterRecord(EmptyPrinterRecord());
  a->Next = b;
  PSocketReleasePrinterList(a);  // the sanitizer reports a leak or a double free
}

}  // namespace
}  // namespace palvor::link
