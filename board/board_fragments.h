// The board's own fragment code: how a message is cut into frames, the frames of
// a message the board sends, and the reassembly of the messages the host sends.
// Written apart from the host's code on purpose (the same rules, read again), so
// that a misreading on either side shows up on the wire.
//
// Reassembly keeps one entry per (host MAC, host port, frame type, tag). A
// fragment with a new id on that tag starts the entry afresh; fragments fill a
// bitmap and a buffer until all `FragCount` are there. A completed entry drops its
// buffer but stays as a marker, so that later copies of the same message (a
// resend with the same tag and id, or duplicated frames) are recognised: once a
// copy has been seen whole again it completes as a repeat and is never handed
// out as a new message. Partial entries that stay idle past a limit are dropped,
// and their number is capped.
#pragma once
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "board/board_frames.h"

namespace palvor::board {

inline constexpr std::uint32_t kFragmentBytes = 1472;    // message data per full frame
inline constexpr std::uint32_t kMinFragmentBytes = 18;   // a shorter last fragment is padded to this
inline constexpr std::uint32_t kMaxFragments = 255;      // FragCount is one byte
inline constexpr std::uint32_t kMaxMessageBytes = kMaxFragments * kFragmentBytes;
static_assert(kMaxMessageBytes == 375360);
static_assert(kHeadersLen + kFragmentBytes == kMaxFrameLen);
static_assert(kIpHeaderLen + kSessionHeaderLen + kFragmentBytes == kFullIpTotalLen);

// A partial message with no new fragment for this long is given up.
inline constexpr std::chrono::milliseconds kAssemblyIdleLimit{2000};
inline constexpr std::size_t kDefaultMaxPartial = 64;

struct FragmentLayout {
  std::uint32_t count = 0;        // fragments (1 for 0 bytes)
  std::uint32_t last_data = 0;    // data bytes of the last fragment
  std::uint32_t last_padded = 0;  // the same with its pad bytes
};

// Data bytes of a last fragment once padded: 18 when shorter, else made even.
std::uint32_t padded_fragment_length(std::uint32_t data_bytes);
FragmentLayout fragment_layout(std::uint64_t length);

// Writes one fragment frame: headers, data and, for the last fragment, zero pad
// bytes with the IPv4 total length of the padded data. A fragment that is not the
// last must carry exactly 1,472 bytes. Returns the frame length; 0 when the data
// does not fit the rules or out (kMaxFrameLen bytes suffice) is too short.
std::size_t build_fragment(std::span<std::uint8_t> out, const FrameAddress& addr, const SessionHeader& h,
                           std::span<const std::uint8_t> data, bool last);

// The frames of a message from the board: p0 = kTypeMessage, p1 = the host's port,
// p2 = tag, p3 = the board's port for the session, p4 index, p5 count, p6-p7 id.
// Empty when the message is longer than kMaxMessageBytes. 0 bytes give one
// fragment of 18 pad bytes.
struct MessageAddress {
  FrameAddress frame;
  std::uint8_t host_port = 0;     // p1
  std::uint8_t printer_port = 0;  // p3
};
std::vector<std::vector<std::uint8_t>> build_message_frames(const MessageAddress& to, std::uint8_t tag,
                                                            std::uint16_t id, std::span<const std::uint8_t> message);

enum class FragmentStatus : std::uint8_t {
  kTaken,      // stored; the message is not complete yet
  kDuplicate,  // a fragment already held (or already seen again for a completed message)
  kComplete,   // the message is whole (see AddResult::repeat)
  kBad,        // breaks the fragment rules; ignored
};
std::string_view to_string(FragmentStatus s);

enum class FragmentFault : std::uint8_t {
  kNone,
  kZeroCount,      // FragCount 0
  kIndexPastEnd,   // FragIndex >= FragCount
  kZeroId,         // message id 0
  kBadTag,         // tag outside 1..254
  kShortFragment,  // a fragment other than the last without 1,472 data bytes
  kBadLastLength,  // a last fragment of fewer than 18, more than 1,472 or an odd number of bytes
  kCountChanged,   // FragCount differs from the earlier fragments of the message
};
std::string_view to_string(FragmentFault f);

struct FragmentIn {
  Mac host_mac = 0;
  std::uint8_t host_port = 0;
  std::uint8_t frame_type = 0;
  std::uint8_t tag = 0;
  std::uint16_t id = 0;
  std::uint8_t index = 0;
  std::uint8_t count = 0;
  std::span<const std::uint8_t> data;  // IPv4 total length - 28 bytes (pad bytes included)
};

struct AddResult {
  FragmentStatus status = FragmentStatus::kTaken;
  FragmentFault fault = FragmentFault::kNone;
  bool repeat = false;                // kComplete of a message completed before (same tag and id)
  std::vector<std::uint8_t> message;  // kComplete and not a repeat: the bytes as carried (pad included)
};

class Reassembler {
public:
  using Clock = std::chrono::steady_clock;

  explicit Reassembler(std::size_t max_partial = kDefaultMaxPartial,
                       std::chrono::milliseconds idle_limit = kAssemblyIdleLimit);

  AddResult add(const FragmentIn& f, Clock::time_point now);
  // Drops partial messages idle for longer than the limit; returns how many.
  std::size_t expire(Clock::time_point now);
  // Forgets everything of one host session (it closed or opened afresh).
  void drop_session(Mac host_mac, std::uint8_t host_port);
  void clear();

  std::size_t partial_count() const;
  std::uint64_t given_up() const { return given_up_; }  // partials expired, displaced or capped

private:
  using Key = std::tuple<Mac, std::uint8_t, std::uint8_t, std::uint8_t>;  // mac, port, type, tag
  struct Entry {
    std::uint16_t id = 0;
    std::uint8_t count = 0;
    bool done = false;                  // completed once; `have` now tracks a copy
    std::bitset<kMaxFragments> have;
    std::uint32_t have_count = 0;
    std::uint32_t last_len = 0;
    std::vector<std::uint8_t> data;     // count * 1472 bytes while partial
    Clock::time_point touched;
  };
  static FragmentFault check(const FragmentIn& f);
  void cap_partials(const Key& keep);

  std::size_t max_partial_;
  std::chrono::milliseconds idle_limit_;
  std::map<Key, Entry> entries_;
  std::uint64_t given_up_ = 0;
};

}  // namespace palvor::board
