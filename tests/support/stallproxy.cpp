#include "stallproxy.h"

#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {
// One proxied connection. server stays -1 in Silent mode or when the connect to the target failed.
struct Pair
{
    int client = -1;
    int server = -1;
    int generation = 0;
};
} // namespace

StallProxy::StallProxy(const QString &target, Mode mode) : m_mode(mode)
{
    const QStringList parts = target.split(QLatin1Char('/'));
    m_host = parts.value(0);
    m_targetPort = parts.value(1).toInt();
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len);
    ::listen(m_listen, 16);
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
    // Binding port 0 lets the kernel pick a free port; getsockname reads back which one it chose.
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

StallProxy::~StallProxy()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

QString StallProxy::address() const { return QStringLiteral("127.0.0.1/%1").arg(m_port); }

void StallProxy::run()
{
    std::vector<Pair> pairs;
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        // The stall level is read once per round, so a stall() made during a poll takes effect in
        // the next round.
        const int stallUpTo = m_stallGeneration.load();
        for (const Pair &p : pairs) {
            // A stalled pair is never read: its bytes stay in the kernel.
            const short events = p.generation <= stallUpTo || p.server < 0 || m_held.load() ? 0 : POLLIN;
            fds.push_back({p.client, events, 0});
            fds.push_back({p.server, events, 0});
        }
        // A timeout or an error skips the round; the 50 ms timeout is what lets m_stop be noticed.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        // Only the pairs polled above have their slots in `fds`.
        const size_t polled = pairs.size();
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ++m_accepted;
                Pair p;
                p.client = c;
                // The first connection gets generation 1. A stall() made after two connections
                // stores 2, so pairs 1 and 2 stall and a third connection passes.
                p.generation = ++m_generation;
                if (m_mode == Pass) {
                    p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(quint16(m_targetPort));
                    ::inet_pton(AF_INET, m_host.toLatin1().constData(), &a.sin_addr);
                    // The connect blocks. On failure server is -1, and the pair is polled with no
                    // events, so its client is held until it hangs up.
                    if (::connect(p.server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                        ::close(p.server);
                        p.server = -1;
                    }
                } else {
                    p.generation = 0; // never passes
                }
                pairs.push_back(p);
            }
        }
        char buffer[65536];
        std::vector<size_t> gone;
        for (size_t i = 0; i < polled; ++i) {
            Pair &p = pairs[i];
            // A held connection its client gave up on: let it go.
            if (fds[1 + 2 * i].events == 0 && (fds[1 + 2 * i].revents & (POLLHUP | POLLERR))) {
                gone.push_back(i);
                continue;
            }
            for (int side = 0; side < 2; ++side) {
                const pollfd &f = fds[1 + 2 * i + side];
                if (!(f.revents & (POLLIN | POLLHUP | POLLERR)) || f.events == 0)
                    continue;
                const int from = side == 0 ? p.client : p.server;
                const int to = side == 0 ? p.server : p.client;
                const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::shutdown(to, SHUT_WR);
                    continue;
                }
                for (ssize_t done = 0; done < n;) {
                    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. On
                    // an error, the rest of the chunk is dropped.
                    const ssize_t w = ::send(to, buffer + done, size_t(n - done), MSG_NOSIGNAL);
                    if (w <= 0)
                        break;
                    done += w;
                }
            }
        }
        // Erasing from the highest index down keeps the lower indices in `gone` valid.
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            ::close(pairs[*it].client);
            if (pairs[*it].server >= 0)
                ::close(pairs[*it].server);
            pairs.erase(pairs.begin() + long(*it));
        }
    }
    for (const Pair &p : pairs) {
        ::close(p.client);
        if (p.server >= 0)
            ::close(p.server);
    }
}
