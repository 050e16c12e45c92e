#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// Every wait on a database server has an end. The Firebird client library
// waits on its socket without a limit: a server that accepts the connection
// and never answers, or a link that stops passing bytes, holds the calling
// thread for ever. A watchdog thread ends such waits: past the deadline (or
// when asked to, for Esc or a signal to end) it first cancels the statement
// on the attachment, which a server that still hears ends at once; if the
// call is still waiting after a short grace, it shuts down the attachment's
// socket, so the client library's read fails and the call returns. The
// connection is then abandoned and made again by the next statement.
namespace ServerWait {

struct Deadlines
{
    int connectSeconds = 15;
    int statementSeconds = 120; // the whole statement, fetches included
};

// The one setting ("timeout", --timeout): the statement deadline; the
// connect deadline is the same when shorter than the default 15 s.
Deadlines fromSetting(int seconds);
// A setting's text: whole seconds from 1 to 86400.
bool parseSeconds(const QString &text, int *seconds);

// The deadlines of connections made from now on in this process.
void setDefaults(const Deadlines &deadlines);
Deadlines defaults();

// How long a cancelled call may go on before its socket is shut down.
constexpr int GraceMs = 1000;

// The program is ending: every wait now running ends (cancelled, then its
// socket shut after the grace) and waits started later end after the grace.
// Safe from any thread.
void abandonAll();

// Sockets of this process (their inode numbers), for telling which socket
// an attachment made. Empty where that cannot be known.
using Sockets = std::vector<quint64>;
Sockets openSockets();

class Wait;
// An owner's (a connection's) current wait, cancelled from another thread:
// ends the wait as a deadline would, but it is not reported as a timeout.
// A cancel that comes while the owner waits for nothing ends its next wait
// at once.
void cancel(const void *owner);
// Forgets a pending cancel of the owner (a new search, a destroyed owner).
void forget(const void *owner);

// One wait in progress, from construction to destruction, on the calling
// thread. `handle` is the attachment's client handle (0 while connecting),
// `sockets` its sockets; with `watchNewSockets` (a connect), any socket
// opened after `before` is taken as the attachment's.
class Wait
{
public:
    Wait(const void *owner, int seconds, quintptr handle, Sockets sockets, bool watchNewSockets = false,
         Sockets before = {});
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

    // The deadline passed (the wait was ended by the watchdog).
    bool timedOut() const;
    // Ended on request (cancel(), abandonAll()).
    bool cancelled() const;
    // The socket was shut down: the connection is gone.
    bool socketShut() const;
    int seconds() const { return m_seconds; }

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
    int m_seconds;
};

} // namespace ServerWait
