#pragma once

#include "udm.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

// A fresh database with the shop's tables (empty), a connection store that
// names it "Velmok", a program directory and a scratch directory, all in a
// temporary directory that lives as long as the fixture.
class FbFixture
{
public:
    enum Where { Embedded, Server };
    // Server uses the private server named by KELU_TEST_FB_SERVER
    // ("127.0.0.1/port") and KELU_TEST_FB_PASSWORD; see serverAvailable().
    explicit FbFixture(Where where = Embedded);
    ~FbFixture();
    FbFixture(const FbFixture &) = delete;
    FbFixture &operator=(const FbFixture &) = delete;

    static bool serverAvailable();

    QString dir() const;        // program directory, with a trailing "/"
    QString database() const;   // the Database parameter (path or host/port:path)
    QString storePath() const;  // connections.ini
    QString scratchDir() const;
    TDM::Options options() const;

    // A direct connection of the test's own, for setting up and checking rows.
    QSqlDatabase db();
    void exec(const QString &sql, const QVariantList &binds = {});
    QVariant scalar(const QString &sql, const QVariantList &binds = {});

    // Convenience rows for the shop's tables.
    void addSale(const QString &date, const QString &code, const QString &amount,
                 const QString &cashier = QStringLiteral("001"), const QString &reg = QStringLiteral("01"),
                 const QString &shift = QStringLiteral("A"));
    void addBill(const QString &date, const QString &amount);
    void addReturn(const QString &date, const QString &amount);
    void addEmployee(const QString &id, const QString &name);
    // 60,000 sale headers in the month "YYYY/MM" (days 01 to 28), each a
    // group of its own: a search long enough to cancel while it runs.
    void addManyGroups(const QString &month);
    void addShift(const QString &no, const QString &name);

    // Writes login.ini in the program directory.
    void writeLoginIni(const QString &name, const QString &path = {}, const QString &user = {},
                       const QString &password = {});
    QString readLoginIni() const;

    // The window's program started from a folder of its own ("prog/"), the
    // connection store and a login.ini naming "Velmok" beside it, offscreen,
    // its cache folder here. Returns the folder, "" when it could not start.
    QString startWindowProgram(QProcess &process);

private:
    QTemporaryDir m_tmp;
    QString m_database;
    QString m_password;
    QString m_qtName;
    int m_saleNo = 0;
    int m_billNo = 0;
};

// A program run to its end: its exit code (-1 when it did not end normally
// within `timeoutMs`), its output and its errors.
struct ProgramRun
{
    int code = -1;
    QString out;
    QString err;
};
ProgramRun runProgram(const QString &program, const QStringList &args, int timeoutMs = 120000);
