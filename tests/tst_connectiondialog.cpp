// The first start: no settings, the connection dialog opens by itself, its
// test reports a failure in words, and saving makes the next start connect.
#include "fixture.h"
#include "msgseam.h"
#include "public_data_module.h"
#include "uconnectiondialog.h"
#include "udm.h"
#include "uposkelu.h"
#include "windowforms.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

class TestConnectionDialog : public QObject
{
    Q_OBJECT

private slots:
    void firstStart_data();
    void firstStart();
};

void TestConnectionDialog::firstStart_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("failure"); // what the failing try says
    QTest::newRow("embedded, missing file") << false << "shop-missing.fdb";
    QTest::newRow("server, wrong password") << true << "password";
}

void TestConnectionDialog::firstStart()
{
    QFETCH(bool, server);
    QFETCH(QString, failure);
    if (server && !FbFixture::serverAvailable())
        QSKIP("KELU_TEST_FB_SERVER not set (scripts/test starts a private server)");
    FbFixture fx(server ? FbFixture::Server : FbFixture::Embedded);
    fx.addSale(QStringLiteral("2003/02/03"), QStringLiteral("Y"), QStringLiteral("100"));
    fx.db().close();
    // No login.ini and a store without the shop: a first start.
    QVERIFY(QFile::remove(fx.storePath()));
    QStringList shown;
    MsgSeam::setHook([&shown](const QString &kind, const QString &text) { shown << kind + QStringLiteral(": ") + text; });

    const QString password = server ? qEnvironmentVariable("KELU_TEST_FB_PASSWORD") : QStringLiteral("x");
    QString failedText;
    QString failedDetail;
    int tries = 0;
    bool saved = false;
    // The dialog runs its own loop: the test types into it from a timer.
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<TFConnection *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("連線設定"));
        // Why it opened, in Chinese first; the engine's words on request.
        QVERIFY2(dialog->resultText().startsWith(QStringLiteral("程式啟動時無法連線到資料庫。")), qPrintable(dialog->resultText()));
        QVERIFY(!dialog->resultText().contains(QRegularExpression(QStringLiteral("[A-Za-z]"))));
        QCOMPARE(dialog->detailText(), QStringLiteral("Connection name missing"));
        QVERIFY(!dialog->detailShown());
        QTest::mouseClick(dialog->detailButton, Qt::LeftButton);
        QVERIFY(dialog->detailShown());
        dialog->nameEdit->clear();
        QTest::keyClicks(dialog->nameEdit, QStringLiteral("Shop"));
        dialog->databaseEdit->clear();
        const QString database = server ? fx.database() : fx.dir() + QStringLiteral("shop-missing.fdb");
        QTest::keyClicks(dialog->databaseEdit, database);
        dialog->userEdit->clear();
        QTest::keyClicks(dialog->userEdit, QStringLiteral("SYSDBA"));
        QTest::keyClicks(dialog->passwordEdit, server ? QStringLiteral("wrong") : password);
        connect(dialog, &QDialog::accepted, this, [&saved] { saved = true; });
        connect(dialog, &TFConnection::tested, this, [&, dialog](const QString &result) {
            ++tries;
            if (tries == 1) {
                failedText = dialog->resultText();
                failedDetail = dialog->detailText();
                QVERIFY(!result.isEmpty());
                // Mended and tried again.
                if (server) {
                    dialog->passwordEdit->clear();
                    QTest::keyClicks(dialog->passwordEdit, password);
                } else {
                    dialog->databaseEdit->clear();
                    QTest::keyClicks(dialog->databaseEdit, fx.database());
                }
                QTest::mouseClick(dialog->testButton, Qt::LeftButton);
            } else if (tries == 2) {
                // Connected: nothing of the failure, nor of the start's
                // error, stays in the dialog.
                QCOMPARE(result, QString());
                QCOMPARE(dialog->resultText(), QStringLiteral("連線成功。"));
                QCOMPARE(dialog->detailText(), QString());
                const auto *intro = dialog->findChild<QLabel *>(QStringLiteral("ConnectionIntro"));
                QVERIFY(intro && !intro->text().contains(QStringLiteral("無法")));
                // Saved with Enter (the default button).
                QTest::keyClick(dialog->passwordEdit, Qt::Key_Return);
            }
        });
        QTest::mouseClick(dialog->testButton, Qt::LeftButton);
    });
    poll.start();

    {
        TDM dm(fx.options());
        QCOMPARE(dm.startupError(), QStringLiteral("Connection name missing"));
        TDataModPub pub(fx.storePath());
        auto *w = new TFPos_Kelu(dm, pub);
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(saved, 60000);
        // What failed and what to do in Chinese; the engine's words apart.
        QVERIFY2(failedText.startsWith(QStringLiteral("連線失敗：")), qPrintable(failedText));
        QVERIFY2(!failedText.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(failedText));
        QVERIFY2(failedDetail.contains(failure, Qt::CaseInsensitive), qPrintable(failedDetail));
        // The start's box: no connection set up yet, and where to set it.
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(QStringLiteral("error: 無法連線到資料庫。\n尚未設定連線：請按 F9 開啟連線設定。")),
                 qPrintable(shown.first()));
        // Headings and day numbers were there all along; now it is connected.
        QCOMPARE(w->ui->P1SG->item(0, 4)->text(), QStringLiteral(" 小計金額"));
        QCOMPARE(w->ui->P2SG->item(15, 0)->text(), QStringLiteral("31"));
        w->ui->MaskEdit1->setMaskText(QStringLiteral("2003/02"));
        QTest::mouseClick(w->ui->SpeedButton1, Qt::LeftButton);
        QVERIFY2(w->ui->Edit9->text() == QStringLiteral("100"), qPrintable(shown.join(QLatin1Char('\n'))));
        delete w;
    }
    MsgSeam::setHook({});

    // The next start connects by itself; the password is in the store
    // (owner-only), never in login.ini.
    const QString login = fx.readLoginIni();
    QVERIFY2(login.contains(QStringLiteral("name=Shop"), Qt::CaseInsensitive), qPrintable(login));
    QVERIFY(!login.contains(QStringLiteral("password=") + password));
    QCOMPARE(QFile::permissions(fx.storePath()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    TDM next(fx.options());
    QCOMPARE(next.startupError(), QString());
}

QTEST_MAIN(TestConnectionDialog)
#include "tst_connectiondialog.moc"
