// The carriage and media model: two small state machines and one timed log.
#include "board/motion_model.h"

namespace palvor::board {

// Any value other than Carriage maps to "media", so only the two enumerators give distinct names.
const char* to_string(Axis a) { return a == Axis::Carriage ? "carriage" : "media"; }
const char* to_string(Motion m) {
  switch (m) {
    case Motion::Idle: return "idle";
    case Motion::Left: return "left";
    case Motion::Right: return "right";
    case Motion::Feed: return "feed";
    case Motion::Back: return "back";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to Motion; the same
  // holds for the "?" of MotionEvent below.
  return "?";
}
const char* to_string(MotionEvent e) {
  switch (e) {
    case MotionEvent::Start: return "start";
    case MotionEvent::Repeat: return "repeat";
    case MotionEvent::Stop: return "stop";
    case MotionEvent::Lamp: return "lamp";
  }
  return "?";
}
const char* to_string(MotionSource s) { return s == MotionSource::Request ? "request" : "keypad"; }

// Each jog sub-id maps to a start or a stop on exactly one axis; a start of the direction already
// running on that axis is logged as Repeat by start.
bool MotionModel::on_request(std::uint16_t sub_id, TimePoint now) {
  switch (sub_id) {
    case kJogCarriageLeft: start(Axis::Carriage, Motion::Left, MotionSource::Request, sub_id, now); return true;
    case kJogCarriageRight: start(Axis::Carriage, Motion::Right, MotionSource::Request, sub_id, now); return true;
    case kJogCarriageStop: stop(Axis::Carriage, MotionSource::Request, sub_id, now); return true;
    case kJogMediaFeed: start(Axis::Media, Motion::Feed, MotionSource::Request, sub_id, now); return true;
    case kJogMediaBack: start(Axis::Media, Motion::Back, MotionSource::Request, sub_id, now); return true;
    case kJogMediaStop: stop(Axis::Media, MotionSource::Request, sub_id, now); return true;
    default: return false;
  }
}

// A lamp value is logged only when argument1 is kKeypadLampGroup and lamp_index accepts argument2;
// its entry keeps the default axis Carriage and motion Idle, and the axis states are untouched.
void MotionModel::on_keypad(const KeypadCommand& c, TimePoint now) {
  if (c.command == kKeypadCarriageStop) {
    stop(Axis::Carriage, MotionSource::Keypad, c.command, now);
  } else if (c.command == kKeypadMediaStop) {
    stop(Axis::Media, MotionSource::Keypad, c.command, now);
  } else if (c.command == kKeypadLamp && c.argument1 == kKeypadLampGroup && lamp_index(c.argument2)) {
    MotionLogEntry e;
    e.time = now;
    e.source = MotionSource::Keypad;
    e.event = MotionEvent::Lamp;
    e.code = c.command;
    e.lamp_selector = c.argument2;
    e.lamp_value = c.argument3;
    log_.push_back(e);
  }
}

// The event is chosen before cur is overwritten. Left then Left logs Start, Repeat; Left then
// Right logs two Starts.
void MotionModel::start(Axis axis, Motion m, MotionSource src, std::uint16_t code, TimePoint now) {
  Motion& cur = axis == Axis::Carriage ? carriage_ : media_;
  MotionLogEntry e;
  e.time = now;
  e.source = src;
  e.event = cur == m ? MotionEvent::Repeat : MotionEvent::Start;
  e.axis = axis;
  e.motion = m;
  e.code = code;
  cur = m;
  log_.push_back(e);
}

void MotionModel::stop(Axis axis, MotionSource src, std::uint16_t code, TimePoint now) {
  Motion& cur = axis == Axis::Carriage ? carriage_ : media_;
  MotionLogEntry e;
  e.time = now;
  e.source = src;
  e.event = MotionEvent::Stop;
  e.axis = axis;
  // Read before the reset below, so the entry names the motion that was stopped; stopping an idle
  // axis still logs a Stop, with motion Idle.
  e.motion = cur;
  e.code = code;
  cur = Motion::Idle;
  log_.push_back(e);
}

}  // namespace palvor::board
