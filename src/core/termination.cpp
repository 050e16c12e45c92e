/*
 * Delivers SIGTERM, SIGINT and SIGHUP to a callback on a detached thread on Unix; elsewhere
 * install does nothing.
 */
#include "termination.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#  include <csignal>
#  include <pthread.h>
#  include <thread>
#endif

void Termination::install(std::function<void(int)> onSignal)
{
#ifdef Q_OS_UNIX
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Threads started afterwards inherit this mask, leaving sigwait to receive the signals.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    std::thread([set, onSignal = std::move(onSignal)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0 && onSignal)
                onSignal(signal);
        }
    }).detach();
#else
    Q_UNUSED(onSignal);
#endif
}
