// The installed programs, run from a prefix they cannot write: settings and
// hand-off files go to the user's folders, templates and the previewer are
// found in their installed places.
#include "fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {
// Makes the prefix ($0) read-only in the mount namespace the command runs in.
const QString ReadOnlyMount = QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"");
} // namespace

// Installs the build once into a temporary prefix, makes that prefix unwritable, and runs the
// installed programs with the user's folders pointed into the same temporary folder.
class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void versions_data();
    void versions();
    void readOnlyPrefix();
    void deployedBesideProgram();
    void digestUnitsHardenedAsTheServer();

private:
    // Each process is a child of the test object, so it is freed with that object, not when the
    // caller is done with it.
    QProcess *start(const QString &program, const QStringList &args);
    // Starts the window, ends it with SIGTERM as a session's end would, and
    // checks it left cleanly; its stderr in `err`.
    void leaveWindow(QString *err);
    // Holds the prefix, the HOME and XDG folders and test outputs; removed with the test object.
    QTemporaryDir m_tmp;
    QString m_prefix;
    // True when the prefix was made unwritable by either route; readOnlyPrefix skips otherwise.
    bool m_readOnly = false;
    // Set for root only: programs then start through unshare with a read-only bind mount of the
    // prefix.
    bool m_useUnshare = false;
    // The propagation mode that passed the probe, handed to every later unshare; empty when
    // neither passed.
    QString m_propagation;
    QProcessEnvironment m_env;
};

void TestInstall::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_prefix = m_tmp.filePath(QStringLiteral("prefix"));
    QProcess install;
    // Installs the build tree, the parent of KELU_BIN_DIR, into the prefix.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(KELU_BIN_DIR "/.."),
                                            QStringLiteral("--prefix"), m_prefix});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    // The missing file's name becomes the failure message.
    for (const char *f : {"bin/VUzu_Kelu", "bin/kelu-report", "bin/kelu-demo-gen", "share/VUzu_Kelu/rtm/Pos_Kelu_1.rtm",
                          "share/applications/vuzu-kelu.desktop", "share/icons/hicolor/scalable/apps/vuzu-kelu.svg",
                          "lib/systemd/system/kelu-serve.service", "lib/systemd/system/kelu-digest.service",
                          "lib/systemd/system/kelu-digest.timer"})
        QVERIFY2(QFile::exists(m_prefix + QLatin1Char('/') + QLatin1String(f)), f);
    QVERIFY(!QDir(m_prefix + QStringLiteral("/lib")).entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // The desktop entry as desktop menus read it.
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {m_prefix + QStringLiteral("/share/applications/vuzu-kelu.desktop")});
    // desktop-file-validate runs only if it starts within five seconds; without the tool the check
    // is left out rather than failed.
    if (validate.waitForStarted(5000)) {
        QVERIFY(validate.waitForFinished(30000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
    }

    // Read-only: for root only a read-only mount says no; for anyone else
    // the file modes do.
    if (::geteuid() == 0) {
        // Inside a chroot "/" is no mount point and its propagation cannot
        // be changed: there the namespace is taken as it is.
        for (const char *propagation : {"private", "unchanged"}) {
            // "private" is tried first and "unchanged" is the fallback. A probe passes only when
            // the bind mount goes read-only and touch is then refused: the leading ! turns the
            // refused write into exit status 0.
            QProcess probe;
            probe.start(QStringLiteral("unshare"),
                        {QStringLiteral("-m"), QStringLiteral("--propagation"), QLatin1String(propagation),
                         QStringLiteral("sh"), QStringLiteral("-c"),
                         ReadOnlyMount + QStringLiteral(" && ! touch \"$0/bin/x\" 2>/dev/null"),
                         m_prefix});
            if (probe.waitForFinished(30000) && probe.exitCode() == 0) {
                m_propagation = QLatin1String(propagation);
                break;
            }
        }
        // Root has a read-only prefix only when a probe passed.
        m_useUnshare = !m_propagation.isEmpty();
        m_readOnly = m_useUnshare;
    } else {
        QProcess chmod;
        // For other users removing every write bit is enough; m_readOnly records whether chmod
        // succeeded.
        chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a-w"), m_prefix});
        m_readOnly = chmod.waitForFinished(30000) && chmod.exitCode() == 0;
    }

    m_env = QProcessEnvironment::systemEnvironment();
    // Each variable points to a folder named after it under m_tmp, e.g. XDG_CONFIG_HOME to
    // m_tmp/XDG_CONFIG_HOME; readOnlyPrefix builds its config path the same way.
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        m_env.insert(QLatin1String(var), m_tmp.filePath(QLatin1String(var)));
    // Lets the window start without a display.
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.remove(QStringLiteral("FIREBIRD"));
}

QProcess *TestInstall::start(const QString &program, const QStringList &args)
{
    auto *p = new QProcess(this);
    p->setProcessEnvironment(m_env);
    const QString path = m_prefix + QStringLiteral("/bin/") + program;
    // sh -c gets m_prefix as $0 and "--" as $1; after the mount, shift drops "--" so "$@" is the
    // program and its arguments, and exec puts the program in the shell's place, so a signal sent
    // to the process id reaches the program, not a waiting shell.
    if (m_useUnshare) {
        // The prefix read-only in a mount namespace of the run's own.
        p->start(QStringLiteral("unshare"),
                 QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), m_propagation, QStringLiteral("sh"),
                             QStringLiteral("-c"),
                             ReadOnlyMount + QStringLiteral(" && shift && exec \"$@\""),
                             m_prefix, QStringLiteral("--"), path}
                     + args);
    } else {
        p->start(path, args);
    }
    return p;
}

void TestInstall::leaveWindow(QString *err)
{
    QProcess *window = start(QStringLiteral("VUzu_Kelu"), {});
    QVERIFY(window->waitForStarted());
    // One and a half seconds for the window to come up before it is told to end.
    QTest::qWait(1500);
    QVERIFY(::kill(pid_t(window->processId()), SIGTERM) == 0);
    QVERIFY(window->waitForFinished(30000));
    // A failed check here returns from this helper only and leaves err unset; callers look at
    // QTest::currentTestFailed before reading it.
    QCOMPARE(window->exitCode(), 0);
    *err = QString::fromUtf8(window->readAllStandardError());
}

void TestInstall::versions_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("VUzu_Kelu") << "VUzu_Kelu";
    QTest::newRow("kelu-report") << "kelu-report";
    QTest::newRow("kelu-demo-gen") << "kelu-demo-gen";
}

void TestInstall::versions()
{
    QFETCH(QString, program);
    // Both options for each program; --version must print exactly the program name, a space and
    // KELU_VERSION.
    for (const char *option : {"--version", "--help"}) {
        QProcess *p = start(program, {QLatin1String(option)});
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 0);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        if (qstrcmp(option, "--version") == 0)
            QCOMPARE(out, program + QStringLiteral(" " KELU_VERSION "\n"));
        else
            QVERIFY2(out.contains(QStringLiteral("Usage")), qPrintable(out));
    }
}

void TestInstall::readOnlyPrefix()
{
    if (!m_readOnly)
        QSKIP("the prefix cannot be made read-only here");
    FbFixture fx;
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    // A report title row in PUB_PARAM besides the sale.
    fx.exec(QStringLiteral("INSERT INTO PUB_PARAM (REP_TITLE) VALUES ('T')"));
    fx.db().close();
    // The user's own settings: the store and login.ini under the config home.
    const QString config = m_tmp.filePath(QStringLiteral("XDG_CONFIG_HOME/VUzu_Kelu/"));
    // The folder m_env gives as XDG_CONFIG_HOME, plus the program's own subfolder.
    QVERIFY(QDir().mkpath(config));
    QVERIFY(QFile::copy(fx.storePath(), config + QStringLiteral("connections.ini")));
    QFile login(config + QStringLiteral("login.ini"));
    QVERIFY(login.open(QIODevice::WriteOnly));
    // CRLF lines and a Name that matches the store's connection Velmok.
    login.write("[login]\r\nName=Velmok\r\n");
    login.close();

    // Search.
    QProcess *search = start(QStringLiteral("kelu-report"), {QStringLiteral("--month"), QStringLiteral("2003/01")});
    // The run passes no --store or --connection: both must come from the user's config folder, not
    // the read-only prefix.
    QVERIFY(search->waitForFinished(120000));
    QVERIFY2(search->exitCode() == 0, search->readAllStandardError().constData());
    // The day-05 row with the 100 sale.
    QVERIFY(QString::fromUtf8(search->readAllStandardOutput()).contains(QStringLiteral("\n05,100,0,0,,100\n")));

    // Print: the installed templates and previewer library.
    const QString pdf = m_tmp.filePath(QStringLiteral("month.pdf"));
    QProcess *print = start(QStringLiteral("kelu-report"), {QStringLiteral("--month"), QStringLiteral("2003/01"),
                                                            QStringLiteral("--pdf"), pdf, QStringLiteral("--chart")});
    QVERIFY(print->waitForFinished(120000));
    QVERIFY2(print->exitCode() == 0, print->readAllStandardError().constData());
    // A PDF over 1000 bytes shows the installed templates and previewer were found.
    QVERIFY(QFileInfo(pdf).size() > 1000);

    // Leave the window: login.ini is written back in the user's folder.
    QString err;
    leaveWindow(&err);
    // leaveWindow's failed checks only leave the helper; this stops the test there.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!err.contains(QStringLiteral("login.ini")), qPrintable(err));
    // login was closed after writing, so it can be reopened to read what the window wrote back.
    QVERIFY(login.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(login.readAll());
    QVERIFY2(text.contains(QStringLiteral("user_id=SYSDBA")), qPrintable(text));
}

// A login.ini and store deployed beside a read-only program are read; the
// window's login.ini goes to the user's folder, which wins from then on.
void TestInstall::deployedBesideProgram()
{
    // m_useUnshare implies root and the unshare route: the read-only mount exists only inside each
    // program's namespace, so this process can still put files into bin.
    if (!m_useUnshare)
        QSKIP("needs a read-only mount of the prefix (root)");
    FbFixture fx;
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    fx.db().close();
    const QString bin = m_prefix + QStringLiteral("/bin/");
    QVERIFY(QFile::copy(fx.storePath(), bin + QStringLiteral("connections.ini")));
    QFile deployed(bin + QStringLiteral("login.ini"));
    QVERIFY(deployed.open(QIODevice::WriteOnly));
    deployed.write("[login]\r\nName=Velmok\r\n");
    deployed.close();
    const QProcessEnvironment saved = m_env;
    // A config home with no login.ini yet, so the one deployed beside the program is the only one
    // to read.
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_tmp.filePath(QStringLiteral("deployed-config")));
    const QString own = m_tmp.filePath(QStringLiteral("deployed-config/VUzu_Kelu/login.ini"));

    QProcess *search = start(QStringLiteral("kelu-report"), {QStringLiteral("--month"), QStringLiteral("2003/01")});
    QVERIFY(search->waitForFinished(120000));
    QVERIFY2(search->exitCode() == 0, search->readAllStandardError().constData());

    QString err;
    leaveWindow(&err);
    if (QTest::currentTestFailed())
        return;
    // No complaint about a missing connection name shows the deployed login.ini was read.
    QVERIFY2(!err.contains(QStringLiteral("Connection name missing")), qPrintable(err));
    QFile written(own);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Case-insensitive, since the written key may differ in case from the deployed "Name".
    QVERIFY(QString::fromUtf8(written.readAll()).contains(QStringLiteral("name=Velmok"), Qt::CaseInsensitive));
    QVERIFY(deployed.open(QIODevice::ReadOnly));
    // The deployed file stays byte for byte as written.
    QCOMPARE(deployed.readAll(), QByteArray("[login]\r\nName=Velmok\r\n"));
    deployed.close();
    // Removed so later tests see the prefix without them; the environment is restored likewise.
    QFile::remove(bin + QStringLiteral("login.ini"));
    QFile::remove(bin + QStringLiteral("connections.ini"));
    m_env = saved;
}

// The digest's service runs as the server's user, with every hardening line
// of the server's unit, and starts kelu-report's digest.
void TestInstall::digestUnitsHardenedAsTheServer()
{
    // Reads one unit from the prefix as lines; an unreadable unit gives an empty list, which the
    // next check fails.
    auto lines = [this](const char *unit) {
        QFile f(m_prefix + QStringLiteral("/lib/systemd/system/") + QLatin1String(unit));
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    };
    const QStringList server = lines("kelu-serve.service");
    const QStringList digest = lines("kelu-digest.service");
    QVERIFY(!server.isEmpty() && !digest.isEmpty());
    // The hardening block starts at this exact comment line; from > 0 also rules out its being the
    // first line.
    const qsizetype from = server.indexOf(QStringLiteral("# Hardening: nothing gained, nothing written outside its own folder."));
    QVERIFY(from > 0);
    // Walks until the next section header; each non-empty line of the server's block must appear
    // verbatim somewhere in the digest unit.
    for (qsizetype i = from; i < server.size() && !server.at(i).startsWith(QLatin1Char('[')); ++i)
        QVERIFY2(server.at(i).isEmpty() || digest.contains(server.at(i)), qPrintable(server.at(i)));
    for (const char *same : {"User=kelu", "UMask=0077", "StateDirectory=kelu"})
        QVERIFY2(digest.contains(QLatin1String(same)), same);
    // Exactly one ExecStart, with an absolute path ending in kelu-report and the --digest option.
    const QStringList start = digest.filter(QRegularExpression(QStringLiteral("^ExecStart=/\\S+/kelu-report --digest ")));
    QCOMPARE(start.size(), 1);
    QVERIFY(lines("kelu-digest.timer").contains(QStringLiteral("Persistent=true")));
}

// The window runs in its own process, so this test needs no QApplication.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
