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
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    // A reader that went away (a closed pipe) is a write error to report,
    // not a silent end of the process.
    std::signal(SIGPIPE, SIG_IGN);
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
