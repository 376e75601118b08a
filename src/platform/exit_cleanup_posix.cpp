/*
 * Keeps a fixed table of cleanups and runs them from a signal handler, from atexit or from the
 * owner's unregistering. All three ways go through take_and_run, whose atomic exchange decides who
 * gets to run a cleanup. Registering and unregistering hold the mutex; the handler cannot, so the
 * table's fields are atomic.
 */
#include "platform/exit_cleanup_posix.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace crate {
namespace {

struct Cleanup {
  // Null marks a free place; the context means nothing then.
  std::atomic<ExitCleanupFunction> function{nullptr};
  std::atomic<void*> context{nullptr};
};

constexpr std::array<int, 4> CLEANUP_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::array<Cleanup, MAX_EXIT_CLEANUPS> cleanups;
std::mutex registry_mutex;  // registration only; never taken in a signal handler
bool handlers_installed = false;

// Takes the cleanup out of its place and runs it, so that it runs only once
// even when a signal arrives while the owner runs it.
void take_and_run(Cleanup& cleanup, bool from_signal) {
  // Read before the exchange: once function is null the place is free, and a new registration may
  // overwrite the context.
  void* const context = cleanup.context.load();
  const ExitCleanupFunction function = cleanup.function.exchange(nullptr);
  if (function != nullptr) function(context, from_signal);
}

void run_all(bool from_signal) {
  // Goes from the highest place down, so with no place reused the latest registered runs first.
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) take_and_run(*it, from_signal);
}

extern "C" void on_exit_signal(int signal_number) {
  run_all(true);
  // End as the signal would have ended the program without the handler.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  // A signal is blocked while its own handler runs; without unblocking it, raise would only leave
  // it pending until the handler returns.
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
}

extern "C" void on_normal_exit() { run_all(false); }

void install_handlers() {
  for (const int signal_number : CLEANUP_SIGNALS) {
    struct sigaction old_action {};
    if (sigaction(signal_number, nullptr, &old_action) != 0) continue;
    if (old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    // Holds back the other exit signals while the handler runs, so that a second one does not
    // break into the cleanups.
    for (const int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
  std::atexit(on_normal_exit);
}

}  // namespace

ExitCleanupId register_exit_cleanup(ExitCleanupFunction function, void* context) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  // Done once, under the lock; repeating it would add another atexit call each time.
  if (!handlers_installed) {
    install_handlers();
    handlers_installed = true;
  }
  for (int id = 0; id < MAX_EXIT_CLEANUPS; ++id) {
    Cleanup& cleanup = cleanups[id];
    if (cleanup.function.load() == nullptr) {
      cleanup.context.store(context);
      // The function goes in last because it publishes the place: a signal between the two stores
      // sees null and skips it, never a function with a stale context.
      cleanup.function.store(function);
      return id;
    }
  }
  return NO_EXIT_CLEANUP;
}

void unregister_exit_cleanup(ExitCleanupId id, bool run) {
  if (id < 0 || id >= MAX_EXIT_CLEANUPS) return;
  const std::lock_guard<std::mutex> lock(registry_mutex);
  Cleanup& cleanup = cleanups[id];
  if (run) {
    take_and_run(cleanup, false);
  } else {
    cleanup.function.store(nullptr);
  }
}

void forget_exit_cleanups() {
  // Takes no lock: if another thread held the mutex at the fork, nobody in the child would ever
  // release it.
  for (Cleanup& cleanup : cleanups) cleanup.function.store(nullptr);
}

}  // namespace crate
