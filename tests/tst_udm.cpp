// Start-up and shut-down of the data module: login.ini, the named
// connection and its store, the date-format settings.
#include "connectionstore.h"
#include "fixture.h"
#include "inifile.h"
#include "keluerror.h"
#include "paths.h"
#include "safefile.h"
#include "udm.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {
// Reads login.ini the way another program of the suite would.
QMap<QString, QString> loginValues(const QString &path)
{
    // Keys are trimmed and lower-cased, so "Name", "NAME" and "name" all come back as "name".
    // Section headings are ignored, so keys from any section end up in one map. When a key appears
    // twice, QMap::insert keeps the later value.
    QMap<QString, QString> values;
    QFile f(path);
    // A file that cannot be opened gives an empty map, so every value then reads as missing rather
    // than raising an error.
    if (!f.open(QIODevice::ReadOnly))
        return values;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        // The test is eq > 0, not >= 0. A line starting with '=' has an empty key and is dropped,
        // and a line with no '=' gives -1 and is dropped too.
        if (eq > 0)
            values.insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
    }
    return values;
}
} // namespace

// Each slot builds TDM on an FbFixture, which supplies the database, the connection store and the
// options; most slots are driven by rows from their _data partner.
class TestUdm : public QObject
{
    Q_OBJECT

private slots:
    void withoutLoginIni();
    void storedSetWins_data();
    void storedSetWins();
    void connectErrors_data();
    void connectErrors();
    void reconnectReloadsStore();
    void throughServer();
    void lostConnectionReconnects_data();
    void lostConnectionReconnects();
    void databaseTargets_data();
    void databaseTargets();
    void settingsFilePlace_data();
    void settingsFilePlace();
    void iniReader_data();
    void iniReader();
};

void TestUdm::withoutLoginIni()
{
    FbFixture fx;
    {
        // The inner scope ends before login.ini is read, so whatever TDM writes while it is
        // destroyed is already on disk.
        TDM dm(fx.options());
        QCOMPARE(dm.startupError(), QStringLiteral("Connection name missing"));
        QVERIFY(dm.Blank_YM.isEmpty());
        dm.SQL_List << QStringLiteral("select 1 from RDB$DATABASE");
        // sqlText ends each SQL_List line with CRLF, so one line comes back as that line plus
        // "\r\n".
        QCOMPARE(dm.sqlText(), QStringLiteral("select 1 from RDB$DATABASE\r\n"));
    }
    const QString ini = fx.dir() + QStringLiteral("login.ini");
    QVERIFY(QFile::exists(ini));
    const auto values = loginValues(ini);
    // QMap returns its keys sorted, so the expected list is alphabetical, not in file order.
    QCOMPARE(values.keys(), (QStringList{"name", "password", "path", "user_id"}));
    for (const QString &v : values)
        QVERIFY(v.isEmpty());
    QVERIFY(fx.readLoginIni().contains(QLatin1String("[login]")));
    // It may come to hold a password: owner only.
    QCOMPARE(QFile::permissions(ini) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

void TestUdm::storedSetWins_data()
{
    QTest::addColumn<QString>("nameKey");
    // The three rows differ only in the case of the name key, which must not change what is read.
    QTest::newRow("as read") << "Name";
    QTest::newRow("capitals") << "NAME";
    QTest::newRow("small letters") << "name";
}

void TestUdm::storedSetWins()
{
    QFETCH(QString, nameKey);
    FbFixture fx;
    QFile f(fx.dir() + QStringLiteral("login.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The hand-written file has a comment before the section, an upper-case [LOGIN] heading, a
    // wrong path and user, and a second section. The checks after shut-down show which values TDM
    // replaces and which lines it keeps.
    f.write(QStringLiteral("; kept comment\r\n[LOGIN]\r\n%1=Velmok\r\npath=/nowhere/else.fdb\r\nuser_id=bob\r\n"
                           "password=typed-by-hand\r\n[other]\r\nkey=value\r\n")
                .arg(nameKey)
                .toUtf8());
    f.close();
    {
        TDM dm(fx.options());
        QCOMPARE(dm.startupError(), QString());
        // The blank year/month text is four spaces, a slash and two spaces: seven characters in
        // all.
        QCOMPARE(dm.Blank_YM, QStringLiteral("    /  "));
        QCOMPARE(dm.Blank_YM.size(), 7);
        QCOMPARE(dm.Day_Pos, 9);
        // Database comes from the stored set, not from login.ini's path=/nowhere/else.fdb; that is
        // the sense in which the stored set wins.
        QCOMPARE(dm.PosServer.params().value(QStringLiteral("Database")), fx.database());
        // A count on the empty table proves the connection really opened, and value(0, 0) reads
        // the single cell.
        const RowSet rows = dm.PosServer.select(QStringLiteral("select count(*) from POS_MASTER"));
        QCOMPARE(rows.value(0, 0).toInt(), 0);
    }
    const auto values = loginValues(fx.dir() + QStringLiteral("login.ini"));
    QCOMPARE(values.value("name"), QStringLiteral("Velmok"));
    // After shut-down, path and user_id hold the connection's values while name keeps what was
    // read.
    QCOMPARE(values.value("path"), fx.database());
    QCOMPARE(values.value("user_id"), QStringLiteral("SYSDBA"));
    // The store's password never lands in login.ini.
    QCOMPARE(values.value("password"), QStringLiteral("typed-by-hand"));
    const QString text = fx.readLoginIni();
    QVERIFY(text.contains(QLatin1String("; kept comment")));
    QVERIFY(text.contains(QLatin1String("key=value")));
    // The name is not written a second time beside the one read, whatever case its key had.
    QCOMPARE(text.count(QLatin1String("Velmok")), 1);
}

void TestUdm::connectErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("store");     // "" keeps the fixture's store
    QTest::addColumn<QString>("driver");    // "" keeps Interbase
    QTest::addColumn<QString>("database");  // "" keeps the fixture's database
    QTest::addColumn<QString>("expected");  // start of the error text
    // Each row breaks exactly one thing: the login name, the store path, the driver or the
    // database.
    QTest::newRow("unknown name") << "Nope" << "" << "" << "" << "Connection \"Nope\" not found in ";
    QTest::newRow("missing store") << "Velmok" << "missing.ini" << "" << "" << "Connection store not found: ";
    QTest::newRow("unknown driver") << "Velmok" << "" << "Oracle" << "" << "Unknown driver \"Oracle\"";
    QTest::newRow("refused") << "Velmok" << "" << "" << "/no/such/dir/shop.fdb"
                             << "Cannot connect to \"/no/such/dir/shop.fdb\"";
}

void TestUdm::connectErrors()
{
    QFETCH(QString, name);
    QFETCH(QString, store);
    QFETCH(QString, driver);
    QFETCH(QString, database);
    QFETCH(QString, expected);
    FbFixture fx;
    ConnectionStore cs(fx.storePath());
    // The fixture's "Velmok" set is loaded, changed and saved back before login.ini names it, so
    // TDM meets the broken value while it starts up.
    ParamList p = cs.load(QStringLiteral("Velmok"));
    if (!driver.isEmpty())
        p.setValue(QStringLiteral("DriverName"), driver);
    if (!database.isEmpty())
        p.setValue(QStringLiteral("Database"), database);
    cs.save(QStringLiteral("Velmok"), p);
    fx.writeLoginIni(name);
    TDM::Options o = fx.options();
    // The store path is taken inside the fixture's folder, so "missing.ini" points at a file that
    // is never made.
    if (!store.isEmpty())
        o.storePath = fx.dir() + store;
    TDM dm(o);
    QVERIFY2(dm.startupError().startsWith(expected), qPrintable(dm.startupError()));
    // A failed start leaves the date mask empty and the connection closed.
    QVERIFY(dm.Blank_YM.isEmpty());
    QVERIFY(!dm.PosServer.connected());
    // Only the refused row checks length: more than ten characters must follow the fixed prefix.
    if (QTest::currentDataTag() == QLatin1String("refused"))
        QVERIFY2(dm.startupError().size() > expected.size() + 10, "the server's own message is included");
    // Every later use tries again, and fails the same clear way.
    try {
        // select is expected to throw KeluError with the same start as the start-up error; QFAIL
        // catches a call that returns normally.
        dm.PosServer.select(QStringLiteral("select 1 from RDB$DATABASE"));
        QFAIL("no error");
    } catch (const KeluError &e) {
        QVERIFY(e.text().startsWith(expected));
    }
}

// After a manual close and a bad Database value set in memory, opening a dataset must reconnect
// from the store. The stored set therefore replaces params() rather than the bad value being
// reused.
void TestUdm::reconnectReloadsStore()
{
    FbFixture fx;
    fx.writeLoginIni(QStringLiteral("Velmok"));
    TDM dm(fx.options());
    QVERIFY(dm.PosServer.connected());
    dm.PosServer.close();
    dm.PosServer.params().setValue(QStringLiteral("Database"), QStringLiteral("/nowhere.fdb"));
    // Opening a dataset reconnects with the stored set again.
    dm.openDataset(dm.CDS_Name, QStringLiteral("select * from WRK_ITEM"));
    QVERIFY(dm.PosServer.connected());
    QCOMPARE(dm.PosServer.params().value(QStringLiteral("Database")), fx.database());
}

void TestUdm::throughServer()
{
    if (!FbFixture::serverAvailable())
        QSKIP("KELU_TEST_FB_SERVER not set (scripts/test starts a private server)");
    FbFixture fx(FbFixture::Server);
    fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    fx.writeLoginIni(QStringLiteral("Velmok"));
    TDM dm(fx.options());
    QCOMPARE(dm.startupError(), QString());
    QVERIFY(fx.database().startsWith(QLatin1String("127.0.0.1/")));
    // The :ID value is bound from the map, and the non-ASCII name must come back unchanged through
    // the network connection.
    dm.openDataset(dm.EMPLOYEE, QStringLiteral("select * from EMPLOYEE where EMPLOYEE_ID = :ID"),
                   {{QStringLiteral("ID"), QStringLiteral("001")}});
    QCOMPARE(dm.EMPLOYEE.text(0, QStringLiteral("employee_name")), QStringLiteral("王小明"));
}

void TestUdm::lostConnectionReconnects_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("how");         // "shutdown" or "restart"
    QTest::addColumn<bool>("storeBroken");    // the reconnect cannot succeed
    // The rows pair embedded or server with two ways of losing the attachment; the last row also
    // breaks the store, so the reconnect must fail.
    QTest::newRow("embedded, attachment shut down") << false << "shutdown" << false;
    QTest::newRow("server, attachment shut down") << true << "shutdown" << false;
    QTest::newRow("server restarted") << true << "restart" << false;
    QTest::newRow("server restarted, reconnect fails") << true << "restart" << true;
}

void TestUdm::lostConnectionReconnects()
{
    QFETCH(bool, server);
    QFETCH(QString, how);
    QFETCH(bool, storeBroken);
    if (server && !FbFixture::serverAvailable())
        QSKIP("KELU_TEST_FB_SERVER not set (scripts/test starts a private server)");
    // A restart also needs the server's root folder for the restart script, set by a separate
    // variable.
    if (how == QLatin1String("restart") && qEnvironmentVariableIsEmpty("KELU_TEST_FB_ROOT"))
        QSKIP("KELU_TEST_FB_ROOT not set (scripts/test starts a private server)");
    FbFixture fx(server ? FbFixture::Server : FbFixture::Embedded);
    fx.addEmployee(QStringLiteral("001"), QStringLiteral("王小明"));
    fx.writeLoginIni(QStringLiteral("Velmok"));
    TDM dm(fx.options());
    QCOMPARE(dm.startupError(), QString());
    const QString sql = QStringLiteral("select * from EMPLOYEE");
    // This first open puts the attachment in use before it is lost.
    dm.openDataset(dm.EMPLOYEE, sql);

    if (how == QLatin1String("shutdown")) {
        // What an administrator or a dying server does to the attachment.
        fx.exec(QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    } else {
        // The fixture's own attachment is closed before the server goes down.
        fx.db().close();
        QProcess restart;
        restart.start(QStringLiteral(KELU_SOURCE_DIR "/scripts/fb-server-restart"),
                      {qEnvironmentVariable("KELU_TEST_FB_ROOT")});
        // The restart gets up to 60 s; a nonzero exit reports the script's stderr.
        QVERIFY(restart.waitForFinished(60000));
        QVERIFY2(restart.exitCode() == 0, restart.readAllStandardError().constData());
    }
    if (storeBroken) {
        ParamList params = ConnectionStore(fx.storePath()).load(QStringLiteral("Velmok"));
        // The stored Database is changed after the loss, so the reconnect reads a path that does
        // not exist. The error must say the connection was lost and name the path it tried.
        params.setValue(QStringLiteral("Database"), fx.database() + QStringLiteral(".gone"));
        ConnectionStore(fx.storePath()).save(QStringLiteral("Velmok"), params);
        try {
            dm.openDataset(dm.EMPLOYEE, sql);
            QFAIL("a statement on a dead connection went through");
        } catch (const KeluError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("was lost")), qPrintable(e.text()));
            QVERIFY2(e.text().contains(QStringLiteral(".gone")), qPrintable(e.text()));
        }
        return;
    }
    // With the store intact, the same call reconnects on its own and reads the row again; exec
    // then shows that non-select statements also go through.
    dm.openDataset(dm.EMPLOYEE, sql);
    QCOMPARE(dm.EMPLOYEE.text(0, QStringLiteral("employee_name")), QStringLiteral("王小明"));
    dm.PosServer.exec(QStringLiteral("update EMPLOYEE set EMPLOYEE_NAME = 'x' where 1 = 0"));
}

void TestUdm::databaseTargets_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    // A port of -1 means no port was given, and the host is empty for a local file.
    QTest::newRow("file") << "/data/shop.fdb" << "" << -1 << "/data/shop.fdb";
    // A colon inside a file path, or a Windows drive letter, must not be taken for the host
    // separator.
    QTest::newRow("file with colon") << "/data/a:b.fdb" << "" << -1 << "/data/a:b.fdb";
    QTest::newRow("windows file") << "C:\\POS\\SHOP.GDB" << "" << -1 << "C:\\POS\\SHOP.GDB";
    QTest::newRow("host") << "server:/data/shop.fdb" << "server" << -1 << "/data/shop.fdb";
    QTest::newRow("host and port") << "127.0.0.1/3051:/data/shop.fdb" << "127.0.0.1" << 3051 << "/data/shop.fdb";
    QTest::newRow("host, windows path") << "pos1:C:\\POS\\SHOP.GDB" << "pos1" << -1 << "C:\\POS\\SHOP.GDB";
}

void TestUdm::databaseTargets()
{
    QFETCH(QString, database);
    const DatabaseTarget t = DatabaseTarget::parse(database);
    // QTEST compares each field with the column of the same name in the current row.
    QTEST(t.host, "host");
    QTEST(t.port, "port");
    QTEST(t.path, "path");
}

void TestUdm::settingsFilePlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("writable"); // the program's folder
    QTest::addColumn<bool>("beside");   // the file exists beside the program
    QTest::addColumn<bool>("config");   // the file exists in the user's config folder
    QTest::addColumn<QString>("read");  // "program" or "config"
    QTest::addColumn<QString>("write");
    // Both file names go through the same seven cases, each row tagged "name, case".
    for (const char *name : {"login.ini", "connections.ini"}) {
        // row adds the tagged row and its name column and returns it, so the case's own columns
        // can follow.
        auto row = [name](const char *tag) -> QTestData & { return QTest::addRow("%s, %s", name, tag) << QString::fromLatin1(name); };
        // A portable copy keeps its own settings, whatever the config folder holds.
        row("writable, both") << true << true << true << "program" << "program";
        row("writable, config only") << true << false << true << "program" << "program";
        row("writable, neither") << true << false << false << "program" << "program";
        // Read-only: the user's copy wins when there is one; else the deployed
        // file is read and changes go to the user's copy.
        row("read-only, both") << false << true << true << "config" << "config";
        row("read-only, beside only") << false << true << false << "program" << "config";
        row("read-only, config only") << false << false << true << "config" << "config";
        row("read-only, neither") << false << false << false << "config" << "config";
    }
}

void TestUdm::settingsFilePlace()
{
    QFETCH(QString, name);
    QFETCH(bool, writable);
    QFETCH(bool, beside);
    QFETCH(bool, config);
    QFETCH(QString, read);
    QFETCH(QString, write);
    // The program and config folders are made inside a temporary tree. place turns "program" or
    // "config" into the full path the file would have there.
    QTemporaryDir tmp;
    const QString program = tmp.filePath(QStringLiteral("prog"));
    const QString configDir = tmp.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(program) && QDir().mkpath(configDir));
    auto place = [&](const QString &which) { return QDir(which == QLatin1String("program") ? program : configDir).filePath(name); };
    if (beside)
        QVERIFY(SafeFile::write(place(QStringLiteral("program")), "[login]\r\n").isEmpty());
    if (config)
        QVERIFY(SafeFile::write(place(QStringLiteral("config")), "[login]\r\n").isEmpty());
    // settingsFile picks the read and write paths from the folder's writability and which copies
    // exist.
    const Paths::SettingsFile f = Paths::settingsFile(name, program, writable, configDir);
    QCOMPARE(f.read, place(read));
    QCOMPARE(f.write, place(write));
}


void TestUdm::iniReader_data()
{
    // What each file's rules read: "section/key=value" joined by "|", or the
    // error's end.
    QTest::addColumn<QByteArray>("text");
    // commentAfterBlank and strict are passed as IniFile::Rules. With commentAfterBlank off, ';'
    // and '#' stay inside a value.
    QTest::addColumn<bool>("commentAfterBlank");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("read");
    // The BOM is dropped, CRLF ends each line, and spaces around the key and value are trimmed
    // while inner ones are kept.
    QTest::newRow("bom, crlf, blanks") << QByteArray("\xEF\xBB\xBF[A]\r\n  k = v 1 \r\n\r\n") << false << true << "A/k=v 1";
    QTest::newRow("password keeps ; and #") << QByteArray("[smtp]\npassword=a ;b #c\n; note\n") << false << true
                                            << "smtp/password=a ;b #c";
    QTest::newRow("comment after a blank") << QByteArray("[x]\nport=8 ; eight\nname=a;b\n") << true << true
                                           << "x/port=8|x/name=a;b";
    // Without strict, malformed lines are skipped and a key set twice yields both entries.
    QTest::newRow("other programs' odd lines skipped") << QByteArray("[LOGIN\nnoequals\n=v\n[L]\nk=1\nk=2\n") << false
                                                      << false << "L/k=1|L/k=2";
    QTest::newRow("heading unclosed") << QByteArray("[a]\n[b\n") << false << true
                                      << "f.ini, line 2: a section heading ends with \"]\"";
    // The line is not repeated: it may be a mistyped password.
    QTest::newRow("no key=value") << QByteArray("[a]\nk=1\nsecret\n") << false << true << "f.ini, line 3: expected key=value";
    // Section and key compare without case, so [a]K and [A]k clash at the second setting, reported
    // in lower case as "a/k".
    QTest::newRow("set twice") << QByteArray("[a]\nK=1\n[A]\nk=2\n") << false << true << "f.ini, line 4: \"a/k\" is set twice";
}

void TestUdm::iniReader()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, commentAfterBlank);
    QFETCH(bool, strict);
    QFETCH(QString, read);
    // Heading entries are skipped. A KeluError's text replaces the output, so an error row's
    // expected column holds that message.
    QStringList got;
    try {
        // "f.ini" is the name the error messages cite.
        for (const IniFile::Entry &e : IniFile::parse(text, QStringLiteral("f.ini"), IniFile::Rules{commentAfterBlank, strict})) {
            if (!e.isHeading())
                got << QString::fromUtf8(e.section + '/' + e.key + '=' + e.value);
        }
    } catch (const KeluError &error) {
        got << QString::fromUtf8(error.what());
    }
    // Entries are joined with "|" to match the expected column.
    QCOMPARE(got.join(QLatin1Char('|')), read);
}

QTEST_GUILESS_MAIN(TestUdm)
#include "tst_udm.moc"
