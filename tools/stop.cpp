#include "stop.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "error.hpp"

namespace kvtool {
namespace {

// Set by the handler on whichever thread takes the signal; read everywhere.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  requested.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

void Catch(int signal) {
  struct sigaction old {};
  if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  ::sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write that blocks (a pipe nobody reads) returns EINTR,
  // so the writer sees the request. SA_RESETHAND: the next one is fatal.
  action.sa_flags = SA_RESETHAND;
  ::sigaction(signal, &action, nullptr);
}

const char* Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT (Ctrl-C)";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

}  // namespace

void CatchStopSignals() {
  Catch(SIGINT);
  Catch(SIGTERM);
}

int StopSignal() {
  return requested.load(std::memory_order_relaxed);
}

int StopStatus(int signal) {
  return 128 + signal;
}

void ThrowIfStopped(const std::string& left) {
  const int signal = StopSignal();
  if (signal != 0) {
    throw ToolError(std::string("stopped by ") + Name(signal) + "; " + left, StopStatus(signal));
  }
}

StopSignalsHeldBack::StopSignalsHeldBack() {
  sigset_t stop;
  ::sigemptyset(&stop);
  ::sigaddset(&stop, SIGINT);
  ::sigaddset(&stop, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stop, &old_);
}

void StopSignalsHeldBack::Admit() {
  // A pending signal that the mask no longer holds back is handled before
  // pthread_sigmask returns.
  sigset_t held;
  ::pthread_sigmask(SIG_SETMASK, &old_, &held);
  ::pthread_sigmask(SIG_SETMASK, &held, nullptr);
}

StopSignalsHeldBack::~StopSignalsHeldBack() {
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace kvtool
