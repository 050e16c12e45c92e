// SIGTERM, SIGINT and SIGHUP end both programs as their normal exit does.
#include "fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <memory>

class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void reportStopsWhileWaiting_data();
    void reportStopsWhileWaiting();
    void windowLeavesAsOnClose_data();
    void windowLeavesAsOnClose();
};

void TestSignals::reportStopsWhileWaiting_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestSignals::reportStopsWhileWaiting()
{
    QFETCH(int, signal);
    FbFixture fx;
    fx.db().close();
    // A "server" that takes the connection and never answers: the report
    // waits inside the Firebird client library when the signal comes.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QVector<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
    const QString store = fx.dir() + QStringLiteral("silent.ini");
    QFile ini(store);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Silent]\nDriverName=Interbase\nDatabase=127.0.0.1/%1:/x.fdb\nUser_Name=SYSDBA\n"
                             "Password=x\nSQLDialect=3\n")
                  .arg(silent.serverPort())
                  .toUtf8());
    ini.close();
    const QString tmp = fx.dir() + QStringLiteral("tmp");
    QVERIFY(QDir().mkpath(tmp));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
            {QStringLiteral("--store"), store, QStringLiteral("--connection"), QStringLiteral("Silent"),
             QStringLiteral("--month"), QStringLiteral("2003/01")});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 20000);
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    qInfo("ended %lld ms after the signal", sinceSignal.elapsed());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + signal);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("stopped by signal")));
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestSignals::windowLeavesAsOnClose_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestSignals::windowLeavesAsOnClose()
{
    QFETCH(int, signal);
    FbFixture fx;
    fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('T')"));
    fx.db().close();
    // The program in a folder of its own, with its settings beside it.
    QProcess p;
    const QString dir = fx.startWindowProgram(p);
    QVERIFY(!dir.isEmpty());
    QFile login(dir + QStringLiteral("login.ini"));
    // Early or late, the signal waits until the window can take it.
    QTest::qWait(1500);
    ::kill(pid_t(p.processId()), signal);
    QVERIFY2(p.waitForFinished(30000), "the window did not end");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Written back at the end as on a normal leave: the connection's values.
    QVERIFY(login.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(login.readAll());
    QVERIFY2(text.contains(QStringLiteral("user_id=SYSDBA")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("path=") + fx.database()), qPrintable(text));

    // The scratch store and its folder hold the shop's takings: owner only.
    const QString scratch = fx.dir() + QStringLiteral("cache/VUzu_Kelu/TMP");
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(!(QFile::permissions(scratch) & others));
    for (const QString &f : QDir(scratch).entryList(QDir::Files))
        QVERIFY2(!(QFile::permissions(scratch + QLatin1Char('/') + f) & others), qPrintable(f));
}

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
