// The job runner: a search, a command job, a test print or a print file runs
// on one worker thread while the GUI thread serves a nested event loop, so the
// panel keeps painting and timers keep firing. While the job runs an input
// filter keeps mouse and keyboard input (and closing) from the panel's own
// windows, those that existed when the job started; every window the job
// opens meanwhile (the link's message boxes, the prompter's questions, the
// progress window) takes input and closes as usual. After 300 ms a modal
// progress window shows, unless a box of the job is open: it waits for that.
//
// Every job can be stopped: Stop in the progress window (or closing it) asks
// the link to abort (a print: no job command goes out any more, and the
// printer is told to cancel as soon as the link is free), and the runner
// repeats the request every 100 ms until the job has returned, so a stop that
// comes before the job has opened its print still ends it. From 1 s after the
// stop the runner also asks the link, every 100 ms, to end the job, which cuts
// every wait of the job short: a command job at once, a print only once the
// printer has stopped answering, never while it takes the cancel. Closing the
// main window (a parentless panel window) during a job stops the job the same way, closes the boxes the job shows from then on
// (a waiting worker goes on as if they were answered), and closes the window
// once the job has returned, together with the panel windows above it, so the
// program ends.
// The runner has no time limit of its own: jobs bound their own waits, and a
// test print or a print file may run for minutes.
#pragma once
#include <functional>

class QWidget;

namespace palvor::panel {

inline constexpr int kProgressDelayMs = 300;
inline constexpr int kStopRepeatMs = 100;
inline constexpr int kStopGraceMs = 1000;

// Runs job and returns its result. Nested calls run inline.
int RunJob(const std::function<int()>& job);
// Whether a job is running (the GUI thread is inside RunJob).
bool JobRunning();
// Stops the running job as Stop in the progress window does; false when no
// job runs.
bool StopRunningJob();
// Whether the operator has asked the running job to stop.
bool JobStopRequested();
// The progress window of the running job once it shows (nullptr otherwise).
QWidget* JobProgressWindow();

}  // namespace palvor::panel
