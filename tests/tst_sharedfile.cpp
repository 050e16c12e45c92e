// One embedded database file used by the window and kelu-report at once.
#include "embeddedengine.h"
#include "windowharness.h"

#include <QProcess>
#include <QTemporaryDir>

class TestSharedFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowAndReportAtOnce();

private:
    QTemporaryDir m_engineRoot;
};

void TestSharedFile::initTestCase()
{
    // Before the first connection of this process, as the programs do.
    qunsetenv("FIREBIRD");
    QCOMPARE(EmbeddedEngine::shareDatabaseFiles(m_engineRoot.filePath(QStringLiteral("fb"))), QString());
    QCOMPARE(qEnvironmentVariable("FIREBIRD"), m_engineRoot.filePath(QStringLiteral("fb")));
    // Set up once, then found complete.
    QCOMPARE(EmbeddedEngine::shareDatabaseFiles(m_engineRoot.filePath(QStringLiteral("fb"))), QString());
}

void TestSharedFile::windowAndReportAtOnce()
{
    WindowHarness p;
    p.fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    p.fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('T')"));
    p.start();
    p.ui()->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
    QTest::mouseClick(p.ui()->SpeedButton1, Qt::LeftButton);
    QCOMPARE(p.shown, QStringList());
    QCOMPARE(cell(p.ui()->P1SG, 5, 1), QStringLiteral("100"));

    // The window, its data module and the test's own connection hold the
    // file open while another process reads it.
    QVERIFY(p.dm->PosServer.connected());
    QProcess report;
    report.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"),
                 {QStringLiteral("--store"), p.fx.storePath(), QStringLiteral("--connection"), QStringLiteral("Velmok"),
                  QStringLiteral("--month"), QStringLiteral("2003/01")});
    QVERIFY(report.waitForFinished(120000));
    const QString err = QString::fromUtf8(report.readAllStandardError());
    QVERIFY2(report.exitCode() == 0, qPrintable(err));
    QVERIFY(QString::fromUtf8(report.readAllStandardOutput()).contains(QStringLiteral("\n05,100,0,0,,100\n")));

    p.fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("N"), QStringLiteral("5"));
    QTest::mouseClick(p.ui()->SpeedButton1, Qt::LeftButton);
    QCOMPARE(p.shown, QStringList());
    QCOMPARE(cell(p.ui()->P1SG, 5, 4), QStringLiteral("105"));
}

QTEST_MAIN(TestSharedFile)
#include "tst_sharedfile.moc"
