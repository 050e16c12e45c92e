// The one file writer, through kelu-report's outputs: a full disk, a
// read-only folder, pipes, device nodes, planted links, loose modes and the
// same file named twice; and a full home folder under the embedded engine.
#include "fixture.h"
#include "xlsxexport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
// Result of one child run as the tests read it: the exit code, or -1 when the child did not exit
// normally, plus its stdout and stderr decoded as UTF-8.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Starts program, waits up to two minutes, then reads both streams in one go. An empty env leaves
// QProcess on its default, the parent's environment. A crashed child yields -1, which no data row
// expects, so a crash fails its row instead of passing for 0 or 2.
Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Private mounts need root (or a user namespace): without them those rows skip.
bool canMount()
{
    // The static lambda runs on the first call only, so the probe costs one unshare per test
    // process. It mounts a 64k tmpfs over a throwaway folder in a new mount namespace; sh -c gets
    // the folder as $0, which keeps a path with spaces in one word. Exit code 0 means both the
    // namespace and the mount were allowed.
    static const bool yes = [] {
        QTemporaryDir probe;
        return run(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                               QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\""), probe.path()})
                   .code
               == 0;
    }();
    return yes;
}

// Uses lstat, not stat, so a symbolic link, FIFO or device at path is reported as itself. A path
// that does not exist gives 0, which the "none" expectation reads as nothing there.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}
} // namespace

// Runs kelu-report from the build folder against awkward output targets, one process per data row,
// and calls XlsxExport::write directly for the sheet's row limit.
class TestFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void targets_data();
    void targets();
    void fullHomeUnderEmbeddedEngine();
    void workbookRowLimit_data();
    void workbookRowLimit();

private:
    QStringList reportArgs() const;
    // Built once in initTestCase and shared by every row; reportArgs reads its store path, so it
    // must exist before any test calls reportArgs.
    std::unique_ptr<FbFixture> m_fx;
};

void TestFileWriter::initTestCase()
{
    m_fx = std::make_unique<FbFixture>();
    // One sale on 2003/01/05 gives the 2003/01 report a data row; the connection is then closed
    // before any child process opens the same database.
    m_fx->addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    m_fx->db().close();
}

QStringList TestFileWriter::reportArgs() const
{
    // Arguments shared by each run: the fixture's store, the connection Velmok, and the month that
    // holds the seeded sale. The data rows append how the output is requested.
    return {QStringLiteral("--store"), m_fx->storePath(), QStringLiteral("--connection"), QStringLiteral("Velmok"),
            QStringLiteral("--month"), QStringLiteral("2003/01")};
}

void TestFileWriter::targets_data()
{
    QTest::addColumn<QString>("target");  // what lies at the output's name
    QTest::addColumn<QStringList>("args"); // how the output is asked for; "T" is the target
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errText");
    QTest::addColumn<QString>("after"); // "report": a regular owner-only file; "old": untouched; else a kind
    // Each "T" in these lists is replaced by the real output path inside targets().
    const QStringList csv{"--output", "T"};
    const QStringList pdf{"--pdf", "T"};
    const QStringList xlsx{"--format", "xlsx", "--output", "T"};
    // The old report is written before the tmpfs is filled, so a writer that truncated the target
    // before finding the disk full would leave it empty; both formats must exit 2 and keep "good
    // old report".
    QTest::newRow("full disk keeps the old report") << "full" << csv << 2 << "disk full" << "old";
    QTest::newRow("full disk, workbook") << "full" << xlsx << 2 << "disk full" << "old";
    // A read-only tmpfs: the run fails with code 2 and neither the report nor any temporary file
    // may appear.
    QTest::newRow("read-only folder") << "readonly" << csv << 2 << "not writable" << "none";
    // Both pipe rows expect the FIFO still there afterwards, not replaced by a regular file; with
    // cat reading, the CSV travels through the pipe and its header is checked.
    QTest::newRow("pipe with a reader") << "fifo-read" << csv << 0 << "" << "fifo";
    QTest::newRow("pipe without a reader") << "fifo" << csv << 2 << "nothing reads from it" << "fifo";
    // A character device at the output name must still be one afterwards, for all three formats,
    // each run exiting 0.
    QTest::newRow("device node, csv") << "device" << csv << 0 << "" << "device";
    QTest::newRow("device node, pdf") << "device" << pdf << 0 << "" << "device";
    QTest::newRow("device node, workbook") << "device" << xlsx << 0 << "" << "device";
    // path is a symbolic link to victim: afterwards path must be a regular 0600 file holding the
    // report, and victim must still read "victim".
    QTest::newRow("planted link, csv") << "link" << csv << 0 << "" << "report";
    QTest::newRow("planted link, pdf") << "link" << pdf << 0 << "" << "report";
    QTest::newRow("planted link, workbook") << "link" << xlsx << 0 << "" << "report";
    QTest::newRow("file open to all") << "loose" << csv << 0 << "" << "report";
    // --output and --pdf both name T: refused with code 2 and nothing left at T.
    QTest::newRow("same file twice") << "none" << QStringList{"--output", "T", "--pdf", "T"} << 2
                                     << "name the same file" << "none";
}

void TestFileWriter::targets()
{
    QFETCH(QString, target);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, errText);
    QFETCH(QString, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("report"));
    for (QString &a : args) {
        if (a == QLatin1String("T"))
            a = path;
    }
    const QString program = QStringLiteral(KELU_BIN_DIR "/kelu-report");
    const QString victim = dir.filePath(QStringLiteral("victim"));
    // Declared at this scope so the cat started for "fifo-read" outlives the run and can be waited
    // on in the checks below.
    QProcess reader;

    Run r;
    if (target == QLatin1String("full") || target == QLatin1String("readonly")) {
        if (!canMount())
            QSKIP("private mounts are not allowed here");
        // A small file system of its own, checked from inside: it goes with
        // the mount namespace.
        const QString mount = target == QLatin1String("full") ? QStringLiteral("size=256k") : QStringLiteral("ro,size=64k");
        // $D comes from the environment, so the folder path is never pasted into the script. Under
        // set -e a failed mount ends the script before the report runs; then no rc= line is
        // printed and the rc check below fails with the script's output.
        QString script = QStringLiteral("set -e; mount -t tmpfs -o %1 tmpfs \"$D\"; ").arg(mount);
        // The old report is written first, then dd fills the remaining space until it fails; ||
        // true keeps set -e from ending the script at that expected failure.
        if (target == QLatin1String("full"))
            script += QStringLiteral("printf 'good old report' > \"$D/report\"; "
                                     "dd if=/dev/zero of=\"$D/fill\" bs=4k 2>/dev/null || true; ");
        // set +e lets the report fail without ending the script. It prints rc=, the report's
        // content if one exists, and one stray= line per entry other than fill and report, then
        // exits 0, so r.code says nothing about the report.
        script += QStringLiteral("set +e; \"$@\"; rc=$?; echo \"rc=$rc\"; "
                                 "[ -e \"$D/report\" ] && echo \"content=$(cat \"$D/report\")\"; "
                                 "ls -A \"$D\" | grep -v '^fill$' | grep -v '^report$' | sed 's/^/stray=/'; exit 0");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("D"), dir.path());
        // Layout for sh -c: the script, then "sh" as $0, so the program and its arguments arrive
        // as $1 onward and "$@" runs them.
        r = run(QStringLiteral("unshare"),
                QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                            program} + reportArgs() + args,
                env);
        // The report's own exit code is read from the printed rc= line, e.g. rc=2 for both mount
        // rows.
        QVERIFY2(r.out.contains(QStringLiteral("rc=%1").arg(code)), qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(errText), qPrintable(r.err));
        if (after == QLatin1String("old"))
            QVERIFY2(r.out.contains(QStringLiteral("content=good old report")), qPrintable(r.out));
        else
            QVERIFY2(!r.out.contains(QStringLiteral("content=")), qPrintable(r.out));
        // No half-written temporary file left behind.
        QVERIFY2(!r.out.contains(QStringLiteral("stray=")), qPrintable(r.out));
        // Mount rows end here: the checks below look at the folder from outside, where the tmpfs
        // is not visible.
        return;
    }
    if (target.startsWith(QLatin1String("fifo"))) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        if (target == QLatin1String("fifo-read")) {
            reader.start(QStringLiteral("cat"), {path});
            QVERIFY(reader.waitForStarted());
            // cat must have the pipe open for reading before the report opens it for writing;
            // otherwise this row would test the no-reader case.
            QTest::qWait(200); // cat opens the pipe
        }
    } else if (target == QLatin1String("device")) {
        // Making a device node needs root; without it the row skips instead of failing.
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("device nodes cannot be made here (needs root)");
    } else if (target == QLatin1String("link")) {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("victim");
        v.close();
        QVERIFY(QFile::link(victim, path));
    } else if (target == QLatin1String("loose")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        // Set explicitly because a new file's mode depends on the umask; only chmod makes the file
        // open to all for sure.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    }
    r = run(program, reportArgs() + args);
    QVERIFY2(r.code == code, qPrintable(r.err));
    QVERIFY2(r.err.contains(errText), qPrintable(r.err));

    // Taken with lstat, so in the link rows S_ISREG shows the link itself was replaced rather than
    // followed.
    const mode_t mode = modeOf(path);
    if (after == QLatin1String("report")) {
        QVERIFY(S_ISREG(mode));
        QCOMPARE(mode & 0777, mode_t(0600));
        // More than 100 bytes tells a written report from the empty or three-byte file that was
        // there before.
        QVERIFY(QFileInfo(path).size() > 100);
    } else if (after == QLatin1String("fifo")) {
        QVERIFY(S_ISFIFO(mode));
        // Only "fifo-read" started cat; in the plain fifo row reader never ran and stays
        // NotRunning.
        if (reader.state() != QProcess::NotRunning) {
            QVERIFY(reader.waitForFinished(10000));
            QVERIFY(reader.readAllStandardOutput().startsWith("day,Y,N,U,S,A"));
        }
    } else if (after == QLatin1String("device")) {
        QVERIFY(S_ISCHR(mode));
    } else if (after == QLatin1String("none")) {
        QCOMPARE(mode, mode_t(0));
    }
    if (target == QLatin1String("link")) {
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("victim"));
    }
    // Only the target (and the planted victim) in the folder: no leftovers.
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    // Only these two names may remain; the listing takes System and Hidden entries too, so a
    // leftover FIFO or dot-named temporary file fails the comparison.
    left.removeAll(QStringLiteral("report"));
    left.removeAll(QStringLiteral("victim"));
    QCOMPARE(left, QStringList());
}

void TestFileWriter::fullHomeUnderEmbeddedEngine()
{
    if (!canMount())
        QSKIP("private mounts are not allowed here");
    // A first run sets up the engine's private folder in the home folder;
    // then the home folder fills up. The engine's lock files would then die
    // on a bus error: the run must say why it cannot start instead.
    const QString script = QStringLiteral(
        "set -e; mount -t tmpfs -o size=24m tmpfs \"$H\"; "
        "\"$@\" >/dev/null; dd if=/dev/zero of=\"$H/fill\" bs=64k 2>/dev/null || true; "
        "set +e; \"$@\"; echo \"rc=$?\"; exit 0");
    // The script mounts a 24m tmpfs over $H. The first run, output discarded, must succeed under
    // set -e or the script stops before printing rc=. dd then fills what is left, and only the
    // second run's exit code is printed.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("H"), home.path());
    // HOME and XDG_CACHE_HOME point into the folder that becomes the tmpfs, so what the engine
    // keeps under them lands on the filled disk.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    // Removed so neither variable can send the engine's files anywhere but the home folder.
    env.remove(QStringLiteral("FIREBIRD"));
    env.remove(QStringLiteral("FIREBIRD_LOCK"));
    const Run r = run(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                  QStringLiteral("sh"), QStringLiteral(KELU_BIN_DIR "/kelu-report")}
                          + reportArgs(),
                      env);
    // The expected text here is "full disk", not the "disk full" the targets rows look for.
    QVERIFY2(r.out.contains(QStringLiteral("rc=2")), qPrintable(r.out + r.err));
    QVERIFY2(r.err.contains(QStringLiteral("full disk")), qPrintable(r.err));
}

void TestFileWriter::workbookRowLimit_data()
{
    // 0 makes the sheet exactly full, 1 one row over.
    QTest::addColumn<int>("extra"); // rows beyond a full sheet
    QTest::newRow("a full sheet") << 0;
    QTest::newRow("one row more") << 1;
}

void TestFileWriter::workbookRowLimit()
{
    QFETCH(int, extra);
    // Caption, blank line and header take three rows; the rest are the
    // table's (empty here, so the sheet stays small).
    ReportTable table;
    table.caption = QStringLiteral("收銀每日營業狀況");
    table.columns = QStringList{QStringLiteral("day")};
    // With the limit the error names, 1048576: extra 0 gives 1048573 table rows, plus three is
    // 1048576, exactly full; extra 1 gives 1048577, one over.
    table.rows.resize(qsizetype(XlsxExport::MaxRows - 3 + extra));
    // The last row holds "total", the row a cut-short sheet would lose; all others stay
    // default-constructed.
    table.rows.last() = {ReportTable::Cell::textCell(QStringLiteral("total"))};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    // An empty string means success; anything else is the error text, as the checks below read it.
    const QString error = XlsxExport::write(table, path);
    if (extra == 0) {
        QCOMPARE(error, QString());
        QVERIFY(QFileInfo(path).size() > 0);
    } else {
        // Refused whole, never a sheet cut short of its total row.
        QVERIFY2(error.contains(QStringLiteral("at most 1048576")), qPrintable(error));
        // A refused workbook leaves no file at path, not even an empty one.
        QVERIFY(!QFileInfo::exists(path));
    }
}

// No widgets are built here, so no QApplication is needed.
QTEST_GUILESS_MAIN(TestFileWriter)
#include "tst_filewriter.moc"
