// Writes the seed corpora of the fuzz harnesses: for each harness a folder of
// inputs in its layout, made of the golden frames and records that the unit
// tests pin down byte by byte, built here by the same builders (the board's for
// frames to and from the board, the link's for the host's records), so that
// each side's parsers start from the other side's bytes.
//
//   palvor_fuzz_seeds OUT   (writes OUT/<harness>/seed-<n>)
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "board/board_fragments.h"
#include "board/board_frames.h"
#include "board/data_requests.h"
#include "board/para_store.h"
#include "link/data_request.h"
#include "link/net_command.h"
#include "link/printer_search_frames.h"
#include "tools/rip/rip.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace palvor;

constexpr board::Mac kBoardMac = 0x190000000002ull;
constexpr board::Mac kHostMac = 0xBC0000000002ull;
constexpr board::Ipv4 kBoardIp = 0xC0A80119;
constexpr board::Ipv4 kHostIp = 0xC0A801BC;

std::map<std::string, std::vector<Bytes>> corpus;

void add(const std::string& harness, const Bytes& b) { corpus[harness].push_back(b); }

// A record of the harnesses' input layout: 16-bit little-endian length, then the bytes.
void put_record(Bytes& out, const Bytes& r) {
  out.push_back(static_cast<std::uint8_t>(r.size()));
  out.push_back(static_cast<std::uint8_t>(r.size() >> 8));
  out.insert(out.end(), r.begin(), r.end());
}

Bytes control(std::uint8_t flags, std::uint8_t printer_port) {
  Bytes f(board::kControlFrameLen);
  board::build_control_frame(f, {kBoardMac, kHostMac, kHostIp, kBoardIp},
                             {board::kTypeControl, printer_port, 0, 1, 0, 0, static_cast<std::uint16_t>(flags << 8)});
  return f;
}

Bytes fragment(std::uint8_t type, std::uint8_t tag, std::uint8_t index, std::uint8_t count, std::uint16_t id,
               const Bytes& data, bool last, bool to_host = false) {
  Bytes f(board::kMaxFrameLen);
  const board::FrameAddress a = to_host ? board::FrameAddress{kHostMac, kBoardMac, kBoardIp, kHostIp}
                                        : board::FrameAddress{kBoardMac, kHostMac, kHostIp, kBoardIp};
  const board::SessionHeader h = to_host ? board::SessionHeader{type, 1, tag, 7, index, count, id}
                                         : board::SessionHeader{type, 7, tag, 1, index, count, id};
  f.resize(board::build_fragment(f, a, h, data, last));
  return f;
}

Bytes swath_header(std::uint32_t size) {
  Bytes h(1408, 0);
  h[0] = 0x09;
  h[1] = 0x47;
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return h;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return b;
}

// Frames as a sequence (mode byte 0: the harness fixes addresses and checksum, 1: as is).
Bytes frames(std::initializer_list<Bytes> fs, std::uint8_t mode, Bytes prefix = {}) {
  Bytes out = std::move(prefix);
  for (const Bytes& f : fs) {
    out.push_back(mode);
    put_record(out, f);
  }
  return out;
}

void board_seeds() {
  const Bytes open = control(board::kFlagOpenRequest, 0);
  const Bytes close = control(board::kFlagCloseRequest, 7);
  const Bytes cmd = fragment(board::kTypeCommand, 5, 0, 1, 100, pattern(64, 1), true);
  const Bytes swath = fragment(board::kTypeSwathCommand, 6, 0, 1, 101, swath_header(3000), true);
  const Bytes bulk0 = fragment(board::kTypeBulk, 6, 0, 0, 0, pattern(1472, 2), false);
  Bytes bulk1 = fragment(board::kTypeBulk, 6, 0, 0, 0, pattern(1528, 3), true);
  bulk1[board::kOffSession + 4] = 1472 / 2 & 0xFF;
  bulk1[board::kOffSession + 5] = 1472 / 2 >> 8;
  for (const Bytes& f : {open, close, cmd, swath, bulk0}) add("board_frame_fuzz", f);
  add("board_handshake_fuzz", frames({open, close}, 1, {1, 0}));
  add("board_protocol_fuzz", frames({open, cmd, swath, bulk0, bulk1, close}, 1, {1}));
  add("board_protocol_fuzz", frames({open, cmd, close}, 1, {0}));

  // Fragments: sel, tag, id, index, count, record.
  Bytes frags;
  for (std::uint8_t i = 0; i < 3; ++i) {
    frags.insert(frags.end(), {0, 1, 1, i, 3});
    put_record(frags, pattern(i == 2 ? 18 : 1472, i));
  }
  add("board_fragments_fuzz", frags);

  // Bulk: expect 3000 bytes on tag 1, then three frames.
  Bytes bulk = {0x21, 0xB8, 0x0B};
  for (std::uint16_t i = 0; i < 3; ++i) {
    bulk.push_back(0x11);  // add, tag 1
    const std::uint16_t half = static_cast<std::uint16_t>(i * 1472 / 2);
    bulk.push_back(static_cast<std::uint8_t>(half));
    bulk.push_back(static_cast<std::uint8_t>(half >> 8));
    put_record(bulk, pattern(i == 2 ? 56 : 1472, 9));
  }
  add("board_bulk_fuzz", bulk);

  // The search: the link's own probe and identity command.
  std::array<std::uint8_t, link::kProbeBytes> probe{};
  link::BuildDiscoveryProbe(probe, kHostMac, kHostIp, kHostIp, 0x1234);
  Bytes p = {0};
  p.insert(p.end(), probe.begin(), probe.end());
  add("board_discovery_fuzz", p);
  std::array<std::uint8_t, link::kIdentityCommandBytes> ident{};
  link::BuildIdentityCommand(ident, 1, 0x5678);
  Bytes id = {0};
  id.insert(id.end(), ident.begin(), ident.end());
  add("board_discovery_fuzz", id);

  // The renderer: layout 6, mode 0, 360 x 360 dpi, Pass 2, six colours, a zero
  // block, firmware 670, one swath of positions 1000-1001 (four columns of 360
  // bytes per head) with a pixel on nozzle 0 of the first head.
  Bytes render = {2, 3 | 3 << 3, 2, 6, 0, 0, 0x9E, 0x02, 3};
  Bytes head(64, 0);
  head[38] = 0xE8;  // start position 1000
  head[39] = 0x03;
  head[40] = 0xE9;  // end 1001
  head[41] = 0x03;
  head[48] = 40;    // 5 rows fed
  put_record(render, head);
  Bytes streams(4 * 4 * 360, 0);
  streams[0] = 0x20;  // channel 0, high bit, nozzle 0
  put_record(render, streams);
  add("board_render_fuzz", render);

  // Commands: the link's encoded command record, and a swath header.
  link::ResetNetCommand();
  Bytes rec(link::kNetCommandSize);
  link::Hr_EncodeNetCommand(std::span<std::uint8_t, link::kNetCommandSize>(rec.data(), rec.size()));
  Bytes c = {0};
  put_record(c, rec);
  c.push_back(1);
  put_record(c, swath_header(1 << 20));
  add("board_command_fuzz", c);
}

void link_seeds() {
  // Parameter replies of both generations, written by the board's store.
  for (auto gen : {board::ParaGeneration::First, board::ParaGeneration::Second}) {
    board::ParaStore store;
    store.generation = gen;
    Bytes r(1500);
    r.resize(store.encode_reply(3, r));
    for (std::uint8_t mode : {0, 1, 2}) {
      Bytes s = {mode};
      s.insert(s.end(), r.begin(), r.end());
      add("link_para_fuzz", s);
    }
    Bytes d = {3, static_cast<std::uint8_t>(r.size()), static_cast<std::uint8_t>(r.size() >> 8)};
    d.insert(d.end(), r.begin(), r.end());
    add("link_reply_fuzz", d);
  }
  // Wave information: two entries.
  Bytes wave = {0, 0, 0, 30, 0, 2, 0};
  for (const char* name : {"A$12", "B$7"}) {
    Bytes e(12, 0);
    for (std::size_t i = 0; name[i] != 0; ++i) e[i] = static_cast<std::uint8_t>(name[i]);
    wave.insert(wave.end(), e.begin(), e.end());
  }
  add("link_wave_fuzz", wave);
  add("link_option_fuzz", {1, 0, 0, 0, 4, 0, 0, 0, 9, 8, 7, 6});

  // Frames to the host: an open reply, an acknowledgement, reply fragments.
  Bytes open_reply = control(0x12, 7);
  open_reply[board::kOffSession] = 0x04;
  add("link_frame_fuzz", frames({open_reply}, 0, {1, 7, 0}));
  const Bytes r0 = fragment(board::kTypeMessage, 9, 0, 2, 300, pattern(1472, 4), false, true);
  const Bytes r1 = fragment(board::kTypeMessage, 9, 1, 2, 300, pattern(100, 5), true, true);
  add("link_frame_fuzz", frames({r0}, 0, {1, 7, 9}));
  add("link_receive_fuzz", frames({r0, r1}, 0, {0xC0, 0}));
  add("link_receive_fuzz", frames({r0, r1}, 0, {0x10, 0}));

  // The search: a probe answer as the board builds it comes in the unit tests; here the probe itself.
  std::array<std::uint8_t, link::kProbeBytes> probe{};
  link::BuildDiscoveryProbe(probe, kBoardMac, kBoardIp, kBoardIp, 0x4321);
  Bytes s = {0};
  s.insert(s.end(), probe.begin(), probe.end());
  add("link_search_fuzz", s);
  add("link_search_fuzz", {1, 0x34, 0xEF, 0xB8, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  // Data requests: the host's jog request and one with data, whole (padded) for
  // the board's reader; the board's replies (from byte 8 on) for the host's.
  const Bytes payload = pattern(24, 6);
  for (std::uint16_t n : {std::uint16_t{0}, std::uint16_t{24}}) {
    std::array<std::uint8_t, link::kDataRequestBytes> req{};
    link::EncodeDataRequest(req, link::gDataRequestCmdByte, n == 0 ? link::kSubCarriageLeft : 7, payload.data(), n);
    add("board_data_request_fuzz", Bytes(req.begin(), req.end()));
    Bytes e = {1, link::gDataRequestCmdByte, 7, 0, static_cast<std::uint8_t>(n), 0};
    e.insert(e.end(), payload.begin(), payload.begin() + n);
    add("link_data_request_fuzz", e);
  }
  // API_NetSendData with the board's whole replies (flags, sub-id, request
  // length, reply capacity, then the reply's fragments as records): a jog, a
  // request with data, one answered for another sub-id, one that times out, and
  // a reply of two fragments, too long for the receive.
  {
    const Bytes reply = board::encode_data_reply(link::kSubMediaFeed, 1, 3);
    auto seed = [&](std::uint8_t flags, std::uint16_t sub_id, std::uint16_t length, std::uint16_t capacity,
                    std::initializer_list<Bytes> fragments) {
      Bytes b = {flags,
                 static_cast<std::uint8_t>(sub_id), static_cast<std::uint8_t>(sub_id >> 8),
                 static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8)};
      for (const Bytes& f : fragments) put_record(b, f);
      add("link_net_send_data_fuzz", b);
    };
    seed(1, 0, 0, 0, {reply});
    seed(0, link::kSubMediaFeed, 24, 3000, {reply});
    seed(0, link::kSubMediaFeed, 0, 4, {reply});
    seed(0, 7, 24, 3000, {reply});
    seed(8, link::kSubMediaFeed, 0, 3000, {reply});
    seed(0, link::kSubMediaFeed, 0, 3000, {pattern(1472, 7), pattern(100, 8)});
  }
  for (std::uint16_t state : {1, 2, 3}) {
    const Bytes reply = board::encode_data_reply(link::kSubMediaFeed, 1, state);
    Bytes r = {0, static_cast<std::uint8_t>(reply.size() - 8), 0};
    r.insert(r.end(), reply.begin() + 8, reply.end());
    add("link_data_request_fuzz", r);
  }
}

// Print files as the RIP stand-in writes them for the tests: a small card in
// each header layout, then the hostile variants the tests send (cut in the
// header or the raster, a bad magic, surplus bytes, a larger height claimed).
void services_seeds() {
  rip::Image img;
  img.width = 48;
  img.height = 6;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x)
      img.rgb.insert(img.rgb.end(), {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 40), 96});
  std::vector<Bytes> files;
  for (const std::uint32_t colors : {4u, 6u})
    for (const rip::Format f : {rip::Format::kNative, rip::Format::kFyft, rip::Format::kAbcd, rip::Format::kVura}) {
      rip::JobSpec spec;
      spec.colors = colors;
      spec.xdpi = 360;
      spec.ydpi = 720;
      spec.format = f;
      const rip::Raster r = rip::Screen(img, spec);
      files.push_back(rip::BuildPrintFile(r, spec));
      if (colors != 4) continue;
      rip::Hostile cut_header, cut_raster, bad, surplus, taller;
      cut_header.truncate_at = 30;
      cut_raster.truncate_at = 200;
      bad.bad_magic = true;
      surplus.surplus = 100;
      taller.claim_height = 60;
      for (const auto& h : {cut_header, cut_raster, bad, surplus, taller}) files.push_back(rip::BuildPrintFile(r, spec, h));
    }
  for (const Bytes& f : files) {
    add("services_print_file_fuzz", f);
    // The receiver's layout: the size of the sends first (1 + 64 x byte).
    for (const std::uint8_t chunk : {0, 1, 255}) {
      Bytes in{chunk};
      in.insert(in.end(), f.begin(), f.end());
      add("services_prn_receiver_fuzz", in);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: palvor_fuzz_seeds OUT\n");
    return 2;
  }
  board_seeds();
  link_seeds();
  services_seeds();
  for (const auto& [harness, seeds] : corpus) {
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / harness;
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
      if (!out) {
        std::fprintf(stderr, "palvor_fuzz_seeds: cannot write %s\n", dir.c_str());
        return 1;
      }
    }
  }
  return 0;
}
