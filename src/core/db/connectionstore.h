#pragma once

#include <QPair>
#include <QString>
#include <QVector>

// An ordered parameter list whose names match without regard to case
// (Database, User_Name, Password, RoleName, SQLDialect, ...).
class ParamList
{
public:
    QString value(const QString &name) const; // "" when absent
    bool contains(const QString &name) const;
    // Setting the empty text removes the parameter, as the connection does.
    void setValue(const QString &name, const QString &value);
    void remove(const QString &name);
    void clear() { m_items.clear(); }
    int size() const { return m_items.size(); }
    const QVector<QPair<QString, QString>> &items() const { return m_items; }

private:
    QVector<QPair<QString, QString>> m_items;
};

// The store of named connections: an ini file with one section per
// connection name and the connection's parameters as keys.
class ConnectionStore
{
public:
    explicit ConnectionStore(QString path);
    const QString &path() const { return m_path; }

    // The parameter set stored under the name. Throws KeluError when the
    // name is empty, the file is missing or the name is unknown.
    ParamList load(const QString &connectionName) const;
    // Writes (replaces) one section, keeping the rest of the file. A new
    // file is created readable by its owner only, since it holds passwords.
    void save(const QString &connectionName, const ParamList &params) const;

private:
    QString m_path;
};

// Where a Database parameter points: a file path opened by the embedded
// engine, or "host:path" / "host/port:path" on a server.
struct DatabaseTarget
{
    QString host; // empty for the embedded engine
    int port = -1;
    QString path;
    static DatabaseTarget parse(const QString &database);
};
