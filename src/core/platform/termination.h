#pragma once

#include <functional>

// SIGTERM, SIGINT and SIGHUP end the programs as their normal exit does;
// SIGPIPE is ignored, so a write to a closed pipe fails and is reported.
// The Firebird client library installs handlers of its own for some of
// them, which shut its connections down and leave the process running; so
// the signals are blocked in every thread instead and taken by one thread
// of ours with sigwait(). Elsewhere than on Unix this does nothing.
namespace Termination {

// Call first thing in main(), before any other thread exists: threads
// started later inherit the blocked signals. `onSignal` runs on the
// waiting thread with the signal's number, once per signal received.
void install(std::function<void(int signal)> onSignal);

} // namespace Termination
