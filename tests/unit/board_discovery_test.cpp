// The board's discovery logic on crafted bytes: which probes it takes (its own
// CRC check, every field of the trailer), the answer it builds (golden bytes),
// the identity command and its answer. The host's builders and readers are run
// against it too, so that the two independent CRC routines and codecs are
// checked against each other.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "board/board_discovery.h"
#include "link/printer_search_frames.h"

namespace palvor::board {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A probe from 02:11:22:33:44:55 / 192.168.1.188, random 0x1234, written out.
Bytes GoldenProbe() {
  // Multi-byte fields are laid out unlike each other: the MAC is read with its first wire byte in
  // the low byte, the IPs are big-endian, and the random (0x34, 0x12) and the CRC (0x89, 0x4A) put
  // their low byte first.
  return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x06,
          0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
          0xC0, 0xA8, 0x01, 0xBC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0xBC,
          0xCD, 0x9A, 0x01, 0x08, 0x00, 0xFF, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x89, 0x4A};
}

// The readback fixes the byte orders: wire bytes 02 11 22 33 44 55 give 0x554433221102, while C0
// A8 01 BC gives 0xC0A801BC.
TEST(BoardProbe, TakesAValidProbeAndReadsItsFields) {
  const Bytes f = GoldenProbe();
  Probe p;
  ASSERT_EQ(check_probe(f, &p), ProbeVerdict::kValid);
  EXPECT_EQ(p.sender_mac, 0x554433221102u);
  EXPECT_EQ(p.sender_ip, 0xC0A801BCu);
  EXPECT_EQ(p.target_ip, 0xC0A801BCu);
  EXPECT_EQ(p.random, 0x1234);
}

// Each row breaks one field of an otherwise valid probe, so the verdict shows which check catches
// it: the length first, then ARP request shape, then the marks at 42..47, and only then the CRC,
// which covers the random at 48 and the zeros through 57.
TEST(BoardProbe, RejectsAsATable) {
  struct Case {
    const char* name;
    std::size_t at;  // byte to change (ignored when cut is set)
    std::uint8_t value;
    std::size_t cut;  // shorten to this length instead
    ProbeVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"59 bytes", 0, 0, 59, ProbeVerdict::kTooShort},
      {"IPv4 frame", 13, 0x00, 0, ProbeVerdict::kNotArp},
      {"ARP reply", 21, 0x02, 0, ProbeVerdict::kNotArp},
      {"hardware type", 15, 0x06, 0, ProbeVerdict::kNotArp},
      {"first mark", 42, 0xCE, 0, ProbeVerdict::kNoMarks},
      {"byte 46", 46, 0x01, 0, ProbeVerdict::kNoMarks},
      {"byte 47", 47, 0xFE, 0, ProbeVerdict::kNoMarks},
      {"random changed", 48, 0x35, 0, ProbeVerdict::kBadCrc},
      {"zero byte changed", 57, 0x01, 0, ProbeVerdict::kBadCrc},
      {"CRC low byte", 58, 0x88, 0, ProbeVerdict::kBadCrc},
  };
  // Each case starts from a fresh copy so only one byte or the length differs from the golden
  // probe.
  for (const Case& c : cases) {
    Bytes f = GoldenProbe();
    if (c.cut != 0)
      f.resize(c.cut);
    else
      f[c.at] = c.value;
    EXPECT_EQ(check_probe(f, nullptr), c.verdict) << c.name;
  }
  // Swapping the last two bytes keeps the CRC value's bytes but puts its high byte first, which
  // must fail.
  Bytes swapped = GoldenProbe();
  std::swap(swapped[58], swapped[59]);
  EXPECT_EQ(check_probe(swapped, nullptr), ProbeVerdict::kBadCrc) << "CRC high byte first";
  // The length rule is a minimum of 60 bytes, so Ethernet padding beyond the CRC is accepted.
  Bytes padded = GoldenProbe();
  padded.resize(64, 0);
  EXPECT_EQ(check_probe(padded, nullptr), ProbeVerdict::kValid) << "trailing pad is fine";
}

TEST(BoardProbe, HostProbesPassTheBoardsOwnCrc) {
  // Steps of 0x0FFF give 17 randoms from 0 to 0xFFF0, so the host's builder and the board's check
  // agree over many CRC inputs.
  for (std::uint32_t r = 0; r < 0x10000; r += 0x0FFF) {
    std::array<std::uint8_t, link::kProbeBytes> p{};
    link::BuildDiscoveryProbe(p, 0x0000AABBCCDD02, 0x0A000001, 0x0A000001,
                              static_cast<std::uint16_t>(r));
    EXPECT_EQ(check_probe(p, nullptr), ProbeVerdict::kValid) << r;
  }
}

TEST(BoardProbe, AnswerGoldenBytes) {
  Probe p;
  ASSERT_EQ(check_probe(GoldenProbe(), &p), ProbeVerdict::kValid);
  DiscoveryIdentity id;
  id.status = 2;
  id.quad = {0x0A, 0x0B, 0x0C, 0x0D};
  id.answer_word = {0x11, 0x22, 0x33, 0x44};
  std::array<std::uint8_t, 60> out{};
  // The answer reuses the prober's MAC and IP from the parsed probe; the board MAC 0x0F0E0D0C0B0A
  // goes out as 0A 0B .. 0F, and the status 2 lands at byte 46.
  ASSERT_EQ(build_probe_answer(out, p, 0x0F0E0D0C0B0A, 0xC0A80119, id, false), 60u);
  const Bytes golden = {
      0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // to the prober
      0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // from the board
      0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02,  // ARP reply
      0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xC0, 0xA8, 0x01, 0x19,  // sender: the board
      0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0xC0, 0xA8, 0x01, 0xBC,  // target: the prober
      0xEF, 0xB8, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00,              // marks, status
      0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0x33, 0x44,              // quad, answer word
      0x55, 0xBF,                                                  // CRC 0xBF55, low first
  };
  EXPECT_EQ(Bytes(out.begin(), out.end()), golden);

  // The host's reader must recognise the board's answer as a printer and read back the board MAC
  // and status.
  link::PrinterRecord rec = link::EmptyPrinterRecord();
  ASSERT_EQ(link::ClassifySearchFrame(out.data(), out.size(), 0x554433221102, 0xC0A801BC, rec),
            link::SearchFrameKind::Printer);
  EXPECT_EQ(rec.PrinterMac, 0x0F0E0D0C0B0Au);
  EXPECT_EQ(rec.Status, 2u);

  // With plain set, the first 42 bytes match the marked answer and the trailer is all zeros, so
  // the host classifies it as Other.
  ASSERT_EQ(build_probe_answer(out, p, 0x0F0E0D0C0B0A, 0xC0A80119, id, true), 60u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 42), Bytes(golden.begin(), golden.begin() + 42));
  EXPECT_EQ(Bytes(out.begin() + 42, out.end()), Bytes(18, 0)) << "plain: an ordinary ARP reply";
  EXPECT_EQ(link::ClassifySearchFrame(out.data(), out.size(), 0x554433221102, 0xC0A801BC, rec),
            link::SearchFrameKind::Other);

  // A buffer one byte short of 60 yields length 0 rather than a partial frame.
  std::array<std::uint8_t, 59> small{};
  EXPECT_EQ(build_probe_answer(small, p, 1, 1, id, false), 0u);
}

TEST(BoardIdentity, CommandCheckAndAnswer) {
  std::array<std::uint8_t, link::kIdentityCommandBytes> cmd{};
  link::BuildIdentityCommand(cmd, 71, 0xABCD);
  EXPECT_EQ(check_identity_command(cmd), IdentityVerdict::kValid);

  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
    IdentityVerdict verdict;
  };
  // The verdicts separate shape checks from the CRC: the command byte at 0 and the mark at 9 give
  // kNotIdentity, while the random at 14 and the CRC at 25 give kBadCrc.
  for (const Case& c : {Case{"other command", 0, 0x07, IdentityVerdict::kNotIdentity},
                        Case{"mark", 9, 0x00, IdentityVerdict::kNotIdentity},
                        Case{"random", 14, 0x00, IdentityVerdict::kBadCrc},
                        Case{"CRC", 25, 0x00, IdentityVerdict::kBadCrc}}) {
    auto x = cmd;
    x[c.at] = c.value;
    EXPECT_EQ(check_identity_command(x), c.verdict) << c.name;
  }
  // A 63-byte span of a valid command is not taken as the identity command.
  EXPECT_EQ(check_identity_command(std::span<const std::uint8_t>(cmd.data(), 63)),
            IdentityVerdict::kNotIdentity);

  DiscoveryIdentity id;
  id.status = 9;
  id.quad = {1, 2, 3, 4};
  // The expected answer is all zeros except the leading 0x34, the marks at 4..6, the status at 8
  // and the quad at 12..15; the host's reader then takes the status from it.
  std::array<std::uint8_t, kIdentityAnswerLen> ans{};
  ASSERT_EQ(build_identity_answer(ans, id), kIdentityAnswerLen);
  Bytes golden(64, 0);
  golden[0] = 0x34;
  golden[4] = 0xEF, golden[5] = 0xB8, golden[6] = 0x01;
  golden[8] = 9;
  golden[12] = 1, golden[13] = 2, golden[14] = 3, golden[15] = 4;
  EXPECT_EQ(Bytes(ans.begin(), ans.end()), golden);
  link::PrinterRecord rec = link::EmptyPrinterRecord();
  EXPECT_TRUE(link::ReadIdentityAnswer(ans.data(), ans.size(), rec));
  EXPECT_EQ(rec.Status, 9u);
}

TEST(BoardDiscovery, SettingsDecideWhatLeavesAndCountersFollow) {
  const Bytes probe = GoldenProbe();
  Bytes bad = probe;
  bad[59] ^= 1;
  Bytes other_arp = probe;
  other_arp[42] = 0;  // an ordinary ARP request
  struct Case {
    const char* name;
    DiscoveryConfig config;
    bool silent;
    std::size_t answers;
    bool plain;
  };
  DiscoveryConfig normal, plain, mute;
  plain.plain_arp = true;
  mute.answer_probes = false;
  const std::vector<Case> cases = {
      {"printer", normal, false, 1, false},
      {"plain ARP", plain, false, 1, true},
      {"probes not answered", mute, false, 0, false},
      {"silent board", normal, true, 0, false},
  };
  for (const Case& c : cases) {
    Discovery d;
    d.set_config(c.config);
    std::vector<std::vector<std::uint8_t>> out;
    // One out vector collects the answers to all three frames, so its size counts answers across
    // the valid probe, the bad-CRC probe and the ordinary ARP request.
    EXPECT_TRUE(d.on_arp(probe, 0x0F0E0D0C0B0A, 0xC0A80119, c.silent, out)) << c.name;
    EXPECT_TRUE(d.on_arp(bad, 0x0F0E0D0C0B0A, 0xC0A80119, c.silent, out)) << c.name;
    EXPECT_TRUE(d.on_arp(other_arp, 0x0F0E0D0C0B0A, 0xC0A80119, c.silent, out)) << c.name;
    ASSERT_EQ(out.size(), c.answers) << c.name;
    if (!out.empty()) {
      // Byte 42 is the first mark in a marked answer and zero in a plain one.
      EXPECT_EQ(out[0][42], c.plain ? 0x00 : 0xEF) << c.name;
    }
    // Each config still counts the valid probe and the bad one, even when silent or not answering;
    // the unmarked request counts as neither.
    EXPECT_EQ(d.counts().probes, 1u) << c.name;
    EXPECT_EQ(d.counts().bad_probes, 1u) << c.name;
    EXPECT_EQ(d.counts().probes_answered, c.answers) << c.name;
  }
  Discovery d;
  std::vector<std::vector<std::uint8_t>> out;
  Bytes ipv4 = probe;
  ipv4[13] = 0x00;
  // A frame that is not ARP returns false, so it is left for other handling.
  EXPECT_FALSE(d.on_arp(ipv4, 1, 1, false, out)) << "not ARP: not discovery's";

  std::array<std::uint8_t, link::kIdentityCommandBytes> cmd{};
  link::BuildIdentityCommand(cmd, 71, 7);
  std::optional<std::vector<std::uint8_t>> reply;
  EXPECT_TRUE(d.on_command(cmd, reply));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), kIdentityAnswerLen);
  DiscoveryConfig quiet;
  quiet.answer_identity = false;
  d.set_config(quiet);
  // With answer_identity off, the command is still recognised and counted, but reply is emptied.
  EXPECT_TRUE(d.on_command(cmd, reply)) << "still the identity command";
  EXPECT_FALSE(reply.has_value()) << "but no answer";
  // An eight-byte frame with another command byte is not claimed and is not counted.
  const std::uint8_t other[8] = {0x07, 0, 0x07, 0, 0xED, 0xAB, 0x09, 0};
  EXPECT_FALSE(d.on_command(other, reply));
  // Two identity commands were seen and only the first, made under the default config, was
  // answered.
  EXPECT_EQ(d.counts().identity_commands, 2u);
  EXPECT_EQ(d.counts().identity_answered, 1u);
}

}  // namespace
}  // namespace palvor::board
