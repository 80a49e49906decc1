// The controller's command table and swath tracking. Replies are built byte by
// byte at the offsets the host reads (status at 2, print status or tag at 4,
// swath state at 6, data from 4); the parameter block goes out through the
// parameter store's own encoder.
#include "board/board_controller.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace palvor::board {
namespace {

// Size of every reply built by small_reply, and also the minimum size of a parameter reply to
// commands 3 and 16.
inline constexpr std::size_t kSmallReplyBytes = 16;
// A kind-21 read copies parameter block bytes 420 to 483 after its two 64-bit words; that range
// ends exactly where the lamp block starts at 484.
inline constexpr std::size_t kMulHeadOffset = 420;
inline constexpr std::size_t kMulHeadBytes = 64;
// These two words are written little-endian at reply offsets 4 and 12 of every kind-21 answer,
// whatever the block holds.
inline constexpr std::uint64_t kMulHeadSigLo = 0x5D3A19C4E27B8F06ull;
inline constexpr std::uint64_t kMulHeadSigHi = 0x46F1A0B3D98C2E75ull;
// Written at offset 4 of a kind-14 answer unless MaintenanceSettings::lamp_untagged is set.
inline constexpr std::uint16_t kLampTag = 0xABED;
inline constexpr int kKindReadLamp = 14;
inline constexpr int kKindReadMulHead = 21;
// Command 161 answers option 101 with the head count and options 202 through 211 with a 4-byte
// word. That word is ready_word for 202 and 1 for the rest. Any other id gets an entry with zero
// length.
inline constexpr std::uint32_t kOptionHeadCount = 101;
inline constexpr std::uint32_t kOptionReady = 202;
inline constexpr std::uint32_t kOptionFirstAction = 202;
inline constexpr std::uint32_t kOptionLastAction = 211;
// Acknowledgement status for a data request that does not decode; 0 means it read well.
inline constexpr std::uint8_t kStatusRefused = 2;

// Little-endian, low byte first: 0x1234 at off gives 0x34 then 0x12. Bits above 16 are dropped, so
// put32 and put64 build on this by shifting.
void put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  put16(b, off, v);
  put16(b, off + 2, v >> 16);
}
void put64(std::vector<std::uint8_t>& b, std::size_t off, std::uint64_t v) {
  put32(b, off, static_cast<std::uint32_t>(v));
  put32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
// Reads a little-endian 32-bit value without bounds checks; on_swath_header calls it only after
// checking that the message holds a full header.
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

}  // namespace

// Default wave table for command 205 (two entries) until set_waves replaces it.
BoardController::BoardController() : waves_{{'A', 0x00010203}, {'B', 0x0A0B0C0D}} {}

// Builds a 16-byte reply: command at 0, status at 2, and two little-endian words at 4 and 6. Bytes
// 1, 3 and 8 to 15 stay zero.
std::vector<std::uint8_t> BoardController::small_reply(std::uint8_t cmd, std::uint8_t status, std::uint16_t w4,
                                                       std::uint16_t w6) const {
  std::vector<std::uint8_t> r(kSmallReplyBytes, 0);
  r[0] = cmd;
  r[2] = status;
  put16(r, 4, w4);
  put16(r, 6, w6);
  return r;
}

// Returns hold_by only for the armed code, e.g. hold_code 9 and hold_serial 5: the swath of serial
// 4 gets 0 ms and serial 5 gets hold_by. Any other call returns 0 and leaves the hold armed.
std::chrono::milliseconds BoardController::take_hold(std::uint8_t code, std::uint32_t serial) {
  if (faults_.hold_code == 0 || faults_.hold_code != code) return std::chrono::milliseconds{0};
  // on_command passes serial 0, so a code-9 command there matches only when hold_serial is 0.
  if (code == 9 && faults_.hold_serial != 0 && faults_.hold_serial != serial) return std::chrono::milliseconds{0};
  faults_.hold_code = 0;
  faults_.hold_serial = 0;
  // Disarms the code and serial and zeroes hold_by while returning it, so a hold delays one reply
  // only.
  return std::exchange(faults_.hold_by, std::chrono::milliseconds{0});
}

// Word at reply offset 4 for commands 1 and 9. A debug cancel sets it until the next job create;
// the printer_cancel setting sets it while on.
std::uint16_t BoardController::print_status() const {
  return (faults_.printer_cancel || cancelled_) ? reply::kPrintStatusCancelled : 0;
}

// Everything runs under mu_, so the fault settings and logs change atomically with respect to the
// getters.
std::optional<ControllerReply> BoardController::on_command(std::span<const std::uint8_t> message) {
  std::lock_guard<std::mutex> l(mu_);
  // Anything shorter than a command record is a keypad packet. It is logged raw whether or not it
  // decodes, and it never gets a reply.
  if (message.size() < kCommandRecordSize) {
    keypad_.emplace_back(message.begin(), message.end());
    const KeypadDecode k = decode_keypad(message);
    if (k.command) {
      keypad_commands_.push_back(*k.command);
      keypad_state_.apply(*k.command);
      motion_.on_keypad(*k.command, std::chrono::steady_clock::now());
    } else {
      // The packet stays in keypad_packets() even though no command reached the keypad state or
      // motion model.
      ++keypad_state_.refused;
    }
    return std::nullopt;
  }
  // Only the record itself is decoded; pad bytes after it are ignored.
  const DecodedCommand c = decode_command(message.first(kCommandRecordSize));
  // Logged before the silent and bad-status settings apply, so commands() also lists commands that
  // got no real answer.
  commands_.push_back(c);
  if (faults_.silent_commands > 0) {
    --faults_.silent_commands;
    return std::nullopt;
  }
  ControllerReply out;
  // The hold is taken before the bad-status check, so a bad-status reply also uses up a matching
  // hold.
  out.delay = faults_.reply_delay + take_hold(c.code, 0);
  // A bad-status reply skips answer(), so that command changes no job, pause, cancel or parameter
  // state.
  if (faults_.bad_status_replies > 0) {
    --faults_.bad_status_replies;
    out.bytes = small_reply(c.code, faults_.bad_status, 0, 0);
    return out;
  }
  out.bytes = answer(c);
  return out;
}

// Carries out the command's effect on controller state and builds its reply; unknown codes just
// get a good small reply.
std::vector<std::uint8_t> BoardController::answer(const DecodedCommand& c) {
  switch (c.code) {
    case 1:
      if (c.debug_form == DebugForm::Code) {
        debug_codes_.push_back(c.debug_code);
        // Only pause, continue and cancel change state; any other debug code, sync included, is
        // only logged.
        if (c.debug_code == kDebugPause) paused_ = true;
        if (c.debug_code == kDebugContinue) paused_ = false;
        if (c.debug_code == kDebugCancel) cancelled_ = true;
      } else if (c.debug_form == DebugForm::Stream) {
        streams_.push_back(StreamEntry{std::chrono::steady_clock::now(), c.stream_word});
      }
      // print_status() is read after the code is applied, so a cancel is already reported in its
      // own reply.
      return small_reply(1, reply::kGood, print_status(), 0);
    case 2:
    case 228:
      // A job create restarts serial checking at 1 and clears pause, cancel and job end, so swath
      // serials from an earlier job count as repeats only if below 1.
      job_id_ = c.job_id;
      expected_serial_ = 1;
      paused_ = cancelled_ = job_ended_ = false;
      return small_reply(c.code, reply::kGood, 0, 0);
    case 8:
      if (renderer_ != nullptr) {
        // The print start carries the colours beside the resolution word: the render job starts here.
        const auto job =
            derive_render_job(c.xres_class, c.yres_index, c.pass_count, c.colors, params_.block, c.vsd_word);
        // If the job cannot be derived, the renderer still gets a start with a default RenderJob.
        renderer_->start_job(job.value_or(RenderJob{}));
      }
      return small_reply(8, reply::kGood, 0, 0);
    case 18:
      job_ended_ = true;
      return small_reply(18, reply::kGood, 0, 0);
    case 3:
    case 16: {
      // The encoder fills the buffer first, and the command and good status are written afterwards
      // so they win over whatever it put at 0 and 2.
      std::vector<std::uint8_t> r(std::max(params_.reply_length(), kSmallReplyBytes), 0);
      params_.encode_reply(c.code, r);
      r[0] = c.code;
      r[2] = reply::kGood;
      return r;
    }
    case 7: {
      // The update is applied before any read below, so a kind-14 or kind-21 read answers the
      // block as this command left it.
      params_.apply(c);
      if (c.update_kind == kKindReadLamp) {
        // 48 bytes: the tag at 4 and the 42 lamp bytes from 6; status byte 2 stays 0 (good).
        std::vector<std::uint8_t> r(6 + kLampBlockBytes, 0);
        r[0] = 7;
        if (!maintenance_.lamp_untagged) put16(r, 4, kLampTag);
        std::memcpy(r.data() + 6, params_.block.data() + kLampBlockOffset, kLampBlockBytes);
        return r;
      }
      if (c.update_kind == kKindReadMulHead) {
        std::vector<std::uint8_t> r(20 + kMulHeadBytes, 0);
        r[0] = 7;
        put64(r, 4, kMulHeadSigLo);
        put64(r, 12, kMulHeadSigHi);
        std::memcpy(r.data() + 20, params_.block.data() + kMulHeadOffset, kMulHeadBytes);
        return r;
      }
      return small_reply(7, reply::kGood, 0, 0);
    }
    case 205: {
      // The entry list starts at reply offset 4. With the two default waves, len = 6 + 24 = 30 and
      // the reply is 38 bytes: length at 6, count at 8, letters at 10 and 22, numbers at 12 and
      // 24.
      const std::size_t len = 6 + 12 * waves_.size();
      std::vector<std::uint8_t> r(4 + len + 4, 0);
      r[0] = 205;
      put16(r, 4 + 2, static_cast<std::uint32_t>(len));
      put16(r, 4 + 4, static_cast<std::uint32_t>(waves_.size()));
      for (std::size_t i = 0; i < waves_.size(); ++i) {
        r[4 + 6 + 12 * i] = static_cast<std::uint8_t>(waves_[i].letter);
        put32(r, 4 + 6 + 12 * i + 2, waves_[i].number);
      }
      return r;
    }
    case 161: {
      // A command without options answers id 0 with an empty entry and is not added to the option
      // log.
      const std::uint32_t id = c.options.empty() ? 0 : c.options[0].id;
      if (!c.options.empty())
        options_.push_back(OptionRecord{std::chrono::steady_clock::now(), id, c.options[0].data});
      std::vector<std::uint8_t> data;
      if (id == kOptionHeadCount) {
        // Head count as two little-endian bytes, then head_extra; with the defaults the data is 4,
        // 0.
        data.resize(2 + maintenance_.head_extra.size());
        data[0] = static_cast<std::uint8_t>(maintenance_.head_count);
        data[1] = static_cast<std::uint8_t>(maintenance_.head_count >> 8);
        std::copy(maintenance_.head_extra.begin(), maintenance_.head_extra.end(), data.begin() + 2);
      } else if (id >= kOptionFirstAction && id <= kOptionLastAction) {
        data.resize(4);
        // Option 202 is both the ready option and the first action, so it alone reports
        // ready_word.
        const std::uint32_t word = id == kOptionReady ? maintenance_.ready_word : 1;
        for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(word >> (8 * i));
      }
      // The answer's option list entry: id, length, data (at reply offset 4).
      std::vector<std::uint8_t> r(4 + 8 + std::max<std::size_t>(data.size(), 8), 0);
      r[0] = 161;
      // A 4-byte answer gives a 20-byte reply: id at 4, length at 8, data at 12. An unknown id
      // leaves length 0 and eight zero bytes.
      put32(r, 4, id);
      if (!data.empty()) {
        put32(r, 8, static_cast<std::uint32_t>(data.size()));
        std::copy(data.begin(), data.end(), r.begin() + 12);
      }
      return r;
    }
    default:
      return small_reply(c.code, reply::kGood, 0, 0);
  }
}

std::uint8_t BoardController::data_request_status(std::span<const std::uint8_t> message) const {
  // Decodes only; logging happens in on_data_request so a request is not recorded twice.
  return decode_data_request(message).request ? 0 : kStatusRefused;
}

// Called once per new request. Refused requests are logged with their error and get no reply; good
// ones take their answer from data_settings_.
std::optional<ControllerReply> BoardController::on_data_request(std::span<const std::uint8_t> message,
                                                                std::chrono::steady_clock::time_point now) {
  std::lock_guard<std::mutex> l(mu_);
  const DataRequestDecode d = decode_data_request(message);
  DataRequestEntry e;
  e.time = now;
  e.error = d.error;
  if (!d.request) {
    data_requests_.push_back(std::move(e));
    return std::nullopt;
  }
  e.sub_id = d.request->sub_id;
  e.command_byte = d.request->command_byte;
  e.data = d.request->data;
  const DataRequestSettings& s = data_settings_;
  // taken and state come from the settings, not from the request. Only a taken request reaches the
  // motion model.
  e.taken = s.not_taken ? 0 : 1;
  e.state = s.state;
  // Only a request that is taken moves anything.
  if (e.taken == 1) motion_.on_request(e.sub_id, now);
  e.answered = !s.silent;
  // Logged even when silenced; answered tells the two cases apart.
  data_requests_.push_back(e);
  if (s.silent) return std::nullopt;
  ControllerReply out;
  // Only the settings' delay applies here; the fault reply_delay and holds are not added.
  out.delay = s.reply_delay;
  // With other_sub_id the echo is off by one and wraps in 16 bits: sub_id 0xFFFF echoes 0.
  const std::uint16_t echoed = s.other_sub_id ? static_cast<std::uint16_t>(e.sub_id + 1) : e.sub_id;
  out.bytes = encode_data_reply(echoed, e.taken, e.state, s.wrong_magic);
  return out;
}

std::uint8_t BoardController::on_swath_header(std::span<const std::uint8_t> message) {
  std::lock_guard<std::mutex> l(mu_);
  SwathEntry e;
  // Size and serial are read only from a full header with the right leading word. Otherwise both
  // stay 0, and on_swath_data later finds it incomplete.
  if (message.size() >= kSwathHeaderBytes && message[0] == (kSwathHeaderWord & 0xFF) &&
      message[1] == (kSwathHeaderWord >> 8)) {
    e.data_size = get32(message, 4);
    e.serial = get32(message, 52);
  }
  // At most one header's worth is kept, and it replaces any earlier header still awaiting its
  // block.
  e.header.assign(message.begin(), message.begin() + std::min(message.size(), kSwathHeaderBytes));
  pending_ = std::move(e);
  // A busy answer still leaves the header pending; the ack hook does not mark it awaited unless
  // the status is 0.
  if (faults_.busy_acks > 0) {
    --faults_.busy_acks;
    return 1;
  }
  // Without an ack_status setting every header is acknowledged 0.
  return faults_.ack_status.value_or(0);
}

bool BoardController::awaits_block() const {
  std::lock_guard<std::mutex> l(mu_);
  return pending_.has_value();
}

bool BoardController::expects_data() const {
  std::lock_guard<std::mutex> l(mu_);
  return pending_.has_value() && pending_->data_size > 0;
}

// Consumes the pending header. If none is pending, a default entry with an empty header is used,
// which always ends incomplete.
ControllerReply BoardController::on_swath_data(bool complete, std::uint64_t received, std::uint64_t hash,
                                               std::span<const std::uint8_t> data) {
  std::lock_guard<std::mutex> l(mu_);
  SwathEntry e = pending_.value_or(SwathEntry{});
  pending_.reset();
  e.received = received;
  // A header without data (a feed-only record) is complete once its padding block closes.
  const bool header_ok = e.header.size() >= kSwathHeaderBytes && e.header[0] == (kSwathHeaderWord & 0xFF) &&
                         e.header[1] == (kSwathHeaderWord >> 8);
  // With data_size 1000, complete and 1000 received gives complete, while 999 does not. data_size
  // 0 is complete whatever was received once the header reads well.
  e.complete = header_ok && (e.data_size == 0 || (complete && received == e.data_size));
  // An incomplete block keeps hash 0, so hashes in the log belong only to complete blocks.
  e.hash = e.complete ? hash : 0;
  ControllerReply out;
  // Swath replies add the stall and any code-9 hold for this serial to the common reply delay.
  out.delay = faults_.reply_delay + faults_.stall + take_hold(9, e.serial);
  const std::uint16_t ps = print_status();
  std::uint8_t status = reply::kGood;
  std::uint16_t state = reply::kStateOk;
  // Order of precedence: width error, cancel, serial-error setting, incompleteness, then serial
  // check. Each one-shot setting is cleared when used, and the earlier ones stop the swath from
  // being taken.
  if (faults_.width_error) {
    faults_.width_error = false;
    status = reply::kWidthError;
    state = 0;
  } else if (faults_.cancel_status) {
    faults_.cancel_status = false;
    status = reply::kPrinterCancel;
    state = 0;
  } else if (faults_.serial_error) {
    faults_.serial_error = false;
    state = reply::kStateSerialError;
  } else if (!e.complete) {
    status = reply::kSwathIncomplete;
    state = reply::kStateTimeout;
  } else if (e.serial == expected_serial_) {
    e.taken = true;
    ++expected_serial_;
    // Rendering needs the whole block at hand; a taken swath with short or absent data is logged
    // without a render result.
    if (renderer_ != nullptr && (e.data_size == 0 || data.size() >= e.data_size))
      e.render = renderer_->render(e.header, data, params_.block, params_.firmware_version);
  } else if (e.serial < expected_serial_) {
    state = reply::kStateRepeat;
  } else {
    state = reply::kStateSerialError;
  }
  e.status = status;
  e.state = state;
  // Every block closes with a 16-byte reply to code 9, and the entry is logged whatever its
  // outcome.
  out.bytes = small_reply(9, status, ps, state);
  swaths_.push_back(std::move(e));
  return out;
}

void BoardController::set_renderer(SwathRenderer* r) {
  std::lock_guard<std::mutex> l(mu_);
  renderer_ = r;
}

void BoardController::set_faults(const ControllerFaults& f) {
  std::lock_guard<std::mutex> l(mu_);
  faults_ = f;
}
ControllerFaults BoardController::faults() const {
  std::lock_guard<std::mutex> l(mu_);
  return faults_;
}
void BoardController::set_waves(std::vector<WaveEntry> waves) {
  std::lock_guard<std::mutex> l(mu_);
  waves_ = std::move(waves);
}
void BoardController::set_data_requests(const DataRequestSettings& s) {
  std::lock_guard<std::mutex> l(mu_);
  data_settings_ = s;
}
DataRequestSettings BoardController::data_requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return data_settings_;
}
void BoardController::set_maintenance(const MaintenanceSettings& m) {
  std::lock_guard<std::mutex> l(mu_);
  maintenance_ = m;
}
MaintenanceSettings BoardController::maintenance() const {
  std::lock_guard<std::mutex> l(mu_);
  return maintenance_;
}
// Writes straight into the parameter block at offset 484, where kind-14 reads find it.
void BoardController::set_lamp_block(std::span<const std::uint8_t, kLampBlockBytes> bytes) {
  std::lock_guard<std::mutex> l(mu_);
  std::copy(bytes.begin(), bytes.end(), params_.block.begin() + kLampBlockOffset);
}
std::vector<DataRequestEntry> BoardController::data_request_log() const {
  std::lock_guard<std::mutex> l(mu_);
  return data_requests_;
}
std::vector<MotionLogEntry> BoardController::motion_log() const {
  std::lock_guard<std::mutex> l(mu_);
  return motion_.log();
}
Motion BoardController::carriage() const {
  std::lock_guard<std::mutex> l(mu_);
  return motion_.carriage();
}
Motion BoardController::media() const {
  std::lock_guard<std::mutex> l(mu_);
  return motion_.media();
}
std::vector<OptionRecord> BoardController::option_log() const {
  std::lock_guard<std::mutex> l(mu_);
  return options_;
}
std::vector<StreamEntry> BoardController::stream_log() const {
  std::lock_guard<std::mutex> l(mu_);
  return streams_;
}
std::vector<DecodedCommand> BoardController::commands() const {
  std::lock_guard<std::mutex> l(mu_);
  return commands_;
}
std::vector<std::uint16_t> BoardController::debug_codes() const {
  std::lock_guard<std::mutex> l(mu_);
  return debug_codes_;
}
std::vector<KeypadCommand> BoardController::keypad_commands() const {
  std::lock_guard<std::mutex> l(mu_);
  return keypad_commands_;
}

KeypadState BoardController::keypad_state() const {
  std::lock_guard<std::mutex> l(mu_);
  return keypad_state_;
}

std::vector<std::vector<std::uint8_t>> BoardController::keypad_packets() const {
  std::lock_guard<std::mutex> l(mu_);
  return keypad_;
}
std::vector<SwathEntry> BoardController::swaths() const {
  std::lock_guard<std::mutex> l(mu_);
  return swaths_;
}
// Filters the log, so the result lists only swaths taken, in order of arrival.
std::vector<SwathEntry> BoardController::taken_swaths() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<SwathEntry> out;
  for (const auto& s : swaths_)
    if (s.taken) out.push_back(s);
  return out;
}
std::uint16_t BoardController::job_id() const {
  std::lock_guard<std::mutex> l(mu_);
  return job_id_;
}
std::uint32_t BoardController::expected_serial() const {
  std::lock_guard<std::mutex> l(mu_);
  return expected_serial_;
}
bool BoardController::paused() const {
  std::lock_guard<std::mutex> l(mu_);
  return paused_;
}
bool BoardController::cancelled() const {
  std::lock_guard<std::mutex> l(mu_);
  return cancelled_;
}
bool BoardController::job_ended() const {
  std::lock_guard<std::mutex> l(mu_);
  return job_ended_;
}
// Clears the logs only. Job state, serial, pending header, keypad state, settings and motion
// positions are kept.
void BoardController::clear_logs() {
  std::lock_guard<std::mutex> l(mu_);
  commands_.clear();
  debug_codes_.clear();
  keypad_.clear();
  keypad_commands_.clear();
  swaths_.clear();
  data_requests_.clear();
  motion_.clear_log();
  options_.clear();
  streams_.clear();
}

// The hooks share state through shared_ptr captures, so copies of base's hooks still see one
// awaited header, one newest header and one pending hold.
Behaviour controller_behaviour(BoardController& controller, Behaviour base) {
  // The header whose block is awaited; the hooks run on the board's loop under
  // its lock, one at a time.
  struct Awaited {
    bool set = false;
    Mac host_mac = 0;
    std::uint8_t host_port = 0;
    std::uint16_t id = 0;
  };
  auto awaited = std::make_shared<Awaited>();
  // How long the reply just built is held back (reply delay, stall), taken by the board.
  auto hold = std::make_shared<std::chrono::milliseconds>(0);
  BoardController* c = &controller;
  // Records the delay of the reply just built; the board reads and clears it through hold_hook.
  base.reply_hook = [c, hold](const MessageRecord& m) -> std::optional<std::vector<std::uint8_t>> {
    auto r = c->on_command(m.bytes);
    if (!r) return std::nullopt;
    *hold = r->delay;
    return std::move(r->bytes);
  };
  // Returns the hold and resets it to zero, so a reply that is not delayed never inherits an
  // earlier delay.
  base.hold_hook = [hold] { return std::exchange(*hold, std::chrono::milliseconds{0}); };
  // The newest header, told apart from copies of it and of earlier ones.
  struct Newest {
    bool set = false;
    std::uint64_t seq = 0;
    Mac host_mac = 0;
    std::uint8_t host_port = 0;
    std::uint16_t id = 0;
  };
  auto newest = std::make_shared<Newest>();
  // repeat marks a copy of a header already acknowledged; a new header is recorded as the newest
  // before being handled.
  base.ack_hook = [c, awaited, newest](const MessageRecord& m, bool repeat) -> std::optional<std::uint8_t> {
    // A data request is no swath header: it announces no block and leaves the
    // awaited one alone; a copy gets the same answer again.
    if (is_data_request(m.bytes)) {
      const std::uint8_t status = c->data_request_status(m.bytes);
      // A refused request is logged once here; a good one when it is answered.
      if (status != 0 && !repeat) c->on_data_request(m.bytes, m.time);
      return status;
    }
    if (!repeat) {
      *newest = Newest{true, m.seq, m.host_mac, m.host_port, m.id};
    } else {
      // A copy counts as the header again only while the newest header is being
      // answered busy (the host's retry). Any other copy (a late one of an earlier
      // header, or a resend that crossed its acknowledgement) gets the status its
      // header last got and touches neither the faults nor the awaited block.
      const bool is_newest = newest->set && newest->seq == m.seq && newest->host_mac == m.host_mac &&
                             newest->host_port == m.host_port && newest->id == m.id;
      const std::uint8_t last = m.statuses.empty() ? 0 : m.statuses.back();
      // If the newest header's last status was 1 (busy), its copy is handled as a fresh header. If
      // that status was 0, the copy gets 0 back without touching the controller. A newest copy
      // with no statuses yet is also handled afresh.
      if (!is_newest || (!m.statuses.empty() && last != 1)) return last;
    }
    // on_swath_header must run before awaits_block, because it installs the pending header.
    const std::uint8_t status = c->on_swath_header(m.bytes);
    // Status 0 announces the data; anything else (busy, reject, skip) sends none.
    // A header without data (a feed-only record) is still followed by one padded
    // bulk frame, whose block is answered like any other.
    *awaited = Awaited{status == 0 && c->awaits_block(), m.host_mac, m.host_port, m.id};
    return status;
  };
  base.swath_reply_hook = [c, hold](const MessageRecord& m) -> std::optional<std::vector<std::uint8_t>> {
    if (!is_data_request(m.bytes)) return std::nullopt;
    auto r = c->on_data_request(m.bytes, m.time);
    if (!r) return std::nullopt;
    *hold = r->delay;
    return std::move(r->bytes);
  };
  // The bytes of the block the block hook is about to be asked about (valid for that call only).
  auto bytes = std::make_shared<std::pair<std::uint64_t, std::span<const std::uint8_t>>>();
  // Stores the bytes with the block's seq; the span is only valid until the next block_hook call.
  base.block_data_hook = [bytes](const BlockRecord& b, std::span<const std::uint8_t> data) {
    *bytes = {b.seq, data};
  };
  base.block_hook = [c, awaited, hold, bytes](const BlockRecord& b) -> std::optional<std::vector<std::uint8_t>> {
    // The bytes are used only if they belong to this very block. Otherwise an empty span is
    // passed, and only a data-free swath can then be rendered.
    const std::span<const std::uint8_t> data = bytes->first == b.seq ? bytes->second : std::span<const std::uint8_t>{};
    *bytes = {};
    // Only a block from the same host, port and command id as the awaited header is answered;
    // others get no reply.
    if (!awaited->set || b.command_id != awaited->id || b.host_mac != awaited->host_mac ||
        b.host_port != awaited->host_port)
      return std::nullopt;
    // Cleared before replying, so a second block for the same header is left unanswered.
    awaited->set = false;
    auto r = c->on_swath_data(b.complete, b.bytes, b.hash, data);
    *hold = r.delay;
    return std::move(r.bytes);
  };
  return base;
}

}  // namespace palvor::board
