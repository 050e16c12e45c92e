#pragma once

#include "connectionstore.h"
#include "serverwait.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class QSqlQuery;
class RowSet;

// A row of a streamed result; its columns are those the caller named, in
// that order, found once for the whole result.
class StreamRow
{
public:
    QVariant value(int column) const;
    // A NULL as an empty text.
    QString text(int column) const;

private:
    friend class NamedConnection;
    StreamRow(const QSqlQuery &query, const QVector<int> &at) : m_query(query), m_at(at) {}
    const QSqlQuery &m_query;
    const QVector<int> &m_at;
};

// A server connection selected by name. Every time it connects it replaces
// its whole parameter list with the set stored under its name in the
// connection store, so values set by hand before connecting are superseded.
// It reconnects by itself when a statement is run while it is closed.
class NamedConnection
{
public:
    explicit NamedConnection(QString qtConnectionName);
    // A connection of its own to the named set of a store (a worker's, a shop's).
    NamedConnection(QString qtConnectionName, const QString &connectionName, const QString &storePath);
    // A Qt connection name no other connection of the process has.
    static QString uniqueQtName(const QString &prefix);
    ~NamedConnection();
    NamedConnection(const NamedConnection &) = delete;
    NamedConnection &operator=(const NamedConnection &) = delete;

    void setConnectionName(const QString &name) { m_name = name; }
    const QString &connectionName() const { return m_name; }
    void setStorePath(const QString &path) { m_storePath = path; }
    const QString &storePath() const { return m_storePath; }

    ParamList &params() { return m_params; }
    const ParamList &params() const { return m_params; }

    // Loads the stored set and opens; throws KeluError with a clear text
    // (kind Unreachable when the server cannot be reached).
    void connect();
    void close();
    bool connected() const;
    // Connects first when needed.
    QSqlDatabase database();

    // Runs a statement that returns rows; all rows are read and the
    // statement finished before returning. Values bind to :NAME places.
    // A statement that fails because the connection died (server restart,
    // network drop) reconnects once and runs again; so does exec().
    RowSet select(const QString &sql, const QVariantMap &binds = {},
                  bool highPrecision = false);
    // Runs a statement and hands each row to `onRow` as it arrives, forward
    // only, holding none; `onRow` returns false to stop early. No
    // reconnect: the caller owns the whole pass.
    void stream(const QString &sql, const QVariantMap &binds, bool highPrecision, const QStringList &columns,
                const std::function<bool(const StreamRow &row)> &onRow);
    // The client library's handle of the open attachment (0 when closed),
    // for fb_cancel_operation from another thread.
    quintptr attachmentHandle();

    // Runs a statement that returns no rows (DDL, insert, drop).
    void exec(const QString &sql, const QVariantMap &binds = {});

    // The place of a bound text compared with a column: "CAST(:NAME AS
    // VARCHAR(n) ...)" with n the value's length. A bare placeholder takes
    // the column's width, and the server then refuses a longer value with a
    // truncation error where a quoted literal would simply match nothing.
    static QString textPlace(const QString &name, const QString &value);

    // Called after every successful connect.
    std::function<void()> afterConnect;

    // Deadlines of the connect and of each statement (fetches included);
    // past one the call fails with "no answer from HOST/PORT within N s".
    void setDeadlines(const ServerWait::Deadlines &deadlines) { m_deadlines = deadlines; }
    const ServerWait::Deadlines &deadlines() const { return m_deadlines; }
    // Ends the wait running on this connection (from any thread), or its
    // next one: the call fails with a KeluError of kind Cancelled.
    void cancelWait();
    // What a wait on this connection waits for: "host/port", or the file.
    QString waitTarget() const;

private:
    // The server's message for a failed statement, with the driver's words.
    static QString errorText(const QSqlQuery &query);
    // Throws the failure of `query`: a lost connection apart from the rest.
    [[noreturn]] static void fail(const QSqlQuery &query);
    // The statement prepared, bound and run; failures through failed().
    QSqlQuery executed(const QString &sql, const QVariantMap &binds, bool highPrecision, const ServerWait::Wait &wait);
    // A wait on the open attachment with the statement deadline.
    std::unique_ptr<ServerWait::Wait> statementWait();
    // Throws the failure of `query`; one that ended a wait says why the
    // wait ended instead of the client library's words.
    [[noreturn]] void failed(const QSqlQuery &query, const ServerWait::Wait &wait);
    // Throws why `wait` was ended, when it was.
    void throwIfEnded(const ServerWait::Wait &wait);
    template<typename Result, typename Statement>
    Result withReconnect(Statement statement);

    QString m_qtName;
    QString m_name;
    QString m_storePath;
    ParamList m_params;
    ServerWait::Deadlines m_deadlines = ServerWait::defaults();
    ServerWait::Sockets m_sockets; // the attachment's, made at connect
    bool m_abandoned = false;      // its socket was shut: reconnect first
};
