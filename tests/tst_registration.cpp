// Registration of the program in the suite's SYS_RPTDATA through the public
// data module, and the module's own state.
#include "connectionstore.h"
#include "fixture.h"
#include "msgseam.h"
#include "public_data_module.h"
#include "udm.h"
#include "uposkelu.h"
#include "windowforms.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QtTest>

namespace {
// The caption each test passes to RegisterForm and then expects back unchanged in FORM_CAPTION.
const QString Caption = QStringLiteral("收銀每日營業狀況");

// Counts every row in SYS_RPTDATA, not only one form's rows, so a test can catch a duplicate
// insert as well as a missing one.
qlonglong rowCount(FbFixture &fx)
{
    return fx.scalar(QStringLiteral("SELECT COUNT(*) FROM SYS_RPTDATA")).toLongLong();
}

// Reads the three stored columns for one form name, one scalar query each, in the order
// FORM_CAPTION, DLL_NAME, CLASS_ID that the tests' expected lists follow.
QStringList row(FbFixture &fx, const QString &formName)
{
    QStringList values;
    for (const char *column : {"FORM_CAPTION", "DLL_NAME", "CLASS_ID"})
        values << fx.scalar(QStringLiteral("SELECT %1 FROM SYS_RPTDATA WHERE FORM_NAME = ?").arg(QLatin1String(column)),
                            {formName})
                      .toString();
    return values;
}

// The bare file name of the running test executable; the tests expect it in DLL_NAME, so
// registration records the calling program's own file name.
QString exeName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }
} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void insertsOnce();
    void existingRowUntouched();
    void refusedSilently_data();
    void refusedSilently();
    void windowRegistersWhenShown();
    void windowOpensWhenRegistrationFails();
    void userName();
    void keyLists();
};

// Registering the same form twice returns true both times and still leaves one row, so a repeat
// call counts as success rather than an error.
void TestRegistration::insertsOnce()
{
    FbFixture fx;
    TDataModPub pub(fx.storePath());
    QVERIFY(pub.RegisterForm(QStringLiteral("FPos_Kelu"), Caption, QStringLiteral("03B0501")));
    QCOMPARE(rowCount(fx), 1);
    QCOMPARE(row(fx, QStringLiteral("FPos_Kelu")), (QStringList{Caption, exeName(), QStringLiteral("03B0501")}));
    QVERIFY(pub.RegisterForm(QStringLiteral("FPos_Kelu"), Caption, QStringLiteral("03B0501")));
    QCOMPARE(rowCount(fx), 1);
    // A second program of the suite gets a row of its own; a quote in a
    // value is stored as it is.
    QVERIFY(pub.RegisterForm(QStringLiteral("FOther"), QStringLiteral("O'Brien"), QStringLiteral("9")));
    QCOMPARE(rowCount(fx), 2);
    QCOMPARE(row(fx, QStringLiteral("FOther")).first(), QStringLiteral("O'Brien"));
}

// A row that already exists for the form keeps its old caption, executable and class id;
// RegisterForm still reports true and overwrites nothing.
void TestRegistration::existingRowUntouched()
{
    FbFixture fx;
    fx.exec(QStringLiteral("INSERT INTO SYS_RPTDATA (FORM_NAME, FORM_CAPTION, DLL_NAME, CLASS_ID) VALUES (?, ?, ?, ?)"),
            {QStringLiteral("FPos_Kelu"), QStringLiteral("舊標題"), QStringLiteral("OLD.EXE"), QStringLiteral("X1")});
    TDataModPub pub(fx.storePath());
    QVERIFY(pub.RegisterForm(QStringLiteral("FPos_Kelu"), Caption, QStringLiteral("03B0501")));
    QCOMPARE(rowCount(fx), 1);
    QCOMPARE(row(fx, QStringLiteral("FPos_Kelu")), (QStringList{"舊標題", "OLD.EXE", "X1"}));
}

// Each row names a failure refusedSilently sets up: the table dropped, the store file absent, a
// store without a Velmok connection, and a Velmok connection whose database file was never
// created.
void TestRegistration::refusedSilently_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("table missing") << "drop";
    QTest::newRow("no store") << "nostore";
    QTest::newRow("no Velmok in the store") << "noname";
    QTest::newRow("database missing") << "nodb";
}

void TestRegistration::refusedSilently()
{
    QFETCH(QString, failure);
    FbFixture fx;
    QString store = fx.storePath();
    if (failure == QLatin1String("drop")) {
        fx.exec(QStringLiteral("DROP TABLE SYS_RPTDATA"));
    } else if (failure == QLatin1String("nostore")) {
        store = fx.dir() + QStringLiteral("missing.ini");
    } else if (failure == QLatin1String("noname")) {
        // Copies Velmok's parameters under another name into a fresh store, so the database itself
        // could be reached but the connection RegisterForm looks up is absent.
        store = fx.dir() + QStringLiteral("other.ini");
        ConnectionStore(store).save(QStringLiteral("Other"), ConnectionStore(fx.storePath()).load(QStringLiteral("Velmok")));
    } else {
        // Keeps all of Velmok's other parameters and changes only Database, writing them to a
        // separate store so the fixture's own store stays intact.
        ParamList params = ConnectionStore(store).load(QStringLiteral("Velmok"));
        params.setValue(QStringLiteral("Database"), fx.dir() + QStringLiteral("none.fdb"));
        store = fx.dir() + QStringLiteral("nodb.ini");
        ConnectionStore(store).save(QStringLiteral("Velmok"), params);
    }
    QStringList shown;
    // Collects any message text shown, so the test can require RegisterForm to fail without
    // showing anything; the hook is cleared again before the function returns, since the lambda
    // captures a local list.
    MsgSeam::setHook([&](const QString &, const QString &text) { shown << text; });
    TDataModPub pub(store);
    QVERIFY(!pub.RegisterForm(QStringLiteral("FPos_Kelu"), Caption, QStringLiteral("03B0501")));
    MsgSeam::setHook({});
    QVERIFY(shown.isEmpty());
}

// The window registers itself when first shown; it needs a login ini and one shift, the same setup
// as windowOpensWhenRegistrationFails.
void TestRegistration::windowRegistersWhenShown()
{
    FbFixture fx;
    fx.writeLoginIni(QStringLiteral("Velmok"));
    fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    TDM dm(fx.options());
    TDataModPub pub(fx.storePath());
    // A QPointer clears itself if the widget is deleted elsewhere; the test still deletes the
    // window itself at the end.
    QPointer<TFPos_Kelu> w = new TFPos_Kelu(dm, pub);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(rowCount(fx), 1);
    QCOMPARE(row(fx, QStringLiteral("FPos_Kelu")), (QStringList{Caption, exeName(), QStringLiteral("03B0501")}));
    // Shown again (restored, say), it does not register or prepare again.
    w->hide();
    w->show();
    // One item matches the single shift added above, so the shift list was not filled a second
    // time when the window was shown again.
    QCOMPARE(w->ui->Wrk_Name->count(), 1);
    QCOMPARE(rowCount(fx), 1);
    delete w.data();
}

// With the table dropped before the window is built, registration fails without any message, and
// the window still opens with the rest of its setup done.
void TestRegistration::windowOpensWhenRegistrationFails()
{
    FbFixture fx;
    fx.writeLoginIni(QStringLiteral("Velmok"));
    fx.addShift(QStringLiteral("A"), QStringLiteral("早班"));
    fx.exec(QStringLiteral("DROP TABLE SYS_RPTDATA"));
    QStringList shown;
    MsgSeam::setHook([&](const QString &, const QString &text) { shown << text; });
    TDM dm(fx.options());
    TDataModPub pub(fx.storePath());
    QPointer<TFPos_Kelu> w = new TFPos_Kelu(dm, pub);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    MsgSeam::setHook({});
    QVERIFY(shown.isEmpty());
    // The rest of the preparation ran.
    QCOMPARE(w->ui->StatusBar1->currentMessage(), QStringLiteral("  日期格式：2003/01/01"));
    QCOMPARE(w->ui->Wrk_Name->count(), 1);
    QCOMPARE(w->ui->P1SG->item(0, 1)->text(), QStringLiteral("  Ｙ 金額"));
    QCOMPARE(w->ui->P2SG->item(15, 0)->text(), QStringLiteral("31"));
    delete w.data();
}

// PubUserName stays empty and the connection stays closed until a RegisterForm call succeeds;
// after that the user name is filled in and the connection is open until DataModuleDestroy closes
// it.
void TestRegistration::userName()
{
    FbFixture fx;
    TDataModPub failing(fx.dir() + QStringLiteral("missing.ini"));
    QVERIFY(!failing.RegisterForm(QStringLiteral("FPos_Kelu"), Caption, QStringLiteral("03B0501")));
    QCOMPARE(failing.PubUserName, QString());

    TDataModPub pub(fx.storePath());
    QCOMPARE(pub.PubUserName, QString());
    QVERIFY(!pub.SQLConnection1.connected());
    QVERIFY(pub.RegisterForm(QStringLiteral("FPos_Kelu"), Caption, QStringLiteral("03B0501")));
    QCOMPARE(pub.PubUserName, QStringLiteral("SYSDBA"));
    QVERIFY(pub.SQLConnection1.connected());
    pub.DataModuleDestroy();
    QVERIFY(!pub.SQLConnection1.connected());
}

// Constructing the module is enough to set up the three key lists; the store path given here is
// never opened.
void TestRegistration::keyLists()
{
    TDataModPub pub(QStringLiteral("unused.ini"));
    // Holds references to pub's own members, so the loop checks the module's lists themselves
    // rather than copies of them.
    const struct
    {
        const KeyList &list;
        const char *field;
    } expected[] = {{pub.CDS_MutiFac, "PROVIDER_ID"}, {pub.CDS_MutiProd, "PROD_ID"}, {pub.CDS_MutiCust, "CUST_ID"}};
    for (const auto &e : expected) {
        QCOMPARE(e.list.fieldName, QLatin1String(e.field));
        QCOMPARE(e.list.fieldSize, 20);
        QCOMPARE(e.list.indexName, QStringLiteral("ID_Index"));
        QVERIFY(e.list.rows.isEmpty());
    }
}

// QTEST_MAIN is used here because two of the tests show real windows.
QTEST_MAIN(TestRegistration)
#include "tst_registration.moc"
