// Cleanups that must run however the program ends: the terminal's saved
// settings put back, the published serial line link removed.
//
// A registered cleanup runs once: when it is unregistered with run = true (the
// owner's destructor), at normal exit, or when SIGINT, SIGTERM, SIGHUP or
// SIGQUIT arrives; after a signal the program then ends as that signal's
// default action would end it. A signal that was ignored when the first
// cleanup was registered stays ignored (nohup). A cleanup may run inside a
// signal handler (from_signal is then true), so there it must do only
// async-signal-safe calls and must not allocate; at a normal exit or an
// unregistering it may do more (the console writes out its buffered output).
// Its context must live until it is unregistered.
#pragma once

namespace crate {

using ExitCleanupFunction = void (*)(void* context, bool from_signal);
using ExitCleanupId = int;
inline constexpr ExitCleanupId NO_EXIT_CLEANUP = -1;
inline constexpr int MAX_EXIT_CLEANUPS = 8;

// Registers a cleanup; gives its id, or NO_EXIT_CLEANUP when all
// MAX_EXIT_CLEANUPS places are taken.
ExitCleanupId register_exit_cleanup(ExitCleanupFunction function, void* context);

// Takes a cleanup out of the registry, running it first when run is true and
// it has not run yet. An id of NO_EXIT_CLEANUP is ignored.
void unregister_exit_cleanup(ExitCleanupId id, bool run);

// Takes every cleanup out of the registry without running it: in a child
// process just forked, whose parent's cleanups are the parent's business.
void forget_exit_cleanups();

}  // namespace crate
