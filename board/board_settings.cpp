// Strict parsers for the board's start-up settings and their application to
// the controller and the discovery configuration.
#include "board/board_settings.h"

#include <algorithm>
#include <charconv>

namespace palvor::board {
namespace {

// One number, decimal or 0x-hex, the whole text, at most max.
bool parse_number(std::string_view t, std::uint64_t max, std::uint64_t* out) {
  int base = 10;
  // "0x" alone is too short to count as a prefix: it is read as decimal, parsing stops at 'x', and
  // the end check refuses it. "0x1F" gives 31.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    base = 16;
  }
  if (t.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // An out-of-range or trailing-character parse fails, as does a value above max, e.g. "256" with
  // max 0xFF.
  if (ec != std::errc{} || end != t.data() + t.size() || v > max) return false;
  *out = v;
  return true;
}

// Splits t at each sep; every part is handed to f, which may refuse it.
template <class F>
bool each_part(std::string_view t, char sep, F&& f) {
  // Empty text still yields one empty part, and a trailing separator yields an empty last part;
  // parse_number refuses both. Splitting stops at the first part f refuses.
  while (true) {
    const std::size_t at = t.find(sep);
    if (!f(t.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    t.remove_prefix(at + 1);
  }
}

}  // namespace

bool parse_para_bytes(std::string_view text, std::vector<ParaByte>* out) {
  std::vector<ParaByte> got;
  const bool ok = each_part(text, ',', [&](std::string_view part) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) return false;
    std::uint64_t off = 0, value = 0;
    if (!parse_number(part.substr(0, eq), kParaBlockSize - 1, &off)) return false;
    if (!parse_number(part.substr(eq + 1), 0xFF, &value)) return false;
    got.push_back({static_cast<std::size_t>(off), static_cast<std::uint8_t>(value)});
    return true;
  });
  // All or nothing: parts are collected first and appended only if every one parses, so out is
  // extended, never replaced. "0x10=0xFF,3=7" adds two bytes.
  if (!ok) return false;
  out->insert(out->end(), got.begin(), got.end());
  return true;
}

bool parse_quad(std::string_view text, std::array<std::uint8_t, 4>* out) {
  std::array<std::uint8_t, 4> q{};
  std::size_t n = 0;
  const bool ok = each_part(text, '.', [&](std::string_view part) {
    std::uint64_t v = 0;
    // A fifth part is refused by the count check, and "10.0.0" fails below with n = 3; out is
    // written only on success.
    if (n >= q.size() || !parse_number(part, 0xFF, &v)) return false;
    q[n++] = static_cast<std::uint8_t>(v);
    return true;
  });
  if (!ok || n != q.size()) return false;
  *out = q;
  return true;
}

bool block_from_bytes(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, kParaBlockSize>* out) {
  if (bytes.size() != kParaBlockSize) return false;
  std::copy(bytes.begin(), bytes.end(), out->begin());
  return true;
}

void apply_settings(BoardController& controller, const ControllerSettings& s) {
  controller.with_params([&](ParaStore& p) {
    // The whole block is applied first, then single bytes overwrite it, so bytes given separately
    // win over the block.
    if (s.block) p.block = *s.block;
    for (const ParaByte& b : s.bytes)
      if (b.offset < p.block.size()) p.block[b.offset] = b.value;
    // Only the low 14 bits are kept: 0xC123 becomes 0x0123.
    if (s.firmware) p.firmware_version = static_cast<std::uint16_t>(*s.firmware & 0x3FFF);
    return 0;
  });
}

// Works on a copy, and fields left unset keep the config's values.
DiscoveryConfig apply_settings(DiscoveryConfig config, const DiscoverySettings& s) {
  if (s.status) config.identity.status = *s.status;
  if (s.quad) config.identity.quad = *s.quad;
  return config;
}

}  // namespace palvor::board
