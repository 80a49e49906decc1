// The job runner: a search or a command job runs on one worker thread while
// the GUI thread serves a nested event loop, so the panel keeps painting and
// timers keep firing. From the start an input filter keeps mouse and keyboard
// input from every window; after 300 ms a modal progress window without a
// cancel button shows. The result comes back to the caller's code path. The
// runner has no time limit of its own: jobs bound their own waits, and a test
// print or a print file may run for minutes.
#pragma once
#include <functional>

namespace palvor::panel {

inline constexpr int kProgressDelayMs = 300;

// Runs job and returns its result. Nested calls run inline.
int RunJob(const std::function<int()>& job);
// Whether a job is running (the GUI thread is inside RunJob).
bool JobRunning();

}  // namespace palvor::panel
