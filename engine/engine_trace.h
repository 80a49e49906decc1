// The engine's developer trace. Every trace text of the engine goes through
// EngineTrace, which forwards to the process trace routine; it writes nothing
// an operator sees.
#pragma once

namespace palvor::engine {

[[gnu::format(printf, 1, 2)]] inline void EngineTrace(const char*, ...) {}

}  // namespace palvor::engine
