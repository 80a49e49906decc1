// The board's carriage and media: what the jog requests (data requests 13, 14,
// 15 and 50, 51, 52) and the keypad's stops (13 carriage, 15 media) and lamp
// values (11) do, with a timed log for tests: every start, every repeat of the
// motion already running, every stop (also of an axis at rest), every lamp value.
// A start of the other direction while moving is a new start. Free of I/O and
// not thread-safe: the controller calls it under its lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/keypad.h"

namespace palvor::board {

enum class Axis : std::uint8_t { Carriage, Media };
enum class Motion : std::uint8_t { Idle, Left, Right, Feed, Back };
enum class MotionEvent : std::uint8_t { Start, Repeat, Stop, Lamp };
enum class MotionSource : std::uint8_t { Request, Keypad };

const char* to_string(Axis a);
const char* to_string(Motion m);
const char* to_string(MotionEvent e);
const char* to_string(MotionSource s);

struct MotionLogEntry {
  std::chrono::steady_clock::time_point time;
  MotionSource source = MotionSource::Request;
  MotionEvent event = MotionEvent::Start;
  Axis axis = Axis::Carriage;
  Motion motion = Motion::Idle;  // the motion started or repeated; the one stopped
  std::uint16_t code = 0;        // sub-id, or keypad command
  std::uint16_t lamp_selector = 0;  // lamp entries
  std::uint16_t lamp_value = 0;
};

// Sub-ids of the jog requests.
inline constexpr std::uint16_t kJogCarriageLeft = 13;
inline constexpr std::uint16_t kJogCarriageRight = 14;
inline constexpr std::uint16_t kJogCarriageStop = 15;
inline constexpr std::uint16_t kJogMediaFeed = 50;
inline constexpr std::uint16_t kJogMediaBack = 51;
inline constexpr std::uint16_t kJogMediaStop = 52;
// Keypad commands the model reads.
inline constexpr std::uint8_t kKeypadLamp = 11;
inline constexpr std::uint16_t kKeypadLampGroup = 512;  // argument 1 of a lamp value
inline constexpr std::uint8_t kKeypadCarriageStop = 13;
inline constexpr std::uint8_t kKeypadMediaStop = 15;

class MotionModel {
public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A jog request; false (nothing logged) for a sub-id that is no jog request.
  bool on_request(std::uint16_t sub_id, TimePoint now);
  // A decoded keypad packet: stops and lamps are logged, other commands ignored.
  void on_keypad(const KeypadCommand& c, TimePoint now);

  Motion carriage() const { return carriage_; }
  Motion media() const { return media_; }
  const std::vector<MotionLogEntry>& log() const { return log_; }
  void clear_log() { log_.clear(); }

private:
  void start(Axis axis, Motion m, MotionSource src, std::uint16_t code, TimePoint now);
  void stop(Axis axis, MotionSource src, std::uint16_t code, TimePoint now);

  Motion carriage_ = Motion::Idle;
  Motion media_ = Motion::Idle;
  std::vector<MotionLogEntry> log_;
};

}  // namespace palvor::board
