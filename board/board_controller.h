// The board's controller: what the printer's firmware does with the command
// records, swath headers, swath data and keypad packets that the protocol layer
// has reassembled. Free of I/O: a message in, the reply (if any) and the
// acknowledgement status out, so it is unit-tested on crafted records and the
// Board wires it into its message path.
//
// It keeps the job (job id, the swath serial it expects next: 1 after every job
// create), the parameter store, the pause and cancel state, and a log of
// everything it took. A swath is taken once: the first complete copy of the
// expected serial; a complete copy of a serial already taken is answered with
// state 4 (repeat), a serial beyond the expected one with state 3 (serial
// error), and an incomplete block with status 2 and state 2, which makes the
// host send the swath again whole. Faults are plain settings, changed at any
// moment under the controller's lock.
//
// Data requests (swath commands led by C6) are no swath headers: acknowledged 0
// when they read well (2 and logged when not), never followed by bulk data, and
// answered through the swath reply hook; the jog requests and the keypad's stops
// and lamp values drive the carriage and media model (motion_model.h). Maintenance
// options are answered from MaintenanceSettings and logged with their data.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "board/board_protocol.h"
#include "board/command_decoder.h"
#include "board/data_requests.h"
#include "board/keypad.h"
#include "board/motion_model.h"
#include "board/para_store.h"
#include "board/swath_render.h"

namespace palvor::board {

inline constexpr std::size_t kSwathHeaderBytes = 1408;
inline constexpr std::uint16_t kSwathHeaderWord = 0x4709;

// Reply statuses (byte 2) and the swath-create states (u16 at 6) the board sends.
namespace reply {
inline constexpr std::uint8_t kGood = 0;
inline constexpr std::uint8_t kSwathIncomplete = 2;
inline constexpr std::uint8_t kWidthError = 6;
inline constexpr std::uint8_t kPrinterCancel = 8;
inline constexpr std::uint16_t kStateOk = 1;
inline constexpr std::uint16_t kStateTimeout = 2;
inline constexpr std::uint16_t kStateSerialError = 3;
inline constexpr std::uint16_t kStateRepeat = 4;
inline constexpr std::uint16_t kPrintStatusCancelled = 1;
inline constexpr std::uint16_t kPrintStatusPrinting = 2;
}  // namespace reply

// The lamp block inside the parameter block (what a kind-14 read answers).
inline constexpr std::size_t kLampBlockOffset = 484;
inline constexpr std::size_t kLampBlockBytes = 42;

// Debug codes of command 1.
inline constexpr std::uint16_t kDebugPause = 20;
inline constexpr std::uint16_t kDebugContinue = 21;
inline constexpr std::uint16_t kDebugCancel = 22;
inline constexpr std::uint16_t kDebugSync = 23;

// Wave information of command 205: letter and number of each entry.
struct WaveEntry {
  char letter = 'A';
  std::uint32_t number = 0;
};

struct ControllerFaults {
  std::uint8_t bad_status = 5;        // status used by bad_status_replies
  unsigned bad_status_replies = 0;    // the next n command replies carry bad_status
  unsigned silent_commands = 0;       // the next n command messages get no reply
  std::chrono::milliseconds reply_delay{0};  // every reply waits this long
  unsigned busy_acks = 0;             // the next n swath headers are acknowledged busy (1)
  std::optional<std::uint8_t> ack_status;    // every other swath header's acknowledgement
  bool printer_cancel = false;        // replies to 1 and 9 report print status 1
  bool width_error = false;           // the next swath reply has status 6
  bool cancel_status = false;         // the next swath reply has status 8
  bool serial_error = false;          // the next swath reply has state 3
  std::chrono::milliseconds stall{0}; // swath replies wait this long (back-pressure)
  // One reply held back by hold_by, once: the next reply to a command of code
  // hold_code (0: none); for code 9 the reply to the swath of serial
  // hold_serial (0: the next swath). Cleared when taken.
  std::uint8_t hold_code = 0;
  std::uint32_t hold_serial = 0;
  std::chrono::milliseconds hold_by{0};
};

// How the board answers maintenance options and the lamp-block read.
struct MaintenanceSettings {
  std::uint32_t ready_word = 1;            // first data word of option 202's answer
  std::uint16_t head_count = 4;            // first data word of option 101's answer
  std::vector<std::uint8_t> head_extra;    // bytes after it in that answer
  bool lamp_untagged = false;              // kind-14 replies without their tag
};

// One option the board received (command 161), with its data (201: the head mask).
struct OptionRecord {
  std::chrono::steady_clock::time_point time;
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
};

// One debug-stream command (command 1 carrying a stream word: 16 origin, 17 home).
struct StreamEntry {
  std::chrono::steady_clock::time_point time;
  std::uint16_t word = 0;
};

// One data request as it reached the board, and what it got.
struct DataRequestEntry {
  std::chrono::steady_clock::time_point time;
  DataRequestError error = DataRequestError::None;  // refused when not None
  std::uint16_t sub_id = 0;
  std::uint8_t command_byte = 0;
  std::vector<std::uint8_t> data;
  bool answered = false;  // a reply was built (not silenced)
  std::uint16_t taken = 0;
  std::uint16_t state = 0;
};

struct SwathEntry {
  std::uint32_t serial = 0;
  std::uint32_t data_size = 0;   // from the header
  std::uint64_t received = 0;    // bytes of the block
  std::uint64_t hash = 0;        // the block's hash when complete
  bool complete = false;
  bool taken = false;            // accepted as the next swath of the job
  std::uint16_t state = 0;       // swath-create state answered
  std::uint8_t status = 0;       // status answered
  std::optional<RenderResult> render;  // what the renderer made of it (taken swaths, renderer attached)
  std::vector<std::uint8_t> header;
};

struct ControllerReply {
  std::vector<std::uint8_t> bytes;
  std::chrono::milliseconds delay{0};  // hold the reply this long before sending
};

class BoardController {
public:
  BoardController();

  // A command message (as reassembled; pad bytes may follow the record). Records
  // of 1,408 bytes are commands; shorter messages are keypad packets, recorded
  // without reply. Returns the reply to send, if any.
  std::optional<ControllerReply> on_command(std::span<const std::uint8_t> message);
  // A data request (a swath command led by C6): the acknowledgement status, 0 for
  // a request that reads well, 2 (refused) otherwise; not logged here.
  std::uint8_t data_request_status(std::span<const std::uint8_t> message) const;
  // A new data request after its acknowledgement: logged, drives the carriage and
  // media model, and answered unless silenced or refused.
  std::optional<ControllerReply> on_data_request(std::span<const std::uint8_t> message,
                                                 std::chrono::steady_clock::time_point now);
  // A swath header (every copy, resends included): the acknowledgement status.
  std::uint8_t on_swath_header(std::span<const std::uint8_t> message);
  // Whether the last header announced data (DataSize above 0).
  bool expects_data() const;
  // Whether a header awaits its block (with DataSize 0 too: the host still sends a padded frame).
  bool awaits_block() const;
  // The block after the last header ended (complete or not): the swath reply.
  // For a header without data, call with complete true and 0 bytes. data holds
  // the block's bytes when they are at hand (empty otherwise): a taken swath
  // with its data goes to the renderer, when one is attached.
  ControllerReply on_swath_data(bool complete, std::uint64_t received, std::uint64_t hash,
                                std::span<const std::uint8_t> data = {});

  // The renderer that taken swaths are drawn into (nullptr: none, the default).
  // A print-start command starts its job. It must outlive the controller's use.
  void set_renderer(SwathRenderer* r);

  void set_faults(const ControllerFaults& f);
  ControllerFaults faults() const;
  void set_waves(std::vector<WaveEntry> waves);
  void set_data_requests(const DataRequestSettings& s);
  DataRequestSettings data_requests() const;
  void set_maintenance(const MaintenanceSettings& m);
  MaintenanceSettings maintenance() const;
  // The 42-byte lamp block that a kind-14 read answers (block offset 484).
  void set_lamp_block(std::span<const std::uint8_t, kLampBlockBytes> bytes);
  // The parameter store (firmware version, generation, block); lock held by the call.
  template <class F>
  auto with_params(F&& f) {
    std::lock_guard<std::mutex> l(mu_);
    return f(params_);
  }

  // Logs.
  std::vector<DecodedCommand> commands() const;
  std::vector<std::uint16_t> debug_codes() const;
  std::vector<std::vector<std::uint8_t>> keypad_packets() const;
  // Keypad packets decoded in order of arrival, and the state they drove.
  std::vector<KeypadCommand> keypad_commands() const;
  KeypadState keypad_state() const;
  std::vector<DataRequestEntry> data_request_log() const;
  std::vector<MotionLogEntry> motion_log() const;
  Motion carriage() const;
  Motion media() const;
  std::vector<OptionRecord> option_log() const;
  std::vector<StreamEntry> stream_log() const;
  std::vector<SwathEntry> swaths() const;
  std::vector<SwathEntry> taken_swaths() const;
  std::uint16_t job_id() const;
  std::uint32_t expected_serial() const;
  bool paused() const;
  bool cancelled() const;
  bool job_ended() const;
  void clear_logs();

private:
  std::vector<std::uint8_t> answer(const DecodedCommand& c);
  std::vector<std::uint8_t> small_reply(std::uint8_t cmd, std::uint8_t status, std::uint16_t w4,
                                        std::uint16_t w6) const;
  std::uint16_t print_status() const;
  // The hold of the reply to this command (swath serial for code 9), taken once.
  std::chrono::milliseconds take_hold(std::uint8_t code, std::uint32_t serial);

  mutable std::mutex mu_;
  ControllerFaults faults_;
  ParaStore params_;
  std::vector<WaveEntry> waves_;
  std::vector<DecodedCommand> commands_;
  std::vector<std::uint16_t> debug_codes_;
  std::vector<std::vector<std::uint8_t>> keypad_;
  std::vector<KeypadCommand> keypad_commands_;
  KeypadState keypad_state_;
  std::vector<SwathEntry> swaths_;
  DataRequestSettings data_settings_;
  MaintenanceSettings maintenance_;
  std::vector<DataRequestEntry> data_requests_;
  MotionModel motion_;
  std::vector<OptionRecord> options_;
  std::vector<StreamEntry> streams_;
  std::optional<SwathEntry> pending_;  // the header whose data is awaited
  SwathRenderer* renderer_ = nullptr;
  std::uint16_t job_id_ = 0;
  std::uint32_t expected_serial_ = 1;
  bool paused_ = false;
  bool cancelled_ = false;
  bool job_ended_ = false;
};

// Wires a controller into a board's behaviour (the other settings of base kept):
// command messages are answered by on_command, every copy of a swath header is
// acknowledged with on_swath_header's status, and the block that follows the
// last header answered is replied to by on_swath_data when it closes, complete
// or not. A block announced by an older header is left unanswered: the host has
// already moved on. The controller must outlive the board's loop.
Behaviour controller_behaviour(BoardController& controller, Behaviour base = {});

}  // namespace palvor::board
