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
// thread.
//
// A statement's wait knows its attachment: `handle` (the client handle) and
// `sockets` (those the attach made).
//
// A connect's wait has no attachment yet. The process has other sockets
// (other users' HTTP connections, other shops' attachments, a listener),
// and only the attach's own may be shut: a socket opened after the attach
// began, to the server's address and port, that is neither listening nor
// accepted. Attaches to one server take turns (takeTurn()), so such a
// socket is this attach's and no other's; attaches to different servers
// run at once.
class Wait
{
public:
    Wait(const void *owner, int seconds, quintptr handle, Sockets sockets);
    // A connect to `host` (a name or an address) and `port` (<= 0: 3050).
    Wait(const void *owner, int seconds, const QString &host, int port);
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

    // A connect waits until no other attach to its server is in progress,
    // within its own deadline. False when the wait ended first (timedOut()
    // or cancelled() says why).
    bool takeTurn();
    // The connect's sockets so far: the attachment's, once it is made.
    Sockets attachSockets() const;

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
