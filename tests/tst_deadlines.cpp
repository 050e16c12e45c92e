// Every wait on a server ends: a link that stops passing bytes, a server
// that takes the connection and never answers, for the core, kelu-report
// and the window.
#include "connectionstore.h"
#include "keluerror.h"
#include "namedconnection.h"
#include "stallproxy.h"
#include "uconnectiondialog.h"
#include "windowharness.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

namespace {
QString serverTarget() { return qEnvironmentVariable("KELU_TEST_FB_SERVER"); }

// The database part of a "host/port:path" Database parameter.
QString pathOf(const QString &database) { return database.mid(database.indexOf(QLatin1Char(':')) + 1); }

// A copy of the fixture's connection under `name`, leading to `database`.
void saveConnection(const FbFixture &fx, const QString &name, const QString &database,
                    const QString &password = QString())
{
    ConnectionStore store(fx.storePath());
    ParamList params = store.load(QStringLiteral("Velmok"));
    params.setValue(QStringLiteral("Database"), database);
    if (!password.isEmpty())
        params.setValue(QStringLiteral("Password"), password);
    store.save(name, params);
}
// A connected pair of TCP sockets of this process on loopback (a client
// and the one its listener accepted), as another user's HTTP connection.
struct SocketPair
{
    int listener = -1, client = -1, accepted = -1;
    SocketPair()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr *>(&a), len);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr *>(&a), len);
        accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~SocketPair()
    {
        for (int fd : {listener, client, accepted})
            ::close(fd);
    }
    // A few bytes go from `from` to `to`.
    static bool passes(int from, int to)
    {
        if (::send(from, "ping", 4, MSG_NOSIGNAL) != 4)
            return false;
        pollfd p{to, POLLIN, 0};
        char buffer[8];
        return ::poll(&p, 1, 5000) == 1 && ::recv(to, buffer, sizeof buffer, 0) == 4;
    }
    bool bothWays() const { return passes(client, accepted) && passes(accepted, client); }
};
} // namespace

class TestDeadlines : public QObject
{
    Q_OBJECT

private slots:
    void coreWaitEnds_data();
    void coreWaitEnds();
    void closeOnAStalledLinkEnds();
    void othersKeepTheirSockets_data();
    void othersKeepTheirSockets();
    void reportWithStalledShop_data();
    void reportWithStalledShop();
    void windowLeavesStalledSearch_data();
    void windowLeavesStalledSearch();
    void windowEndsOnSignalWhileWaiting();
    void windowReadsEndOnEsc_data();
    void windowReadsEndOnEsc();
    void connectionDialogEndsOnEsc_data();
    void connectionDialogEndsOnEsc();
};

void TestDeadlines::coreWaitEnds_data()
{
    QTest::addColumn<bool>("silent");  // the server never answers at all
    QTest::addColumn<bool>("cancel");  // ended from another thread, not by the deadline
    QTest::addColumn<int>("kind");
    QTest::newRow("connect without answer") << true << false << int(KeluError::Kind::Unreachable);
    QTest::newRow("statement on a stalled link") << false << false << int(KeluError::Kind::Unreachable);
    QTest::newRow("stalled statement cancelled") << false << true << int(KeluError::Kind::Cancelled);
    QTest::newRow("stalled connect cancelled") << true << true << int(KeluError::Kind::Cancelled);
}

void TestDeadlines::coreWaitEnds()
{
    QFETCH(bool, silent);
    QFETCH(bool, cancel);
    QFETCH(int, kind);
    if (!FbFixture::serverAvailable())
        QSKIP("needs the private server (KELU_TEST_FB_SERVER)");
    FbFixture fx(FbFixture::Server);
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    StallProxy proxy(serverTarget(), silent ? StallProxy::Silent : StallProxy::Pass);
    saveConnection(fx, QStringLiteral("ViaProxy"), proxy.address() + QLatin1Char(':') + pathOf(fx.database()));

    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("tst-")), QStringLiteral("ViaProxy"),
                         fx.storePath());
    conn.setDeadlines({2, 2});
    const QString count = QStringLiteral("SELECT COUNT(*) AS N FROM POS_MASTER");
    if (!silent) {
        QCOMPARE(conn.select(count).value(0, QStringLiteral("N")).toInt(), 1);
        proxy.stall();
    }
    std::thread canceller;
    if (cancel)
        canceller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            conn.cancelWait();
        });
    try {
        if (silent)
            conn.connect();
        else
            conn.select(count);
        QFAIL("the wait did not fail");
    } catch (const KeluError &e) {
        QCOMPARE(int(e.kind()), kind);
        if (!cancel)
            QCOMPARE(e.text(), QStringLiteral("no answer from %1 within 2 s").arg(proxy.address()));
    }
    if (canceller.joinable())
        canceller.join();
    if (!silent) {
        // A later statement makes the connection again, over a link that
        // passes (with the usual deadlines: a busy machine is no stall).
        conn.setDeadlines(ServerWait::Deadlines());
        QCOMPARE(conn.select(count).value(0, QStringLiteral("N")).toInt(), 1);
    }
}

// Closing a connection whose link stopped passing bytes: the detach ends by
// its deadline (here the statement's 2 s) instead of waiting for the
// network to give up, as a window or server that ends closes its own.
void TestDeadlines::closeOnAStalledLinkEnds()
{
    if (!FbFixture::serverAvailable())
        QSKIP("needs the private server (KELU_TEST_FB_SERVER)");
    FbFixture fx(FbFixture::Server);
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    StallProxy proxy(serverTarget(), StallProxy::Pass);
    saveConnection(fx, QStringLiteral("ViaProxy"), proxy.address() + QLatin1Char(':') + pathOf(fx.database()));
    NamedConnection conn(NamedConnection::uniqueQtName(QStringLiteral("tst-")), QStringLiteral("ViaProxy"), fx.storePath());
    conn.setDeadlines({2, 2});
    QCOMPARE(conn.select(QStringLiteral("SELECT COUNT(*) AS N FROM POS_MASTER")).value(0, QStringLiteral("N")).toInt(), 1);
    proxy.stall();
    QElapsedTimer closing;
    closing.start();
    conn.close();
    QVERIFY2(closing.elapsed() < 10000, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(!conn.connected());
}

void TestDeadlines::othersKeepTheirSockets_data()
{
    // The stalled wait: a connect never answered, or a statement on a link
    // that stops, its attach made while the others' sockets were opened.
    QTest::addColumn<bool>("statement");
    QTest::newRow("connect without answer") << false;
    QTest::newRow("statement on a stalled link") << true;
}

void TestDeadlines::othersKeepTheirSockets()
{
    QFETCH(bool, statement);
    if (!FbFixture::serverAvailable())
        QSKIP("needs the private server (KELU_TEST_FB_SERVER)");
    FbFixture fx(FbFixture::Server);
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    StallProxy proxy(serverTarget(), statement ? StallProxy::Pass : StallProxy::Silent);
    StallProxy other(QString(), StallProxy::Silent);
    saveConnection(fx, QStringLiteral("ViaProxy"), proxy.address() + QLatin1Char(':') + pathOf(fx.database()));
    saveConnection(fx, QStringLiteral("Other"), other.address() + QStringLiteral(":/x.fdb"));
    const QString count = QStringLiteral("SELECT COUNT(*) AS N FROM POS_MASTER");

    // The stalled one, on a thread of its own; a statement's attach is
    // kept in progress until the others are open.
    NamedConnection stalled(NamedConnection::uniqueQtName(QStringLiteral("tst-")), QStringLiteral("ViaProxy"),
                            fx.storePath());
    stalled.setDeadlines({5, 2});
    proxy.hold(true);
    std::atomic_bool stalledDone{false};
    std::optional<KeluError> stalledError;
    std::thread waiter([&] {
        try {
            stalled.connect();
            if (statement) {
                proxy.stall();
                stalled.select(count);
            }
        } catch (const KeluError &e) {
            stalledError = e;
        }
        stalledDone = true;
    });
    auto finish = qScopeGuard([&] {
        proxy.hold(false);
        if (waiter.joinable())
            waiter.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(proxy.accepted() > 0, 10000);

    // Opened while that attach is in progress: another user's connection,
    // another shop's connection (made at once, not after the stalled
    // one's turn), and another attach that waits on a server of its own.
    SocketPair bystander;
    NamedConnection healthy(NamedConnection::uniqueQtName(QStringLiteral("tst-")), QStringLiteral("Velmok"),
                            fx.storePath());
    healthy.connect();
    const bool atOnce = !stalledDone;
    QCOMPARE(healthy.select(count).value(0, QStringLiteral("N")).toInt(), 1);
    std::optional<KeluError> otherError;
    std::thread otherWaiter([&] {
        NamedConnection c(NamedConnection::uniqueQtName(QStringLiteral("tst-")), QStringLiteral("Other"), fx.storePath());
        c.setDeadlines({7, 7});
        try {
            c.connect();
        } catch (const KeluError &e) {
            otherError = e;
        }
    });
    auto finishOther = qScopeGuard([&] {
        if (otherWaiter.joinable())
            otherWaiter.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(other.accepted() > 0, 10000);
    proxy.hold(false);
    waiter.join();
    QVERIFY(stalledError);
    QCOMPARE(int(stalledError->kind()), int(KeluError::Kind::Unreachable));
    QCOMPARE(stalledError->text(), QStringLiteral("no answer from %1 within %2 s").arg(proxy.address()).arg(statement ? 2 : 5));

    QVERIFY2(bystander.bothWays(), "another connection of the process was cut");
    // On the same attachment: a stream does not make it again.
    int rows = 0;
    healthy.stream(count, {}, false, {QStringLiteral("N")}, [&](const StreamRow &row) {
        rows = row.value(0).toInt();
        return true;
    });
    QCOMPARE(rows, 1);
    otherWaiter.join();
    // Its own deadline ended it, not the stalled one's watchdog.
    QVERIFY(otherError);
    QCOMPARE(otherError->text(), QStringLiteral("no answer from %1 within 7 s").arg(other.address()));
    QVERIFY2(atOnce, "another server's attach waited for the stalled one");
}

void TestDeadlines::reportWithStalledShop_data()
{
    QTest::addColumn<QStringList>("shops");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errText");
    QTest::addColumn<QString>("outText");
    QTest::newRow("alone") << QStringList{"Stalled"} << QStringList{} << 2
                           << "shop Stalled: no answer from %1 within 2 s" << "";
    QTest::newRow("alone, skip asked") << QStringList{"Stalled"} << QStringList{"--skip-unreachable"} << 2
                                       << "shop Stalled: no answer from %1 within 2 s" << "";
    QTest::newRow("several, not skipped") << QStringList{"Velmok", "Stalled"} << QStringList{} << 2
                                          << "shop Stalled: no answer from %1 within 2 s" << "";
    QTest::newRow("skipped, json says so")
        << QStringList{"Velmok", "Stalled"} << QStringList{"--skip-unreachable", "--format", "json"} << 0
        << "shop Stalled is missing from the sums: no answer from %1 within 2 s" << "json";
    QTest::newRow("skipped, text heading says so")
        << QStringList{"Velmok", "Stalled"} << QStringList{"--skip-unreachable", "--format", "text"} << 0
        << "missing from the sums" << "缺少的店（無法連線）: Stalled";
    QTest::newRow("wrong password still fails")
        << QStringList{"Velmok", "WrongPassword"} << QStringList{"--skip-unreachable"} << 2 << "shop WrongPassword: "
        << "";
    QTest::newRow("one database under two names counts once")
        << QStringList{"Velmok", "SameAgain"} << QStringList{} << 0
        << "connections \"Velmok\" and \"SameAgain\" lead to the same database" << "total,100,0,0,,100";
}

void TestDeadlines::reportWithStalledShop()
{
    QFETCH(QStringList, shops);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, errText);
    QFETCH(QString, outText);
    if (!FbFixture::serverAvailable())
        QSKIP("needs the private server (KELU_TEST_FB_SERVER)");
    FbFixture fx(FbFixture::Server);
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    StallProxy silent(QString(), StallProxy::Silent);
    saveConnection(fx, QStringLiteral("Stalled"), silent.address() + QStringLiteral(":/x.fdb"));
    // A database of its own: one under two names counts once.
    static std::unique_ptr<FbFixture> other;
    if (!other) {
        other = std::make_unique<FbFixture>(FbFixture::Server);
        other->db().close();
    }
    saveConnection(fx, QStringLiteral("WrongPassword"), other->database(), QStringLiteral("wrong"));
    saveConnection(fx, QStringLiteral("SameAgain"), fx.database());

    QStringList all{QStringLiteral("--store"), fx.storePath(), QStringLiteral("--month"), QStringLiteral("2003/01"),
                    QStringLiteral("--timeout"), QStringLiteral("2")};
    for (const QString &s : shops)
        all << QStringLiteral("--connection") << s;
    QProcess p;
    p.start(QStringLiteral(KELU_BIN_DIR "/kelu-report"), all + args);
    // Well past the deadline, well before the 180 s the client library takes.
    QVERIFY2(p.waitForFinished(30000), "kelu-report did not end");
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == code, qPrintable(err));
    if (errText.contains(QLatin1String("%1")))
        errText = errText.arg(silent.address());
    QVERIFY2(err.contains(errText), qPrintable(err));
    if (outText == QLatin1String("json")) {
        const QJsonObject root = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(root.value(QStringLiteral("shops")).toArray(), QJsonArray{QStringLiteral("Velmok")});
        QCOMPARE(root.value(QStringLiteral("missing_shops")).toArray(), QJsonArray{QStringLiteral("Stalled")});
        QCOMPARE(root.value(QStringLiteral("total")).toObject().value(QStringLiteral("A")).toDouble(), 100.0);
    } else {
        QVERIFY2(out.contains(outText), qPrintable(out));
    }
}

void TestDeadlines::windowLeavesStalledSearch_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << "esc";
    QTest::newRow("Ctrl+Q") << "ctrl+q";
    QTest::newRow("leave button") << "button";
}

void TestDeadlines::windowLeavesStalledSearch()
{
    QFETCH(QString, how);
    WindowHarness p;
    p.fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    p.start();
    // The search's own connection meets a server that never answers.
    StallProxy silent(QString(), StallProxy::Silent);
    saveConnection(p.fx, QStringLiteral("Velmok"), silent.address() + QStringLiteral(":/x.fdb"));

    QTimer poke;
    connect(&poke, &QTimer::timeout, p.w, [&] {
        if (silent.accepted() == 0)
            return;
        poke.stop();
        if (how == QLatin1String("esc"))
            QTest::keyClick(p.w, Qt::Key_Escape);
        else if (how == QLatin1String("ctrl+q"))
            QTest::keyClick(p.w, Qt::Key_Q, Qt::ControlModifier);
        else
            QTest::mouseClick(p.ui()->SpeedButtonESC, Qt::LeftButton);
    });
    poke.start(20);
    p.ui()->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
    QTest::mouseClick(p.ui()->SpeedButton1, Qt::LeftButton);
    QVERIFY(!poke.isActive());
    QCOMPARE(p.shown, QStringList());
    QVERIFY(!p.w->Searching);
    if (how == QLatin1String("esc")) {
        QCOMPARE(p.ui()->Label2->text(), QStringLiteral("搜尋已取消"));
        QVERIFY(p.w->isVisible());
    } else {
        QVERIFY(!p.w->isVisible());
    }
}

void TestDeadlines::windowEndsOnSignalWhileWaiting()
{
    if (!FbFixture::serverAvailable())
        QSKIP("needs the private server (KELU_TEST_FB_SERVER)");
    // The window starts on a server that takes the connection and never
    // answers; SIGTERM meanwhile ends it as a leave does.
    FbFixture fx(FbFixture::Server);
    StallProxy silent(QString(), StallProxy::Silent);
    saveConnection(fx, QStringLiteral("Velmok"), silent.address() + QStringLiteral(":/x.fdb"));
    QProcess p;
    QVERIFY(!fx.startWindowProgram(p).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(silent.accepted() > 0, 20000);
    ::kill(pid_t(p.processId()), SIGTERM);
    // Far less than the connect deadline (15 s) is left to wait.
    QVERIFY2(p.waitForFinished(10000), "the window did not end");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

void TestDeadlines::windowReadsEndOnEsc_data()
{
    QTest::addColumn<QString>("read");
    QTest::newRow("comparison page") << "compare";
    QTest::newRow("每日概況") << "dayfigures";
    QTest::newRow("銷售分析") << "sales";
    QTest::newRow("銷售分析, another choice") << "salespicker";
    QTest::newRow("receipts of a day") << "receipts";
    QTest::newRow("search, connecting") << "search";
}

// Every read of the window waits off the window thread: on a server that
// takes the connection and never answers, Esc ends it within a second or
// two (the connect deadline is 15 s), with no box, and the window is as it
// was before.
void TestDeadlines::windowReadsEndOnEsc()
{
    QFETCH(QString, read);
    WindowHarness p;
    p.fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"));
    p.start();
    auto *ui = p.ui();
    ui->MaskEdit1->setMaskText(QStringLiteral("2003/01"));
    QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);
    QCOMPARE(ui->Edit9->text(), QStringLiteral("100"));
    const QString label = ui->Label2->text();
    // A page read while the server still answers, then another choice.
    if (read == QLatin1String("salespicker")) {
        ui->PageControl1->setCurrentWidget(p.w->SalesPage);
        QCOMPARE(p.shown, QStringList());
    }

    StallProxy silent(QString(), StallProxy::Silent);
    saveConnection(p.fx, QStringLiteral("Velmok"), silent.address() + QStringLiteral(":/x.fdb"));
    // The window's own connection was dropped meanwhile: whatever reads
    // next must connect again.
    p.dm->PosServer.close();

    QElapsedTimer sinceEsc;
    bool busy = false;
    QTimer poke;
    connect(&poke, &QTimer::timeout, p.w, [&] {
        if (silent.accepted() == 0)
            return;
        poke.stop();
        busy = p.w->Searching && QApplication::overrideCursor();
        sinceEsc.start();
        QTest::keyClick(p.w, Qt::Key_Escape);
    });
    poke.start(20);
    QElapsedTimer whole;
    whole.start();
    if (read == QLatin1String("compare")) {
        ui->PageControl1->setCurrentWidget(p.w->ComparePage);
    } else if (read == QLatin1String("dayfigures")) {
        ui->PageControl1->setCurrentWidget(p.w->DayFiguresPage);
    } else if (read == QLatin1String("sales")) {
        ui->PageControl1->setCurrentWidget(p.w->SalesPage);
    } else if (read == QLatin1String("salespicker")) {
        p.w->SalesPage->findChild<QComboBox *>(QStringLiteral("SalesKind"))->setCurrentIndex(2);
    } else if (read == QLatin1String("receipts")) {
        p.w->openDayDetailFor(QStringLiteral("05"));
    } else {
        QTest::mouseClick(ui->SpeedButton1, Qt::LeftButton);
    }
    QVERIFY2(!poke.isActive(), "the read never reached the server, or held the window thread meanwhile");
    QVERIFY(busy);
    QVERIFY2(sinceEsc.elapsed() < 5000, qPrintable(QString::number(sinceEsc.elapsed())));
    QVERIFY(whole.elapsed() < 10000);
    QCOMPARE(p.shown, QStringList());
    QVERIFY(!p.w->Searching);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(p.w->isVisible());
    // As it was: the month's figures, nothing read in their place.
    QCOMPARE(ui->Edit9->text(), QStringLiteral("100"));
    QCOMPARE(cell(ui->P1SG, 5, 1), QStringLiteral("100"));
    QVERIFY(ui->SpeedButton2->isEnabled());
    QVERIFY(!p.w->DayDetailWindow);
    if (read == QLatin1String("compare"))
        QCOMPARE(p.w->CompareGrid->item(0, 2), nullptr);
    if (read == QLatin1String("dayfigures"))
        QCOMPARE(p.w->DayFiguresGrid->rowCount(), 0);
    if (read == QLatin1String("sales"))
        QCOMPARE(p.w->SalesGrid->rowCount(), 0);
    // The products' table is not left under the hours' choice.
    if (read == QLatin1String("salespicker")) {
        QCOMPARE(p.w->SalesGrid->rowCount(), 0);
        const QString note = p.w->SalesPage->findChild<QLabel *>(QStringLiteral("SalesNote"))->text();
        QVERIFY2(note.contains(QStringLiteral("已取消")), qPrintable(note));
    }
    if (read == QLatin1String("search"))
        QCOMPARE(ui->Label2->text(), QStringLiteral("搜尋已取消"));
    else
        QCOMPARE(ui->Label2->text(), label);
}

void TestDeadlines::connectionDialogEndsOnEsc_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("測試連線") << "test";
    QTest::newRow("儲存") << "save";
}

// 連線設定 tries a server that never answers; Esc ends the try within a
// second or two and leaves the dialog open, saying so.
void TestDeadlines::connectionDialogEndsOnEsc()
{
    QFETCH(QString, button);
    WindowHarness p;
    p.start();
    StallProxy silent(QString(), StallProxy::Silent);
    QString result;
    qint64 afterEsc = -1;
    bool stayed = false;
    QTimer poll;
    QElapsedTimer sinceEsc;
    connect(&poll, &QTimer::timeout, p.w, [&] {
        auto *dialog = qobject_cast<TFConnection *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        dialog->databaseEdit->setText(silent.address() + QStringLiteral(":/x.fdb"));
        connect(dialog, &TFConnection::tested, p.w, [&, dialog](const QString &) {
            afterEsc = sinceEsc.elapsed();
            result = dialog->resultText();
        });
        QTimer *esc = new QTimer(dialog);
        connect(esc, &QTimer::timeout, dialog, [&, esc, dialog] {
            if (silent.accepted() == 0)
                return;
            esc->stop();
            sinceEsc.start();
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
        });
        esc->start(20);
        QTest::mouseClick(button == QLatin1String("test") ? dialog->testButton : dialog->saveButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(afterEsc >= 0, 20000);
        stayed = dialog->isVisible();
        dialog->done(QDialog::Rejected);
    });
    poll.start(20);
    p.w->openConnectionSettings();
    QVERIFY2(afterEsc >= 0 && afterEsc < 5000, qPrintable(QString::number(afterEsc)));
    QVERIFY(stayed);
    QVERIFY2(result.contains(QStringLiteral("取消")), qPrintable(result));
    QCOMPARE(p.shown, QStringList());
}

QTEST_MAIN(TestDeadlines)
#include "tst_deadlines.moc"
