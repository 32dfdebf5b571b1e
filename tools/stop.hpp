// Stopping on SIGINT (Ctrl-C) and SIGTERM: the first such signal asks the
// tool to stop; the run and every write look at that request and end with
// nothing put in place. A second one while stopping ends the tool at once.
#pragma once

#include <signal.h>

#include <string>

namespace kvtool {

// Catches SIGINT and SIGTERM from here on, unless the tool was started with
// them ignored (as a shell starts background jobs), which stays so. Each
// handler is used once: the same signal again gets its default action.
void CatchStopSignals();

// The signal that asked the tool to stop, or 0.
int StopSignal();

// The exit status of a tool stopped by `signal`: 128 + its number, as shells
// report a program ended by it (130 for SIGINT, 143 for SIGTERM).
int StopStatus(int signal);

// Throws a ToolError with StopStatus() when a signal asked to stop, its
// message naming the signal and then `left`: what the stop leaves written.
void ThrowIfStopped(const std::string& left);

// While one lives, this thread holds SIGINT and SIGTERM back, and the
// threads it starts are born holding them back for good: so a stop signal
// always reaches the thread that runs the library and writes the outputs,
// where it also ends a write that blocks. Held back here, a signal waits
// until the scope ends.
class StopSignalsHeldBack {
 public:
  StopSignalsHeldBack();
  ~StopSignalsHeldBack();
  // Lets a signal held back so far reach its handler now, on this thread,
  // and holds them back again.
  void Admit();
  StopSignalsHeldBack(const StopSignalsHeldBack&) = delete;
  StopSignalsHeldBack& operator=(const StopSignalsHeldBack&) = delete;

 private:
  sigset_t old_;
};

}  // namespace kvtool
